// The CPSR/SCTLR table and the long-descriptor check, with the processor registers
// supplied by the host seam.
#include <gtest/gtest.h>

#include <string>

#include "fake_firmware.h"
#include "uefi_loader/cpsr_sctlr_table.h"
#include "uefi_loader/log.h"

namespace {

using namespace uefi_loader;
using fake_fw::fake_cpu;

class CpsrSctlrTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_threshold = known_value::log_threshold_at_load;
        fake_cpu = fake_fw::FakeCpu{};
        cpsr_sctlr_table_ptr = nullptr;
    }
    fake_fw::FakeFirmware fw;
};

struct ModeCase {
    uint32_t cpsr;
    uint32_t sctlr;
    uint32_t hsctlr;
    const char *message;
    bool reads_hsctlr;
};

TEST_F(CpsrSctlrTest, RecordsStartRegistersAndReportsModeAndMmu) {
    const ModeCase cases[] = {
        {0x600001d3, 0x00c50878, 0x30c50871, "Entering in SVC mode with MMU disabled", false},
        {0x600001d3, 0x00c5187d, 0x30c50870, "Entering in SVC mode with MMU enabled", false},
        {0x200001da, 0x00c5187d, 0x30c5187d, "Entering in HYP mode with MMU enabled", true},
        {0x200001da, 0x00c5187d, 0x30c50870, "Entering in HYP mode with MMU disabled", true},
        {0x000001df, 0x00000001, 0x00000000, "Entering in SVC mode with MMU enabled", false},  // SYS
        {0x000001d0, 0x00000000, 0x00000001, "Entering in SVC mode with MMU disabled", false},  // USR
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.message);
        fake_fw::FakeFirmware local;
        fake_cpu.cpsr = c.cpsr;
        fake_cpu.sctlr = c.sctlr;
        fake_cpu.hsctlr = c.hsctlr;
        fake_cpu.hsctlr_reads = fake_cpu.sctlr_reads = 0;
        ASSERT_EQ(record_start_registers(), EFI_SUCCESS);
        EXPECT_EQ(local.console_utf8(), std::string("EFI stub: ") + c.message + "\r\n");
        auto *table = static_cast<cpsr_sctlr_table *>(local.find_configuration_table(known_guid::cpsr_sctlr_table));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table, cpsr_sctlr_table_ptr);
        EXPECT_EQ(local.pool[table].type, known_value::loader_data);
        EXPECT_EQ(local.pool[table].size, 16u);
        EXPECT_EQ(table->start_cpsr, c.cpsr);
        EXPECT_EQ(table->start_sctlr, c.reads_hsctlr ? c.hsctlr : c.sctlr);
        EXPECT_EQ(fake_cpu.hsctlr_reads > 0, c.reads_hsctlr);
    }
}

TEST_F(CpsrSctlrTest, LongDescriptorFormatIsRequired) {
    for (uint32_t vmsa = 0; vmsa < 16; ++vmsa) {
        SCOPED_TRACE(vmsa);
        fake_fw::FakeFirmware local;
        fake_cpu.id_mmfr0 = 0x10101100 | vmsa;
        const bool supported = vmsa >= 5 && vmsa <= 7;
        EXPECT_EQ(record_start_registers(), supported ? EFI_SUCCESS : EFI_UNSUPPORTED);
        if (supported) {
            EXPECT_NE(local.find_configuration_table(known_guid::cpsr_sctlr_table), nullptr);
            EXPECT_EQ(local.pool.size(), 1u);
            continue;
        }
        EXPECT_EQ(local.find_configuration_table(known_guid::cpsr_sctlr_table), nullptr);
        EXPECT_TRUE(local.pool.empty());
        EXPECT_TRUE(local.invalid_frees.empty());
        EXPECT_EQ(local.console_utf8(), "EFI stub: Entering in SVC mode with MMU disabled\r\n"
                                        "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n");
        const std::vector<std::string> expected = {"OutputString", "OutputString", "AllocatePool",
                                                   "InstallConfigurationTable", "OutputString", "OutputString",
                                                   "InstallConfigurationTable", "FreePool"};
        EXPECT_EQ(local.calls, expected);
    }
}

TEST_F(CpsrSctlrTest, AllocationFailureAfterTheModeMessage) {
    fw.fail_pool_allocation();
    EXPECT_EQ(record_start_registers(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.console_utf8(), "EFI stub: Entering in SVC mode with MMU disabled\r\n"
                                 "EFI stub: ERROR: allocate_pool() failed\r\n");
    EXPECT_TRUE(fw.configuration_tables.empty());
}

TEST_F(CpsrSctlrTest, InstallFailureFreesTheTable) {
    fw.install_configuration_table_failures = {EFI_INVALID_PARAMETER};
    EXPECT_EQ(record_start_registers(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.console_utf8(), "EFI stub: Entering in SVC mode with MMU disabled\r\n"
                                 "EFI stub: ERROR: install_configuration_table() failed\r\n");
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_TRUE(fw.configuration_tables.empty());
}

TEST_F(CpsrSctlrTest, QuietHidesTheModeMessage) {
    log_threshold = known_value::log_threshold_quiet;
    EXPECT_EQ(record_start_registers(), EFI_SUCCESS);
    EXPECT_TRUE(fw.console_writes.empty());
}

TEST_F(CpsrSctlrTest, HandoverRegistersFillTheSecondHalf) {
    fake_cpu.cpsr = 0x600001d3;
    fake_cpu.sctlr = 0x00c5187d;
    ASSERT_EQ(record_start_registers(), EFI_SUCCESS);
    const size_t calls = fw.calls.size();

    fake_cpu.cpsr = 0x600001da;
    fake_cpu.hsctlr = 0x30c50870;
    record_handover_registers();
    EXPECT_EQ(cpsr_sctlr_table_ptr->start_cpsr, 0x600001d3u);
    EXPECT_EQ(cpsr_sctlr_table_ptr->start_sctlr, 0x00c5187du);
    EXPECT_EQ(cpsr_sctlr_table_ptr->handover_cpsr, 0x600001dau);
    EXPECT_EQ(cpsr_sctlr_table_ptr->handover_sctlr, 0x30c50870u);

    fake_cpu.cpsr = 0x600001d3;
    fake_cpu.sctlr = 0x00c50878;
    record_handover_registers();
    EXPECT_EQ(cpsr_sctlr_table_ptr->handover_cpsr, 0x600001d3u);
    EXPECT_EQ(cpsr_sctlr_table_ptr->handover_sctlr, 0x00c50878u);
    EXPECT_EQ(fw.calls.size(), calls) << "no firmware call at hand-over";
}

}  // namespace
