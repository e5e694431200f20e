// Device-tree assembly: the tree that the kernel receives, opened from a source tree
// (a "dtb=" file or the firmware's tree) or generated, with the "/chosen" properties
// for the command line, the system table and the final memory map.
#ifndef UEFI_LOADER_TREE_ASSEMBLY_H
#define UEFI_LOADER_TREE_ASSEMBLY_H

#include "uefi_loader/efi/efi.h"

namespace uefi_loader {

constexpr UINT32 handover_tree_bytes = 0x200000;  // 2 MiB, whatever the source's size
constexpr UINT32 fdt_totalsize_offset = 4;

// Where a source tree comes from, which decides what an unsound one costs: a "dtb="
// file fails the stage, the firmware's tree is ignored for a generated one.
enum class source_origin : UINT8 { dtb_files, firmware };

// Fills the handover_tree_bytes at tree from the source (source_size bytes of it are
// known to be there; 0: only its totalsize), or with an empty tree when source is
// NULL, adds "/chosen" with "bootargs" (a non-empty command line) and the system-table
// and memory-map properties (placeholders of their final lengths), and packs it.
// false on any failure, after the source checks' own messages.  A firmware tree that
// only the open shows unsound is ignored as tree_from_config_table ignores one that
// fails before it: its message, announce_generated_tree, and a generated tree.
bool build_handover_tree(void *tree, const void *source, UINT32 source_size, source_origin origin,
                         const char *command_line);

// Says that the hand-over tree is generated from nothing.
void announce_generated_tree();

// The firmware's tree (EFI_DTB_TABLE_GUID) when its header is sound, its totalsize
// stored through size; else NULL with size untouched.
void *tree_from_config_table(UINT32 *size);

// The big-endian 32-bit value at p (p need not be aligned).
UINT32 read_be32(const void *p);

}  // namespace uefi_loader

#endif
