// The optional stages inside a whole boot against the fake firmware: the entropy table
// is published before the memreserve entry and its failures do not stop the boot; the
// PCI bus-master stop runs before the exit only under "efi=disable_early_pci_dma".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_pci_io.h"
#include "fake_rng.h"
#include "uefi_boot_seam.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/entropy_table.h"
#include "uefi_loader/log.h"

namespace {

using namespace boot_seam;
using fake_fw::FakePciFunction;
using fake_fw::FakeRng;
using Bytes = std::vector<UINT8>;

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class BootStagesTest : public BootTest {
protected:
    size_t table_index(const EFI_GUID &guid) const {
        for (size_t i = 0; i < fw.configuration_tables.size(); ++i)
            if (guid_equal(fw.configuration_tables[i].VendorGuid, guid)) return i;
        return SIZE_MAX;
    }
    size_t call_index(const std::string &name) const {
        return static_cast<size_t>(std::find(fw.calls.begin(), fw.calls.end(), name) - fw.calls.begin());
    }
    FakeRng rng;
};

TEST_F(BootStagesTest, EntropyTableFromRngAndVariableIsPublishedBeforeTheMemreserveEntry) {
    rng.install(fw);
    const Bytes seed = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    fw.set_variable(u"RandomSeed", known_guid::entropy_table, seed);

    ASSERT_EQ(boot(), std::nullopt);

    const auto *table = static_cast<const entropy_table *>(fw.find_configuration_table(known_guid::entropy_table));
    ASSERT_NE(table, nullptr);
    const UINT8 *bytes = reinterpret_cast<const UINT8 *>(table) + known_value::entropy_seed_offset;
    EXPECT_EQ(Bytes(bytes, bytes + table->seed_size), FakeRng::bytes(FakeRng::Algorithm::raw, 32) + seed);
    EXPECT_EQ(fw.variables.count({u"RandomSeed", known_guid::entropy_table}), 0u);
    EXPECT_LT(table_index(known_guid::entropy_table), table_index(known_guid::memreserve_table));
    EXPECT_EQ(console().find("WARNING"), std::string::npos) << console();
}

TEST_F(BootStagesTest, EntropyFailureWarnsAndTheBootGoesOn) {
    rng.install(fw);
    rng.raw_status = EFI_DEVICE_ERROR;

    ASSERT_EQ(boot(), std::nullopt);
    ASSERT_TRUE(handoff);
    EXPECT_EQ(fw.find_configuration_table(known_guid::entropy_table), nullptr);
    EXPECT_NE(console().find("EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n"),
              std::string::npos)
        << console();
}

TEST_F(BootStagesTest, PciStopRunsBeforeTheExitOnlyWithTheOption) {
    FakePciFunction root_port(0, 1, known_value::pci_class_bridge, 0x0007);
    FakePciFunction device(1, 0, 0x0200, 0x0006);
    root_port.install(fw);
    device.install(fw);
    fake_fw::DisconnectRecorder recorder(fw);

    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_TRUE(root_port.writes.empty());
    EXPECT_TRUE(recorder.disconnected.empty());
    EXPECT_EQ(fw.count_calls("GetLocation"), 0u);
}

TEST_F(BootStagesTest, PciStopWithTheOptionClearsBusMasterBeforeTheMapIsRead) {
    FakePciFunction root_port(0, 1, known_value::pci_class_bridge, 0x0007);
    FakePciFunction device(1, 0, 0x0200, 0x0006);
    root_port.install(fw);
    device.install(fw);
    fake_fw::DisconnectRecorder recorder(fw);
    set_load_options("efi=disable_early_pci_dma");

    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_EQ(root_port.config16(known_value::pci_command_offset), 0x0003);
    EXPECT_EQ(recorder.disconnected, std::vector<EFI_HANDLE>{device.handle()});
    // The last map read (the one the exit used) comes after the write.
    const auto last_map = std::find(fw.calls.rbegin(), fw.calls.rend(), "GetMemoryMap");
    EXPECT_LT(call_index("Pci.Write"), static_cast<size_t>(fw.calls.rend() - last_map - 1));
    EXPECT_LT(call_index("Pci.Write"), call_index("ExitBootServices"));
}

TEST_F(BootStagesTest, NoDisableItemInTheSameListWinsWhateverTheOrder) {
    FakePciFunction root_port(0, 1, known_value::pci_class_bridge, 0x0007);
    root_port.install(fw);
    set_load_options("efi=no_disable_early_pci_dma,disable_early_pci_dma");

    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_TRUE(root_port.writes.empty());
}

}  // namespace
