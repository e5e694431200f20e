// Memory start for the bare-metal entry, taken from the flattened device tree that the
// boot loader passed (or the caller's fallback when there is no usable tree).  The tree
// is read in place through libfdt; nothing is written and nothing is reported.
#ifndef STARTUP_MEMORY_BANKS_H
#define STARTUP_MEMORY_BANKS_H

#include <stdint.h>

namespace startup {

// A start taken from the tree is rounded up to this.
constexpr uint32_t memory_start_alignment_bytes = 0x200000;

// The first cell of the root node's property name; 1 when the root cannot be found,
// the property is missing or shorter than one cell.  Any other value as it stands.
uint32_t root_cells_or_one(const void *tree, const char *name);

// A number of count cells (the tree's big-endian words, at any alignment): two cells,
// high first, when count is above 1, else the one cell at cells.
uint64_t cells_to_u64(const uint32_t *cells, uint32_t count);

// The memory start above which the kernel is placed: fallback_base when tree is not a
// usable flattened tree, when a memory bank below 4 GiB contains fallback_base, or when
// no bank (or no overlap of a bank with /chosen "tovix,usable-memory-range") lies below
// 4 GiB; else the lowest such base (or overlap start) rounded up to 2 MiB.  Called from
// the start-up assembly with a stack, before the caches are on; keeps r4-r11.
extern "C" uint32_t lowest_bank_or_fallback(uint32_t fallback_base, const void *tree);

}  // namespace startup

#endif
