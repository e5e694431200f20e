// Graphics Output instance and mode choice against the fake firmware: which handle is
// taken, each request kind with its failures and messages, the mode listing with its
// timed key wait, and the key wait itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "fake_gop.h"
#include "uefi_loader/framebuffer_table.h"
#include "uefi_loader/graphics_modes.h"
#include "uefi_loader/graphics_options.h"
#include "uefi_loader/log.h"
#include "uefi_loader/timed_key_read.h"

namespace {

using namespace uefi_loader;
using namespace fake_fw;

constexpr EFI_GUID gop_guid = known_guid::graphics_output;

// Handles are addresses of these.
int handle_objects[4];
EFI_HANDLE handle(int i) { return &handle_objects[i]; }

class Framebuffer : public testing::Test {
protected:
    FakeFirmware fw;
    FakeTimers timers{fw};
    framebuffer_table *table = nullptr;

    void SetUp() override {
        gfx_request = {};
        log_threshold = known_value::log_threshold_at_load;
        table = create_framebuffer_table();
        ASSERT_NE(table, nullptr);
        fw.calls.clear();
    }
    void TearDown() override { gfx_request = {}; }

    // The handle-buffer size as the boot sequence's query reports it.
    UINTN query_size() {
        UINTN size = 0;
        EXPECT_EQ(fw.boot_services.LocateHandle(known_value::by_protocol, &gop_guid, nullptr, &size, nullptr),
                  EFI_BUFFER_TOO_SMALL);
        fw.calls.clear();
        return size;
    }

    EFI_STATUS describe() { return choose_and_describe_framebuffer(table, &gop_guid, query_size()); }

    std::string console() const { return fw.console_utf8(); }

    bool table_untouched() const {
        const UINT8 *b = reinterpret_cast<const UINT8 *>(table);
        return std::all_of(b, b + 64, [](UINT8 v) { return v == 0; });
    }

