// Lowest usable memory bank from the device tree's "memory" nodes.  Runs before the
// caches are on and before the image's data is set up: it touches no static data, and
// reads every cell byte by byte (the tree's alignment is not trusted, and unaligned
// word loads fault with the MMU off).
#include "startup/memory_banks.h"

#include "common/string_routines.h"
#include "libfdt.h"

namespace startup {
namespace {

constexpr uint32_t cell_bytes = 4;
constexpr uint32_t max_cells = 2;
constexpr uint64_t above_32_bits = uint64_t{1} << 32;

// A span of addresses [base, end), end computed in 64 bits.
struct address_span {
    uint32_t base;
    uint64_t end;
};

// base + size, held at the top of the 64-bit space rather than wrapping past it.
uint64_t span_end(uint32_t base, uint64_t size)
{
    const uint64_t end = base + size;
    return end < size ? UINT64_MAX : end;
}

// Reads the entry at cells as a span.  False when the entry is unusable: size 0, or an
// address whose high cell is not 0 (at or above 4 GiB).
bool read_entry(const fdt32_t *cells, uint32_t address_cells, uint32_t size_cells,
                address_span &span)
{
    const uint64_t size = cells_to_u64(cells + address_cells, size_cells);
    if (size == 0)
        return false;
    if (address_cells == 2 && fdt32_ld(cells) != 0)
        return false;
    span.base = fdt32_ld(cells + address_cells - 1);
    span.end = span_end(span.base, size);
    return true;
}

// "device_type" is "memory": the value's text up to its first NUL, or up to its end
// when it has none, so the comparison never reads past the property.
bool is_memory_node(const void *tree, int node)
{
    static constexpr char memory[] = "memory";
    constexpr size_t memory_length = sizeof memory - 1;
    int length = 0;
    const char *type = static_cast<const char *>(fdt_getprop(tree, node, "device_type", &length));
    if (type == nullptr || length < static_cast<int>(memory_length))
        return false;
    return strnlen(type, static_cast<size_t>(length)) == memory_length &&
           memcmp(type, memory, memory_length) == 0;
}

}  // namespace

uint32_t root_cells_or_one(const void *tree, const char *name)
{
    const int root = fdt_path_offset(tree, "/");
    if (root < 0)
        return 1;
    int length = 0;
    const void *value = fdt_getprop(tree, root, name, &length);
    if (value == nullptr || length < static_cast<int>(cell_bytes))
        return 1;
    return fdt32_ld(static_cast<const fdt32_t *>(value));
}

uint64_t cells_to_u64(const uint32_t *cells, uint32_t count)
{
    if (count > 1)
        return uint64_t{fdt32_ld(cells)} << 32 | fdt32_ld(cells + 1);
    return fdt32_ld(cells);
}

extern "C" uint32_t lowest_bank_or_fallback(uint32_t fallback_base, const void *tree)
{
    // Anything without the tree's magic (a tag list, say) is not read further.
    if (tree == nullptr || fdt_magic(tree) != FDT_MAGIC)
        return fallback_base;
    // libfdt loads the structure block's tags and property headers as whole words, at
    // steps of 4 bytes from the block's start; on a tree that it accepts (8-byte aligned)
    // they are all aligned exactly when the block starts on a 4-byte boundary.  With the
    // MMU off an unaligned word load faults, so such a tree is not read.  The other
    // blocks are read byte by byte and may lie anywhere.
    if (fdt_off_dt_struct(tree) % FDT_TAGSIZE != 0)
        return fallback_base;
    // A tree that libfdt refuses (misaligned, bad version) would find no property
    // anyway; stopping here also keeps its node walk off a misaligned tree.
    if (fdt_path_offset(tree, "/") < 0)
        return fallback_base;

    const uint32_t address_cells = root_cells_or_one(tree, "#address-cells");
    const uint32_t size_cells = root_cells_or_one(tree, "#size-cells");
    // An entry needs an address cell and a size cell; with none, entries have no
    // length and could not be walked.
    if (address_cells > max_cells || size_cells > max_cells || address_cells == 0 ||
        size_cells == 0)
        return fallback_base;
    const uint32_t entry_cells = address_cells + size_cells;
    const int entry_bytes = static_cast<int>(entry_cells * cell_bytes);

    // /chosen may limit the kernel to one usable range: its first entry only.
    bool have_range = false;
    address_span range{};
    const int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen >= 0) {
        int length = 0;
        const void *value = fdt_getprop(tree, chosen, "tovix,usable-memory-range", &length);
        if (value != nullptr && length >= entry_bytes) {
            if (!read_entry(static_cast<const fdt32_t *>(value), address_cells, size_cells, range))
                return fallback_base;
            have_range = true;
        }
    }

    bool have_best = false;
    uint32_t best = 0;
    for (int node = fdt_next_node(tree, -1, nullptr); node >= 0;
         node = fdt_next_node(tree, node, nullptr)) {
        if (!is_memory_node(tree, node))
            continue;
        // "tovix,usable-memory", where present, replaces "reg" entirely.
        int length = 0;
        const void *value = fdt_getprop(tree, node, "tovix,usable-memory", &length);
        if (value == nullptr)
            value = fdt_getprop(tree, node, "reg", &length);
        if (value == nullptr)
            continue;
        const fdt32_t *entry = static_cast<const fdt32_t *>(value);
        // Whole entries only; trailing bytes that make no whole entry are ignored.
        for (uint32_t left = static_cast<uint32_t>(length) / cell_bytes; left >= entry_cells;
             left -= entry_cells, entry += entry_cells) {
            address_span bank;
            if (!read_entry(entry, address_cells, size_cells, bank))
                continue;
            uint32_t candidate;
            if (have_range) {
                candidate = bank.base > range.base ? bank.base : range.base;
                const uint64_t overlap_end = bank.end < range.end ? bank.end : range.end;
                if (candidate >= overlap_end)
                    continue;
            } else {
                if (bank.base <= fallback_base && fallback_base < bank.end)
                    return fallback_base;
                candidate = bank.base;
            }
            if (!have_best || candidate < best) {
                best = candidate;
                have_best = true;
            }
        }
    }
    if (!have_best)
        return fallback_base;
    // A start in the last 2 MiB below 4 GiB has no 2 MiB boundary above it in 32 bits.
    const uint64_t rounded = (uint64_t{best} + memory_start_alignment_bytes - 1) &
                             ~uint64_t{memory_start_alignment_bytes - 1};
    if (rounded >= above_32_bits)
        return fallback_base;
    return static_cast<uint32_t>(rounded);
}

}  // namespace startup
