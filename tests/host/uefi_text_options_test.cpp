// Boot options: each word and "efi" item, their order rules, the working copy in pool
// (its size, its release, a failed allocation) and the graphics items reached through
// "video=efifb:".
#include <gtest/gtest.h>

#include <string>

#include "fake_firmware.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/graphics_options.h"
#include "uefi_loader/log.h"

namespace {

using namespace uefi_loader;

// The option state, compared as a whole.
struct option_state {
    uint8_t nokaslr = 1, efi_cleared = 0, noinitrd = 0, nochunk = 0, novamap = 0, pci_dma = 0;
    int32_t threshold = 7;
    uint32_t gfx_kind = known_value::gfx_none;
    uint32_t gfx_mode_or_width = 0;

    static option_state now()
    {
        return {nokaslr_flag, efi_cleared_flag, noinitrd_flag, nochunk_flag, novamap_flag,
                disable_early_pci_dma_flag, log_threshold, gfx_request.kind, gfx_request.mode_or_width};
    }
    void install() const
    {
        nokaslr_flag = nokaslr;
        efi_cleared_flag = efi_cleared;
        noinitrd_flag = noinitrd;
        nochunk_flag = nochunk;
        novamap_flag = novamap;
        disable_early_pci_dma_flag = pci_dma;
        log_threshold = threshold;
        gfx_request = {};
        gfx_request.kind = gfx_kind;
        gfx_request.mode_or_width = gfx_mode_or_width;
    }
    bool operator==(const option_state &) const = default;
};

std::ostream &operator<<(std::ostream &os, const option_state &s)
{
    return os << "{nokaslr " << int(s.nokaslr) << ", efi_cleared " << int(s.efi_cleared)
              << ", noinitrd " << int(s.noinitrd) << ", nochunk " << int(s.nochunk)
              << ", novamap " << int(s.novamap) << ", pci_dma " << int(s.pci_dma)
              << ", threshold " << s.threshold << ", gfx " << s.gfx_kind << "/"
              << s.gfx_mode_or_width << "}";
}

// The state of every loader variable as the image starts, before any test runs.
const option_state state_at_load = option_state::now();

TEST(OptionFlags, HoldTheirValuesAtLoad)
{
    EXPECT_EQ(state_at_load, option_state{});
    EXPECT_EQ(query_cleared_option_flag(), 1);
}

class BootOptions : public testing::Test {
protected:
    void SetUp() override { option_state{}.install(); }
    void TearDown() override { EXPECT_TRUE(firmware.pool.empty()) << "working copy not freed"; }
    fake_fw::FakeFirmware firmware;
};

struct options_case {
    const char *line;
    option_state expected;
};

// Each row starts from the state at load but with nokaslr_flag 0, so that the word
// "nokaslr" shows (at load the flag is 1 already).
option_state row_start()
{
    option_state s;
    s.nokaslr = 0;
    return s;
}

option_state with(void (*change)(option_state &))
{
    option_state s = row_start();
    change(s);
    return s;
}

class OptionWords : public BootOptions, public testing::WithParamInterface<options_case> {};

TEST_P(OptionWords, SetTheOptionState)
{
    const options_case &c = GetParam();
    row_start().install();
    EXPECT_EQ(options_to_flags(c.line), EFI_SUCCESS);
    EXPECT_EQ(option_state::now(), c.expected) << "'" << c.line << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OptionWords,
    testing::Values(
        options_case{"", row_start()}, options_case{"   \t ", row_start()},
        options_case{"quiet", with([](option_state &s) { s.threshold = 4; })},
        options_case{"quiet=no", with([](option_state &s) { s.threshold = 4; })},
        options_case{"\"quiet\"", with([](option_state &s) { s.threshold = 4; })},
        options_case{"Quiet QUIET quiet2 xquiet", row_start()},
        options_case{"noinitrd", with([](option_state &s) { s.noinitrd = 1; })},
        options_case{"noinitrd=off", with([](option_state &s) { s.noinitrd = 1; })},
        options_case{"nokaslr=0", with([](option_state &s) { s.nokaslr = 1; })},
        options_case{"efi", row_start()},
        options_case{"efi=", row_start()},
        options_case{"efi=debug", with([](option_state &s) { s.threshold = 10; })},
        options_case{"quiet efi=debug", with([](option_state &s) { s.threshold = 10; })},
        options_case{"efi=debug quiet", with([](option_state &s) { s.threshold = 4; })},
        options_case{"efi=novamap", with([](option_state &s) { s.novamap = 1; })},
        options_case{"efi=novamap2 efi=Novamap", row_start()},
        options_case{"efi=nochunk", with([](option_state &s) { s.nochunk = 1; })},
        options_case{"efi=novamap efi=nochunk", with([](option_state &s) { s.novamap = s.nochunk = 1; })},
        options_case{"efi=nochunk efi=novamap", with([](option_state &s) { s.novamap = 1; })},
        options_case{"efi=disable_early_pci_dma", with([](option_state &s) { s.pci_dma = 1; })},
        options_case{"efi=disable_early_pci_dma,no_disable_early_pci_dma", row_start()},
        options_case{"efi=no_disable_early_pci_dma,disable_early_pci_dma", row_start()},
        options_case{"efi=no_disable_early_pci_dma efi=disable_early_pci_dma",
                     with([](option_state &s) { s.pci_dma = 1; })},
        options_case{"efi=disable_early_pci_dma efi=debug",
                     with([](option_state &s) { s.pci_dma = 1; s.threshold = 10; })},
        options_case{"efi=\"debug, novamap\"", with([](option_state &s) { s.threshold = 10; })},
        options_case{"\"efi=novamap,debug\"",
                     with([](option_state &s) { s.novamap = 1; s.threshold = 10; })},
        options_case{"efi=bogus,novamap,,x", with([](option_state &s) { s.novamap = 1; })},
        options_case{"-- quiet", row_start()},
        options_case{"noinitrd -- quiet efi=debug", with([](option_state &s) { s.noinitrd = 1; })},
        options_case{"--=1 quiet", with([](option_state &s) { s.threshold = 4; })},
        options_case{"dtb=board.dtb initrd=initrd.img", row_start()},
        options_case{"video=efifb:list", with([](option_state &s) { s.gfx_kind = known_value::gfx_list; })},
        options_case{"video=efifb:mode=3 video=efifb:bogus",
                     with([](option_state &s) { s.gfx_kind = known_value::gfx_mode; s.gfx_mode_or_width = 3; })},
        options_case{"video=efifb:list video=efifb:mode=2",
                     with([](option_state &s) { s.gfx_kind = known_value::gfx_mode; s.gfx_mode_or_width = 2; })},
        options_case{"video=efifb:mode=2 video=efifb:list",
                     with([](option_state &s) { s.gfx_kind = known_value::gfx_list; s.gfx_mode_or_width = 2; })},
        options_case{"video=efifb video=EFIFB:auto video video=vesafb:auto", row_start()},
        options_case{"video=\"efifb:auto\"", with([](option_state &s) { s.gfx_kind = known_value::gfx_auto; })}));

TEST_F(BootOptions, EfiWordWithValueClearsNochunkAndTheClearedFlag)
{
    option_state start;
    start.nochunk = 1;
    start.efi_cleared = 1;
    start.install();
    EXPECT_EQ(query_cleared_option_flag(), 0);
    EXPECT_EQ(options_to_flags("efi"), EFI_SUCCESS);
    EXPECT_EQ(option_state::now(), start) << "efi without a value changes nothing";
    EXPECT_EQ(options_to_flags("efi="), EFI_SUCCESS);
    EXPECT_EQ(option_state::now(), option_state{});
    EXPECT_EQ(query_cleared_option_flag(), 1);
}

TEST_F(BootOptions, NokaslrSetsItsFlagWhateverTheValue)
{
    for (const char *line : {"nokaslr", "nokaslr=0", "\"nokaslr\""}) {
        nokaslr_flag = 0;
        EXPECT_EQ(options_to_flags(line), EFI_SUCCESS);
        EXPECT_EQ(nokaslr_flag, 1) << line;
    }
    nokaslr_flag = 0;
    EXPECT_EQ(options_to_flags("NOKASLR nokaslr2 -- nokaslr"), EFI_SUCCESS);
    EXPECT_EQ(nokaslr_flag, 0);
}

TEST_F(BootOptions, CallsAddToWhatEarlierOnesLeft)
{
    EXPECT_EQ(options_to_flags("efi=novamap noinitrd"), EFI_SUCCESS);
    EXPECT_EQ(options_to_flags("efi=nochunk"), EFI_SUCCESS);
    option_state expected;
    expected.novamap = expected.noinitrd = expected.nochunk = 1;
    EXPECT_EQ(option_state::now(), expected);
}

TEST_F(BootOptions, NullLineChangesNothingAndAllocatesNothing)
{
    EXPECT_EQ(options_to_flags(nullptr), EFI_SUCCESS);
    EXPECT_EQ(option_state::now(), option_state{});
    EXPECT_EQ(firmware.count_calls("AllocatePool"), 0u);
}

TEST_F(BootOptions, ParsesACopyOfAtMost1023BytesInLoaderDataPool)
{
    std::vector<std::pair<EFI_MEMORY_TYPE, UINTN>> requests;
    firmware.allocate_pool_hook = [&](EFI_MEMORY_TYPE type, UINTN size) -> std::optional<EFI_STATUS> {
        requests.emplace_back(type, size);
        return std::nullopt;
    };
    // "quiet" ends at byte 1023 exactly; "efi=debug" lies beyond it.
    std::string line(1018, ' ');
    line += "quiet efi=debug";
    const std::string original = line;
    EXPECT_EQ(options_to_flags(line.c_str()), EFI_SUCCESS);
    EXPECT_EQ(log_threshold, 4);
    EXPECT_EQ(line, original) << "the command line is only read";
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, known_value::loader_data);
    EXPECT_EQ(requests[0].second, 1024u);

