// Reading what r2 points at: a flattened device tree or a boot-loader tag list.
// Every read is bounded by the structure's own sizes; values are read byte by byte
// (the MMU is off, so unaligned word loads would fault on real cores).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace test_kernel {

constexpr uint32_t fdt_magic = 0xd00dfeed;
constexpr uint32_t fdt_header_bytes = 40;
constexpr uint32_t fdt_largest_bytes = 0x200000;  // more is taken as a damaged header

constexpr uint32_t atag_none = 0;
constexpr uint32_t atag_core = 0x54410001;
constexpr uint32_t atag_mem = 0x54410002;
constexpr uint32_t atag_initrd2 = 0x54420005;
constexpr uint32_t atag_cmdline = 0x54410009;

uint32_t load_be32(const uint8_t *p);
uint32_t load_le32(const uint8_t *p);

struct fdt_header_view {
    uint32_t magic, totalsize, off_dt_struct, off_dt_strings, off_mem_rsvmap, version,
        last_comp_version, boot_cpuid_phys, size_dt_strings, size_dt_struct;
};

// The header's fields; false when it is not a tree or its blocks lie outside it.
bool read_fdt_header(const uint8_t *tree, fdt_header_view &header);

// Whether r2 can be looked at: a word-aligned address in the lower 4 GiB minus the last page.
bool plausible_boot_data_address(uint32_t r2);

// The tree that r2 points at, or NULL when r2 is no readable tree; fills header.
const uint8_t *tree_at(uint32_t r2, fdt_header_view &header);

// Number of memory-reservation entries before the terminating (0, 0) entry,
// or 0xffffffff when the list runs past the tree.
uint32_t fdt_memreserve_count(const uint8_t *tree, const fdt_header_view &header);

// Calls visit(node_name, depth, property_name, value, length) for every property of
// the tree: node_name is the name of the property's node ("" for the root, depth 1),
// depth its nesting (2 for a child of the root).  Returns false when the structure
// block is malformed (the walk stops there).
template <typename Visit>
bool walk_fdt_properties(const uint8_t *tree, const fdt_header_view &header, Visit visit)
{
    constexpr uint32_t begin_node = 1, end_node = 2, prop = 3, nop = 4, end = 9;
    const uint8_t *s = tree + header.off_dt_struct;
    const uint32_t limit = header.size_dt_struct;
    const char *strings = reinterpret_cast<const char *>(tree + header.off_dt_strings);
    const char *node_name = "";
    int depth = 0;
    uint32_t at = 0;
    for (;;) {
        if (at + 4 > limit)
            return false;
        uint32_t token = load_be32(s + at);
        at += 4;
        if (token == begin_node) {
            const char *name = reinterpret_cast<const char *>(s + at);
            while (at < limit && s[at] != 0)
                ++at;
            if (at >= limit)
                return false;
            at = (at + 4) & ~3u;
            node_name = name;
            ++depth;
        } else if (token == end_node) {
            if (--depth < 0)
                return false;
            node_name = "";  // properties after a child's end belong to no reported node
        } else if (token == prop) {
            if (at + 8 > limit)
                return false;
            uint32_t length = load_be32(s + at);
            uint32_t name_offset = load_be32(s + at + 4);
            at += 8;
            if (length > limit - at || name_offset >= header.size_dt_strings)
                return false;
            visit(node_name, depth, strings + name_offset, s + at, length);
            at = (at + length + 3) & ~3u;
        } else if (token == nop) {
        } else if (token == end) {
            return depth == 0;
        } else {
            return false;
        }
    }
}

}  // namespace test_kernel
