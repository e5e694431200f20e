// Kernel region placement: where the 32 MiB land, what goes back, and the messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fake_firmware.h"
#include "uefi_loader/kernel_region.h"
#include "uefi_loader/log.h"

namespace {

using namespace uefi_loader;
using fake_fw::MemoryRegion;

constexpr UINT32 B = 0x40000000;  // a 2 MiB boundary
constexpr UINT32 MiB = 0x100000;

struct PlacementCase {
    // The allocation begins here, so the head released is the gap between this address and the
    // start of the reserved span.
    UINT32 start;  // where the first fitting conventional memory begins
    UINT32 kernel_base;
    UINTN head_pages;  // 0: no head released
    // Head and tail add up to 512 pages in each case, the 2 MiB by which the request exceeds the
    // 32 MiB that are kept.
    UINTN tail_pages;
    bool info_message;
};

// The reserved span begins 0x3000 above the kernel base, so a start up to B + 0x3000 can still use
// base B, and that last one fits exactly with no head. One page further the base moves up 2 MiB:
// from B + 0x4000 the span begins at B + 0x203000, leaving a head of 0x1ff000 bytes, or 511 pages,
// and a tail of 1. The message appears in the cases where the base moved up.
const PlacementCase placement_cases[] = {
    {B, B, 3, 509, false},
    {B + 0x1000, B, 2, 510, false},
    {B + 0x2000, B, 1, 511, false},
    {B + 0x3000, B, 0, 512, false},
    {B + 0x4000, B + 2 * MiB, 511, 1, true},
    {B + 2 * MiB - 0x1000, B + 2 * MiB, 4, 508, true},
    {B + 0x123000, B + 2 * MiB, 0x200 - 0x123 + 3, 0x123 - 3, true},
};

std::string hex(UINT32 v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", v);
    return text;
}

class KernelRegionTest : public ::testing::Test {
protected:
    // The threshold is a global that tests change, so it is reset on both sides to keep one test's
    // setting out of the next.
    void SetUp() override { log_threshold = known_value::log_threshold_at_load; }
    void TearDown() override { log_threshold = known_value::log_threshold_at_load; }
};

TEST_F(KernelRegionTest, ReservesThe32MiBAbove2MiBBaseAndGivesTheRestBack) {
    for (const PlacementCase &c : placement_cases) {
        SCOPED_TRACE(hex(c.start));
        fake_fw::FakeFirmware fw;
        fw.memory_map = {{known_value::conventional_memory, c.start, 64 * MiB / 4096, known_value::memory_wb, 0}};
        log_threshold = known_value::log_threshold_debug;
        UINT32 kernel_address = 0, reserve_addr = 0, reserve_size = 0;
        ASSERT_EQ(place_kernel_region(&kernel_address, &reserve_addr, &reserve_size), EFI_SUCCESS);

        // The image goes 0x8000 above the base and so 0x5000 into the reserved span, which begins
        // at 0x3000.
        EXPECT_EQ(kernel_address, c.kernel_base + 0x8000);
        EXPECT_EQ(reserve_addr, c.kernel_base + 0x3000);
        EXPECT_EQ(reserve_size, 0x2000000u);

        ASSERT_EQ(fw.page_allocations.size(), 1u);
        EXPECT_EQ(fw.page_allocations[0].requested, c.start);
        // 0x2200 pages are 34 MiB: the 32 MiB to keep and 2 MiB of slack, so that an aligned base
        // can be found wherever the memory starts.
        EXPECT_EQ(fw.page_allocations[0].pages, 0x2200u);

        std::vector<std::pair<UINT64, UINTN>> releases;
        for (const auto &r : fw.page_releases) releases.push_back({r.address, r.pages});
        std::vector<std::pair<UINT64, UINTN>> expected;
        // Without a head there must be no release call at all, not one of zero pages. The list is
        // compared in order, head before tail.
        if (c.head_pages) expected.push_back({c.start, c.head_pages});
        expected.push_back({reserve_addr + 0x2000000ull, c.tail_pages});
        EXPECT_EQ(releases, expected);

        // Exactly the reserved span stays allocated.
        ASSERT_EQ(fw.allocated_pages.size(), 1u);
        EXPECT_EQ(fw.allocated_pages.begin()->first, reserve_addr);
        EXPECT_EQ(fw.allocated_pages.begin()->second, 0x2000u);

        std::string text;
        // The texts are built from the case's start and base, and the whole console is compared,
        // so an extra message fails the case as well.
        if (c.info_message)
            text += "EFI stub: Free memory starts at " + hex(c.start) + ", setting kernel_base to " +
                    hex(c.kernel_base) + "\r\n";
        text += "EFI stub: DEBUG: image addr == " + hex(kernel_address) + ", reserve_addr == " + hex(reserve_addr) +
                "\r\n";
        EXPECT_EQ(fw.console_utf8(), text);
    }
}

TEST_F(KernelRegionTest, DebugMessageOnlyWhenTheThresholdAdmitsIt) {
    fake_fw::FakeFirmware fw;
    // Memory that starts on the boundary moves no base, so the debug line is the one message that
    // could appear, and the normal threshold drops it.
    fw.memory_map = {{known_value::conventional_memory, B, 64 * MiB / 4096, known_value::memory_wb, 0}};
    UINT32 kernel_address, reserve_addr, reserve_size;
    ASSERT_EQ(place_kernel_region(&kernel_address, &reserve_addr, &reserve_size), EFI_SUCCESS);
    EXPECT_TRUE(fw.console_writes.empty());
}

TEST_F(KernelRegionTest, TakesTheFirstFitInMapOrder) {
    fake_fw::FakeFirmware fw;
    // The first region is conventional but has 33 MiB, short of the 34 requested. The second is
    // large enough but of the wrong type. The third fits and wins over the fourth, although the
    // fourth lies lower: map order decides, not the address.
    fw.memory_map = {{known_value::conventional_memory, 0x48000000, 0x2100000 / 4096, known_value::memory_wb, 0},
                     {known_value::boot_services_data, 0x50000000, 64 * MiB / 4096, known_value::memory_wb, 0},
                     {known_value::conventional_memory, 0x60000000, 64 * MiB / 4096, known_value::memory_wb, 0},
                     {known_value::conventional_memory, 0x40000000, 64 * MiB / 4096, known_value::memory_wb, 0}};
    UINT32 kernel_address, reserve_addr, reserve_size;
    ASSERT_EQ(place_kernel_region(&kernel_address, &reserve_addr, &reserve_size), EFI_SUCCESS);
    EXPECT_EQ(kernel_address, 0x60008000u);
}

TEST_F(KernelRegionTest, NoFitReportsAndWritesNothing) {
    fake_fw::FakeFirmware fw;
    // One page short of 34 MiB. The 32 MiB above B + 0x3000 would fit, but the search asks for the
    // full request including the slack.
    fw.memory_map = {{known_value::conventional_memory, B, 0x21ff000 / 4096, known_value::memory_wb, 0}};
    // Three different presets show below that a failure leaves the caller's variables as they
    // were.
    UINT32 kernel_address = 1, reserve_addr = 2, reserve_size = 3;
    EXPECT_EQ(place_kernel_region(&kernel_address, &reserve_addr, &reserve_size), EFI_NOT_FOUND);
    EXPECT_EQ(kernel_address, 1u);
    EXPECT_EQ(reserve_addr, 2u);
    EXPECT_EQ(reserve_size, 3u);
    EXPECT_TRUE(fw.allocated_pages.empty());
    EXPECT_EQ(fw.console_utf8(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");

    fake_fw::FakeFirmware no_map;
    // Fetching the map starts with a size query that should fail with "buffer too small"; success
    // there is a fault of its own. The status differs from the no-fit case, but the message is the
    // same.
    no_map.memory_map_size_query_status = EFI_SUCCESS;
    EXPECT_EQ(place_kernel_region(&kernel_address, &reserve_addr, &reserve_size), EFI_LOAD_ERROR);
    EXPECT_EQ(no_map.console_utf8(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");
}

TEST_F(KernelRegionTest, RefusedReleasesDoNotFailThePlacement) {
    fake_fw::FakeFirmware fw;
    // A start one page above the boundary leaves both a head of 2 pages and a tail of 510, so two
    // releases are tried and both are refused.
    fw.memory_map = {{known_value::conventional_memory, B + 0x1000, 64 * MiB / 4096, known_value::memory_wb, 0}};
    // Make FreePages refuse: the fake answers EFI_NOT_FOUND for spans it did not hand out.
    fw.allocate_pages_hook = [&](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, UINT64 a) -> std::optional<EFI_STATUS> {
        fw.allocated_pages[a] = 1;  // pretend only one page was taken
        return EFI_SUCCESS;
    };
    UINT32 kernel_address, reserve_addr, reserve_size;
    EXPECT_EQ(place_kernel_region(&kernel_address, &reserve_addr, &reserve_size), EFI_SUCCESS);
    EXPECT_EQ(kernel_address, B + 0x8000);
    // The second call shows that a refused head release does not keep the tail from being tried.
    EXPECT_EQ(fw.count_calls("FreePages"), 2u);
}

}  // namespace
