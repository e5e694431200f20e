// Whole boots on the fake firmware with each firmware call failed once in turn: the
// services of the system table (boot, runtime, console) and the display's.  Whatever
// fails, no pool block is freed twice or freed without being held, and no entry of the
// firmware's configuration table is left naming a block that the loader freed.  Each
// boot is swept twice: with removals of configuration tables answered as the firmware
// would, and with every removal refused, so that a failure on the way to a withdrawal
// meets a removal that does not happen.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake_gop.h"
#include "uefi_boot_seam.h"
#include "uefi_loader/graphics_options.h"

namespace {

using namespace boot_seam;
using fake_fw::FakeFirmware;

// What one run injects, and the pool blocks that the loader has freed since.
struct Injection {
    size_t fail_at = ~size_t{0};  // the index of the call to fail; none by default
    size_t calls = 0;             // calls seen so far
    bool refuse_removals = false;
    std::set<void *> freed;       // freed by the loader and not handed out again

    bool fail_this_call() { return calls++ == fail_at; }
};
Injection *injection = nullptr;
FakeFirmware *swept_firmware = nullptr;

constexpr EFI_STATUS injected_status = EFI_DEVICE_ERROR;

// A service slot of a table, passed through unless this is the call to fail.
template <auto slot, typename = decltype(slot)>
struct failing;
template <auto slot, typename Table, typename... Args>
struct failing<slot, EFI_STATUS (*Table::*)(Args...)> {
    static inline EFI_STATUS (*original)(Args...) = nullptr;
    static EFI_STATUS call(Args... args) {
        if (injection->fail_this_call()) return injected_status;
        return original(args...);
    }
    static void wrap(Table &table) {
        original = table.*slot;
        table.*slot = call;
    }
};

// The pool and configuration-table services, which also keep the record of freed
// blocks and refuse removals when asked to.
EFI_STATUS (*firmware_allocate_pool)(EFI_MEMORY_TYPE, UINTN, void **) = nullptr;
EFI_STATUS (*firmware_free_pool)(void *) = nullptr;
EFI_STATUS (*firmware_install_table)(const EFI_GUID *, void *) = nullptr;

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
    if (injection->fail_this_call()) return injected_status;
    const EFI_STATUS status = firmware_allocate_pool(type, size, buffer);
    if (status == EFI_SUCCESS) injection->freed.erase(*buffer);
    return status;
}

EFI_STATUS free_pool(void *buffer) {
    if (injection->fail_this_call()) return injected_status;
    const bool held = swept_firmware->pool.count(buffer) != 0;
    const EFI_STATUS status = firmware_free_pool(buffer);
    if (status == EFI_SUCCESS && held) injection->freed.insert(buffer);
    return status;
}

EFI_STATUS install_table(const EFI_GUID *guid, void *table) {
    if (injection->fail_this_call()) return injected_status;
    if (table == nullptr && injection->refuse_removals) return injected_status;
    return firmware_install_table(guid, table);
}

void wrap_services(FakeFirmware &fw) {
    EFI_BOOT_SERVICES &bs = fw.boot_services;
    failing<&EFI_BOOT_SERVICES::AllocatePages>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::FreePages>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::GetMemoryMap>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::CreateEvent>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::SetTimer>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::WaitForEvent>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::CloseEvent>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::HandleProtocol>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::LocateHandle>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::LocateDevicePath>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::ExitBootServices>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::Stall>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::DisconnectController>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::OpenProtocol>::wrap(bs);
    failing<&EFI_BOOT_SERVICES::LocateProtocol>::wrap(bs);
    firmware_allocate_pool = bs.AllocatePool;
    bs.AllocatePool = allocate_pool;
    firmware_free_pool = bs.FreePool;
    bs.FreePool = free_pool;
    firmware_install_table = bs.InstallConfigurationTable;
    bs.InstallConfigurationTable = install_table;

    failing<&EFI_RUNTIME_SERVICES::SetVirtualAddressMap>::wrap(fw.runtime_services);
    failing<&EFI_RUNTIME_SERVICES::GetVariable>::wrap(fw.runtime_services);
    failing<&EFI_RUNTIME_SERVICES::SetVariable>::wrap(fw.runtime_services);
    failing<&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::OutputString>::wrap(fw.con_out);
    failing<&EFI_SIMPLE_TEXT_INPUT_PROTOCOL::ReadKeyStroke>::wrap(fw.con_in);
}

