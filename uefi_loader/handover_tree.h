// The device-tree and exit stage: the tree that the kernel receives, built from a
// "dtb=" file, the firmware's tree or nothing, with the "/chosen" properties for the
// command line, the system table and the final memory map; then the exit from boot
// services, the runtime virtual map and the hand-over to the start-up code.
#ifndef UEFI_LOADER_HANDOVER_TREE_H
#define UEFI_LOADER_HANDOVER_TREE_H

#include "uefi_loader/efi/efi.h"

namespace uefi_loader {

constexpr UINT32 handover_tree_bytes = 0x200000;  // 2 MiB, whatever the source's size
constexpr UINT32 fdt_totalsize_offset = 4;

// Returns only on failure: EFI_LOAD_ERROR, or the status of the remap-list step.
EFI_STATUS handover_stage(EFI_HANDLE image_handle, const EFI_LOADED_IMAGE_PROTOCOL *image, UINT32 kernel_address,
                          const char *command_line);

// The firmware's tree (EFI_DTB_TABLE_GUID) when its header is sound, its totalsize
// stored through size; else NULL with size untouched.
void *tree_from_config_table(UINT32 *size);

// The big-endian 32-bit value at p (p need not be aligned).
UINT32 read_be32(const void *p);

}  // namespace uefi_loader

// The start-up code's hand-over entry: r0 = kernel_address, r1 = tree, r2 = its
// totalsize, r3 = stack top for the tail, the 64 KiB unpack heap directly above it.
// Called after ExitBootServices; never returns.
extern "C" [[noreturn]] void handoff_from_uefi(uefi_loader::UINT32 kernel_address, void *tree,
                                               uefi_loader::UINT32 tree_size, uefi_loader::UINT32 stack_top);

#endif
