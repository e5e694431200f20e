// EFI_RNG_PROTOCOL: random bytes from the firmware's generator.
#ifndef UEFI_LOADER_EFI_RNG_H
#define UEFI_LOADER_EFI_RNG_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

using EFI_RNG_ALGORITHM = EFI_GUID;

struct EFI_RNG_PROTOCOL {
    using Self = EFI_RNG_PROTOCOL;
    EFI_STATUS (EFIAPI *GetInfo)(Self *This, UINTN *RNGAlgorithmListSize, EFI_RNG_ALGORITHM *RNGAlgorithmList);
    // RNGAlgorithm NULL: the provider's default algorithm.
    EFI_STATUS (EFIAPI *GetRNG)(Self *This, const EFI_RNG_ALGORITHM *RNGAlgorithm, UINTN RNGValueLength,
                                UINT8 *RNGValue);
};
static_assert(sizeof(EFI_RNG_PROTOCOL) == 8);
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);

}  // namespace uefi_loader

#endif
