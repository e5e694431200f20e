// The runtime virtual map: virtual addresses of the runtime regions, the remap list and
// its bound, and SetVirtualAddressMap with its failure rule.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_firmware.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/memory_map.h"
#include "uefi_loader/runtime_map.h"

namespace {

using namespace uefi_loader;
using fake_fw::MemoryRegion;

constexpr UINT64 KiB = 1024;
constexpr UINT64 MiB = 1024 * KiB;
constexpr UINT64 V = known_value::runtime_virtual_base;
constexpr UINT64 untouched = 0x5a5a5a5a5a5a5a5aull;  // VirtualStart that nothing should write
constexpr UINT8 canary = 0xee;

MemoryRegion runtime(UINT64 start, UINT64 pages) {
    return {known_value::runtime_services_data, start, pages, known_value::memory_wb | known_value::memory_runtime, untouched};
}
MemoryRegion plain(UINT64 start, UINT64 pages) {
    return {known_value::conventional_memory, start, pages, known_value::memory_wb, untouched};
}

// A memory map laid out as the firmware writes it: descriptors `stride` bytes apart,
// the bytes past the descriptor proper filled with a pattern.
struct Map {
    UINTN stride;
    std::vector<UINT64> storage;  // 8-byte aligned

    Map(const std::vector<MemoryRegion> &regions, UINTN descriptor_size)
        : stride(descriptor_size), storage((regions.size() * descriptor_size + 7) / 8) {
        for (size_t i = 0; i < regions.size(); ++i) {
            UINT8 *at = bytes() + i * stride;
            std::memset(at, 0xa5, stride);
            EFI_MEMORY_DESCRIPTOR d{regions[i].type, regions[i].start, regions[i].virtual_start, regions[i].pages,
                                    regions[i].attribute};
            std::memcpy(at, &d, sizeof(d));
        }
    }
    UINT8 *bytes() { return reinterpret_cast<UINT8 *>(storage.data()); }
    EFI_MEMORY_DESCRIPTOR *first() { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(bytes()); }
    EFI_MEMORY_DESCRIPTOR &at(size_t i) { return *reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(bytes() + i * stride); }
    UINTN size() const { return static_cast<UINTN>(storage.size() * 8 / stride * stride); }
};

// A remap list of `capacity` bytes followed by guard bytes.
struct List {
    std::vector<UINT64> storage;
    UINTN capacity;
    explicit List(UINTN bytes) : storage((bytes + 64 + 7) / 8), capacity(bytes) {
        std::memset(storage.data(), canary, storage.size() * 8);
    }
    UINT8 *bytes() { return reinterpret_cast<UINT8 *>(storage.data()); }
    EFI_MEMORY_DESCRIPTOR entry(size_t i, UINTN stride) {
        EFI_MEMORY_DESCRIPTOR d;
        std::memcpy(&d, bytes() + i * stride, sizeof(d));
        return d;
    }
    bool untouched_from(UINTN offset) {
        for (UINTN i = offset; i < storage.size() * 8; ++i)
            if (bytes()[i] != canary) return false;
        return true;
    }
};

class RuntimeMapTest : public ::testing::TestWithParam<UINTN> {
protected:
    void SetUp() override { novamap_flag = 0; }
    void TearDown() override { novamap_flag = 0; }
};

INSTANTIATE_TEST_SUITE_P(DescriptorSizes, RuntimeMapTest, ::testing::Values(UINTN{40}, UINTN{48}));

// P and Q are 2 MiB boundaries; the plain regions between them must neither move the
// next virtual address nor be copied.
TEST_P(RuntimeMapTest, RegionsArePackedUpwardInMapOrder) {
    const UINTN ds = GetParam();
    const UINT64 P = 0x40000000, Q = 0x48000000;
    struct Row {
        MemoryRegion region;
        UINT64 virtual_start;
    };
    const std::vector<Row> rows = {
        {runtime(P, 16), V},
        {plain(P + 64 * KiB, 8), untouched},
        {runtime(P + 2 * MiB + 72 * KiB, 3), V + 72 * KiB},
        {runtime(Q, 1024), V + 2 * MiB},
        {plain(Q + 4 * MiB, 256), untouched},
        {runtime(Q + 6 * MiB, 256), V + 6 * MiB},
        {runtime(Q + 8 * MiB + 4 * KiB, 512), V + 7 * MiB + 4 * KiB},
        // One more after the worked example: next is V + 9 MiB + 4 KiB.
        {runtime(Q + 16 * MiB + 0x2000, 2), V + 9 * MiB + 64 * KiB + 0x2000},
    };
    std::vector<MemoryRegion> regions;
    for (const Row &r : rows) regions.push_back(r.region);
    Map map(regions, ds);
    List list(map.size());
    UINT32 count = 99;

    ASSERT_TRUE(assign_runtime_addresses(map.first(), map.size(), ds, list.bytes(), list.capacity, &count));
    ASSERT_EQ(count, 6u);
    size_t entry = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(map.at(i).VirtualStart, rows[i].virtual_start);
        if (rows[i].virtual_start == untouched) continue;
        // Whole descriptors, padding included, in map order.
        EXPECT_EQ(std::memcmp(list.bytes() + entry * ds, &map.at(i), ds), 0);
        ++entry;
    }
    EXPECT_TRUE(list.untouched_from(count * ds));
}

