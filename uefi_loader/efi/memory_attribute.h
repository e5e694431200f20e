// EFI_MEMORY_ATTRIBUTE_PROTOCOL: read-only and no-execute attributes of memory ranges.
#ifndef UEFI_LOADER_EFI_MEMORY_ATTRIBUTE_H
#define UEFI_LOADER_EFI_MEMORY_ATTRIBUTE_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
    using Self = EFI_MEMORY_ATTRIBUTE_PROTOCOL;
    EFI_STATUS (EFIAPI *GetMemoryAttributes)(Self *This, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                             UINT64 *Attributes);
    EFI_STATUS (EFIAPI *SetMemoryAttributes)(Self *This, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                             UINT64 Attributes);
    EFI_STATUS (EFIAPI *ClearMemoryAttributes)(Self *This, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                               UINT64 Attributes);
};
static_assert(sizeof(EFI_MEMORY_ATTRIBUTE_PROTOCOL) == 12);
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, SetMemoryAttributes) == 4);
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, ClearMemoryAttributes) == 8);

}  // namespace uefi_loader

#endif