    // Only the table stays in the pool: the handle buffer and every mode
    // information block have been freed.
    void expect_pool_clean() const {
        EXPECT_EQ(fw.pool.size(), 1u);
        EXPECT_EQ(fw.pool.count(table), 1u);
        EXPECT_TRUE(fw.invalid_frees.empty());
    }
};

// ---- Instance choice -----------------------------------------------------------------

TEST_F(Framebuffer, ConsoleOutHandleWithBltOnlyModeIsPassedOverForALaterMarkedOne) {
    FakeGop blt({format_mode(known_value::pixel_blt_only, 1280, 1024)}, 0);
    FakeGop plain({bgr_mode(640, 480)}, 0);
    FakeGop marked({bgr_mode(1024, 768)}, 0);
    blt.install(fw, handle(0), true);
    plain.install(fw, handle(1));
    marked.install(fw, handle(2), true);
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(table->width, 1024);
    EXPECT_EQ(table->height, 768);
    expect_pool_clean();
}

TEST_F(Framebuffer, WithoutConsoleOutMarkerTheFirstUsableHandleInBufferOrderIsTaken) {
    FakeGop blt({format_mode(known_value::pixel_blt_only, 1280, 1024)}, 0);
    FakeGop first({bgr_mode(640, 480)}, 0);
    FakeGop second({bgr_mode(1024, 768)}, 0);
    blt.install(fw, handle(0));
    first.install(fw, handle(1));
    second.install(fw, handle(2));
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(table->width, 640);
}

TEST_F(Framebuffer, OnlyTheCurrentModeDecidesWhetherAnInstanceIsUsable) {
    FakeGop blt_now({bgr_mode(1920, 1080), format_mode(known_value::pixel_blt_only, 800, 600)}, 1);
    FakeGop other({rgb_mode(320, 200)}, 0);
    blt_now.install(fw, handle(0), true);
    other.install(fw, handle(1));
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(table->width, 320);
    EXPECT_TRUE(blt_now.queried.empty());
}

TEST_F(Framebuffer, HandleWhoseProtocolCannotBeHadIsSkipped) {
    FakeGop first({bgr_mode(640, 480)}, 0);
    FakeGop second({bgr_mode(800, 600)}, 0);
    first.install(fw, handle(0), true);
    second.install(fw, handle(1));
    static EFI_STATUS (*real)(EFI_HANDLE, const EFI_GUID *, void **) = nullptr;
    real = fw.boot_services.HandleProtocol;
    fw.boot_services.HandleProtocol = [](EFI_HANDLE h, const EFI_GUID *g, void **i) -> EFI_STATUS {
        if (h == handle(0)) return EFI_UNSUPPORTED;
        return real(h, g, i);
    };
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(table->width, 800);
}

TEST_F(Framebuffer, PixelFormatIsComparedSignedSoANegativeOneCountsAsUsable) {
    FakeGop negative({format_mode(-1, 640, 480)}, 0);
    FakeGop later({rgb_mode(800, 600)}, 0);
    negative.install(fw, handle(0));
    later.install(fw, handle(1));
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(table->width, 640);
    EXPECT_EQ(table->red_shift, 16);  // described as blue-green-red
}

TEST_F(Framebuffer, NoUsableCurrentModeIsNotFoundAndWritesNothing) {
    FakeGop blt({format_mode(known_value::pixel_blt_only, 800, 600)}, 0);
    FakeGop other({format_mode(7, 800, 600)}, 0);
    blt.install(fw, handle(0), true);
    other.install(fw, handle(1));
    EXPECT_EQ(describe(), EFI_NOT_FOUND);
    EXPECT_TRUE(table_untouched());
    expect_pool_clean();
    EXPECT_EQ(console(), "");
}

TEST_F(Framebuffer, FailedHandleBufferAllocationReturnsItsStatusAndWritesNothing) {
    FakeGop gop({bgr_mode(800, 600)}, 0);
    gop.install(fw, handle(0));
    const UINTN size = query_size();
    fw.fail_pool_allocation();
    EXPECT_EQ(choose_and_describe_framebuffer(table, &gop_guid, size), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.count_calls("LocateHandle"), 0u);
    EXPECT_TRUE(table_untouched());
    expect_pool_clean();
}

TEST_F(Framebuffer, HandlesAddedAfterTheSizeQueryFailTheReadAndFreeTheBuffer) {
    FakeGop first({bgr_mode(800, 600)}, 0);
    FakeGop later({bgr_mode(1024, 768)}, 0);
    first.install(fw, handle(0));
    const UINTN size = query_size();
    later.install(fw, handle(1));
    EXPECT_EQ(choose_and_describe_framebuffer(table, &gop_guid, size), EFI_BUFFER_TOO_SMALL);
    EXPECT_TRUE(table_untouched());
    expect_pool_clean();
}

TEST_F(Framebuffer, OnlyTheHandlesThatTheReadReportsAreWalked) {
    // A buffer larger than needed: the read lowers the size, and the bytes past it
    // (uninitialised pool) are not taken for handles.
    FakeGop blt({format_mode(known_value::pixel_blt_only, 800, 600)}, 0);
    blt.install(fw, handle(0));
    EXPECT_EQ(choose_and_describe_framebuffer(table, &gop_guid, query_size() + 3 * sizeof(EFI_HANDLE)),
              EFI_NOT_FOUND);
    EXPECT_EQ(fw.count_calls("HandleProtocol"), 1u);
}

// A read that reports more handles than the buffer holds has not written them: the
// read counts as failed, and no handle past the buffer is taken.
TEST_F(Framebuffer, ReadReportingMoreHandlesThanTheBufferHoldsFailsTheRead) {
    FakeGop gop({bgr_mode(800, 600)}, 0);
    gop.install(fw, handle(0));
    const UINTN size = query_size();
    static EFI_STATUS (*real)(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, void *, UINTN *, EFI_HANDLE *) = nullptr;
    real = fw.boot_services.LocateHandle;
    fw.boot_services.LocateHandle = [](EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key, UINTN *bytes,
                                       EFI_HANDLE *buffer) -> EFI_STATUS {
        const EFI_STATUS s = real(type, guid, key, bytes, buffer);
        if (s == EFI_SUCCESS) *bytes += sizeof(EFI_HANDLE);
        return s;
    };
    EXPECT_EQ(choose_and_describe_framebuffer(table, &gop_guid, size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(fw.count_calls("HandleProtocol"), 0u);
    EXPECT_TRUE(table_untouched());
    expect_pool_clean();
}

// QueryMode's answer holds SizeOfInfo bytes: one shorter than the mode information, or
// none at all, is a failed query (its block is still freed), for every request kind.
TEST_F(Framebuffer, QueryAnswerShorterThanTheModeInformationIsAFailedQuery) {
    const struct {
        graphics_request request;
        const char *console;
    } rows[] = {
        {{known_value::gfx_mode, 1, 0, 0, 0, {}}, "EFI stub: ERROR: Couldn't get mode information\r\n"},
        {{known_value::gfx_resolution, 1024, 768, -1, 0, {}}, "EFI stub: ERROR: Couldn't find requested mode\r\n"},
        {{known_value::gfx_auto, 0, 0, 0, 0, {}}, ""},
    };
    for (UINTN info_size : {UINTN{20}, UINTN{35}, UINTN{0}}) {
        for (const auto &row : rows) {
            SCOPED_TRACE(testing::Message() << "SizeOfInfo " << info_size << ", kind " << row.request.kind);
            FakeGop gop({bgr_mode(800, 600), bgr_mode(1024, 768)}, 0);
            gop.info_size = info_size;
            gop.install(fw, handle(0));
            gfx_request = row.request;
            ASSERT_EQ(describe(), EFI_SUCCESS);
            EXPECT_EQ(gop.queried, std::vector<UINT32>{1});
            EXPECT_TRUE(gop.set_modes.empty());
            EXPECT_EQ(table->width, 800);
            EXPECT_EQ(console(), row.console);
            expect_pool_clean();
            fw.console_writes.clear();
            fw.protocols.clear();
        }
    }
}

// ---- Mode choice -----------------------------------------------------------------------

// Modes of the instance in the choice cases; mode 1 is current.
std::vector<ModeInfo> choice_modes() {
    return {
        rgb_mode(800, 600),                                                // 0
        bgr_mode(800, 600),                                                // 1 (current)
        bgr_mode(1024, 768),                                               // 2
        rgb_mode(1024, 768),                                               // 3
        bitmask_mode(1024, 768, 0xff0000, 0xff00, 0xff, 0),                // 4: depth 24
        format_mode(known_value::pixel_blt_only, 1280, 1024),                             // 5
        bitmask_mode(1024, 768, 0xff0000, 0xff00, 0xff, 0xff000000, 1040),  // 6: depth 32
    };
}
constexpr UINT32 choice_current = 1;
constexpr int no_set = -1;

struct choice_case {
    const char *name;
    graphics_request request;
    std::vector<UINT32> failing_queries;
    int set_mode;           // the one SetMode number, or no_set
    UINT32 described;       // the mode the table shows
    const char *message;    // the one level-3 message, or ""
    bool no_queries = false;
};

class ModeChoice : public Framebuffer, public testing::WithParamInterface<choice_case> {};

TEST_P(ModeChoice, ChoosesSetsAndDescribes) {
    const choice_case &c = GetParam();
    FakeGop gop(choice_modes(), choice_current);
    for (UINT32 q : c.failing_queries) gop.failing_queries.insert(q);
    gop.install(fw, handle(0), true);
    gfx_request = c.request;

    ASSERT_EQ(describe(), EFI_SUCCESS);
    if (c.set_mode == no_set)
        EXPECT_TRUE(gop.set_modes.empty());
    else
        EXPECT_EQ(gop.set_modes, std::vector<UINT32>{static_cast<UINT32>(c.set_mode)});
    EXPECT_EQ(gop.mode.Mode, c.described);
    const ModeInfo m = choice_modes()[c.described];
    EXPECT_EQ(table->width, m.HorizontalResolution);
    EXPECT_EQ(table->height, m.VerticalResolution);
    EXPECT_EQ(table->line_length, m.PixelsPerScanLine * table->depth / 8);
    const std::string expected = *c.message ? std::string("EFI stub: ") + c.message + "\r\n" : std::string();
    EXPECT_EQ(console(), expected);
    if (c.no_queries) EXPECT_TRUE(gop.queried.empty());
    expect_pool_clean();
}

graphics_request mode_request(UINT32 m) { return {known_value::gfx_mode, m, 0, 0, 0, {}}; }
graphics_request resolution(UINT32 w, UINT32 h, INT32 order = -1, UINT8 depth = 0) {
    return {known_value::gfx_resolution, w, h, order, depth, {}};
}
constexpr graphics_request auto_request = {known_value::gfx_auto, 0, 0, 0, 0, {}};

INSTANTIATE_TEST_SUITE_P(
    Requests, ModeChoice,
    testing::Values(
        choice_case{"none", {}, {}, no_set, 1, "", true},
        choice_case{"unknown_kind", {7, 2, 1024, 768, 0, {}}, {}, no_set, 1, "", true},
        choice_case{"mode_current", mode_request(1), {}, no_set, 1, "", true},
        choice_case{"mode_other", mode_request(2), {}, 2, 2, ""},
        choice_case{"mode_equal_to_max", mode_request(7), {}, no_set, 1, "ERROR: Requested mode is invalid", true},
        choice_case{"mode_huge", mode_request(0xffffffff), {}, no_set, 1, "ERROR: Requested mode is invalid", true},
        choice_case{"mode_query_fails", mode_request(3), {3}, no_set, 1, "ERROR: Couldn't get mode information"},
        choice_case{"mode_blt_only", mode_request(5), {}, no_set, 1, "ERROR: Invalid PixelFormat"},
        choice_case{"mode_bitmask", mode_request(4), {}, 4, 4, ""},
        // the current mode satisfies it: no SetMode, though mode 0 matches too
        choice_case{"resolution_current", resolution(800, 600), {}, no_set, 1, "", true},
        choice_case{"resolution_first_match", resolution(1024, 768), {}, 2, 2, ""},
        choice_case{"resolution_rgb", resolution(1024, 768, 0), {}, 3, 3, ""},
        choice_case{"resolution_rgb_lower_than_current", resolution(800, 600, 0), {}, 0, 0, ""},
        choice_case{"resolution_bgr", resolution(1024, 768, 1), {2}, no_set, 1,
                    "ERROR: Couldn't find requested mode"},
        choice_case{"resolution_depth_24", resolution(1024, 768, -1, 24), {}, 4, 4, ""},
        choice_case{"resolution_depth_32_bitmask", resolution(1024, 768, -1, 32), {2, 3}, 6, 6, ""},
        choice_case{"resolution_blt_only", resolution(1280, 1024), {}, no_set, 1,
                    "ERROR: Couldn't find requested mode"},
        choice_case{"resolution_absent", resolution(1600, 1200), {}, no_set, 1,
                    "ERROR: Couldn't find requested mode"},
        // 2, 3 and 6 tie on area and depth: the lowest number wins; 4 is shallower
        choice_case{"auto", auto_request, {}, 2, 2, ""},
        choice_case{"auto_failed_query_passed_over", auto_request, {2}, 3, 3, ""},
        choice_case{"auto_only_shallower_left", auto_request, {2, 3, 6}, 4, 4, ""}),
    [](const testing::TestParamInfo<choice_case> &i) { return std::string(i.param.name); });

struct auto_case {
    const char *name;
    std::vector<ModeInfo> modes;
    UINT32 current;
    UINT32 chosen;
};

class AutoChoice : public Framebuffer, public testing::WithParamInterface<auto_case> {};

TEST_P(AutoChoice, LargestAreaThenDepth) {
    const auto_case &c = GetParam();
    FakeGop gop(c.modes, c.current);
    gop.install(fw, handle(0));
    gfx_request = auto_request;
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(gop.mode.Mode, c.chosen);
    EXPECT_EQ(gop.set_modes.size(), c.chosen == c.current ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AutoChoice,
    testing::Values(
        auto_case{"deeper_of_equal_area",
                  {bitmask_mode(1920, 1080, 0xff0000, 0xff00, 0xff, 0), rgb_mode(1920, 1080), rgb_mode(640, 480)},
                  2, 1},
        auto_case{"larger_area_beats_depth",
                  {rgb_mode(1024, 768), bitmask_mode(1280, 1024, 0xff0000, 0xff00, 0xff, 0)}, 0, 1},
        auto_case{"smaller_area_never_wins",
                  {bitmask_mode(1024, 768, 0xf800, 0x07e0, 0x1f, 0), rgb_mode(800, 600)}, 0, 0},
        // 65536 by 65537 pixels: more than 32 bits of area, so larger than 1024 by 768
        auto_case{"area_past_32_bits", {rgb_mode(1024, 768), rgb_mode(65536, 65537)}, 0, 1},
        auto_case{"current_wins_a_tie", {rgb_mode(1024, 768), bgr_mode(1024, 768)}, 1, 1},
        auto_case{"lower_number_wins_a_tie",
                  {rgb_mode(640, 480), rgb_mode(1024, 768), bgr_mode(1024, 768)}, 0, 1},
        auto_case{"unusable_larger_mode_passed_over",
                  {rgb_mode(800, 600), format_mode(known_value::pixel_blt_only, 1920, 1080), format_mode(9, 1920, 1200)}, 0, 0}),
    [](const testing::TestParamInfo<auto_case> &i) { return std::string(i.param.name); });

TEST_F(Framebuffer, FailedSetModeIsReportedAndTheCurrentModeDescribed) {
    FakeGop gop(choice_modes(), choice_current);
    gop.set_mode_status = EFI_DEVICE_ERROR;
    gop.install(fw, handle(0));
    gfx_request = mode_request(2);
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(gop.set_modes, std::vector<UINT32>{2});
    EXPECT_EQ(console(), "EFI stub: ERROR: Failed to set requested mode\r\n");
    EXPECT_EQ(table->width, 800);
    EXPECT_EQ(table->height, 600);
    EXPECT_EQ(table->red_shift, 16);  // mode 1 is blue-green-red
}

TEST_F(Framebuffer, TableDescribesTheModeAfterSetModeWithItsFramebufferBase) {
    FakeGop gop(choice_modes(), choice_current, 0x2'8000'0000ull);
    gop.install(fw, handle(0));
    gfx_request = mode_request(6);
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(table->width, 1024);
    EXPECT_EQ(table->depth, 32);
    EXPECT_EQ(table->line_length, 1040 * 4);
    EXPECT_EQ(table->size, 1040u * 4 * 768);
    EXPECT_EQ(table->base_low, 0x80000000u);
    EXPECT_EQ(table->base_high, 2u);
    EXPECT_EQ(table->capability_bits, 3u);
    EXPECT_EQ(fw.find_configuration_table(known_guid::framebuffer_table), table);
}

// ---- Mode listing ----------------------------------------------------------------------

std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::vector<ModeInfo> listed_modes() {
    return {
        rgb_mode(640, 480),                                   // 0
        bgr_mode(800, 600),                                   // 1 (current)
        bitmask_mode(1024, 768, 0xff0000, 0xff00, 0xff, 0),   // 2: 24
        format_mode(known_value::pixel_blt_only, 1280, 1024),                // 3
        format_mode(6, 1600, 1200),                           // 4
        bitmask_mode(320, 200, 0, 0, 0, 0),                   // 5: depth 0 is left out
        rgb_mode(1920, 1080),                                 // 6: its query fails
    };
}

const std::string listing_text =
    "Available graphics modes are 0-6\n"
    "  * = current mode\n"
    "  - = unusable mode\n"
    "Mode   0   : Resolution 640x480-rgb\n"
    "Mode   1 * : Resolution 800x600-bgr\n"
    "Mode   2   : Resolution 1024x768-24\n"
    "Mode   3  -: Resolution 1280x1024-blt\n"
    "Mode   4  -: Resolution 1600x1200-xxx\n"
    "Mode   5   : Resolution 320x200-\n"
    "\nPress any key to continue (or wait 10 seconds)\n";

class ModeListing : public Framebuffer {
protected:
    FakeGop gop{listed_modes(), 1};
    void SetUp() override {
        Framebuffer::SetUp();
        gop.failing_queries.insert(6);
        gop.install(fw, handle(0));
        gfx_request = {known_value::gfx_list, 3, 1024, 1, 24, {}};
    }
    void expect_current_described() {
        EXPECT_TRUE(gop.set_modes.empty());
        EXPECT_EQ(table->width, 800);
        EXPECT_EQ(table->height, 600);
        expect_pool_clean();
    }
};

TEST_F(ModeListing, TimeoutListsEveryQueriedModeAndWaitsTenSeconds) {
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(console(), crlf(listing_text));
    ASSERT_EQ(timers.created.size(), 1u);
    EXPECT_EQ(timers.created[0].type, known_value::evt_timer);
    ASSERT_EQ(timers.timers_set.size(), 1u);
    EXPECT_EQ(timers.timers_set[0].first, known_value::timer_relative);
    EXPECT_EQ(timers.timers_set[0].second, 100000000u);  // 10 s in 100 ns units
    EXPECT_TRUE(timers.open.empty());
    EXPECT_EQ(fw.count_calls("ReadKeyStroke"), 0u);
    EXPECT_EQ(fw.count_calls("Stall"), 0u);
    expect_current_described();
}

TEST_F(ModeListing, KeyEndsTheWaitAndIsThrownAway) {
    fw.keys.push_back({0, u'x'});
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(console(), crlf(listing_text));
    EXPECT_TRUE(fw.keys.empty());
    EXPECT_EQ(fw.count_calls("Stall"), 0u);
    expect_current_described();
}

TEST_F(ModeListing, WithoutConInTheErrorIsShownAndTheWaitIsAStall) {
    fw.remove_con_in();
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(console(), crlf(listing_text + "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n"));
    EXPECT_TRUE(timers.created.empty());
    EXPECT_EQ(fw.stalled_microseconds, 10000000u);
    expect_current_described();
}

TEST_F(ModeListing, FailedWaitIsShownAndTheWaitIsAStall) {
    timers.wait_status = EFI_INVALID_PARAMETER;
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(console(), crlf(listing_text + "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n"));
    EXPECT_EQ(fw.stalled_microseconds, 10000000u);
    EXPECT_TRUE(timers.open.empty());
    expect_current_described();
}

TEST_F(ModeListing, IsShownAtEveryThreshold) {
    log_threshold = known_value::log_threshold_quiet;
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(console(), crlf(listing_text));
}

// ---- Timed key read --------------------------------------------------------------------

class TimedKeyRead : public testing::Test {
protected:
    FakeFirmware fw;
    FakeTimers timers{fw};
    EFI_INPUT_KEY key{0xeeee, 0xeeee};
};

TEST_F(TimedKeyRead, KeyEventStandsFirstAndTheKeyIsRead) {
    fw.keys.push_back({0x17, u'q'});
    EXPECT_EQ(timed_key_read(250000, &key), EFI_SUCCESS);
    EXPECT_EQ(key.ScanCode, 0x17);
    EXPECT_EQ(key.UnicodeChar, u'q');
    ASSERT_EQ(timers.created.size(), 1u);
    const CreatedEvent &timer = timers.created[0];
    EXPECT_EQ(timer.type, known_value::evt_timer);
    EXPECT_EQ(timer.notify_tpl, 0u);
    EXPECT_FALSE(timer.has_notify_function);
    EXPECT_EQ(timer.context, nullptr);
    ASSERT_EQ(timers.waits.size(), 1u);
    EXPECT_EQ(timers.waits[0], (std::vector<EFI_EVENT>{fw.con_in.WaitForKey, timer.event}));
    EXPECT_EQ(timers.closed, std::vector<EFI_EVENT>{timer.event});
    EXPECT_TRUE(timers.open.empty());
}

TEST_F(TimedKeyRead, TimerCountIsTakenInSixtyFourBits) {
    EXPECT_EQ(timed_key_read(500000000, &key), EFI_TIMEOUT);
    ASSERT_EQ(timers.timers_set.size(), 1u);
    EXPECT_EQ(timers.timers_set[0].second, 5000000000ull);
    EXPECT_EQ(fw.count_calls("ReadKeyStroke"), 0u);
    EXPECT_TRUE(timers.open.empty());
}

TEST_F(TimedKeyRead, FailedReadOfTheSignalledKeyIsTheResult) {
    timers.signalled_index = 0;  // no key queued: ReadKeyStroke answers EFI_NOT_READY
    EXPECT_EQ(timed_key_read(1000, &key), EFI_NOT_READY);
    EXPECT_TRUE(timers.open.empty());
}

TEST_F(TimedKeyRead, WithoutConInUnsupportedAndNoEvent) {
    fw.remove_con_in();
    EXPECT_EQ(timed_key_read(1000, &key), EFI_UNSUPPORTED);
    EXPECT_TRUE(fw.calls.empty());
}

struct failure_case {
    const char *name;
    EFI_STATUS FakeTimers::*status;
    const char *failing_call;
    size_t closes;
};

class TimedKeyReadFailure : public TimedKeyRead, public testing::WithParamInterface<failure_case> {};

TEST_P(TimedKeyReadFailure, ReturnsTheStatusAndLeavesNoEventOpen) {
    const failure_case &c = GetParam();
    timers.*c.status = EFI_OUT_OF_RESOURCES;
    fw.keys.push_back({0, u'k'});
    EXPECT_EQ(timed_key_read(1000, &key), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(timers.open.empty());
    EXPECT_EQ(timers.closed.size(), c.closes);
    EXPECT_EQ(fw.calls.back(), c.closes ? "CloseEvent" : c.failing_call);
    EXPECT_EQ(fw.keys.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Services, TimedKeyReadFailure,
    testing::Values(failure_case{"CreateEvent", &FakeTimers::create_status, "CreateEvent", 0},
                    failure_case{"SetTimer", &FakeTimers::set_timer_status, "SetTimer", 1},
                    failure_case{"WaitForEvent", &FakeTimers::wait_status, "WaitForEvent", 1}),
    [](const testing::TestParamInfo<failure_case> &i) { return std::string(i.param.name); });

}  // namespace
