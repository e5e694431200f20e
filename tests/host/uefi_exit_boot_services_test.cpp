// The exit from boot services: the final map, its callback, the one retry on a stale
// key, and silence once ExitBootServices has been called.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/exit_boot_services.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_map.h"
#include "uefi_loader/runtime_map.h"
#include "uefi_exit_tree.h"

namespace {

using namespace uefi_loader;
using fake_fw::MemoryRegion;

constexpr UINT64 V = known_value::runtime_virtual_base;
constexpr UINT64 MiB = 1024 * 1024;
const char start_prop[] = "tovix,uefi-mmap-start";
const char size_prop[] = "tovix,uefi-mmap-size";
const char desc_size_prop[] = "tovix,uefi-mmap-desc-size";
const char desc_ver_prop[] = "tovix,uefi-mmap-desc-ver";

MemoryRegion runtime(UINT64 start, UINT64 pages) {
    return {known_value::runtime_services_data, start, pages, known_value::memory_wb | known_value::memory_runtime, 0};
}
MemoryRegion plain(UINT64 start, UINT64 pages) { return {known_value::conventional_memory, start, pages, known_value::memory_wb, 0}; }

// A packed hand-over tree with the "/chosen" placeholders; `lengths` gives each map
// property's length (0: left out), `with_chosen` false leaves the node out.
struct Tree {
    std::vector<UINT64> storage = std::vector<UINT64>(512);
    explicit Tree(bool with_chosen = true, std::vector<int> lengths = {8, 4, 4, 4}) {
        EXPECT_EQ(exit_tree_build(data(), 4096, with_chosen, lengths.data()), 0);
    }
    void *data() { return storage.data(); }
    UINT32 totalsize() { return exit_tree_totalsize(data()); }
    UINT64 prop(const char *name) {
        UINT64 v = 0;
        return exit_tree_prop(data(), name, &v) > 0 ? v : ~0ull;
    }
};

// The callback under test with a script around it: a step before each call (to change
// the firmware's map, as another agent would), and forced failures by call number.
struct Script {
    int calls = 0;
    std::function<void(int call)> before;
    std::optional<EFI_STATUS> fail_call[2];
};
Script *script = nullptr;

EFI_STATUS scripted_callback(mmap_snapshot *record, exit_context *context) {
    const int n = script->calls++;
    if (script->before) script->before(n);
    if (n < 2 && script->fail_call[n]) return *script->fail_call[n];
    return on_final_memory_map(record, context);
}

class ExitTest : public ::testing::TestWithParam<UINTN> {
protected:
    void SetUp() override {
        firmware_exit_attempted = 0;
        novamap_flag = 0;
        disable_early_pci_dma_flag = 0;
        log_threshold = known_value::log_threshold_debug;  // anything printed would show
        script = &script_;
        fw.descriptor_size = GetParam();
        fw.memory_map = {plain(0x40000000, 0x1000), runtime(0x41000000, 16), plain(0x41010000, 0x100),
                         runtime(0x41200000, 512)};
        ASSERT_EQ(prepare_remap_list(&ctx.remap_list, &ctx.remap_list_size, &descriptor_size, &descriptor_version),
                  EFI_SUCCESS);
        remap_list = ctx.remap_list;
        ctx.handover_tree = tree.data();
    }
    void TearDown() override {
        firmware_exit_attempted = 0;
        log_threshold = known_value::log_threshold_at_load;
        script = nullptr;
    }

    EFI_STATUS exit() { return exit_firmware_with_memmap(image, &ctx, scripted_callback); }

    mmap_snapshot *installed_map() {
        return static_cast<mmap_snapshot *>(fw.find_configuration_table(known_guid::final_map_table));
    }

    // From the first ExitBootServices call on: nothing printed, and no service but the
    // retry's GetMemoryMap and ExitBootServices (and the runtime service afterwards).
    void expect_silence_after_exit(size_t console_before_exit) {
        auto first = std::find(fw.calls.begin(), fw.calls.end(), "ExitBootServices");
        ASSERT_NE(first, fw.calls.end());
        const std::set<std::string> allowed = {"ExitBootServices", "GetMemoryMap", "SetVirtualAddressMap"};
        for (auto it = first; it != fw.calls.end(); ++it) EXPECT_TRUE(allowed.count(*it)) << *it;
        EXPECT_EQ(fw.console_writes.size(), console_before_exit);
    }

