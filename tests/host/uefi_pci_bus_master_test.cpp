// The PCI bus-master stop against fake PCI functions: which drivers are disconnected,
// which bridges lose Bus Master Enable, the order of the two passes, the failures and
// their messages, and its place in the exit step.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "fake_pci_io.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/exit_boot_services.h"
#include "uefi_loader/log.h"
#include "uefi_loader/pci_bus_master.h"

namespace {

using namespace uefi_loader;
using fake_fw::FakePciFunction;

const std::string locate_error = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";
const std::string allocate_error = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n";
const std::string write_error = "EFI stub: ERROR: Failed to disable PCI busmastering\r\n";

constexpr UINT16 class_network = 0x0200;
constexpr UINT16 class_display_other = 0x0380;

// Answers for the next LocateHandle calls, before the fake's own (empty: the fake's).
std::deque<EFI_STATUS> *locate_handle_answers = nullptr;
EFI_STATUS (*fake_locate_handle)(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, void *, UINTN *, EFI_HANDLE *) = nullptr;
EFI_STATUS EFIAPI scripted_locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key, UINTN *size,
                                         EFI_HANDLE *buffer) {
    if (locate_handle_answers->empty()) return fake_locate_handle(type, guid, key, size, buffer);
    fake_fw::FakeFirmware::current().record_call("LocateHandle");
    const EFI_STATUS s = locate_handle_answers->front();
    locate_handle_answers->pop_front();
    return s;
}

// Handles whose HandleProtocol fails.
std::set<EFI_HANDLE> *refused_handles = nullptr;
EFI_STATUS (*fake_handle_protocol)(EFI_HANDLE, const EFI_GUID *, void **) = nullptr;
EFI_STATUS EFIAPI refusing_handle_protocol(EFI_HANDLE handle, const EFI_GUID *guid, void **interface) {
    if (refused_handles->count(handle)) {
        fake_fw::FakeFirmware::current().record_call("HandleProtocol");
        return EFI_UNSUPPORTED;
    }
    return fake_handle_protocol(handle, guid, interface);
}

class PciStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_threshold = known_value::log_threshold_at_load;
        locate_handle_answers = &answers;
        fake_locate_handle = fw.boot_services.LocateHandle;
        fw.boot_services.LocateHandle = scripted_locate_handle;
        refused_handles = &refused;
        fake_handle_protocol = fw.boot_services.HandleProtocol;
        fw.boot_services.HandleProtocol = refusing_handle_protocol;
    }
    void TearDown() override {
        locate_handle_answers = nullptr;
        refused_handles = nullptr;
    }
    // The boot services called, in order, without the per-handle reads and the console.
    std::vector<std::string> service_calls() const {
        std::vector<std::string> out;
        for (const auto &c : fw.calls)
            if (c != "Pci.Read" && c != "GetLocation" && c != "HandleProtocol" && c != "OutputString")
                out.push_back(c);
        return out;
    }

    fake_fw::FakeFirmware fw;
    fake_fw::DisconnectRecorder recorder{fw};
    std::deque<EFI_STATUS> answers;
    std::set<EFI_HANDLE> refused;
};

TEST_F(PciStopTest, FailuresBeforeTheHandleListStopSilentlyOrWithAMessage) {
    FakePciFunction bridge(0, 1, known_value::pci_class_bridge, 0x0007);
    bridge.install(fw);
    const struct {
        const char *name;
        std::vector<EFI_STATUS> locate_answers;  // then the fake's own
        bool fail_pool;
        std::vector<std::string> calls;
        std::string console;
    } cases[] = {
        {"size query finds nothing", {EFI_NOT_FOUND}, false, {"LocateHandle"}, ""},
        {"size query answers success", {EFI_SUCCESS}, false, {"LocateHandle"}, ""},
        {"size query fails", {EFI_DEVICE_ERROR}, false, {"LocateHandle"}, locate_error},
        {"allocation fails", {}, true, {"LocateHandle", "AllocatePool"}, allocate_error},
        {"second LocateHandle fails",
         {EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR},
         false,
         {"LocateHandle", "AllocatePool", "LocateHandle", "FreePool"},
         locate_error},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fw.calls.clear();
        fw.console_writes.clear();
        answers.assign(c.locate_answers.begin(), c.locate_answers.end());
        if (c.fail_pool) fw.fail_pool_allocation();
        quiesce_pci_devices();
        EXPECT_EQ(service_calls(), c.calls);
        EXPECT_EQ(fw.console_utf8(), c.console);
        EXPECT_TRUE(fw.pool.empty());
        EXPECT_TRUE(recorder.disconnected.empty());
        EXPECT_TRUE(bridge.writes.empty());
    }
}

