// Memory-map snapshots and page allocation against the fake firmware's scripted map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "fake_firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_map.h"

namespace {

using namespace uefi_loader;
using fake_fw::MemoryRegion;

constexpr UINT64 MiB = 0x100000;
constexpr UINT64 GiB = 0x40000000;

// The size is divided down to whole pages, so bytes should be a multiple of the page size or the
// rest is lost.
MemoryRegion conventional(UINT64 start, UINT64 bytes) {
    return {known_value::conventional_memory, start, bytes / known_value::page_bytes, known_value::memory_wb, 0};
}

MemoryRegion typed(UINT32 type, UINT64 start, UINT64 bytes, UINT64 attribute = known_value::memory_wb) {
    return {type, start, bytes / known_value::page_bytes, attribute, 0};
}

// The parameter is the descriptor size that the fake firmware reports. Two of the three values
// exceed the 40 bytes of the structure, so code that steps by sizeof instead of by the reported
// size fails there.
class MemoryMapTest : public ::testing::TestWithParam<UINTN> {
protected:
    void SetUp() override {
        log_threshold = known_value::log_threshold_at_load;
        // Has to be set before a test asks for the map, since the size query already reports it.
        fw.descriptor_size = GetParam();
    }
    fake_fw::FakeFirmware fw;
};

// ---- snapshot_memory_map -----------------------------------------------------------------

// The record's own pool block adds a descriptor after the size query: the room for 32
// more takes it.
TEST_P(MemoryMapTest, SnapshotHoldsTheMapAndRoomFor32More) {
    // Three descriptors exist at the size query; allocating the record then adds a fourth, which
    // the read returns last.
    fw.memory_map = {conventional(0x40000000, 64 * MiB), typed(known_value::boot_services_data, 0x44000000, 2 * MiB),
                     typed(known_value::runtime_services_code, 0x44200000, 0x3000, known_value::memory_runtime | known_value::memory_wb)};
    mmap_snapshot *map = nullptr;
    // With false the record is plain loader data and no configuration table is installed, as the
    // last check confirms.
    ASSERT_EQ(snapshot_memory_map(&map, false), EFI_SUCCESS);
    ASSERT_NE(map, nullptr);
    const UINTN d = GetParam();
    EXPECT_EQ(map->MemoryMapSize, 4 * d);
    EXPECT_EQ(map->descriptor(3)->Type, known_value::loader_data) << "the record itself";
    EXPECT_EQ(map->descriptor(3)->NumberOfPages, 1u);
    EXPECT_EQ(map->DescriptorSize, d);
    EXPECT_EQ(map->DescriptorVersion, 1u);
    EXPECT_EQ(map->MapKey, fw.map_key);
    // The room comes from the size query, so it counts three descriptors and not the four that
    // were read. With a stride of 48 it is 144 + 1536 = 1680 bytes.
    EXPECT_EQ(map->descriptor_area_size, 3 * d + 32 * d);
    // The header takes 24 bytes, a multiple of 8, so the 64-bit fields of the descriptors stay
    // aligned behind it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(map->descriptors()) - reinterpret_cast<uintptr_t>(map), 0x18u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(map->descriptors()) % 8, 0u);
    ASSERT_EQ(fw.pool.count(map), 1u);
    EXPECT_EQ(fw.pool[map].type, known_value::loader_data);
    EXPECT_EQ(fw.pool[map].size, 24 + 35 * d);
    // Goes through descriptor(i), which must step by the firmware's stride for entries 1 and 2 to
    // match.
    for (UINT32 i = 0; i < 3; ++i) {
        EXPECT_EQ(map->descriptor(i)->Type, fw.memory_map[i].type);
        EXPECT_EQ(map->descriptor(i)->PhysicalStart, fw.memory_map[i].start);
        EXPECT_EQ(map->descriptor(i)->NumberOfPages, fw.memory_map[i].pages);
        EXPECT_EQ(map->descriptor(i)->Attribute, fw.memory_map[i].attribute);
    }
    EXPECT_TRUE(fw.configuration_tables.empty());
}

TEST_P(MemoryMapTest, SnapshotWithInstallPublishesTheRecordAsFinalMap) {
    fw.memory_map = {conventional(0x40000000, 64 * MiB)};
    mmap_snapshot *map = nullptr;
    ASSERT_EQ(snapshot_memory_map(&map, true), EFI_SUCCESS);
    // Installing changes the pool type from loader data to ACPI reclaim memory for the published
    // record.
    EXPECT_EQ(fw.pool[map].type, known_value::acpi_reclaim_memory);
    EXPECT_EQ(fw.find_configuration_table(known_guid::final_map_table), map);
    // Installed before the map is read.
    const std::vector<std::string> expected = {"GetMemoryMap", "AllocatePool", "InstallConfigurationTable",
                                               "GetMemoryMap"};
    // The read is last because allocating the pool block changes the map. Anything that altered
    // the map after the read would leave the record and its key out of date.
    EXPECT_EQ(fw.calls, expected);
}

TEST_P(MemoryMapTest, SnapshotSizeQueryMustAnswerBufferTooSmall) {
    // A size query passes no usable buffer, so "too small" is the one answer that makes sense.
    // Even success is turned into EFI_LOAD_ERROR, before anything is allocated.
    for (EFI_STATUS answer : {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR}) {
        fake_fw::FakeFirmware local;
        local.memory_map_size_query_status = answer;
        // A made-up pointer that is compared and not followed; it shows that a failure leaves the
        // caller's variable alone.
        mmap_snapshot *map = reinterpret_cast<mmap_snapshot *>(0x1234);
        EXPECT_EQ(snapshot_memory_map(&map, true), EFI_LOAD_ERROR);
        EXPECT_EQ(map, reinterpret_cast<mmap_snapshot *>(0x1234));
        EXPECT_EQ(local.count_calls("AllocatePool"), 0u);
    }
}

// Makes each stage fail in turn: pool allocation, table installation, then the map read with two
// different errors. After each one the pool and the tables must be as they were before the call.
TEST_P(MemoryMapTest, SnapshotFailuresLeaveNothingBehind) {
    fw.memory_map = {conventional(0x40000000, 64 * MiB)};
    mmap_snapshot *untouched = reinterpret_cast<mmap_snapshot *>(0x1234);
    mmap_snapshot *map = untouched;

    fw.fail_pool_allocation();
    EXPECT_EQ(snapshot_memory_map(&map, true), EFI_OUT_OF_RESOURCES);

    // The block exists by now but is not published, so cleaning up means freeing it and no more.
    fw.install_configuration_table_failures = {EFI_OUT_OF_RESOURCES};
    EXPECT_EQ(snapshot_memory_map(&map, true), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_TRUE(fw.configuration_tables.empty());

    fw.memory_map_read_failures = {EFI_DEVICE_ERROR};
    EXPECT_EQ(snapshot_memory_map(&map, true), EFI_DEVICE_ERROR);
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_TRUE(fw.configuration_tables.empty());
    // The table entry has to go before the memory does; in the other order the system table would
    // for a moment point at a freed block.
    const std::vector<std::string> withdrawn_then_freed = {"InstallConfigurationTable", "FreePool"};
    EXPECT_EQ(std::vector<std::string>(fw.calls.end() - 2, fw.calls.end()), withdrawn_then_freed);

    // A map that outgrew the 32 spare descriptors is reported as it is: the caller gets
    // EFI_BUFFER_TOO_SMALL, not a second attempt.
    fw.memory_map_read_failures = {EFI_BUFFER_TOO_SMALL};
    EXPECT_EQ(snapshot_memory_map(&map, false), EFI_BUFFER_TOO_SMALL);
    EXPECT_TRUE(fw.pool.empty());
    // Covers all four failures, since map was handed to each call and not reset between them.
    EXPECT_EQ(map, untouched);
    EXPECT_TRUE(fw.invalid_frees.empty());
}

// ---- allocate_below_limit and free_pages_span ---------------------------------------------

struct BelowLimitCase {
    UINT32 size;
    UINT32 limit;
    // The size rounded up to whole 4 KiB pages: 4096 gives 1, 4097 gives 2.
    UINTN pages;
    // The highest address passed to AllocatePages: the last byte of the last page that lies wholly
    // within the limit, (limit + 1) rounded down to 4 KiB, less 1. A limit of 0x20000fff stays as
    // it is, while 0x20000ffe cuts that page short and falls back to 0x1fffffff.
    UINT64 highest;
};

TEST_P(MemoryMapTest, BelowLimitPagesAndHighestAddress) {
    const BelowLimitCase cases[] = {
        {1, 0xffffffff, 1, 0xffffffff},
        {4096, 0xffffffff, 1, 0xffffffff},
        {4097, 0xffffffff, 2, 0xffffffff},
        {0x200000, 0x20000000, 0x200, 0x1fffffff},
        {0x200000, 0x1fffffff, 0x200, 0x1fffffff},
        {0x1000, 0x20000fff, 1, 0x20000fff},
        {0x1000, 0x20000ffe, 1, 0x1fffffff},
        {0xfffff000, 0xffffffff, 0xfffff, 0xffffffff},
    };
    for (const BelowLimitCase &c : cases) {
        SCOPED_TRACE(c.size);
        fake_fw::FakeFirmware local;
        local.descriptor_size = GetParam();
        // Usable memory runs from 0x10000000 up to 0x40000000. The row asking for 0xfffff pages
        // cannot fit in it and so takes the failure branch below.
        local.memory_map = {conventional(0x10000000, 0x30000000)};
        UINT32 address = 0xdeadbeef;
        const EFI_STATUS status = allocate_below_limit(c.size, &address, c.limit);
        ASSERT_EQ(local.page_allocations.size(), 1u);
        const auto &call = local.page_allocations[0];
        EXPECT_EQ(call.type, known_value::allocate_max_address);
        EXPECT_EQ(call.memory_type, known_value::loader_data);
        EXPECT_EQ(call.pages, c.pages);
        EXPECT_EQ(call.requested, c.highest);
        // The firmware's status comes back unchanged, so the rows need no expected status of their
        // own.
        EXPECT_EQ(status, call.status);
        if (status == EFI_SUCCESS) {
            EXPECT_EQ(address, call.address);
            // Checks the last byte of the block and not just its start. The sum is done in 64 bits
            // so that a block near 4 GiB cannot wrap and pass by mistake.
            EXPECT_LE(address + UINT64{c.pages} * 4096 - 1, c.highest);
        } else {
            EXPECT_EQ(address, 0xdeadbeefu);
        }
    }
}

TEST_P(MemoryMapTest, BelowLimitFailureWritesNoAddress) {
    fw.memory_map = {conventional(0x20000000, 16 * MiB)};
    UINT32 address = 0xdeadbeef;
    // Nothing at or below 0x20000000 - 1.
    EXPECT_EQ(allocate_below_limit(1, &address, 0x20000000), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(address, 0xdeadbeefu);
    // The limit is now the last byte of the region's first page, so exactly that page qualifies.
    EXPECT_EQ(allocate_below_limit(0x1000, &address, 0x20000fff), EFI_SUCCESS);
    EXPECT_EQ(address, 0x20000000u);
}

TEST_P(MemoryMapTest, SizesWhosePageCountWouldWrapAreRefused) {
    fw.memory_map = {conventional(0x10000000, 0x30000000)};
    UINT32 address = 0xdeadbeef;
    // Rounding up adds 4095, and 0xfffff001 + 0xfff is 2^32, which in 32 bits is 0 pages. The
    // largest size that still works is 0xfffff000.
    for (UINT32 size : {0xfffff001u, 0xfffffffeu, 0xffffffffu}) {
        // The two allocators report the refusal differently: this one as out of resources, the
        // first fit as not found. Freeing such a size does nothing, and none of the three reaches
        // the firmware.
        EXPECT_EQ(allocate_below_limit(size, &address, 0xffffffff), EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(allocate_first_fit(size, 0x1000, &address, 0), EFI_NOT_FOUND);
        free_pages_span(size, 0x10000000);
    }
    EXPECT_EQ(address, 0xdeadbeefu);
    EXPECT_TRUE(fw.calls.empty());
}

TEST_P(MemoryMapTest, FreePagesSpanRoundsUpAndSkipsEmpty) {
    const struct {
        UINT32 size;
        // Must round the same way as the allocators do, or a block would be released with a page
        // count other than the one it was allocated with.
        UINTN pages;
    } cases[] = {{1, 1}, {4096, 1}, {4097, 2}, {0x2000000, 0x2000}, {0xfffff000, 0xfffff}};
    for (const auto &c : cases) {
        fake_fw::FakeFirmware local;
        free_pages_span(c.size, 0x40000000);
        ASSERT_EQ(local.page_releases.size(), 1u);
        EXPECT_EQ(local.page_releases[0].address, 0x40000000u);
        EXPECT_EQ(local.page_releases[0].pages, c.pages);
    }
    // Zero bytes are no pages, so the address is ignored and FreePages is not called.
    free_pages_span(0, 0x40000000);
    EXPECT_TRUE(fw.calls.empty());
}

// ---- allocate_first_fit ------------------------------------------------------------------

struct FirstFitCase {
    const char *name;
    std::vector<MemoryRegion> map;
    UINT32 size;
    UINT32 alignment;
    // Lowest address the block may start at. It need not be aligned; the candidate is rounded up
    // after it is applied.
    UINT32 minimum;
    std::set<UINT64> refused;  // candidates at which AllocatePages fails
    EFI_STATUS status;
    // Checked on success alone; rows that fail carry a 0 here, and the caller's variable must keep
    // its old value.
    UINT32 address;
    std::vector<UINT64> tried;  // candidates passed to AllocatePages, in order
};

// Each descriptor offers one candidate: the larger of its start and the minimum, rounded up to the
// alignment, with at least 4 KiB as alignment. Minimum 0x40123456 with alignment 0x200000 gives
// 0x40200000. A region of 0x200000 bytes from 0x40001000 ends at 0x40201000, so after aligning to
// 0x40200000 just 0x1000 bytes remain and the walk goes on. A refused candidate also leads to the
// next descriptor, not to a higher address in the same one.
std::vector<FirstFitCase> first_fit_cases() {
    // Limits at the top end: a block may end exactly at 4 GiB (0xffe00000 + 0x200000) but not
    // cross it. In the rows near 2^64, 0xfffffffffffe0000 rounded up to 0x100000 would wrap to 0,
    // and (2^52 + 16) pages would wrap to 0x10000 bytes, which would look like a small region that
    // fits.
    return {
        {"first region that fits", {conventional(0x40000000, 64 * MiB)}, 0x2200000, 0x1000, 0, {}, EFI_SUCCESS,
         0x40000000, {0x40000000}},
        {"map order wins over a lower address",
         {conventional(0x60000000, 64 * MiB), conventional(0x40000000, 64 * MiB)}, 0x100000, 0x1000, 0, {},
         EFI_SUCCESS, 0x60000000, {0x60000000}},
        {"too few pages",
         {conventional(0x40000000, 0x21ff000), conventional(0x50000000, 0x2200000)}, 0x2200000, 0x1000, 0, {},
         EFI_SUCCESS, 0x50000000, {0x50000000}},
        {"only conventional memory",
         {typed(known_value::loader_data, 0x40000000, 64 * MiB), typed(known_value::boot_services_data, 0x48000000, 64 * MiB),
          typed(known_value::acpi_reclaim_memory, 0x4c000000, 64 * MiB), conventional(0x50000000, 64 * MiB)},
         0x1000, 0x1000, 0, {}, EFI_SUCCESS, 0x50000000, {0x50000000}},
        {"hot-pluggable skipped",
         {typed(known_value::conventional_memory, 0x40000000, 64 * MiB, known_value::memory_wb | known_value::memory_hot_pluggable),
          conventional(0x50000000, 64 * MiB)},
         0x1000, 0x1000, 0, {}, EFI_SUCCESS, 0x50000000, {0x50000000}},
        {"used from the minimum, rounded up to the alignment", {conventional(0x40000000, 64 * MiB)}, 0x100000,
         0x200000, 0x40123456, {}, EFI_SUCCESS, 0x40200000, {0x40200000}},
        {"minimum below the region", {conventional(0x40001000, 64 * MiB)}, 0x1000, 0x10000, 0x1000, {},
         EFI_SUCCESS, 0x40010000, {0x40010000}},
        {"no room after the aligned candidate",
         {conventional(0x40001000, 0x200000), conventional(0x48000000, 0x200000)}, 0x200000, 0x200000, 0, {},
         EFI_SUCCESS, 0x48000000, {0x48000000}},
        {"alignment below 4 KiB is raised", {conventional(0x40000800, 0x10000)}, 0x1000, 16, 0, {}, EFI_SUCCESS,
         0x40001000, {0x40001000}},
        {"region ends below the minimum",
         {conventional(0x40000000, 0x100000), conventional(0x50000000, 0x100000)}, 0x1000, 0x1000, 0x48000000, {},
         EFI_SUCCESS, 0x50000000, {0x50000000}},
        {"refused allocation moves to the next descriptor",
         {conventional(0x40000000, 64 * MiB), conventional(0x50000000, 64 * MiB)}, 0x1000, 0x1000, 0,
         {0x40000000}, EFI_SUCCESS, 0x50000000, {0x40000000, 0x50000000}},
        {"every allocation refused",
         {conventional(0x40000000, 64 * MiB), conventional(0x50000000, 64 * MiB)}, 0x1000, 0x1000, 0,
         {0x40000000, 0x50000000}, EFI_NOT_FOUND, 0, {0x40000000, 0x50000000}},
        {"empty map", {}, 0x1000, 0x1000, 0, {}, EFI_NOT_FOUND, 0, {}},
        {"no fit", {conventional(0x40000000, 0x100000)}, 0x200000, 0x1000, 0, {}, EFI_NOT_FOUND, 0, {}},
        {"candidate at 4 GiB skipped",
         {conventional(4 * GiB, 1 * GiB), conventional(0x40000000, 64 * MiB)}, 0x2200000, 0x1000, 0, {},
         EFI_SUCCESS, 0x40000000, {0x40000000}},
        {"block that would cross 4 GiB skipped",
         {conventional(4 * GiB - 0x100000, 0x400000), conventional(0x40000000, 64 * MiB)}, 0x200000, 0x1000, 0,
         {}, EFI_SUCCESS, 0x40000000, {0x40000000}},
        {"block that ends at 4 GiB taken", {conventional(4 * GiB - 0x200000, 0x400000)}, 0x200000, 0x1000, 0, {},
         EFI_SUCCESS, 0xffe00000, {0xffe00000}},
        {"only memory above 4 GiB", {conventional(8 * GiB, 1 * GiB)}, 0x1000, 0x1000, 0, {}, EFI_NOT_FOUND, 0, {}},
        // Descriptors whose arithmetic would wrap past 2^64: never a request at a wrapped
        // address, the walk goes on.
        {"start rounded up past 2^64 skipped",
         {conventional(0xfffffffffffe0000ull, 0x10000), conventional(0x40000000, 64 * MiB)}, 0x1000, 0x100000, 0,
         {}, EFI_SUCCESS, 0x40000000, {0x40000000}},
        {"region ending at 2^64 skipped",
         {conventional(0xffffffffffe00000ull, 0x200000), conventional(0x40000000, 64 * MiB)}, 0x200000, 0x1000, 0,
         {}, EFI_SUCCESS, 0x40000000, {0x40000000}},
        {"aligned block running past 2^64 skipped",
         {conventional(0xffffffffffffd000ull, 0x2000), conventional(0x40000000, 64 * MiB)}, 0x2000, 0x2000, 0, {},
         EFI_SUCCESS, 0x40000000, {0x40000000}},
        {"page count whose size passes 2^64 skipped",
         {{known_value::conventional_memory, 0x40000000, (1ull << 52) + 16, known_value::memory_wb, 0},
          conventional(0x50000000, 64 * MiB)},
         0x1000, 0x1000, 0, {}, EFI_SUCCESS, 0x50000000, {0x50000000}},
    };
}

TEST_P(MemoryMapTest, FirstFitWalksTheMapInOrder) {
    for (const FirstFitCase &c : first_fit_cases()) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware local;
        local.descriptor_size = GetParam();
        local.memory_map = c.map;
        // Fails the listed addresses even though the map says they are free. Returning nullopt
        // leaves the request to the fake's normal handling.
        local.allocate_pages_hook = [&](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, UINT64 a) -> std::optional<EFI_STATUS> {
            if (c.refused.count(a)) return EFI_OUT_OF_RESOURCES;
            return std::nullopt;
        };
        UINT32 address = 0xdeadbeef;
        EXPECT_EQ(allocate_first_fit(c.size, c.alignment, &address, c.minimum), c.status);
        EXPECT_EQ(address, c.status == EFI_SUCCESS ? c.address : 0xdeadbeefu);
        std::vector<UINT64> tried;
        // Refused requests are recorded as well, so tried holds the full path of the walk and not
        // just the address that won.
        for (const auto &call : local.page_allocations) {
            // The walk asks for one exact address each time; the choice of place is made from the
            // map, not left to the firmware.
            EXPECT_EQ(call.type, known_value::allocate_address);
            EXPECT_EQ(call.memory_type, known_value::loader_data);
            EXPECT_EQ(call.pages, (c.size + 4095) / 4096);
            tried.push_back(call.requested);
        }
        EXPECT_EQ(tried, c.tried);
        // Holds for failed searches too: the temporary map must be released on every way out.
        EXPECT_TRUE(local.pool.empty()) << "the snapshot is freed";
        EXPECT_TRUE(local.invalid_frees.empty());
    }
}

TEST_P(MemoryMapTest, FirstFitReturnsTheSnapshotFailure) {
    fw.memory_map = {conventional(0x40000000, 64 * MiB)};
    UINT32 address = 0xdeadbeef;
    // Answering the size query with success breaks the snapshot, and its EFI_LOAD_ERROR has to
    // come through. A caller can thus tell an unreadable map from a map without room, which gives
    // EFI_NOT_FOUND.
    fw.memory_map_size_query_status = EFI_SUCCESS;
    EXPECT_EQ(allocate_first_fit(0x1000, 0x1000, &address, 0), EFI_LOAD_ERROR);
    // Removes the scripted answer so that the second call gets past the query and fails at the
    // pool allocation instead.
    fw.memory_map_size_query_status.reset();
    fw.fail_pool_allocation();
    EXPECT_EQ(allocate_first_fit(0x1000, 0x1000, &address, 0), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(address, 0xdeadbeefu);
    EXPECT_EQ(fw.count_calls("AllocatePages"), 0u);
}

// ---- maps that cannot be walked -------------------------------------------------------------

// A firmware whose GetMemoryMap answers with scripted bytes: the descriptor size of the
// size query and of the read, and the map size that the read reports (which need not
// be a whole number of descriptors).  It writes no more than the buffer holds; with
// read_claimed_size set, the read succeeds and reports that size whatever the buffer.
struct RawMap {
    // Kept apart from the size given at the read, because code that checks just one of the two
    // answers would miss a bad value in the other.
    UINTN query_descriptor_size;
    UINTN read_descriptor_size;
    UINTN reported_size;
    std::vector<UINT8> bytes;
    // 0 means no false claim: the read then reports reported_size and enforces the buffer size as
    // usual.
    UINTN read_claimed_size = 0;
};
// The firmware's GetMemoryMap is a plain function pointer with no place for a context, so the
// script is reached through this global. It points at a local of the running test and must be set
// before the first call that reads the map.
const RawMap *raw_map = nullptr;

EFI_STATUS EFIAPI raw_get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *descriptor_size,
                                     UINT32 *version) {
    fake_fw::FakeFirmware &f = fake_fw::FakeFirmware::current();
    // This function replaces the fake's own GetMemoryMap, so it has to note the call itself to
    // keep the log complete.
    f.calls.push_back("GetMemoryMap");
    *version = 1;
    // The null test comes first, so a size query is answered as one even when a false claim is
    // set. The claim switches off just the check for a buffer that is too small.
    if (map == nullptr || (*size < raw_map->reported_size && raw_map->read_claimed_size == 0)) {
        *descriptor_size = raw_map->query_descriptor_size;
        *size = raw_map->reported_size;
        return EFI_BUFFER_TOO_SMALL;
    }
    *descriptor_size = raw_map->read_descriptor_size;
    // *size still holds the caller's buffer size here and bounds the copy. It is overwritten with
    // the reported or claimed size afterwards, so the order of the two lines matters.
    std::memcpy(map, raw_map->bytes.data(), std::min<size_t>(raw_map->bytes.size(), *size));
    *size = raw_map->read_claimed_size != 0 ? raw_map->read_claimed_size : raw_map->reported_size;
    *key = f.map_key;
    return EFI_SUCCESS;
}

// Descriptors laid out `stride` bytes apart; each one's 40 bytes are written whole,
// so with a stride below 40 they overlap as a firmware's would.
std::vector<UINT8> raw_descriptors(const std::vector<MemoryRegion> &regions, UINTN stride, size_t total) {
    // The extra 40 bytes leave room for the last descriptor to be written whole when the stride is
    // smaller than that, down to a stride of 0. The filler is not zero, so that bytes between
    // descriptors do not pass for cleared fields.
    std::vector<UINT8> bytes(std::max<size_t>(total, regions.size() * stride + 40), 0xa5);
    for (size_t i = 0; i < regions.size(); ++i) {
        const EFI_MEMORY_DESCRIPTOR d{regions[i].type, regions[i].start, 0, regions[i].pages, regions[i].attribute};
        // Copied as bytes because strides such as 41 or 44 put a descriptor where its 64-bit
        // fields would be misaligned.
        std::memcpy(bytes.data() + i * stride, &d, sizeof(d));
    }
    return bytes;
}

// A descriptor size below the 40 bytes of EFI_MEMORY_DESCRIPTOR, or one that puts the
// descriptors' 64-bit fields off 8-byte boundaries, cannot be walked: the map is
// refused where it is taken, like a map that cannot be read, and nothing is left
// allocated or installed.
TEST(MemoryMapRefusal, DescriptorSizesThatCannotBeWalkedAreRefused) {
    struct Case {
        const char *name;
        UINTN query_size, read_size;
    };
    // The sizes 0, 8, 16 and 39 are below 40; 41, 44 and 52 are large enough but no multiple of 8.
    // Each kind appears at the query and at the read, and a good value in one does not make up for
    // a bad one in the other.
    const Case cases[] = {
        {"size query reports 0", 0, 0},       {"size query reports 8", 8, 8},
        {"size query reports 39", 39, 39},    {"read reports 0 after 48", 48, 0},
        {"read reports 16 after 40", 40, 16}, {"read reports 39 after 48", 48, 39},
        {"size query reports 16, read 48", 16, 48},
        {"read reports 41 after 48", 48, 41},     {"read reports 44 after 40", 40, 44},
        {"size query reports 52, read 48", 52, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware fw;
        fw.memory_map = {conventional(0x40000000, 64 * MiB)};  // AllocatePages would succeed here
        // The bytes are laid out at the stride of the read, since that is the size that would be
        // used to walk them. For a stride of 0 the reported map size is 0 as well.
        const UINTN stride = c.read_size;
        const RawMap raw{c.query_size, c.read_size, 3 * stride,
                         raw_descriptors({conventional(0x40000000, 64 * MiB)}, stride, 3 * stride)};
        raw_map = &raw;
        fw.boot_services.GetMemoryMap = raw_get_memory_map;

        mmap_snapshot *untouched = reinterpret_cast<mmap_snapshot *>(0x1234);
        mmap_snapshot *map = untouched;
        // Asks for the table to be installed, so that a refusal after the read has both a table
        // and a pool block to take back.
        EXPECT_EQ(snapshot_memory_map(&map, true), EFI_LOAD_ERROR);
        EXPECT_EQ(map, untouched);
        EXPECT_TRUE(fw.pool.empty());
        EXPECT_TRUE(fw.configuration_tables.empty());

        UINT32 address = 0xdeadbeef;
        // The same refusal has to reach the allocator's caller as EFI_LOAD_ERROR, with no page
        // requested from a map that was not accepted.
        EXPECT_EQ(allocate_first_fit(0x1000, 0x1000, &address, 0), EFI_LOAD_ERROR);
        EXPECT_EQ(address, 0xdeadbeefu);
        EXPECT_EQ(fw.count_calls("AllocatePages"), 0u);
        EXPECT_TRUE(fw.pool.empty());
        EXPECT_TRUE(fw.invalid_frees.empty());
        // raw goes out of scope with this iteration, so the global must not keep its address.
        raw_map = nullptr;
    }
}

// Sizes the firmware reports that the record cannot hold: a size query whose map, with
// the 32 spare descriptors and the 24-byte header, passes 2^32 (the wrapped sum would
// give a block smaller than the header), and a read that says it wrote more than the
// record's room (every walk would run past the record).  Nothing is written, left
// allocated or installed.
TEST(MemoryMapRefusal, MapSizesBeyondTheRecordAreRefused) {
    struct Case {
        const char *name;
        // query_size is the map size in bytes, stride the descriptor size used for both answers. A
        // read_claimed of 0 makes the read report the true size.
        UINTN query_size, stride, read_claimed;
        EFI_STATUS expected;
        // Tells where the refusal happens: 0 when the size sum is rejected before AllocatePool, 1
        // when the block was asked for and either denied or freed again.
        size_t pool_requests;
    };
    const Case cases[] = {
        // 0xfffffaf8 + 32 * 40 + 24 = 2^32 + 0x10: the old sum asked for 16 bytes.
        {"map of 0xfffffaf8 bytes, stride 40", 0xfffffaf8u, 40, 0, EFI_OUT_OF_RESOURCES, 0},
        // 32 * 0x08000000 alone is 2^32.
        {"stride of 0x08000000", 80, 0x08000000u, 0, EFI_OUT_OF_RESOURCES, 0},
        // 0xfffff9e7 + 32 * 48 + 24 = 0xffffffff: the largest record is asked for (and refused).
        {"largest record that fits", 0xfffff9e7u, 48, 0, EFI_OUT_OF_RESOURCES, 1},
        // room is 3 * 48 + 32 * 48 = 1680 bytes; the read claims one descriptor more.
        {"read claims more than the room", 3 * 48, 48, 1680 + 48, EFI_LOAD_ERROR, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware fw;
        fw.memory_map = {conventional(0x40000000, 64 * MiB)};
        // Denies anything above 64 MiB so that the row with the largest record does not try to get
        // nearly 4 GiB from the host. The row with the false claim needs 1704 bytes and passes.
        fw.allocate_pool_hook = [](EFI_MEMORY_TYPE, UINTN size) -> std::optional<EFI_STATUS> {
            if (size > 64 * MiB) return EFI_OUT_OF_RESOURCES;  // as real firmware would
            return std::nullopt;
        };
        // The bytes keep a spacing of 48 whatever the row's stride is; no row gets as far as
        // walking them.
        RawMap raw{c.stride, c.stride, c.query_size,
                   raw_descriptors({conventional(0x40000000, 64 * MiB)}, 48, 3 * 48), c.read_claimed};
        raw_map = &raw;
        fw.boot_services.GetMemoryMap = raw_get_memory_map;

        mmap_snapshot *untouched = reinterpret_cast<mmap_snapshot *>(0x1234);
        mmap_snapshot *map = untouched;
        // The false claim is 1728 bytes against a room of 1680. The read itself reports success,
        // so the record's own size check is what turns it into EFI_LOAD_ERROR.
        EXPECT_EQ(snapshot_memory_map(&map, true), c.expected);
        EXPECT_EQ(map, untouched);
        EXPECT_EQ(fw.count_calls("AllocatePool"), c.pool_requests);
        EXPECT_TRUE(fw.pool.empty());
        EXPECT_TRUE(fw.configuration_tables.empty());
        EXPECT_TRUE(fw.invalid_frees.empty());
        raw_map = nullptr;
    }
}

// A map size that is not a whole number of descriptors: the bytes of the trailing part
// are no descriptor and are never used.
TEST(MemoryMapRefusal, FirstFitWalksWholeDescriptorsOnly) {
    for (UINTN stride : {UINTN{40}, UINTN{48}}) {
        SCOPED_TRACE(stride);
        fake_fw::FakeFirmware fw;
        fw.memory_map = {conventional(0x40000000, 64 * MiB)};
        // The one usable region is the third. A walk that takes the cut-off descriptor for a whole
        // one would find it and allocate there.
        const std::vector<MemoryRegion> regions = {typed(known_value::loader_data, 0x50000000, 64 * MiB),
                                                   typed(known_value::boot_services_data, 0x54000000, 64 * MiB),
                                                   conventional(0x40000000, 64 * MiB)};
        // One byte short of three descriptors: 119 bytes at a stride of 40, 143 at 48. Dividing by
        // the stride gives 2, which leaves the third out.
        const RawMap raw{stride, stride, 3 * stride - 1, raw_descriptors(regions, stride, 3 * stride)};
        raw_map = &raw;
        fw.boot_services.GetMemoryMap = raw_get_memory_map;
        UINT32 address = 0xdeadbeef;
        EXPECT_EQ(allocate_first_fit(0x1000, 0x1000, &address, 0), EFI_NOT_FOUND);
        EXPECT_EQ(fw.count_calls("AllocatePages"), 0u);
        EXPECT_TRUE(fw.pool.empty());
        raw_map = nullptr;
    }
}

// ---- move_image_to_new_pages -------------------------------------------------------------

TEST_P(MemoryMapTest, MoveImageRefusesBadParametersWithoutFirmwareCalls) {
    // Holds the image's address going in and the new address coming out; after a refusal it must
    // be unchanged.
    UINT32 image = 0x1000;
    EXPECT_EQ(move_image_to_new_pages(nullptr, 16, 32, 0, 0x1000, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(move_image_to_new_pages(&image, 0, 32, 0, 0x1000, 0), EFI_INVALID_PARAMETER);
    // The image may not be larger than the space asked for, here 33 bytes into 32. The calls
    // before it pass a null pointer and an image of 0 bytes.
    EXPECT_EQ(move_image_to_new_pages(&image, 33, 32, 0, 0x1000, 0), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(fw.calls.empty());
    EXPECT_EQ(image, 0x1000u);
}

TEST_P(MemoryMapTest, MoveImageCopiesToThePreferredAddressOrTheFirstFit) {
    // These 16 pages are real host memory, because the move copies into the address it is given.
    // Plain map entries, as used in the other tests, have nothing behind them.
    const UINT32 region = fw.add_backed_region(16);
    std::vector<UINT8> source(5000);
    // 7 is odd, so the pattern takes all 256 byte values before it repeats; a copy shifted by less
    // than that does not compare equal.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<UINT8>(i * 7);
    // Image addresses are passed as 32 bits, so the buffer has to lie below 4 GiB for this cast to
    // keep its address.
    UINT32 image = static_cast<UINT32>(reinterpret_cast<uintptr_t>(source.data()));

    // 5000 bytes are copied but 0x2000 are allocated: the page count follows the second size,
    // which gives the 2 pages checked below.
    ASSERT_EQ(move_image_to_new_pages(&image, 5000, 0x2000, region + 0x4000, 0x1000, 0), EFI_SUCCESS);
    EXPECT_EQ(image, region + 0x4000);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(image), source.data(), 5000), 0);
    EXPECT_EQ(fw.page_allocations[0].pages, 2u);

    // The preferred place is taken now: the first fit gives the region's start.
    image = static_cast<UINT32>(reinterpret_cast<uintptr_t>(source.data()));
    ASSERT_EQ(move_image_to_new_pages(&image, 5000, 0x2000, region + 0x4000, 0x1000, 0), EFI_SUCCESS);
    // The first block starts four pages in, so the region's start still has room for the two pages
    // needed.
    EXPECT_EQ(image, region);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(image), source.data(), 5000), 0);
}

TEST_P(MemoryMapTest, MoveImageReportsWhenNoPlaceIsFound) {
    // One free page at 0x40000000 fails both attempts: the preferred address 0x50000000 is not in
    // the map, and the first fit needs two pages.
    fw.memory_map = {conventional(0x40000000, 0x1000)};
    UINT32 image = 0x1000;
    EXPECT_EQ(move_image_to_new_pages(&image, 16, 0x2000, 0x50000000, 0x1000, 0), EFI_NOT_FOUND);
    // 0x1000 is no real buffer, which works because nothing is copied before a place has been
    // found.
    EXPECT_EQ(image, 0x1000u);
    EXPECT_EQ(fw.console_utf8(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
}

// 40 is the exact size of the descriptor structure; 48 and 56 are larger multiples of 8, as
// firmware may report. Each TEST_P above runs once for every value, and the plain TEST cases
// choose their own sizes.
INSTANTIATE_TEST_SUITE_P(DescriptorSizes, MemoryMapTest, ::testing::Values(UINTN{40}, UINTN{48}, UINTN{56}),
                         [](const auto &info) { return "stride" + std::to_string(info.param); });

}  // namespace