    fake_fw::FakeFirmware fw;
    EFI_HANDLE image = reinterpret_cast<EFI_HANDLE>(0x1000);
    Tree tree;
    exit_context ctx{};
    void *remap_list = nullptr;
    UINTN descriptor_size = 0;
    UINT32 descriptor_version = 0;
    Script script_;
};

INSTANTIATE_TEST_SUITE_P(DescriptorSizes, ExitTest, ::testing::Values(UINTN{40}, UINTN{48}));

// ExitBootServices as the fake answers it, noting the flag as the call finds it.
EFI_STATUS (*fake_exit_boot_services)(EFI_HANDLE, UINTN) = nullptr;
std::vector<UINT8> flag_at_exit;
EFI_STATUS EFIAPI noting_exit_boot_services(EFI_HANDLE image, UINTN key) {
    flag_at_exit.push_back(firmware_exit_attempted);
    return fake_exit_boot_services(image, key);
}

TEST_P(ExitTest, FirstAttemptSucceedsWithTheMapWrittenIntoTheTree) {
    const UINT32 size_before = tree.totalsize();
    Tree expected = tree;
    fake_exit_boot_services = fw.boot_services.ExitBootServices;
    fw.boot_services.ExitBootServices = noting_exit_boot_services;
    flag_at_exit.clear();
    ASSERT_EQ(exit(), EFI_SUCCESS);
    EXPECT_EQ(flag_at_exit, std::vector<UINT8>{1});  // set before the call, not after

    mmap_snapshot *record = ctx.final_map;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(installed_map(), record);
    EXPECT_EQ(firmware_exit_attempted, 1);
    EXPECT_EQ(fw.exit_boot_services_keys, std::vector<UINTN>{record->MapKey});
    EXPECT_EQ(record->MemoryMapSize, fw.memory_map_bytes());

    EXPECT_EQ(tree.prop(start_prop), reinterpret_cast<UINTN>(record) + 0x18);
    EXPECT_EQ(tree.prop(size_prop), record->MemoryMapSize);
    EXPECT_EQ(tree.prop(desc_size_prop), GetParam());
    EXPECT_EQ(tree.prop(desc_ver_prop), 1u);
    EXPECT_EQ(tree.totalsize(), size_before);
    // Byte for byte the tree as it was but for the four values: nothing else moved.
    ASSERT_EQ(exit_tree_rewrite(expected.data(), start_prop, reinterpret_cast<UINTN>(record) + 0x18, 8), 0);
    ASSERT_EQ(exit_tree_rewrite(expected.data(), size_prop, record->MemoryMapSize, 4), 0);
    ASSERT_EQ(exit_tree_rewrite(expected.data(), desc_size_prop, GetParam(), 4), 0);
    ASSERT_EQ(exit_tree_rewrite(expected.data(), desc_ver_prop, 1, 4), 0);
    EXPECT_EQ(std::memcmp(expected.data(), tree.data(), size_before), 0);

    EXPECT_EQ(ctx.runtime_count, 2u);
    EXPECT_EQ(ctx.remap_list, remap_list);
    EXPECT_EQ(record->descriptor(1)->VirtualStart, V);
    EXPECT_EQ(record->descriptor(3)->VirtualStart, V + 2 * MiB);
    EXPECT_EQ(script_.calls, 1);
    // The snapshot's services, then the exit; nothing in between.
    const std::vector<std::string> tail = {"InstallConfigurationTable", "GetMemoryMap", "ExitBootServices"};
    ASSERT_GE(fw.calls.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), fw.calls.end() - tail.size()));
}

