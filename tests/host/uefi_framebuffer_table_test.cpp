// The framebuffer table: creation and removal with their failures, the colour-mask
// helpers, and the 64 bytes for each kind of mode, checked at their offsets.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "fake_firmware.h"
#include "fake_gop.h"
#include "uefi_loader/framebuffer_table.h"

namespace {

using namespace uefi_loader;
using namespace fake_fw;

using table_bytes = std::array<UINT8, 64>;

// Copies the record into an array, so a test compares raw bytes by offset and does not depend on
// the structure's field names. The pointer must have 64 readable bytes behind it.
table_bytes bytes_of(const framebuffer_table *table) {
    table_bytes b{};
    std::memcpy(b.data(), table, b.size());
    return b;
}

// ---- Creation and removal ------------------------------------------------------------

// Through either entry (the boot sequence calls the second one).
TEST(FramebufferTableCreate, InstallsSixtyFourZeroBytesOfReclaimablePoolThroughEitherEntry) {
    // The firmware object lives inside the loop body, so the table installed through the first
    // entry is gone before the second entry runs.
    for (framebuffer_table *(*entry)() : {create_framebuffer_table, framebuffer_table_forward}) {
        FakeFirmware fw;
        framebuffer_table *table = entry();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(fw.find_configuration_table(known_guid::framebuffer_table), table);
        // Checked with ASSERT before the lookups below: indexing a map with a missing key would
        // insert an empty entry, and the later checks would then read that instead of a real
        // allocation.
        ASSERT_EQ(fw.pool.count(table), 1u);
        EXPECT_EQ(fw.pool[table].type, known_value::acpi_reclaim_memory);
        EXPECT_EQ(fw.pool[table].size, 64u);
        EXPECT_EQ(bytes_of(table), table_bytes{});  // the fake's pool starts as 0xcc
    }
}

TEST(FramebufferTableCreate, FailedAllocationGivesNullAndInstallsNothing) {
    FakeFirmware fw;
    fw.fail_pool_allocation();
    EXPECT_EQ(create_framebuffer_table(), nullptr);
    EXPECT_TRUE(fw.configuration_tables.empty());
    // The empty list above would also result from a refused installation; the call count shows
    // that installation was not even tried without a record.
    EXPECT_EQ(fw.count_calls("InstallConfigurationTable"), 0u);
}

TEST(FramebufferTableCreate, FailedInstallationFreesThePool) {
    FakeFirmware fw;
    // The allocation has already succeeded when this queued failure strikes, so the record has no
    // owner but the creator, which must free it before returning null.
    fw.install_configuration_table_failures.push_back(EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_framebuffer_table(), nullptr);
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_TRUE(fw.invalid_frees.empty());
    EXPECT_TRUE(fw.configuration_tables.empty());
}

TEST(FramebufferTableDrop, NullCallsNothing) {
    FakeFirmware fw;
    drop_framebuffer_table(nullptr);
    EXPECT_TRUE(fw.calls.empty());
}

TEST(FramebufferTableDrop, RemovesTheEntryAndFreesTheRecord) {
    FakeFirmware fw;
    framebuffer_table *table = create_framebuffer_table();
    ASSERT_NE(table, nullptr);
    // Undoes both halves of creation: the configuration table entry, which would otherwise point
    // at freed memory, and the pool record itself.
    drop_framebuffer_table(table);
    EXPECT_EQ(fw.find_configuration_table(known_guid::framebuffer_table), nullptr);
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_TRUE(fw.invalid_frees.empty());
}

// A removal that fails: uefi_table_withdrawal_test.cpp.

// ---- Colour masks --------------------------------------------------------------------

struct mask_case {
    // The shift is the position of the lowest set bit, and the width counts from there to the
    // highest set bit inclusive. It is a span and not a count of set bits: 0x00ff00ff has 16 bits
    // set but runs from bit 0 to bit 23, giving 24. An empty mask gives 0 for both.
    UINT32 mask;
    UINT8 shift;
    UINT8 width;
};

class MaskShiftAndWidth : public testing::TestWithParam<mask_case> {};

TEST_P(MaskShiftAndWidth, LowestBitAndSpan) {
    const mask_case &c = GetParam();
    // Preset to a value that no case expects, so an output left unwritten fails, even for the
    // empty mask whose right answer is 0.
    UINT8 shift = 0xee, width = 0xee;
    mask_shift_and_width(c.mask, &shift, &width);
    EXPECT_EQ(shift, c.shift) << std::hex << c.mask;
    EXPECT_EQ(width, c.width) << std::hex << c.mask;
}

INSTANTIATE_TEST_SUITE_P(Masks, MaskShiftAndWidth,
                         testing::Values(mask_case{0, 0, 0}, mask_case{0x000000ff, 0, 8},
                                         mask_case{0x00ff0000, 16, 8}, mask_case{0x0000f800, 11, 5},
                                         mask_case{0x00ff00ff, 0, 24},  // a gap inside counts
                                         mask_case{0x80000000, 31, 1}, mask_case{0xffffffff, 0, 32},
                                         mask_case{0x00000001, 0, 1}));

struct depth_case {
    // A plain integer, so that -1, which is not a pixel format, can be passed as well.
    INT32 pixel_format;
    EFI_PIXEL_BITMASK masks;
    UINT8 depth;
};

class ModeBitDepth : public testing::TestWithParam<depth_case> {};

TEST_P(ModeBitDepth, SpanOfAllMasksForBitMaskElse32) {
    const depth_case &c = GetParam();
    // For the bit-mask format the depth is the span of the four masks taken together: 0xf800,
    // 0x07e0 and 0x001f join to 0xffff, giving 16, and 0x3f0 covers bits 4 to 9, giving 6. For the
    // other formats the masks are ignored, so RGB with a lone 0xff still gives 32.
    EXPECT_EQ(mode_bit_depth(c.pixel_format, c.masks), c.depth) << c.pixel_format;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, ModeBitDepth,
    testing::Values(depth_case{known_value::pixel_rgb_8bit, {0xff, 0, 0, 0}, 32},
                    depth_case{known_value::pixel_bgr_8bit, {0, 0, 0, 0}, 32},
                    depth_case{known_value::pixel_blt_only, {0, 0, 0, 0}, 32}, depth_case{-1, {0, 0, 0, 0}, 32},
                    depth_case{known_value::pixel_bit_mask, {0xff0000, 0xff00, 0xff, 0}, 24},
                    depth_case{known_value::pixel_bit_mask, {0xff0000, 0xff00, 0xff, 0xff000000}, 32},
                    depth_case{known_value::pixel_bit_mask, {0xf800, 0x07e0, 0x001f, 0}, 16},
                    // bits 0-7 and 16-23: the gap counts
                    depth_case{known_value::pixel_bit_mask, {0xff0000, 0, 0xff, 0}, 24},
                    depth_case{known_value::pixel_bit_mask, {0x3f0, 0, 0, 0}, 6},
                    depth_case{known_value::pixel_bit_mask, {0, 0, 0, 0}, 0}));

// ---- Table contents ------------------------------------------------------------------

// The expected bytes, written at the offsets of the layout rather than through the
// loader's structure.
struct expected_table {
    UINT16 width, height, depth;
    UINT32 base_low, size;
    UINT16 line_length;
    UINT8 colours[8];  // red width, shift, green width, shift, blue ..., reserved ...
    UINT32 capability_bits, base_high;