struct Scenario {
    const char *name;
    const char *options;
    std::function<void(FakeFirmware &, FakeVolume &)> arrange;
};

std::vector<UINT8> truncated_tree() {
    std::vector<UINT8> file = make_tree(0, true, "from file", false);
    file.resize(file.size() - 1);
    return file;
}

const Scenario scenarios[] = {
    {"display_mode_switch_and_firmware_tree", "video=efifb:mode=2", [](FakeFirmware &, FakeVolume &) {}},
    // The stage fails after the framebuffer table was made.
    {"display_and_unusable_dtb_file", "dtb=board.dtb",
     [](FakeFirmware &, FakeVolume &volume) { volume.files[u"board.dtb"] = truncated_tree(); }},
    // The boot ends at once, after the processor table was installed.
    {"core_without_long_descriptors", "", [](FakeFirmware &, FakeVolume &) { fake_fw::fake_cpu.id_mmfr0 = 0x10201104; }},
    // The map is read again into the installed record for a second exit attempt.
    {"stale_map_key_at_the_first_exit", "",
     [](FakeFirmware &fw, FakeVolume &) { fw.exit_boot_services_answers = {EFI_INVALID_PARAMETER}; }},
    {"dtb_file_without_virtual_map", "dtb=board.dtb efi=novamap",
     [](FakeFirmware &, FakeVolume &volume) { volume.files[u"board.dtb"] = make_tree(2, true, "from file", false); }},
};

// One boot with its own firmware, display and files.
class SweptBoot : public BootTest {
public:
    SweptBoot(const Scenario &scenario, Injection &sweep) {
        SetUp();
        gfx_request = {};
        display.install(fw, &display_handle, true);
        offer_firmware_tree(make_tree(1, true, "from firmware", false));
        scenario.arrange(fw, volume);
        set_load_options(scenario.options);
        injection = &sweep;
        swept_firmware = &fw;
        wrap_services(fw);
        failing<&EFI_GRAPHICS_OUTPUT_PROTOCOL::QueryMode>::wrap(display.protocol);
        failing<&EFI_GRAPHICS_OUTPUT_PROTOCOL::SetMode>::wrap(display.protocol);
    }
    ~SweptBoot() override {
        TearDown();
        gfx_request = {};
        fake_fw::fake_cpu = fake_fw::FakeCpu{};
        injection = nullptr;
        swept_firmware = nullptr;
    }
    void TestBody() override {}

    // Boots, then checks what the run left behind.
    void run_and_check() {
        boot();
        EXPECT_TRUE(fw.invalid_frees.empty()) << "a block freed twice, or one never held";
        for (const EFI_CONFIGURATION_TABLE &entry : fw.configuration_tables)
            EXPECT_EQ(injection->freed.count(entry.VendorTable), 0u)
                << known_guid::name_of(entry.VendorGuid) << " names a freed block";
    }

private:
    fake_fw::FakeGop display{{fake_fw::bgr_mode(640, 480), fake_fw::bgr_mode(800, 600), fake_fw::bgr_mode(1024, 768)}, 1,
                    0x48000000};
    int display_handle = 0;
};

TEST(BootFailureSweep, NoTableIsLeftNamingFreedPoolWhateverCallFails) {
    size_t runs = 0;
    for (const Scenario &scenario : scenarios) {
        for (bool refuse_removals : {false, true}) {
            const std::string sweep_name = std::string(scenario.name) + (refuse_removals ? ", removals refused" : "");
            Injection baseline;
            baseline.refuse_removals = refuse_removals;
            {
                SCOPED_TRACE(sweep_name + ", no call failed");
                SweptBoot(scenario, baseline).run_and_check();
            }
            ASSERT_GT(baseline.calls, 10u);
            for (size_t i = 0; i < baseline.calls; ++i) {
                SCOPED_TRACE(sweep_name + ", call " + std::to_string(i) + " failed");
                Injection sweep;
                sweep.fail_at = i;
                sweep.refuse_removals = refuse_removals;
                SweptBoot(scenario, sweep).run_and_check();
                ++runs;
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
    RecordProperty("runs", static_cast<int>(runs));
}

}  // namespace