// A second LocateHandle that reports more handles than the buffer of the size query
// holds has not written them: it fails like any failed read, and no handle is used.
TEST_F(PciStopTest, ReadReportingMoreHandlesThanTheBufferHoldsFailsTheRead) {
    FakePciFunction bridge(0, 1, known_value::pci_class_bridge, 0x0007);
    FakePciFunction device(2, 0, class_network, 0x0007);
    bridge.install(fw);
    device.install(fw);
    fw.boot_services.LocateHandle = [](EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key, UINTN *size,
                                       EFI_HANDLE *buffer) -> EFI_STATUS {
        const EFI_STATUS s = fake_locate_handle(type, guid, key, size, buffer);
        if (s == EFI_SUCCESS) *size += sizeof(EFI_HANDLE);
        return s;
    };
    quiesce_pci_devices();
    const std::vector<std::string> calls = {"LocateHandle", "AllocatePool", "LocateHandle", "FreePool"};
    EXPECT_EQ(service_calls(), calls);
    EXPECT_EQ(fw.console_utf8(), locate_error);
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_TRUE(recorder.disconnected.empty());
    EXPECT_TRUE(bridge.writes.empty());
}

TEST_F(PciStopTest, NoPciFunctionAtAllAllocatesNothing) {
    quiesce_pci_devices();
    EXPECT_EQ(fw.calls, std::vector<std::string>{"LocateHandle"});
    EXPECT_TRUE(fw.console_writes.empty());
}

// A root port on bus 0 with a switch behind it (bridge on bus 2) and devices of both
// kinds on bus 0 and behind the root port.
TEST_F(PciStopTest, DriversOffBusZeroButVgaStopThenEveryBridgeLosesBusMaster) {
    FakePciFunction root_port(0, 1, known_value::pci_class_bridge, 0x0107);
    FakePciFunction nic_on_bus0(0, 2, class_network, 0x0007);
    FakePciFunction idle_bridge_on_bus0(0, 3, known_value::pci_class_bridge, 0x0003);
    FakePciFunction vga(1, 0, known_value::pci_class_vga, 0x0007);
    FakePciFunction other_display(1, 1, class_display_other, 0x0007);
    FakePciFunction nic(1, 2, class_network, 0x0006);
    FakePciFunction switch_port(2, 0, known_value::pci_class_bridge, 0x0007);
    for (FakePciFunction *f : {&root_port, &nic_on_bus0, &idle_bridge_on_bus0, &vga, &other_display, &nic,
                               &switch_port})
        f->install(fw);

    quiesce_pci_devices();

    const std::vector<EFI_HANDLE> disconnected = {other_display.handle(), nic.handle(), switch_port.handle()};
    EXPECT_EQ(recorder.disconnected, disconnected);

    using W = std::vector<std::pair<UINT32, UINT16>>;
    auto writes = [](const FakePciFunction &f) {
        W w;
        for (const auto &x : f.writes) w.push_back({x.offset, x.value});
        return w;
    };
    EXPECT_EQ(writes(root_port), (W{{known_value::pci_command_offset, 0x0103}})) << "bus 0 bridges are stopped too";
    EXPECT_EQ(writes(switch_port), (W{{known_value::pci_command_offset, 0x0003}}));
    EXPECT_EQ(writes(idle_bridge_on_bus0), W{}) << "Bus Master Enable already clear: not written";
    for (const FakePciFunction *f : {&nic_on_bus0, &vga, &other_display, &nic}) EXPECT_EQ(writes(*f), W{});
    EXPECT_EQ(root_port.config16(known_value::pci_command_offset), 0x0103);

    // Every disconnection comes before the first write to a bridge.
    const auto first_write = std::find(fw.calls.begin(), fw.calls.end(), "Pci.Write");
    const auto last_disconnect = std::find(fw.calls.rbegin(), fw.calls.rend(), "DisconnectController");
    ASSERT_NE(first_write, fw.calls.end());
    EXPECT_LT(fw.calls.rend() - last_disconnect - 1, first_write - fw.calls.begin());

    const std::vector<std::string> frame = {"LocateHandle", "AllocatePool", "LocateHandle", "DisconnectController",
                                            "DisconnectController", "DisconnectController", "Pci.Write",
                                            "Pci.Write", "FreePool"};
    EXPECT_EQ(service_calls(), frame);
    EXPECT_EQ(fw.pool_bytes_of_type(known_value::loader_data), 0u);
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_TRUE(fw.console_writes.empty()) << fw.console_utf8();
}