TEST_P(ExitTest, StaleKeyOnceRereadsIntoTheSameRecordAndRetries) {
    // Between the read and the exit the map changes (one more runtime region), so the
    // firmware refuses the record's key.
    script_.before = [&](int call) {
        if (call == 0) {
            fw.memory_map.push_back(runtime(0x42000000, 4));
            fw.map_key += 7;
        }
    };
    const size_t console_before = fw.console_writes.size();
    ASSERT_EQ(exit(), EFI_SUCCESS);

    mmap_snapshot *record = ctx.final_map;
    EXPECT_EQ(installed_map(), record);
    EXPECT_EQ(script_.calls, 2);
    ASSERT_EQ(fw.exit_boot_services_keys.size(), 2u);
    EXPECT_EQ(fw.exit_boot_services_keys[1], fw.map_key);
    EXPECT_NE(fw.exit_boot_services_keys[0], fw.exit_boot_services_keys[1]);
    // Five regions, then the remap list's and the record's own pool pages.
    EXPECT_EQ(record->MemoryMapSize, 7 * GetParam());
    EXPECT_EQ(record->descriptor(6)->Type, known_value::acpi_reclaim_memory);
    // Rebuilt from the start: three entries, not two plus three.
    EXPECT_EQ(ctx.runtime_count, 3u);
    EXPECT_EQ(record->descriptor(4)->VirtualStart, V + 4 * MiB);
    EXPECT_EQ(tree.prop(size_prop), 7 * GetParam());
    EXPECT_EQ(tree.prop(start_prop), reinterpret_cast<UINTN>(record) + 0x18);
    // One re-read, after the first attempt, and no new allocation for it.
    auto first_exit = std::find(fw.calls.begin(), fw.calls.end(), "ExitBootServices");
    EXPECT_EQ(std::count(first_exit, fw.calls.end(), "GetMemoryMap"), 1);
    EXPECT_EQ(fw.count_calls("AllocatePool"), 2u);  // the remap list and the record
    expect_silence_after_exit(console_before);
}

struct RetryOutcome {
    const char *name;
    std::vector<EFI_STATUS> answers;
    bool map_outgrows_record;  // the re-read finds more than the record holds
    bool second_callback_fails;
    UINTN reread_descriptor_size;  // what the re-read reports (0: the same as before)
    EFI_STATUS result;
    size_t exit_calls;
    int callback_calls;
    bool reread_overclaims = false;  // the re-read says it wrote more than the record holds
};

const RetryOutcome retry_outcomes[] = {
    {"another failure is not retried", {EFI_DEVICE_ERROR}, false, false, 0, EFI_DEVICE_ERROR, 1, 1},
    {"stale key twice: no third attempt", {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER}, false, false, 0,
     EFI_INVALID_PARAMETER, 2, 2},
    {"second answer is the result", {EFI_INVALID_PARAMETER, EFI_ACCESS_DENIED}, false, false, 0, EFI_ACCESS_DENIED,
     2, 2},
    {"re-read finds a map larger than the record", {EFI_INVALID_PARAMETER}, true, false, 0, EFI_BUFFER_TOO_SMALL, 1,
     1},
    {"second callback fails", {EFI_INVALID_PARAMETER}, false, true, 0, EFI_LOAD_ERROR, 1, 2},
    // Descriptors shorter than their structure cannot be walked: a map that cannot be read.
    {"re-read reports descriptors of 16 bytes", {EFI_INVALID_PARAMETER}, false, false, 16, EFI_LOAD_ERROR, 1, 1},
    {"re-read reports descriptors 44 bytes apart", {EFI_INVALID_PARAMETER}, false, false, 44, EFI_LOAD_ERROR, 1, 1},
    // A map size beyond the record's room would lead the walks past the record.
    {"re-read claims more than the record holds", {EFI_INVALID_PARAMETER}, false, false, 0, EFI_LOAD_ERROR, 1, 1,
     true},
};