    // An argument cut at byte 1023 is parsed in its cut form.
    option_state{}.install();
    std::string cut(1018, ' ');
    cut += "quietX";
    EXPECT_EQ(options_to_flags(cut.c_str()), EFI_SUCCESS);
    EXPECT_EQ(log_threshold, 4) << "quietX cut to quiet";

    requests.clear();
    EXPECT_EQ(options_to_flags("nokaslr"), EFI_SUCCESS);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].second, 8u);
}

TEST_F(BootOptions, FailedAllocationReturnsItsStatusAndChangesNothing)
{
    firmware.allocate_pool_hook = [](EFI_MEMORY_TYPE, UINTN) -> std::optional<EFI_STATUS> {
        return EFI_OUT_OF_RESOURCES;
    };
    EXPECT_EQ(options_to_flags("quiet noinitrd efi=novamap"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(option_state::now(), option_state{});
    EXPECT_EQ(firmware.count_calls("FreePool"), 0u);
    EXPECT_TRUE(firmware.console_writes.empty()) << "no message of its own";
}

TEST_F(BootOptions, PrintsNothing)
{
    EXPECT_EQ(options_to_flags("quiet efi=debug,novamap video=efifb:bogus x=y"), EFI_SUCCESS);
    EXPECT_TRUE(firmware.console_writes.empty());
}

}  // namespace
