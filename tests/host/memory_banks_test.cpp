// The memory-bank lookup over trees compiled from tests/fixtures/memory_*.dts, placed in
// buffers of chosen alignment or with their blocks moved inside the tree, and over inputs
// that are not trees at all.  libfdt and the lookup are built with the alignment check of
// the undefined-behaviour sanitizer: a word load at an unaligned address (which faults on
// the target with the MMU off) ends the test.
#include "startup/memory_banks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using startup::cells_to_u64;
using startup::lowest_bank_or_fallback;
using startup::root_cells_or_one;

// Where the lookup finds its input.
enum class placement {
    aligned,         // the tree at an 8-byte boundary
    four_mod_eight,  // the tree at an address that is 4 mod 8 (libfdt refuses it)
    bad_version,     // the tree with a last compatible version libfdt does not know
    struct_plus_1,   // the structure block 1, 2 or 3 bytes past a 4-byte boundary
    struct_plus_2,
    struct_plus_3,
    struct_plus_4,   // the structure block moved by 4: still on a 4-byte boundary
    strings_plus_1,  // only the strings block off a 4-byte boundary
    rsvmap_plus_1,   // only the memory-reservation block off a 4-byte boundary
    tag_list,        // a boot-loader tag list describing memory, not a tree
    null,            // no input at all
};

// A buffer of 8-byte words holding bytes at a chosen offset from an 8-byte boundary.
struct placed_bytes {
    std::vector<uint64_t> words;
    size_t offset = 0;
    const void *data() const { return reinterpret_cast<const char *>(words.data()) + offset; }
};

placed_bytes place(const std::vector<char> &bytes, size_t offset)
{
    placed_bytes placed;
    placed.words.resize((bytes.size() + offset) / sizeof(uint64_t) + 1);
    placed.offset = offset;
    std::memcpy(reinterpret_cast<char *>(placed.words.data()) + offset, bytes.data(), bytes.size());
    return placed;
}