TEST_P(ExitTest, FailuresOnceExitWasAttemptedKeepTheRecordAndStaySilent) {
    for (const RetryOutcome &c : retry_outcomes) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware local;
        local.descriptor_size = GetParam();
        local.memory_map = fw.memory_map;
        firmware_exit_attempted = 0;
        Script s;
        script = &s;
        for (EFI_STATUS a : c.answers) local.exit_boot_services_answers.push_back(a);
        if (c.map_outgrows_record)
            s.before = [&](int call) {
                if (call == 0)
                    for (int i = 0; i < 40; ++i) local.memory_map.push_back(plain(0x50000000 + i * 0x10000, 1));
            };
        if (c.second_callback_fails) s.fail_call[1] = EFI_LOAD_ERROR;
        if (c.reread_descriptor_size != 0)
            s.before = [&](int call) {
                if (call == 0) local.descriptor_size = c.reread_descriptor_size;
            };
        if (c.reread_overclaims)
            s.before = [&](int call) {
                if (call == 0) local.memory_map_overclaim = 33 * local.descriptor_size;  // past the 32 spare
            };
        Tree t;
        exit_context context{};
        context.handover_tree = t.data();
        const size_t console_before = local.console_writes.size();

        EXPECT_EQ(exit_firmware_with_memmap(image, &context, scripted_callback), c.result);
        EXPECT_EQ(firmware_exit_attempted, 1);
        EXPECT_EQ(local.count_calls("ExitBootServices"), c.exit_calls);
        EXPECT_EQ(s.calls, c.callback_calls);
        // The record stays allocated and installed: nothing may be freed any more.
        mmap_snapshot *record = static_cast<mmap_snapshot *>(local.find_configuration_table(known_guid::final_map_table));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(local.pool.count(record), 1u);
        EXPECT_EQ(local.count_calls("FreePool"), 0u);
        EXPECT_EQ(local.console_writes.size(), console_before);
        auto first = std::find(local.calls.begin(), local.calls.end(), "ExitBootServices");
        for (auto it = first; it != local.calls.end(); ++it)
            EXPECT_TRUE(*it == "ExitBootServices" || *it == "GetMemoryMap") << *it;
    }
    script = &script_;
}

struct BadTree {
    const char *name;
    bool with_chosen;
    std::vector<int> lengths;
    int rewritten;  // the properties rewritten in their order (start, size, desc-size, desc-ver) before the stop
};

const BadTree bad_trees[] = {
    {"no /chosen", false, {8, 4, 4, 4}, 0},
    {"map start missing", true, {0, 4, 4, 4}, 0},
    {"map start of 4 bytes", true, {4, 4, 4, 4}, 0},
    {"map size missing", true, {8, 0, 4, 4}, 1},
    {"descriptor size of 8 bytes", true, {8, 4, 8, 4}, 2},
    {"descriptor version missing", true, {8, 4, 4, 0}, 3},
};

TEST_P(ExitTest, FirstCallbackFailureWithdrawsTheTableBeforeAnyExit) {
    for (const BadTree &b : bad_trees) {
        SCOPED_TRACE(b.name);
        fake_fw::FakeFirmware local;
        local.descriptor_size = GetParam();
        local.memory_map = fw.memory_map;
        firmware_exit_attempted = 0;
        Tree t(b.with_chosen, b.lengths);
        exit_context context{};
        context.handover_tree = t.data();

        EXPECT_EQ(exit_firmware_with_memmap(image, &context, on_final_memory_map), EFI_LOAD_ERROR);
        // Rewritten in their order up to the one that is wrong; those before it keep
        // their new values, those after it their placeholders.
        const char *props[] = {start_prop, size_prop, desc_size_prop, desc_ver_prop};
        for (int i = 0; i < 4; ++i) {
            if (b.lengths[i] == 0 || !b.with_chosen) continue;
            const UINT64 placeholder = b.lengths[i] == 8 ? ~0ull : 0xffffffffull;
            if (i < b.rewritten)
                EXPECT_NE(t.prop(props[i]), placeholder) << props[i];
            else
                EXPECT_EQ(t.prop(props[i]), placeholder) << props[i];
        }
        EXPECT_EQ(firmware_exit_attempted, 0);
        EXPECT_EQ(local.count_calls("ExitBootServices"), 0u);
        EXPECT_EQ(local.find_configuration_table(known_guid::final_map_table), nullptr);
        EXPECT_TRUE(local.pool.empty());
        EXPECT_TRUE(local.invalid_frees.empty());
    }
}

