// The device-tree and exit stage: the choice of the source tree (a "dtb=" file, the
// firmware's tree or none), the hand-over tree assembled from it (tree_assembly.h),
// then the exit from boot services, the runtime virtual map and the hand-over to the
// start-up code.
#ifndef UEFI_LOADER_HANDOVER_TREE_H
#define UEFI_LOADER_HANDOVER_TREE_H

#include "uefi_loader/efi/efi.h"
#include "uefi_loader/tree_assembly.h"

namespace uefi_loader {

// Returns only on failure: EFI_LOAD_ERROR, or the status of the remap-list step.
EFI_STATUS handover_stage(EFI_HANDLE image_handle, const EFI_LOADED_IMAGE_PROTOCOL *image, UINT32 kernel_address,
                          const char *command_line);

}  // namespace uefi_loader

// The start-up code's hand-over entry: r0 = kernel_address, r1 = tree, r2 = its
// totalsize, r3 = stack top for the tail, the 64 KiB unpack heap directly above it.
// Called after ExitBootServices; never returns.
extern "C" [[noreturn]] void handoff_from_uefi(uefi_loader::UINT32 kernel_address, void *tree,
                                               uefi_loader::UINT32 tree_size, uefi_loader::UINT32 stack_top);

#endif