// A handle whose protocol, location or configuration cannot be had is skipped in that
// pass only, without a message.
TEST_F(PciStopTest, FunctionsThatCannotBeReadAreSkippedSilently) {
    FakePciFunction refused_bridge(1, 0, known_value::pci_class_bridge, 0x0007);  // HandleProtocol fails
    FakePciFunction unplaced_bridge(1, 1, known_value::pci_class_bridge, 0x0007);  // GetLocation fails
    unplaced_bridge.location_status = EFI_DEVICE_ERROR;
    FakePciFunction classless(1, 2, class_network, 0x0007);                // class read fails
    classless.failing_reads.insert(known_value::pci_class_word_offset);
    FakePciFunction commandless_bridge(1, 3, known_value::pci_class_bridge, 0x0007);  // command read fails
    commandless_bridge.failing_reads.insert(known_value::pci_command_offset);
    for (FakePciFunction *f : {&refused_bridge, &unplaced_bridge, &classless, &commandless_bridge}) f->install(fw);
    int no_interface = 0;
    fw.install_protocol(&no_interface, known_guid::pci_io, nullptr);  // listed, but no interface
    refused.insert(refused_bridge.handle());

    quiesce_pci_devices();

    EXPECT_EQ(recorder.disconnected, std::vector<EFI_HANDLE>{commandless_bridge.handle()});
    EXPECT_TRUE(refused_bridge.writes.empty());
    ASSERT_EQ(unplaced_bridge.writes.size(), 1u) << "no location: not disconnected, but still a bridge";
    EXPECT_EQ(unplaced_bridge.writes[0].value, 0x0003);
    EXPECT_TRUE(classless.writes.empty());
    EXPECT_TRUE(commandless_bridge.writes.empty());
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_TRUE(fw.console_writes.empty()) << fw.console_utf8();
}

TEST_F(PciStopTest, FailedBridgeWriteIsReportedAndTheOthersAreStillStopped) {
    FakePciFunction failing(0, 1, known_value::pci_class_bridge, 0x0007);
    failing.write_status = EFI_DEVICE_ERROR;
    FakePciFunction second(0, 2, known_value::pci_class_bridge, 0x0005);
    failing.install(fw);
    second.install(fw);

    quiesce_pci_devices();

    EXPECT_EQ(fw.console_utf8(), write_error);
    ASSERT_EQ(failing.writes.size(), 1u);
    EXPECT_EQ(failing.writes[0].value, 0x0003);
    ASSERT_EQ(second.writes.size(), 1u);
    EXPECT_EQ(second.config16(known_value::pci_command_offset), 0x0001);
    EXPECT_TRUE(fw.pool.empty());
}

// ---- In the exit step ---------------------------------------------------------------

EFI_STATUS EFIAPI accept_map(mmap_snapshot *, exit_context *) { return EFI_SUCCESS; }

TEST_F(PciStopTest, ExitStepStopsPciBeforeReadingTheMapOnlyWithTheFlag) {
    FakePciFunction bridge(0, 1, known_value::pci_class_bridge, 0x0007);
    bridge.install(fw);
    fw.memory_map.push_back({known_value::conventional_memory, 0x40000000, 0x1000, known_value::memory_wb, 0});
    const UINT8 saved_flag = disable_early_pci_dma_flag;

    for (UINT8 flag : {0, 1}) {
        for (EFI_STATUS exit_answer : {EFI_SUCCESS, EFI_DEVICE_ERROR}) {
            SCOPED_TRACE(testing::Message() << "flag " << int{flag} << ", exit answer " << exit_answer);
            fw.calls.clear();
            fw.boot_services_exited = fw.exit_boot_services_failed = false;  // a new boot
            bridge.writes.clear();
            bridge.set_config16(known_value::pci_command_offset, 0x0007);
            fw.exit_boot_services_answers.assign({exit_answer});
            disable_early_pci_dma_flag = flag;
            firmware_exit_attempted = 0;
            exit_context context{};
            EXPECT_EQ(exit_firmware_with_memmap(&fw, &context, accept_map), exit_answer);

            const auto write = std::find(fw.calls.begin(), fw.calls.end(), "Pci.Write");
            const auto map = std::find(fw.calls.begin(), fw.calls.end(), "GetMemoryMap");
            ASSERT_NE(map, fw.calls.end());
            if (flag) {
                ASSERT_EQ(bridge.writes.size(), 1u);
                EXPECT_LT(write, map);
                EXPECT_EQ(fw.calls.front(), "LocateHandle");
            } else {
                EXPECT_TRUE(bridge.writes.empty());
                EXPECT_EQ(fw.count_calls("LocateHandle"), 0u);
            }
            fw.configuration_tables.clear();
            fw.system_table.NumberOfTableEntries = 0;
        }
    }
    disable_early_pci_dma_flag = saved_flag;
    firmware_exit_attempted = 0;
}

}  // namespace
