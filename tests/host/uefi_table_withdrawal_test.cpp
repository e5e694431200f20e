// The loader's own configuration tables that it withdraws again: the final memory map
// (a failed read, a failed exit callback), the framebuffer table and the processor
// table on a core without long descriptors.  A block is freed only once no entry of
// the firmware's table can name it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "fake_firmware.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/cpsr_sctlr_table.h"
#include "uefi_loader/exit_boot_services.h"
#include "uefi_loader/framebuffer_table.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_map.h"

namespace {

using namespace uefi_loader;
using fake_fw::FakeFirmware;

EFI_STATUS refuse_the_map(mmap_snapshot *, exit_context *) { return EFI_LOAD_ERROR; }

struct WithdrawalSite {
    const char *name;
    EFI_GUID guid;
    EFI_STATUS status;  // what the site returns, whatever the removal answers
    std::function<EFI_STATUS(FakeFirmware &)> run;
};

const WithdrawalSite sites[] = {
    {"final_map_read_fails", known_guid::final_map_table, EFI_DEVICE_ERROR,
     [](FakeFirmware &fw) {
         fw.memory_map_read_failures = {EFI_DEVICE_ERROR};
         mmap_snapshot *map = nullptr;
         return snapshot_memory_map(&map, true);
     }},
    {"final_map_exit_callback_fails", known_guid::final_map_table, EFI_LOAD_ERROR,
     [](FakeFirmware &) {
         int handle = 0;
         exit_context context{};
         return exit_firmware_with_memmap(&handle, &context, refuse_the_map);
     }},
    {"framebuffer_dropped", known_guid::framebuffer_table, EFI_SUCCESS,
     [](FakeFirmware &) {
         framebuffer_table *table = create_framebuffer_table();
         if (table == nullptr) return EFI_OUT_OF_RESOURCES;
         drop_framebuffer_table(table);
         return EFI_SUCCESS;
     }},
    {"processor_table_without_long_descriptors", known_guid::cpsr_sctlr_table, EFI_UNSUPPORTED,
     [](FakeFirmware &) {
         fake_fw::fake_cpu.id_mmfr0 = 0x10201104;  // VMSA field 4: short descriptors only
         return record_start_registers();
     }},
};

struct RemovalAnswer {
    const char *name;
    EFI_STATUS status;
    bool freed;
};

const RemovalAnswer answers[] = {
    {"succeeds", EFI_SUCCESS, true},
    // Nothing installed any more (someone else withdrew it): nothing can name the block.
    {"finds_nothing", EFI_NOT_FOUND, true},
    {"out_of_resources", EFI_OUT_OF_RESOURCES, false},
    {"device_error", EFI_DEVICE_ERROR, false},
};

void PrintTo(const WithdrawalSite &site, std::ostream *out) { *out << site.name; }
void PrintTo(const RemovalAnswer &answer, std::ostream *out) { *out << answer.name; }

class TableWithdrawalTest : public ::testing::TestWithParam<std::tuple<WithdrawalSite, RemovalAnswer>> {
protected:
    void SetUp() override {
        log_threshold = known_value::log_threshold_at_load;
        fake_fw::fake_cpu = fake_fw::FakeCpu{};
        disable_early_pci_dma_flag = 0;
        firmware_exit_attempted = 0;
    }
    void TearDown() override { fake_fw::fake_cpu = fake_fw::FakeCpu{}; }
    FakeFirmware fw;
};

TEST_P(TableWithdrawalTest, BlockIsFreedOnlyWhenNoEntryNamesIt) {
    const auto &[site, answer] = GetParam();
    fw.memory_map = {{known_value::conventional_memory, 0x40000000, 0x4000, known_value::memory_wb, 0}};
    void *installed = nullptr;
    fw.install_configuration_table_hook = [&](const EFI_GUID *guid, void *table) -> std::optional<EFI_STATUS> {
        if (!guid_equal(*guid, site.guid)) return std::nullopt;
        if (table != nullptr) {
            installed = table;
            return std::nullopt;
        }
        if (answer.status == EFI_NOT_FOUND) fw.remove_configuration_table(*guid);
        if (answer.status == EFI_SUCCESS) return std::nullopt;
        return answer.status;
    };

    EXPECT_EQ(site.run(fw), site.status);
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(fw.count_calls("InstallConfigurationTable"), 2u) << "installed, then withdrawn once";
    EXPECT_TRUE(fw.invalid_frees.empty());
    if (answer.freed) {
        EXPECT_EQ(fw.pool.count(installed), 0u) << "freed";
        EXPECT_EQ(fw.find_configuration_table(site.guid), nullptr);
        EXPECT_TRUE(fw.pool.empty());
    } else {
        EXPECT_EQ(fw.pool.count(installed), 1u) << "still allocated";
        EXPECT_EQ(fw.find_configuration_table(site.guid), installed) << "and still installed";
        EXPECT_EQ(fw.count_calls("FreePool"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sites, TableWithdrawalTest, ::testing::Combine(::testing::ValuesIn(sites), ::testing::ValuesIn(answers)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_removal_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