TEST_P(ExitTest, SnapshotFailureReturnsItsStatusWithNothingLeft) {
    struct Case {
        const char *name;
        std::function<void(fake_fw::FakeFirmware &)> arrange;
        EFI_STATUS result;
    };
    const Case cases[] = {
        {"size query", [](fake_fw::FakeFirmware &f) { f.memory_map_size_query_status = EFI_SUCCESS; },
         EFI_LOAD_ERROR},
        {"pool", [](fake_fw::FakeFirmware &f) { f.fail_pool_allocation(); }, EFI_OUT_OF_RESOURCES},
        {"read", [](fake_fw::FakeFirmware &f) { f.memory_map_read_failures = {EFI_DEVICE_ERROR}; },
         EFI_DEVICE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware local;
        local.memory_map = fw.memory_map;
        c.arrange(local);
        firmware_exit_attempted = 0;
        Script s;
        script = &s;
        exit_context context{};
        context.handover_tree = tree.data();
        EXPECT_EQ(exit_firmware_with_memmap(image, &context, scripted_callback), c.result);
        EXPECT_EQ(s.calls, 0);
        EXPECT_EQ(firmware_exit_attempted, 0);
        EXPECT_EQ(local.count_calls("ExitBootServices"), 0u);
        EXPECT_EQ(local.find_configuration_table(known_guid::final_map_table), nullptr);
        EXPECT_TRUE(local.pool.empty());
    }
    script = &script_;
}

// The list is sized by a query made before the tree and the record were allocated;
// the final map may hold more runtime regions than that.  Inside the exit callback the
// list must not be written past its end.
TEST_P(ExitTest, RemapListIsNotOverrunInsideTheCallback) {
    const UINTN ds = GetParam();
    constexpr UINT8 canary = 0xee;
    std::vector<UINT64> guarded(64);
    std::memset(guarded.data(), canary, guarded.size() * 8);
    ctx.remap_list = guarded.data();
    ctx.remap_list_size = 2 * ds;  // room for two runtime entries
    for (int i = 0; i < 6; ++i) fw.memory_map.push_back(runtime(0x43000000 + i * 0x100000, 1));

    ASSERT_EQ(exit(), EFI_SUCCESS);
    EXPECT_EQ(ctx.remap_list_overflow, 1u);
    EXPECT_EQ(ctx.runtime_count, 0u);
    const UINT8 *bytes = reinterpret_cast<const UINT8 *>(guarded.data());
    for (size_t i = 2 * ds; i < guarded.size() * 8; ++i) ASSERT_EQ(bytes[i], canary) << i;
    mmap_snapshot *record = ctx.final_map;
    for (UINT32 i = 0; i < record->MemoryMapSize / ds; ++i)
        if (record->descriptor(i)->Attribute & known_value::memory_runtime)
            EXPECT_EQ(record->descriptor(i)->VirtualStart, record->descriptor(i)->PhysicalStart);

    // And the firmware is then told nothing.
    EXPECT_NE(set_runtime_virtual_map(ctx, descriptor_size, descriptor_version), EFI_SUCCESS);
    EXPECT_EQ(fw.count_calls("SetVirtualAddressMap"), 0u);
}

struct SilenceCase {
    const char *name;
    std::vector<EFI_STATUS> answers;
    EFI_STATUS virtual_map_status;
};

const SilenceCase silence_cases[] = {
    {"exit at once, virtual map set", {}, EFI_SUCCESS},
    {"exit at once, virtual map refused", {}, EFI_UNSUPPORTED},
    {"exit after a retry, virtual map refused", {EFI_INVALID_PARAMETER}, EFI_DEVICE_ERROR},
    {"exit refused twice", {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER}, EFI_SUCCESS},
};

TEST_P(ExitTest, NothingIsPrintedOnceExitBootServicesWasCalled) {
    for (const SilenceCase &c : silence_cases) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware local;
        local.descriptor_size = GetParam();
        local.memory_map = fw.memory_map;
        local.set_virtual_address_map_status = c.virtual_map_status;
        for (EFI_STATUS a : c.answers) local.exit_boot_services_answers.push_back(a);
        firmware_exit_attempted = 0;
        Tree t;
        exit_context context{};
        context.handover_tree = t.data();
        UINTN ds = 0;
        UINT32 version = 0;
        ASSERT_EQ(prepare_remap_list(&context.remap_list, &context.remap_list_size, &ds, &version), EFI_SUCCESS);
        const size_t console_before = local.console_writes.size();

        const EFI_STATUS status = exit_firmware_with_memmap(image, &context, on_final_memory_map);
        if (status == EFI_SUCCESS) set_runtime_virtual_map(context, ds, version);
        EXPECT_EQ(firmware_exit_attempted, 1);
        EXPECT_EQ(local.console_writes.size(), console_before);
        auto first = std::find(local.calls.begin(), local.calls.end(), "ExitBootServices");
        ASSERT_NE(first, local.calls.end());
        for (auto it = first; it != local.calls.end(); ++it)
            EXPECT_TRUE(*it == "ExitBootServices" || *it == "GetMemoryMap" || *it == "SetVirtualAddressMap") << *it;
    }
}

}  // namespace
