// A key read from the firmware console that gives up after a time.
#ifndef UEFI_LOADER_TIMED_KEY_READ_H
#define UEFI_LOADER_TIMED_KEY_READ_H

#include "uefi_loader/efi/simple_text.h"
#include "uefi_loader/efi/types.h"

namespace uefi_loader {

// Waits for ConIn's key event or a relative timer of `microseconds`, whichever comes
// first (the key when both are signalled).  EFI_SUCCESS with the key read, EFI_TIMEOUT
// when the time ran out, EFI_UNSUPPORTED without ConIn, or the status of the boot
// service that failed.  The one timer event is always closed again.
EFI_STATUS timed_key_read(UINT32 microseconds, EFI_INPUT_KEY *key);

}  // namespace uefi_loader

#endif