struct AlignCase {
    const char *name;
    UINT64 start;
    UINT64 pages;
    UINT64 second_virtual;  // VirtualStart of a region that follows a 4 KiB one at V
};

// Each case follows a one-page runtime region at V, so next is V + 4 KiB when it comes.
const AlignCase align_cases[] = {
    {"2 MiB aligned, exactly 2 MiB: 2 MiB virtual alignment", 0x60000000, 512, V + 2 * MiB},
    {"2 MiB aligned, 2 MiB - 4 KiB: 64 KiB only", 0x60000000, 511, V + 64 * KiB},
    {"not 2 MiB aligned, 4 MiB long: 64 KiB only", 0x60010000, 1024, V + 64 * KiB},
    {"0x2000 above a 64 KiB boundary keeps that offset", 0x60012000, 1, V + 64 * KiB + 0x2000},
};

TEST_P(RuntimeMapTest, AlignmentFollowsStartAndSpan) {
    const UINTN ds = GetParam();
    for (const AlignCase &c : align_cases) {
        SCOPED_TRACE(c.name);
        Map map({runtime(0x50000000, 1), runtime(c.start, c.pages), runtime(0x70000000, 1)}, ds);
        List list(map.size());
        UINT32 count = 0;
        ASSERT_TRUE(assign_runtime_addresses(map.first(), map.size(), ds, list.bytes(), list.capacity, &count));
        EXPECT_EQ(map.at(0).VirtualStart, V);
        EXPECT_EQ(map.at(1).VirtualStart, c.second_virtual);
        // The span counts the offset within the 64 KiB block.
        const UINT64 block = c.start & ~(64 * KiB - 1);
        const UINT64 span = c.start + c.pages * 4096 - block;
        const UINT64 next = (c.second_virtual & ~(64 * KiB - 1)) + span;
        EXPECT_EQ(map.at(2).VirtualStart, ((next - 1) | (64 * KiB - 1)) + 1);
    }
}

