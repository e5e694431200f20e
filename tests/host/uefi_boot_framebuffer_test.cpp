// The framebuffer stage inside the whole boot: the table that the kernel gets, no
// table without a usable Graphics Output instance, and its removal on a failed boot
// unless ExitBootServices has been called.
#include <gtest/gtest.h>

#include "fake_gop.h"
#include "uefi_boot_seam.h"
#include "uefi_loader/framebuffer_table.h"
#include "uefi_loader/graphics_options.h"

namespace {

using namespace boot_seam;
using fake_fw::bgr_mode;
using fake_fw::FakeGop;

const char normal_console[] =
    "EFI stub: Booting Tovix Kernel...\n"
    "EFI stub: Entering in SVC mode with MMU disabled\n"
    "EFI stub: Generating empty DTB\n"
    "EFI stub: Exiting boot services...\n";

class BootFramebuffer : public BootTest {
protected:
    void SetUp() override {
        BootTest::SetUp();
        gfx_request = {};
    }
    void TearDown() override {
        gfx_request = {};
        BootTest::TearDown();
    }

    // Like the emulator's ramfb display: three modes, the middle one current.
    FakeGop ramfb{{bgr_mode(640, 480), bgr_mode(800, 600), bgr_mode(1024, 768)}, 1, 0x48000000};
    int gop_handle_object = 0;

    void offer_display() { ramfb.install(fw, &gop_handle_object, true); }

    const framebuffer_table *installed() const {
        return static_cast<const framebuffer_table *>(fw.find_configuration_table(known_guid::framebuffer_table));
    }
    size_t table_pools() const {
        size_t n = 0;
        for (const auto &[block, info] : fw.pool)
            if (info.type == known_value::acpi_reclaim_memory && info.size == 64) ++n;  // the 64-byte table
        return n;
    }
};

TEST_F(BootFramebuffer, KernelGetsTheTableOfTheRequestedMode) {
    offer_display();
    set_load_options("video=efifb:mode=2");
    ASSERT_EQ(boot(), std::nullopt);
    const framebuffer_table *table = installed();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->video_kind, 0x70);
    EXPECT_EQ(table->width, 1024);
    EXPECT_EQ(table->height, 768);
    EXPECT_EQ(table->line_length, 4096);
    EXPECT_EQ(table->base_low, 0x48000000u);
    EXPECT_EQ(ramfb.set_modes, std::vector<UINT32>{2});
    EXPECT_EQ(console(), normal_console);
}

TEST_F(BootFramebuffer, WithoutRequestTheCurrentModeIsDescribed) {
    offer_display();
    ASSERT_EQ(boot(), std::nullopt);
    ASSERT_NE(installed(), nullptr);
    EXPECT_EQ(installed()->width, 800);
    EXPECT_TRUE(ramfb.queried.empty());
    EXPECT_TRUE(ramfb.set_modes.empty());
}

TEST_F(BootFramebuffer, NoGraphicsOutputMeansNoTableAndNoWord) {
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_EQ(installed(), nullptr);
    EXPECT_EQ(table_pools(), 0u);
    EXPECT_EQ(console(), normal_console);
}

TEST_F(BootFramebuffer, FailedDescriptionRemovesTheTableAndTheBootGoesOn) {
    FakeGop blt{{fake_fw::format_mode(known_value::pixel_blt_only, 800, 600)}, 0};
    blt.install(fw, &gop_handle_object);
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_EQ(installed(), nullptr);
    EXPECT_EQ(table_pools(), 0u);
    EXPECT_EQ(console(), normal_console);
}

TEST_F(BootFramebuffer, FailureBeforeTheExitRemovesTheTable) {
    offer_display();
    fw.allocate_pages_hook = [](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN pages, UINT64) -> std::optional<EFI_STATUS> {
        if (pages == 512) return EFI_OUT_OF_RESOURCES;  // the hand-over tree
        return std::nullopt;
    };
    EXPECT_EQ(boot(), EFI_LOAD_ERROR);
    EXPECT_EQ(installed(), nullptr);
    EXPECT_EQ(table_pools(), 0u);
    EXPECT_TRUE(fw.invalid_frees.empty());
}

TEST_F(BootFramebuffer, FailedExitLeavesTheTableInstalled) {
    offer_display();
    fw.exit_boot_services_answers = {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER};
    EXPECT_EQ(boot(), EFI_LOAD_ERROR);
    EXPECT_NE(installed(), nullptr);
    EXPECT_EQ(table_pools(), 1u);
    for (const std::string &call : calls_after_exit()) EXPECT_NE(call, "InstallConfigurationTable");
}

}  // namespace
