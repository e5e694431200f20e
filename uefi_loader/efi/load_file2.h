// EFI_LOAD_FILE2_PROTOCOL: a provider that hands over a file's bytes for a device path.
#ifndef UEFI_LOADER_EFI_LOAD_FILE2_H
#define UEFI_LOADER_EFI_LOAD_FILE2_H

#include "uefi_loader/efi/device_path.h"

namespace uefi_loader {

struct EFI_LOAD_FILE2_PROTOCOL {
    EFI_STATUS (EFIAPI *LoadFile)(EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                  BOOLEAN BootPolicy, UINTN *BufferSize, void *Buffer);
};
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 4);

}  // namespace uefi_loader

#endif