TEST_P(RuntimeMapTest, ASecondCallOnTheSameMapGivesTheSameAddresses) {
    const UINTN ds = GetParam();
    Map map({runtime(0x40000000, 512), plain(0x41000000, 16), runtime(0x42003000, 5)}, ds);
    List list(map.size());
    UINT32 count = 0;
    ASSERT_TRUE(assign_runtime_addresses(map.first(), map.size(), ds, list.bytes(), list.capacity, &count));
    const UINT64 first = map.at(0).VirtualStart, third = map.at(2).VirtualStart;
    std::vector<UINT8> copy(list.bytes(), list.bytes() + 2 * ds);
    ASSERT_TRUE(assign_runtime_addresses(map.first(), map.size(), ds, list.bytes(), list.capacity, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(map.at(0).VirtualStart, first);
    EXPECT_EQ(map.at(2).VirtualStart, third);
    EXPECT_EQ(std::memcmp(copy.data(), list.bytes(), copy.size()), 0);
}

TEST_P(RuntimeMapTest, NovamapKeepsPhysicalAddressesAndCopiesNothing) {
    const UINTN ds = GetParam();
    novamap_flag = 1;
    Map map({runtime(0x40000000, 512), plain(0x41000000, 16), runtime(0x42003000, 5)}, ds);
    List list(map.size());
    UINT32 count = 7;
    EXPECT_TRUE(assign_runtime_addresses(map.first(), map.size(), ds, nullptr, 0, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(map.at(0).VirtualStart, 0x40000000u);
    EXPECT_EQ(map.at(1).VirtualStart, untouched);
    EXPECT_EQ(map.at(2).VirtualStart, 0x42003000u);
}

TEST_P(RuntimeMapTest, NoRuntimeRegionLeavesTheListAlone) {
    const UINTN ds = GetParam();
    Map map({plain(0x40000000, 512), plain(0x41000000, 16)}, ds);
    List list(map.size());
    UINT32 count = 7;
    EXPECT_TRUE(assign_runtime_addresses(map.first(), map.size(), ds, list.bytes(), list.capacity, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(map.at(0).VirtualStart, untouched);
    EXPECT_TRUE(list.untouched_from(0));
}

// The list holds what the map held at its size query; the final map can hold more
// runtime regions.  The walk must stop at the list's end and fall back to physical
// addresses for all of them, so that the map never names virtual addresses the
// firmware was not told about.
TEST_P(RuntimeMapTest, MoreRuntimeRegionsThanTheListHoldsAreBounded) {
    const UINTN ds = GetParam();
    for (UINTN room : {UINTN{0}, UINTN{1}, UINTN{3}}) {
        SCOPED_TRACE(room);
        Map map({runtime(0x40000000, 1), plain(0x40100000, 1), runtime(0x40200000, 1), runtime(0x40300000, 1),
                 runtime(0x40400000, 1)},
                ds);
        // Room for `room` entries plus a few bytes: never enough for the next one.
        List list(room * ds + ds - 8);
        UINT32 count = 7;
        EXPECT_FALSE(assign_runtime_addresses(map.first(), map.size(), ds, list.bytes(), list.capacity, &count));
        EXPECT_EQ(count, 0u);
        EXPECT_TRUE(list.untouched_from(list.capacity));
        for (size_t i : {0, 2, 3, 4}) EXPECT_EQ(map.at(i).VirtualStart, map.at(i).PhysicalStart);
        EXPECT_EQ(map.at(1).VirtualStart, untouched);
    }
}

TEST_P(RuntimeMapTest, AListThatFitsExactlyIsFilled) {
    const UINTN ds = GetParam();
    Map map({runtime(0x40000000, 1), plain(0x40100000, 1), runtime(0x40200000, 1)}, ds);
    List list(2 * ds);
    UINT32 count = 0;
    EXPECT_TRUE(assign_runtime_addresses(map.first(), map.size(), ds, list.bytes(), list.capacity, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(list.untouched_from(2 * ds));
}

// A map size that is not a whole number of descriptors: the trailing part is no
// descriptor, so it is neither given an address nor copied, even when the bytes past
// the map size would make it a runtime descriptor.
TEST_P(RuntimeMapTest, OnlyWholeDescriptorsAreWalked) {
    const UINTN ds = GetParam();
    for (UINTN tail : {UINTN{1}, UINTN{17}, ds - 1}) {
        SCOPED_TRACE(tail);
        Map map({runtime(0x40000000, 1), plain(0x40100000, 1), runtime(0x40200000, 1)}, ds);
        List list(map.size());
        UINT32 count = 7;
        EXPECT_TRUE(assign_runtime_addresses(map.first(), 2 * ds + tail, ds, list.bytes(), list.capacity, &count));
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(map.at(0).VirtualStart, V);
        EXPECT_EQ(map.at(2).VirtualStart, untouched);
        EXPECT_TRUE(list.untouched_from(ds));

        novamap_flag = 1;
        EXPECT_TRUE(assign_runtime_addresses(map.first(), 2 * ds + tail, ds, nullptr, 0, &count));
        EXPECT_EQ(map.at(2).VirtualStart, untouched);
        novamap_flag = 0;
    }
}

// Runtime regions whose virtual span would wrap past 2^64: no sound virtual layout
// exists, so none is made (as when the list is too short): every runtime descriptor
// keeps VirtualStart = PhysicalStart and nothing is counted.
TEST_P(RuntimeMapTest, SpansPastTwoToTheSixtyFourMakeNoVirtualMap) {
    const UINTN ds = GetParam();
    const struct {
        const char *name;
        std::vector<MemoryRegion> regions;
    } cases[] = {
        {"a region whose end passes 2^64", {runtime(0x40000000, 1), runtime(0xfffffffffff00000ull, 0x200)}},
        {"a page count whose size passes 2^64", {runtime(0x40000000, 1), runtime(0x40100000, (1ull << 52) + 1)}},
        // Four spans of 2^62 from V: the fourth one's virtual end passes 2^64.
        {"virtual spans that add up past 2^64",
         {runtime(0x40000000, 1ull << 50), runtime(0x40000000, 1ull << 50), runtime(0x40000000, 1ull << 50),
          runtime(0x40000000, 1ull << 50), runtime(0x40200000, 1)}},
        // Three spans of 2^62 and one that ends 64 KiB below 2^64: the next 2 MiB
        // boundary is 2^64 itself.
        {"a virtual start rounded up past 2^64",
         {runtime(0x40000000, 1ull << 50), runtime(0x40000000, 1ull << 50), runtime(0x40000000, 1ull << 50),
          runtime(0x40000000, (1ull << 50) - (1ull << 17) - 16), runtime(0x40200000, 512)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Map map(c.regions, ds);
        List list(map.size());
        UINT32 count = 7;
        EXPECT_FALSE(assign_runtime_addresses(map.first(), map.size(), ds, list.bytes(), list.capacity, &count));
        EXPECT_EQ(count, 0u);
        for (size_t i = 0; i < c.regions.size(); ++i) EXPECT_EQ(map.at(i).VirtualStart, map.at(i).PhysicalStart) << i;
    }
}

// ---- prepare_remap_list and SetVirtualAddressMap against the fake firmware ----------

class RemapFirmwareTest : public ::testing::TestWithParam<UINTN> {
protected:
    void SetUp() override {
        novamap_flag = 0;
        fw.descriptor_size = GetParam();
        fw.memory_map = {runtime(0x40000000, 16), plain(0x40100000, 256), runtime(0x40400000, 512),
                         {known_value::runtime_services_code, 0x40600000, 4, known_value::memory_runtime, 0}};
    }
    void TearDown() override { novamap_flag = 0; }

    // The final map as the exit step leaves it: a record with runtime addresses
    // assigned, and boot services exited with its key.
    mmap_snapshot *exit_with_final_map(exit_context &ctx) {
        EXPECT_EQ(snapshot_memory_map(&record, true), EFI_SUCCESS);
        ctx.final_map = record;
        ctx.remap_list_overflow = assign_runtime_addresses(record->descriptors(), record->MemoryMapSize,
                                                           record->DescriptorSize, ctx.remap_list,
                                                           ctx.remap_list_size, &ctx.runtime_count)
                                      ? 0
                                      : 1;
        EXPECT_EQ(fw.boot_services.ExitBootServices(nullptr, record->MapKey), EFI_SUCCESS);
        return record;
    }

    fake_fw::FakeFirmware fw;
    mmap_snapshot *record = nullptr;
};

INSTANTIATE_TEST_SUITE_P(DescriptorSizes, RemapFirmwareTest, ::testing::Values(UINTN{40}, UINTN{48}));

TEST_P(RemapFirmwareTest, ListIsExactlyTheQueriedMapSize) {
    void *list = nullptr;
    UINTN list_size = 0, ds = 0;
    UINT32 version = 0;
    fw.descriptor_version = 7;
    const UINTN map_bytes = fw.memory_map_bytes();
    ASSERT_EQ(prepare_remap_list(&list, &list_size, &ds, &version), EFI_SUCCESS);
    EXPECT_EQ(list_size, map_bytes);
    EXPECT_EQ(ds, GetParam());
    EXPECT_EQ(version, 7u);
    ASSERT_EQ(fw.pool.count(list), 1u);
    EXPECT_EQ(fw.pool[list].size, map_bytes);
    EXPECT_EQ(fw.pool[list].type, known_value::loader_data);
    EXPECT_EQ(fw.memory_map_bytes(), map_bytes + GetParam()) << "the list's own block is in the map now";
}

TEST_P(RemapFirmwareTest, ListFailures) {
    struct Case {
        const char *name;
        std::optional<EFI_STATUS> query;
        bool pool_fails;
        EFI_STATUS result;
    };
    const Case failures[] = {
        {"query answers success", EFI_SUCCESS, false, EFI_LOAD_ERROR},
        {"query answers an error", EFI_INVALID_PARAMETER, false, EFI_LOAD_ERROR},
        {"pool exhausted", std::nullopt, true, EFI_OUT_OF_RESOURCES},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware local;
        local.memory_map = fw.memory_map;
        local.memory_map_size_query_status = c.query;
        if (c.pool_fails) local.fail_pool_allocation();
        void *list = reinterpret_cast<void *>(0x1234);
        UINTN list_size = 0x77, ds = 0;
        UINT32 version = 0;
        EXPECT_EQ(prepare_remap_list(&list, &list_size, &ds, &version), c.result);
        EXPECT_EQ(list_size, 0x77u);
        EXPECT_TRUE(local.pool.empty());
        EXPECT_EQ(local.count_calls("AllocatePool"), c.pool_fails ? 1u : 0u);
    }
}

TEST_P(RemapFirmwareTest, SetVirtualAddressMapReceivesTheRuntimeEntries) {
    exit_context ctx{};
    UINTN ds = 0;
    UINT32 version = 0;
    ASSERT_EQ(prepare_remap_list(&ctx.remap_list, &ctx.remap_list_size, &ds, &version), EFI_SUCCESS);
    exit_with_final_map(ctx);
    ASSERT_EQ(ctx.runtime_count, 3u);

    EXPECT_EQ(set_runtime_virtual_map(ctx, ds, version), EFI_SUCCESS);
    ASSERT_EQ(fw.count_calls("SetVirtualAddressMap"), 1u);
    ASSERT_EQ(fw.virtual_map.size(), 3u);
    const UINT64 expected[] = {V, V + 2 * MiB, V + 4 * MiB};
    const size_t in_map[] = {0, 2, 3};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fw.virtual_map[i].PhysicalStart, fw.memory_map[in_map[i]].start);
        EXPECT_EQ(fw.virtual_map[i].VirtualStart, expected[i]);
        EXPECT_EQ(record->descriptor(in_map[i])->VirtualStart, expected[i]);
    }
}

TEST_P(RemapFirmwareTest, FailedSetVirtualAddressMapMarksRuntimeDescriptors) {
    exit_context ctx{};
    UINTN ds = 0;
    UINT32 version = 0;
    ASSERT_EQ(prepare_remap_list(&ctx.remap_list, &ctx.remap_list_size, &ds, &version), EFI_SUCCESS);
    exit_with_final_map(ctx);
    fw.set_virtual_address_map_status = EFI_UNSUPPORTED;
    const size_t console_before = fw.console_writes.size();

    EXPECT_EQ(set_runtime_virtual_map(ctx, ds, version), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.count_calls("SetVirtualAddressMap"), 1u);
    for (size_t i : {0, 2, 3}) EXPECT_EQ(record->descriptor(i)->VirtualStart, 0xffffffffffffffffull);
    EXPECT_EQ(record->descriptor(1)->VirtualStart, untouched);
    EXPECT_EQ(fw.console_writes.size(), console_before);
}

// The record's map size need not be whole descriptors: the failure rule marks whole
// descriptors only.
TEST_P(RemapFirmwareTest, FailedSetVirtualAddressMapMarksWholeDescriptorsOnly) {
    exit_context ctx{};
    UINTN ds = 0;
    UINT32 version = 0;
    ASSERT_EQ(prepare_remap_list(&ctx.remap_list, &ctx.remap_list_size, &ds, &version), EFI_SUCCESS);
    exit_with_final_map(ctx);
    const UINT64 last = record->descriptor(3)->VirtualStart;
    record->MemoryMapSize = 4 * ds - 1;
    fw.set_virtual_address_map_status = EFI_UNSUPPORTED;

    EXPECT_EQ(set_runtime_virtual_map(ctx, ds, version), EFI_UNSUPPORTED);
    for (size_t i : {0, 2}) EXPECT_EQ(record->descriptor(i)->VirtualStart, 0xffffffffffffffffull);
    EXPECT_EQ(record->descriptor(3)->VirtualStart, last);
}

TEST_P(RemapFirmwareTest, NovamapMakesNoCall) {
    novamap_flag = 1;
    exit_context ctx{};
    exit_with_final_map(ctx);
    EXPECT_EQ(set_runtime_virtual_map(ctx, GetParam(), 1), EFI_SUCCESS);
    EXPECT_EQ(fw.count_calls("SetVirtualAddressMap"), 0u);
    EXPECT_EQ(record->descriptor(2)->VirtualStart, 0x40400000u);
}

// The final map outgrew the list: the firmware is not told of a partial map, and the
// kernel's map keeps the physical addresses, as under novamap.
TEST_P(RemapFirmwareTest, OverflowedListMakesNoCallAndKeepsPhysicalAddresses) {
    exit_context ctx{};
    UINTN ds = 0;
    UINT32 version = 0;
    fw.memory_map = {runtime(0x40000000, 16)};
    ASSERT_EQ(prepare_remap_list(&ctx.remap_list, &ctx.remap_list_size, &ds, &version), EFI_SUCCESS);
    fw.memory_map = {runtime(0x40000000, 16), runtime(0x40100000, 1), runtime(0x40200000, 1)};
    exit_with_final_map(ctx);
    EXPECT_EQ(ctx.remap_list_overflow, 1u);
    EXPECT_EQ(ctx.runtime_count, 0u);

    EXPECT_NE(set_runtime_virtual_map(ctx, ds, version), EFI_SUCCESS);
    EXPECT_EQ(fw.count_calls("SetVirtualAddressMap"), 0u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(record->descriptor(i)->VirtualStart, record->descriptor(i)->PhysicalStart);
}

// The list's entries are the final map's descriptors; when the firmware reported
// another descriptor size at the list's size query, it would read them wrongly.
TEST_P(RemapFirmwareTest, DescriptorSizeChangedSinceTheQueryMakesNoCall) {
    exit_context ctx{};
    UINTN ds = 0;
    UINT32 version = 0;
    ASSERT_EQ(prepare_remap_list(&ctx.remap_list, &ctx.remap_list_size, &ds, &version), EFI_SUCCESS);
    fw.descriptor_size = GetParam() == 40 ? 48 : 40;
    exit_with_final_map(ctx);

    EXPECT_NE(set_runtime_virtual_map(ctx, ds, version), EFI_SUCCESS);
    EXPECT_EQ(fw.count_calls("SetVirtualAddressMap"), 0u);
    for (size_t i : {0, 2, 3}) EXPECT_EQ(record->descriptor(i)->VirtualStart, record->descriptor(i)->PhysicalStart);
}

}  // namespace