std::vector<char> read_tree(const std::string &name)
{
    const std::string path = std::string(MEMORY_BANK_TREE_DIR) + "/" + name + ".dtb";
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "cannot open " << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void store_be32(std::vector<char> &bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

uint32_t load_be32(const std::vector<char> &bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// The tree laid out again with gaps of the given sizes in front of its memory-reservation
// block, its structure block and its strings block, the header's offsets and total size
// following (dtc writes the three blocks in that order, directly after the header).
std::vector<char> with_gaps(const std::vector<char> &tree, size_t rsvmap_gap, size_t struct_gap,
                            size_t strings_gap)
{
    const size_t header_bytes = 40;
    const uint32_t off_struct = load_be32(tree, 8), off_strings = load_be32(tree, 12),
                   off_rsvmap = load_be32(tree, 16), size_strings = load_be32(tree, 32),
                   size_struct = load_be32(tree, 36);
    EXPECT_EQ(off_rsvmap, header_bytes);
    EXPECT_EQ(off_strings, off_struct + size_struct);
    std::vector<char> out(tree.begin(), tree.begin() + header_bytes);
    auto append = [&](size_t gap, uint32_t from, uint32_t size) {
        out.insert(out.end(), gap, '\0');
        const size_t at = out.size();
        out.insert(out.end(), tree.begin() + from, tree.begin() + from + size);
        return static_cast<uint32_t>(at);
    };
    store_be32(out, 16, append(rsvmap_gap, off_rsvmap, off_struct - off_rsvmap));
    store_be32(out, 8, append(struct_gap, off_struct, size_struct));
    store_be32(out, 12, append(strings_gap, off_strings, size_strings));
    store_be32(out, 4, static_cast<uint32_t>(out.size()));
    return out;
}

placed_bytes make_input(placement where, const char *tree)
{
    switch (where) {
    case placement::aligned:
        return place(read_tree(tree), 0);
    case placement::four_mod_eight:
        return place(read_tree(tree), 4);
    case placement::bad_version: {
        std::vector<char> bytes = read_tree(tree);
        store_be32(bytes, 24, 99);  // last_comp_version
        return place(bytes, 0);
    }
    case placement::struct_plus_1:
        return place(with_gaps(read_tree(tree), 0, 1, 0), 0);
    case placement::struct_plus_2:
        return place(with_gaps(read_tree(tree), 0, 2, 0), 0);
    case placement::struct_plus_3:
        return place(with_gaps(read_tree(tree), 0, 3, 0), 0);
    case placement::struct_plus_4:
        return place(with_gaps(read_tree(tree), 0, 4, 0), 0);
    case placement::strings_plus_1:
        return place(with_gaps(read_tree(tree), 0, 0, 1), 0);
    case placement::rsvmap_plus_1:
        // The structure block after it back on a 4-byte boundary.
        return place(with_gaps(read_tree(tree), 1, 3, 0), 0);
    case placement::tag_list: {
        // ATAG_CORE, ATAG_MEM (256 MiB at 0x60000000), ATAG_NONE; little-endian words.
        const uint32_t tags[] = {5, 0x54410001, 0, 0x1000, 0, 4, 0x54410002, 0x10000000,
                                 0x60000000, 0, 0};
        std::vector<char> bytes(sizeof tags);
        std::memcpy(bytes.data(), tags, sizeof tags);
        return place(bytes, 0);
    }
    case placement::null:
        break;
    }
    return {};
}

struct lookup_case {
    const char *name;
    placement where;
    const char *tree;
    uint32_t fallback_base;
    uint32_t expected;
};

const lookup_case lookup_cases[] = {
    // One bank: the fallback when the bank contains it, unchanged; else the bank's base.
    {"one_cell_contains_fallback", placement::aligned, "memory_one_cell", 0x48000000, 0x48000000},
    {"one_cell_fallback_returned_unrounded", placement::aligned, "memory_one_cell", 0x40100000, 0x40100000},
    {"one_cell_fallback_below_bank", placement::aligned, "memory_one_cell", 0, 0x40000000},
    {"one_cell_fallback_at_bank_end", placement::aligned, "memory_one_cell", 0x50000000, 0x40000000},
    {"two_cells_bank_at_2g", placement::aligned, "memory_two_cells", 0, 0x80000000},
    {"two_cells_contains_fallback", placement::aligned, "memory_two_cells", 0x88000000, 0x88000000},
    // Sizes in two cells count in full.
    {"size_above_4g_base", placement::aligned, "memory_size_above_4g", 0, 0x10000000},
    {"size_above_4g_contains_fallback", placement::aligned, "memory_size_above_4g", 0xf8000000, 0xf8000000},
    {"size_past_64_bits_contains_fallback", placement::aligned, "memory_size_huge", 0x48000000, 0x48000000},
    // A bank at 4 GiB is not used, not even through its low address cell.
    {"above_4g_ignored", placement::aligned, "memory_above_4g", 0, 0x40000000},
    {"above_4g_does_not_contain_fallback", placement::aligned, "memory_above_4g", 0x10000000, 0x40000000},
    // An empty bank is neither the lowest nor a container.
    {"size_zero_ignored", placement::aligned, "memory_size_zero", 0, 0x60000000},
    {"size_zero_does_not_contain_fallback", placement::aligned, "memory_size_zero", 0x40000000, 0x60000000},
    {"no_memory_node", placement::aligned, "memory_none", 0x10000000, 0x10000000},
    {"no_memory_node_fallback_zero", placement::aligned, "memory_none", 0, 0},
    // Several banks: every entry of every node counts, in any order; no half entries.
    {"several_lowest_in_second_entry", placement::aligned, "memory_banks_several", 0, 0x40000000},
    {"several_fallback_between_banks", placement::aligned, "memory_banks_several", 0x48000000, 0x40000000},
    {"several_contains_fallback_before_lower_bank", placement::aligned, "memory_banks_several", 0x68000000, 0x68000000},
    {"several_contains_fallback_in_second_entry", placement::aligned, "memory_banks_several", 0x40800000, 0x40800000},
    // Starts from the tree are rounded up to 2 MiB.
    {"unaligned_bank_rounded_up", placement::aligned, "memory_unaligned_bank", 0, 0x40200000},
    {"unaligned_bank_contains_fallback", placement::aligned, "memory_unaligned_bank", 0x48000000, 0x48000000},
    // "tovix,usable-memory" replaces "reg"; when too short, the node gives nothing.
    {"usable_memory_narrows_bank", placement::aligned, "memory_usable", 0x40000000, 0x48000000},
    {"usable_memory_short_node_ignored", placement::aligned, "memory_usable", 0, 0x48000000},
    {"usable_memory_contains_fallback", placement::aligned, "memory_usable", 0x4c000000, 0x4c000000},
    // A usable range on /chosen: the lowest overlap with a bank, whatever the fallback.
    {"range_inside_bank", placement::aligned, "memory_range", 0x80000000, 0x90000000},
    {"range_fallback_below", placement::aligned, "memory_range", 0, 0x90000000},
    {"range_fallback_in_other_bank", placement::aligned, "memory_range", 0x48000000, 0x90000000},
    {"range_overlap_at_bank_base_rounded", placement::aligned, "memory_range_bank_inside", 0x40000000, 0x40200000},
    {"range_touching_bank", placement::aligned, "memory_range_touching", 0x38000000, 0x38000000},
    {"range_empty", placement::aligned, "memory_range_empty", 0, 0},
    {"range_above_4g", placement::aligned, "memory_range_above_4g", 0, 0},
    {"range_short_counts_as_absent", placement::aligned, "memory_range_short", 0, 0x40000000},
    // Cell counts: above 2 or 0 are refused; missing or short ones count as 1.
    {"three_address_cells", placement::aligned, "memory_three_address_cells", 0, 0},
    {"zero_cells", placement::aligned, "memory_zero_cells", 0, 0},
    {"zero_size_cells", placement::aligned, "memory_zero_size_cells", 0, 0},
    {"default_cells", placement::aligned, "memory_default_cells", 0, 0x40000000},
    // No 2 MiB boundary above the lowest start fits in 32 bits.
    {"top_of_space", placement::aligned, "memory_top_of_space", 0x10000000, 0x10000000},
    {"top_of_space_contains_fallback", placement::aligned, "memory_top_of_space", 0xfff40000, 0xfff40000},
    // Inputs that libfdt refuses, or that are no tree.
    {"tree_at_4_mod_8", placement::four_mod_eight, "memory_one_cell", 0, 0},
    {"tree_bad_version", placement::bad_version, "memory_one_cell", 0, 0},
    // libfdt reads the structure block's tags and property headers with word loads: a
    // block off a 4-byte boundary is refused like a misaligned tree, even though its
    // bank is readable.  Blocks that are read byte by byte may lie anywhere.
    {"struct_block_at_1_mod_4", placement::struct_plus_1, "memory_one_cell", 0, 0},
    {"struct_block_at_2_mod_4", placement::struct_plus_2, "memory_one_cell", 0x10000000, 0x10000000},
    {"struct_block_at_3_mod_4", placement::struct_plus_3, "memory_range", 0, 0},
    {"struct_block_at_4_mod_8_still_read", placement::struct_plus_4, "memory_one_cell", 0, 0x40000000},
    {"strings_block_at_1_mod_4_still_read", placement::strings_plus_1, "memory_range", 0, 0x90000000},
    {"rsvmap_block_at_1_mod_4_still_read", placement::rsvmap_plus_1, "memory_one_cell", 0, 0x40000000},
    {"tag_list", placement::tag_list, nullptr, 0, 0},
    {"null", placement::null, nullptr, 0x40000000, 0x40000000},
};

void PrintTo(const lookup_case &c, std::ostream *os) { *os << c.name; }

class lowest_bank_or_fallback_test : public testing::TestWithParam<lookup_case> {};

TEST_P(lowest_bank_or_fallback_test, gives_memory_start)
{
    const lookup_case &c = GetParam();
    const placed_bytes input = make_input(c.where, c.tree);
    const void *tree = c.where == placement::null ? nullptr : input.data();
    EXPECT_EQ(lowest_bank_or_fallback(c.fallback_base, tree), c.expected)
        << std::hex << "fallback_base 0x" << c.fallback_base;
}

INSTANTIATE_TEST_SUITE_P(trees, lowest_bank_or_fallback_test, testing::ValuesIn(lookup_cases),
                         [](const testing::TestParamInfo<lookup_case> &info) {
                             return std::string(info.param.name);
                         });

TEST(root_cells_or_one, returns_first_cell_or_one)
{
    struct cells_case {
        const char *tree;
        const char *name;
        size_t offset;
        uint32_t expected;
    };
    const cells_case cases[] = {
        {"memory_two_cells", "#address-cells", 0, 2},
        {"memory_three_address_cells", "#address-cells", 0, 3},
        {"memory_zero_cells", "#size-cells", 0, 0},
        {"memory_default_cells", "#address-cells", 0, 1},  // two bytes long
        {"memory_default_cells", "#size-cells", 0, 1},     // missing
        {"memory_two_cells", "#address-cells", 4, 1},      // root not found
    };
    for (const cells_case &c : cases) {
        const placed_bytes input = place(read_tree(c.tree), c.offset);
        EXPECT_EQ(root_cells_or_one(input.data(), c.name), c.expected) << c.tree << " " << c.name;
    }
}

TEST(cells_to_u64, reads_one_or_two_big_endian_cells_at_any_alignment)
{
    // Cells 0x11223344 0x55667788 one byte past a word boundary.
    const unsigned char bytes[] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0};
    const auto *cells = reinterpret_cast<const uint32_t *>(bytes + 1);
    EXPECT_EQ(cells_to_u64(cells, 0), 0x11223344u);
    EXPECT_EQ(cells_to_u64(cells, 1), 0x11223344u);
    EXPECT_EQ(cells_to_u64(cells, 2), 0x1122334455667788u);
    EXPECT_EQ(cells_to_u64(cells, 3), 0x1122334455667788u);
}

}  // namespace
