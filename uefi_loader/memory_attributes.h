// Protection of an image region through EFI_MEMORY_ATTRIBUTE_PROTOCOL.  The boot
// sequence does not use it.
#ifndef UEFI_LOADER_MEMORY_ATTRIBUTES_H
#define UEFI_LOADER_MEMORY_ATTRIBUTES_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

// [base, base + size) is a code part of code_size bytes (at most size) followed by a
// data part.  Makes the code part read-only, then either the code part executable (when
// the region as a whole was non-executable) or the data part non-executable.  Silent
// without the protocol; a failure ends the operation with one warning and undoes
// nothing.
void apply_image_memory_attributes(UINT32 base, UINT32 size, UINT32 code_size);

}  // namespace uefi_loader

#endif
