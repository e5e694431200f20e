/*
 * Checks boot data before it is used: tree_at tests the address in r2, then read_fdt_header loads
 * the big-endian fields and tests that the blocks fit into totalsize. fdt_memreserve_count takes
 * its bounds from that header, so it needs one that passed.
 */
#include "tests/kernel/boot_data.h"

namespace test_kernel {

uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t load_le32(const uint8_t *p)
{
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

bool plausible_boot_data_address(uint32_t r2)
{
    // The upper limit also keeps the 40 header bytes from wrapping past the end of the address
    // space.
    return r2 != 0 && (r2 & 3) == 0 && r2 <= 0xfffff000u;
}

const uint8_t *tree_at(uint32_t r2, fdt_header_view &header)
{
    if (!plausible_boot_data_address(r2))
        return nullptr;
    const auto *tree = reinterpret_cast<const uint8_t *>(r2);
    return read_fdt_header(tree, header) ? tree : nullptr;
}

bool read_fdt_header(const uint8_t *tree, fdt_header_view &h)
{
    h.magic = load_be32(tree);
    h.totalsize = load_be32(tree + 4);
    h.off_dt_struct = load_be32(tree + 8);
    h.off_dt_strings = load_be32(tree + 12);
    h.off_mem_rsvmap = load_be32(tree + 16);
    h.version = load_be32(tree + 20);
    h.last_comp_version = load_be32(tree + 24);
    h.boot_cpuid_phys = load_be32(tree + 28);
    h.size_dt_strings = load_be32(tree + 32);
    h.size_dt_struct = load_be32(tree + 36);
    if (h.magic != fdt_magic || h.totalsize < fdt_header_bytes || h.totalsize > fdt_largest_bytes)
        return false;
    // Subtracting avoids overflow: offset 0xfffffff0 plus size 0x20 would wrap to 0x10 and seem to
    // fit. The offset is tested first, so the difference cannot go below zero.
    auto inside = [&](uint32_t offset, uint32_t size) {
        return offset <= h.totalsize && size <= h.totalsize - offset;
    };
    return inside(h.off_dt_struct, h.size_dt_struct) && inside(h.off_dt_strings, h.size_dt_strings) &&
           inside(h.off_mem_rsvmap, 16);
}

uint32_t fdt_memreserve_count(const uint8_t *tree, const fdt_header_view &h)
{
    uint32_t count = 0;
    // at + 16 cannot wrap, because an accepted totalsize is at most 0x200000.
    for (uint32_t at = h.off_mem_rsvmap; at + 16 <= h.totalsize; at += 16, ++count) {
        bool zero = true;
        for (uint32_t i = 0; i < 16; ++i)
            zero = zero && tree[at + i] == 0;
        if (zero)
            return count;
    }
    return 0xffffffffu;
}

}  // namespace test_kernel