    // Starts from zeros, so the offsets not written here, such as 0x20 to 0x23 and 0x2e to 0x31,
    // are expected to be zero too.
    table_bytes bytes() const {
        table_bytes b{};
        // Both helpers store the low byte first, one byte at a time, because offsets such as 0x36
        // and 0x3a are not multiples of four. Base 0x23456000 at 0x18 becomes 00 60 45 23.
        auto put16 = [&](size_t at, UINT16 v) { b[at] = v & 0xff, b[at + 1] = v >> 8; };
        auto put32 = [&](size_t at, UINT32 v) {
            for (int i = 0; i < 4; ++i) b[at + i] = static_cast<UINT8>(v >> (8 * i));
        };
        // This byte and the 1 at 0x32 are the same for each kind of mode, so they are written here
        // and are not members of the structure.
        b[0x0f] = 0x70;
        put16(0x12, width);
        put16(0x14, height);
        put16(0x16, depth);
        put32(0x18, base_low);
        put32(0x1c, size);
        put16(0x24, line_length);
        for (int i = 0; i < 8; ++i) b[0x26 + i] = colours[i];
        put16(0x32, 1);
        put32(0x36, capability_bits);
        put32(0x3a, base_high);
        return b;
    }
};

struct fill_case {
    // Also becomes the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    ModeInfo info;
    UINT64 base;
    expected_table expected;
};

class FillFramebufferTable : public testing::TestWithParam<fill_case> {};

TEST_P(FillFramebufferTable, WritesEveryFieldAtItsOffset) {
    const fill_case &c = GetParam();
    // The case is const, while the mode needs a pointer to its info; the local copy stays alive
    // through the call.
    ModeInfo info = c.info;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
    mode.MaxMode = 1;
    mode.Info = &info;
    mode.FrameBufferBase = c.base;
    // The expected size is line length times height, so copying this value into the table would
    // show as a mismatch.
    mode.FrameBufferSize = 0x1234;  // never read
    // Zeroed as a newly created table is, so bytes that filling leaves alone compare equal to the
    // zeros in the expected array.
    alignas(8) UINT8 storage[64] = {};
    auto *table = reinterpret_cast<framebuffer_table *>(storage);
    fill_framebuffer_table(table, mode);
    const table_bytes want = c.expected.bytes();
    const table_bytes got = bytes_of(table);
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << c.name << " byte 0x" << std::hex << i;
}

// Line length is in bytes: 832 pixels at 4 bytes give 3328, and 650 at 2 bytes give 1300 although
// only 640 are visible. Overlapping masks give depth 32 here, where the span alone would be 8. A
// base of 0x123456000 splits into low 0x23456000 and high 1, and the capability bits go from 1 to
// 3. In the wide case 20000 pixels make 80000 bytes, stored as 80000 - 65536 = 14464; the height
// is stored as 464, and the size is 14464 * 464.
INSTANTIATE_TEST_SUITE_P(
    Modes, FillFramebufferTable,
    testing::Values(
        fill_case{"rgb", rgb_mode(800, 600, 832), 0x40000000,
                  {800, 600, 32, 0x40000000, 3328 * 600, 3328, {8, 0, 8, 8, 8, 16, 8, 24}, 1, 0}},
        fill_case{"bgr_1920", bgr_mode(1920, 1080), 0x9f000000,
                  {1920, 1080, 32, 0x9f000000, 7680 * 1080, 7680, {8, 16, 8, 8, 8, 0, 8, 24}, 1, 0}},
        fill_case{"bitmask_24_no_reserved", bitmask_mode(1024, 768, 0xff0000, 0xff00, 0xff, 0), 0x10000000,
                  {1024, 768, 24, 0x10000000, 3072 * 768, 3072, {8, 16, 8, 8, 8, 0, 0, 0}, 1, 0}},
        fill_case{"bitmask_565", bitmask_mode(640, 480, 0xf800, 0x07e0, 0x001f, 0, 650), 0x20000000,
                  {640, 480, 16, 0x20000000, 1300 * 480, 1300, {5, 11, 6, 5, 5, 0, 0, 0}, 1, 0}},
        // depth is the sum of the widths: overlapping masks count twice
        fill_case{"bitmask_overlap", bitmask_mode(100, 10, 0xff, 0xff, 0xff, 0xff), 0x1000,
                  {100, 10, 32, 0x1000, 400 * 10, 400, {8, 0, 8, 0, 8, 0, 8, 0}, 1, 0}},
        fill_case{"base_above_4g", rgb_mode(640, 480), 0x1'2345'6000ull,
                  {640, 480, 32, 0x23456000, 2560 * 480, 2560, {8, 0, 8, 8, 8, 16, 8, 24}, 3, 1}},
        // any other format is laid out as blue-green-red
        fill_case{"other_format", format_mode(known_value::pixel_blt_only, 320, 200), 0x3000,
                  {320, 200, 32, 0x3000, 1280 * 200, 1280, {8, 16, 8, 8, 8, 0, 8, 24}, 1, 0}},
        // 16-bit fields keep their low half; size is the product of the stored values
        fill_case{"wide", rgb_mode(70000, 66000, 20000), 0x4000,
                  {70000 & 0xffff, 66000 & 0xffff, 32, 0x4000, 14464u * (66000 & 0xffff), 14464,
                   {8, 0, 8, 8, 8, 16, 8, 24}, 1, 0}}),
    [](const testing::TestParamInfo<fill_case> &i) { return std::string(i.param.name); });

}  // namespace
