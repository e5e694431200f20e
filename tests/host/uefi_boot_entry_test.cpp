// The entry and boot sequence, end to end against the fake firmware: what reaches the
// hand-over, the failures with their messages and statuses, and what is left allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "uefi_boot_seam.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/cpsr_sctlr_table.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/exit_boot_services.h"
#include "uefi_loader/log.h"
#include "uefi_loader/uefi_entry.h"
#include "uefi_loader/unpack_room.h"

namespace {

using namespace boot_seam;

constexpr UINT32 kernel_address_expected = kernel_memory + 0x8000;
constexpr UINT32 kernel_reserve_expected = kernel_memory + 0x3000;
constexpr UINT32 room_above_image = image_base + 0xf000;

const char final_message[] = "EFI stub: ERROR: Failed to update FDT and exit boot services\n";

class EntryTest : public BootTest {};

TEST_F(EntryTest, ForeignSignatureIsRefusedSilentlyButTheTableIsKept) {
    fw.system_table.Hdr.Signature ^= 1;
    entry_system_table = nullptr;
    EXPECT_EQ(boot(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(entry_system_table, &fw.system_table);
    EXPECT_TRUE(fw.calls.empty());
}

TEST_F(EntryTest, MissingLoadedImageReturnsTheFirmwareStatus) {
    fw.protocols.erase(fw.protocols.begin());  // the loaded image
    EXPECT_EQ(boot(), EFI_UNSUPPORTED);
    EXPECT_EQ(console(), "EFI stub: ERROR: Failed to get loaded image protocol\n");
}

TEST_F(EntryTest, BootHandsOverTheKernelAddressTheTreeAndTheStackAboveTheImage) {
    ASSERT_EQ(boot(), std::nullopt);
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->kernel_address, kernel_address_expected);
    EXPECT_EQ(handoff->stack_top, image_stack_top_address);
    EXPECT_EQ(handoff->tree_size, __builtin_bswap32(static_cast<const UINT32 *>(handoff->tree)[1]));
    EXPECT_EQ(console(),
              "EFI stub: Booting Tovix Kernel...\n"
              "EFI stub: Entering in SVC mode with MMU disabled\n"
              "EFI stub: Generating empty DTB\n"
              "EFI stub: Exiting boot services...\n");

    // The kernel region, the heap above the image and the tree stay reserved.
    EXPECT_TRUE(pages_live(kernel_reserve_expected));
    ASSERT_TRUE(pages_live(room_above_image));
    EXPECT_EQ(fw.allocated_pages[room_above_image], 16u);  // up to the heap end, 0x2001e618
    EXPECT_EQ(fw.allocated_pages[reinterpret_cast<uintptr_t>(handoff->tree)], 512u);
    EXPECT_EQ(live_remap_lists(), 1u) << "SetVirtualAddressMap read it after the exit";
    // The tree: 2 MiB of loader data anywhere below 4 GiB.
    const auto tree_allocation =
        std::find_if(fw.page_allocations.begin(), fw.page_allocations.end(), [this](const auto &a) {
            return a.status == EFI_SUCCESS && a.address == reinterpret_cast<uintptr_t>(handoff->tree);
        });
    ASSERT_NE(tree_allocation, fw.page_allocations.end());
    EXPECT_EQ(tree_allocation->type, known_value::allocate_max_address);
    EXPECT_EQ(tree_allocation->requested, 0xffffffffu);
    EXPECT_EQ(tree_allocation->memory_type, known_value::loader_data);

    // After the exit only the runtime map was touched: the firmware took the region's
    // virtual address, and the kernel's map names the same one.
    EXPECT_EQ(calls_after_exit(), std::vector<std::string>{"SetVirtualAddressMap"});
    EXPECT_EQ(fw.set_virtual_address_map_answers, std::vector<EFI_STATUS>{EFI_SUCCESS});
    ASSERT_EQ(fw.virtual_map.size(), 1u);
    EXPECT_EQ(fw.virtual_map[0].PhysicalStart, runtime_region);
    EXPECT_EQ(fw.virtual_map[0].VirtualStart, 0x20000000u);
    EXPECT_EQ(runtime_region_virtual_start(), 0x20000000u);
    EXPECT_EQ(cpsr_sctlr_table_ptr->handover_cpsr, fake_fw::fake_cpu.cpsr);
}

// The map handed to the kernel is the one the firmware has at the exit: it shows the
// loader's own blocks, the record among them, which took spare room beyond what the
// size query reported.
TEST_F(EntryTest, FinalMapShowsTheLoadersOwnBlocksInTheRoomItKeptSpare) {
    ASSERT_EQ(boot(), std::nullopt);
    auto *map = static_cast<mmap_snapshot *>(fw.find_configuration_table(known_guid::final_map_table));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->MemoryMapSize, fw.memory_map_bytes());
    const UINT32 queried = map->descriptor_area_size - 32 * map->DescriptorSize;
    EXPECT_GT(map->MemoryMapSize, queried) << "the record's own block came after the size query";
    bool tree = false, kernel = false, record = false;
    for (UINT32 i = 0; i < map->MemoryMapSize / map->DescriptorSize; ++i) {
        const EFI_MEMORY_DESCRIPTOR *d = map->descriptor(i);
        tree |= d->Type == known_value::loader_data && d->PhysicalStart == reinterpret_cast<uintptr_t>(handoff->tree) &&
                d->NumberOfPages == 512;
        kernel |= d->Type == known_value::loader_data && d->PhysicalStart == kernel_reserve_expected;
        record |= d->Type == known_value::acpi_reclaim_memory && d->PhysicalStart == fw.pool[map].pages_at;
    }
    EXPECT_TRUE(tree) << "the hand-over tree's pages";
    EXPECT_TRUE(kernel) << "the kernel region";
    EXPECT_TRUE(record) << "the record itself";
}

// The stages as the firmware sees them, in their order: the loaded image, the start
// registers, the framebuffer query, the TPM log, the initial RAM disk, the entropy
// table, the memreserve entry; then the device-tree stage: the remap list's size query,
// the Secure Boot verdict (asked once), the tree's pages, the final map, the exit, the
// virtual map, and only then the hand-over registers.
TEST_F(EntryTest, StagesRunInTheirOrderAndTheSecureBootVerdictIsAskedOnce) {
    enable_secure_boot();
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_TRUE(fake_fw::in_order(fw.trace, {"HandleProtocol loaded_image",
                                             "CPU.CPSR",
                                             "InstallConfigurationTable cpsr_sctlr_table",
                                             "LocateHandle graphics_output",
                                             "LocateProtocol tcg2",
                                             "LocateDevicePath load_file2",
                                             "LocateProtocol rng",
                                             "InstallConfigurationTable memreserve_table",
                                             "GetMemoryMap",
                                             "GetVariable SecureBoot",
                                             "GetVariable SetupMode",
                                             "GetVariable MokSBStateRT",
                                             "AllocatePages",
                                             "InstallConfigurationTable final_map_table",
                                             "ExitBootServices",
                                             "SetVirtualAddressMap",
                                             "CPU.CPSR",
                                             "CPU.SCTLR"}));
    EXPECT_EQ(std::count(fw.trace.begin(), fw.trace.end(), "GetVariable SecureBoot"), 1);
    EXPECT_EQ(fw.trace.back(), "CPU.SCTLR") << "the hand-over registers come last";
}

TEST_F(EntryTest, MemreserveEntryIsAZeroedLoaderDataRecordInstalledForTheKernel) {
    ASSERT_EQ(boot(), std::nullopt);
    const void *entry = fw.find_configuration_table(known_guid::memreserve_table);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(fw.pool.count(const_cast<void *>(entry)), 1u);
    EXPECT_EQ(fw.pool[const_cast<void *>(entry)].size, 16u);
    EXPECT_EQ(fw.pool[const_cast<void *>(entry)].type, known_value::loader_data);
    EXPECT_EQ(std::memcmp(entry, std::vector<UINT8>(16, 0).data(), 16), 0);
}

TEST_F(EntryTest, HeapPagesTakenAboveTheImageGiveTheTailAStackAndHeapOfTheirOwn) {
    occupy_above_image();
    set_load_options("efi=debug");
    ASSERT_EQ(boot(), std::nullopt);
    const UINT32 top = handoff->stack_top;
    EXPECT_NE(top, image_stack_top_address);
    ASSERT_TRUE(pages_live(top - 0x1000)) << "a 4 KiB stack below the top";
    EXPECT_EQ(fw.allocated_pages[top - 0x1000], 0x11u) << "the stack and the 64 KiB heap, in 4 KiB pages";
    char line[128];
    std::snprintf(line, sizeof(line),
                  "EFI stub: DEBUG: image base == 0x%x, unpack heap at 0x%x, in pages of its own\n", image_base, top);
    EXPECT_NE(console().find(line), std::string::npos) << console();
}

TEST_F(EntryTest, FirmwareThatAllocatedTheHeapAlreadyNeedsNoReservation) {
    image.ImageSize = 0x20000;
    fw.memory_map[1].pages = 0x20;
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_EQ(handoff->stack_top, image_stack_top_address);
    for (const auto &a : fw.page_allocations)
        EXPECT_FALSE(a.type == known_value::allocate_address && a.requested >= image_base && a.requested < image_base + 0x100000)
            << std::hex << a.requested;
}

TEST_F(EntryTest, QuietSuppressesEveryInformationMessage) {
    set_load_options("quiet");
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_EQ(console(), "");
}

TEST_F(EntryTest, DebugShowsThePlacement) {
    set_load_options("efi=debug");
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_NE(console().find("EFI stub: DEBUG: image addr == 0x10008000, reserve_addr == 0x10003000\n"),
              std::string::npos)
        << console();
}

// A failure at each step: its messages, the status to the firmware, and what is given
// back (the kernel region and the heap pages; the tree and the remap list by the stage).
struct FailureCase {
    const char *name;
    std::function<void(BootTest &, fake_fw::FakeFirmware &)> arrange;
    EFI_STATUS status;
    const char *console_tail;  // the end of the console text
};

const FailureCase failure_cases[] = {
    {"command line pool",
     [](BootTest &, fake_fw::FakeFirmware &fw) { fw.fail_pool_allocation(0); },
     EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n"},
    {"option parse pool",
     [](BootTest &, fake_fw::FakeFirmware &fw) { fw.fail_pool_allocation(1); },
     EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to parse options\n"},
    {"kernel region",
     [](BootTest &, fake_fw::FakeFirmware &fw) {
         fw.allocate_pages_hook = [](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN pages, UINT64) -> std::optional<EFI_STATUS> {
             if (pages == 0x2200) return EFI_OUT_OF_RESOURCES;
             return std::nullopt;
         };
     },
     EFI_NOT_FOUND,
     "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n"
     "EFI stub: ERROR: Failed to relocate kernel\n"},
    {"no pages for the heap anywhere",
     [](BootTest &t, fake_fw::FakeFirmware &fw) {
         fw.memory_map[2].type = known_value::boot_services_data;
         fw.allocate_pages_hook = [](EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE, UINTN pages, UINT64) -> std::optional<EFI_STATUS> {
             if (type == known_value::allocate_max_address && pages == 0x11) return EFI_OUT_OF_RESOURCES;
             return std::nullopt;
         };
         (void)t;
     },
     EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Unable to reserve memory for the unpack heap.\n"},
    {"start registers table",
     [](BootTest &, fake_fw::FakeFirmware &fw) {
         fw.allocate_pool_hook = [](EFI_MEMORY_TYPE, UINTN size) -> std::optional<EFI_STATUS> {
             if (size == 16) return EFI_OUT_OF_RESOURCES;  // the 16-byte table, asked for before the memreserve entry
             return std::nullopt;
         };
     },
     EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: allocate_pool() failed\n"},
    {"remap list",
     [](BootTest &, fake_fw::FakeFirmware &fw) {
         fw.allocate_pool_hook = [&fw](EFI_MEMORY_TYPE, UINTN size) -> std::optional<EFI_STATUS> {
             if (size == fw.memory_map_bytes()) return EFI_OUT_OF_RESOURCES;
             return std::nullopt;
         };
     },
     EFI_OUT_OF_RESOURCES,
     "EFI stub: ERROR: Unable to retrieve UEFI memory map.\n"
     "EFI stub: ERROR: Failed to update FDT and exit boot services\n"},
    {"hand-over tree",
     [](BootTest &, fake_fw::FakeFirmware &fw) {
         fw.allocate_pages_hook = [](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN pages, UINT64) -> std::optional<EFI_STATUS> {
             if (pages == 512) return EFI_OUT_OF_RESOURCES;
             return std::nullopt;
         };
     },
     EFI_LOAD_ERROR,
     "EFI stub: Exiting boot services...\n"
     "EFI stub: ERROR: Unable to allocate memory for new device tree.\n"
     "EFI stub: ERROR: Failed to update FDT and exit boot services\n"},
    {"final memory map",
     [](BootTest &, fake_fw::FakeFirmware &fw) {
         fw.allocate_pool_hook = [](EFI_MEMORY_TYPE type, UINTN) -> std::optional<EFI_STATUS> {
             if (type == known_value::acpi_reclaim_memory) return EFI_OUT_OF_RESOURCES;
             return std::nullopt;
         };
     },
     EFI_LOAD_ERROR,
     "EFI stub: Exiting boot services...\n"
     "EFI stub: ERROR: Exit boot services failed.\n"
     "EFI stub: ERROR: Failed to update FDT and exit boot services\n"},
};

class EntryFailureCases : public BootTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(EntryFailureCases, ReportTheStepAndGiveEverythingBack) {
    const FailureCase &c = failure_cases[GetParam()];
    SCOPED_TRACE(c.name);
    c.arrange(*this, fw);
    EXPECT_EQ(boot(), c.status);
    EXPECT_FALSE(handoff);
    const std::string text = console();
    const std::string tail = c.console_tail;
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    // Neither the kernel region, the heap, the tree nor the remap list stays behind.
    EXPECT_TRUE(fw.allocated_pages.empty()) << fw.allocated_pages.size() << " spans left";
    // The kernel region goes back before the unpack room, which was taken first.
    const auto release_of = [this](UINT64 address) {
        return std::find_if(fw.page_releases.begin(), fw.page_releases.end(),
                            [address](const fake_fw::PageRelease &r) { return r.address == address; });
    };
    if (release_of(kernel_reserve_expected) != fw.page_releases.end())
        EXPECT_LT(release_of(kernel_reserve_expected), release_of(room_above_image));
    EXPECT_EQ(live_remap_lists(), 0u);
    EXPECT_TRUE(fw.invalid_frees.empty());
    EXPECT_EQ(fw.count_calls("ExitBootServices"), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachStep, EntryFailureCases, ::testing::Range<size_t>(0, std::size(failure_cases)),
                         [](const auto &info) {
                             std::string n = failure_cases[info.param].name;
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return n;
                         });

TEST_F(EntryTest, FailedOptionParseFreesTheCommandLine) {
    set_load_options("quiet");
    fw.fail_pool_allocation(1);  // the parse's copy of the converted line
    EXPECT_EQ(boot(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(console(), "EFI stub: ERROR: Failed to parse options\n");
    EXPECT_TRUE(fw.pool.empty()) << fw.pool.size() << " pool blocks left";
    EXPECT_TRUE(fw.invalid_frees.empty());
}

TEST_F(EntryTest, MemreserveAllocationFailureIsReportedAndTheBootGoesOn) {
    int sixteen = 0;  // the processor table comes first, then the memreserve entry
    fw.allocate_pool_hook = [&sixteen](EFI_MEMORY_TYPE, UINTN size) -> std::optional<EFI_STATUS> {
        if (size == 16 && sixteen++ == 1) return EFI_OUT_OF_RESOURCES;
        return std::nullopt;
    };
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_NE(console().find("EFI stub: ERROR: Failed to allocate memreserve entry!\n"), std::string::npos);
    EXPECT_EQ(fw.find_configuration_table(known_guid::memreserve_table), nullptr);
}

TEST_F(EntryTest, MemreserveInstallFailureIsReportedAndTheBootGoesOn) {
    // The processor table's installation succeeds, the memreserve entry's fails.
    fw.install_configuration_table_failures = {EFI_SUCCESS, EFI_OUT_OF_RESOURCES};
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_NE(console().find("EFI stub: ERROR: Failed to install memreserve config table!\n"), std::string::npos)
        << console();
}

// Whether the runtime services get a virtual map: the command line's "novamap" and the
// firmware's RT-properties table.
struct VamapCase {
    const char *options;
    std::optional<UINT32> supported;  // RuntimeServicesSupported, or no table
    bool virtual_map;
};

const VamapCase vamap_cases[] = {
    {"", std::nullopt, true},
    {"", 0x3fff, true},
    {"", 0x3fff & ~0x80u, false},
    {"", 0x80, true},
    {"efi=novamap", 0x3fff, false},
    {"efi=novamap", std::nullopt, false},
};

class VamapTest : public BootTest, public ::testing::WithParamInterface<VamapCase> {
protected:
    void arrange() {
        const VamapCase &c = GetParam();
        if (c.supported) {
            table = {1, sizeof(EFI_RT_PROPERTIES_TABLE), *c.supported};
            fw.configuration_tables.push_back({known_guid::rt_properties_table, &table});
            fw.system_table.NumberOfTableEntries = static_cast<UINTN>(fw.configuration_tables.size());
            fw.system_table.ConfigurationTable = fw.configuration_tables.data();
        }
        set_load_options(c.options);
    }
    EFI_RT_PROPERTIES_TABLE table{};
};

// Without a virtual map no remap list is made: no size query of the map for it, no pool
// block, and the runtime region keeps its physical address in the kernel's map.
TEST_P(VamapTest, RuntimePropertiesTableCanOnlyTurnTheVirtualMapOff) {
    const VamapCase &c = GetParam();
    arrange();
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_EQ(fw.count_calls("SetVirtualAddressMap"), c.virtual_map ? 1u : 0u);
    EXPECT_EQ(novamap_flag, c.virtual_map ? 0 : 1);
    // The kernel region's first fit and the exit each query the map's size once; the
    // remap list is the third.
    EXPECT_EQ(fw.size_queries, c.virtual_map ? 3u : 2u);
    EXPECT_EQ(live_remap_lists(), c.virtual_map ? 1u : 0u);
    EXPECT_EQ(runtime_region_virtual_start(), c.virtual_map ? 0x20000000u : runtime_region);
}

// The pool block that a remap list would take cannot be had: only a boot that makes one
// fails for it.
TEST_P(VamapTest, PoolFailureForTheRemapListStopsOnlyABootThatMakesOne) {
    const VamapCase &c = GetParam();
    arrange();
    fw.allocate_pool_hook = [this](EFI_MEMORY_TYPE type, UINTN size) -> std::optional<EFI_STATUS> {
        const bool right_after_size_query = fw.last_size_query_call == fw.calls.size() - 1;
        if (type == known_value::loader_data && right_after_size_query && size == fw.last_size_query_answer)
            return EFI_OUT_OF_RESOURCES;
        return std::nullopt;
    };
    if (c.virtual_map) {
        EXPECT_EQ(boot(), EFI_OUT_OF_RESOURCES);
        EXPECT_NE(console().find("EFI stub: ERROR: Unable to retrieve UEFI memory map.\n"), std::string::npos);
    } else {
        EXPECT_EQ(boot(), std::nullopt);
        EXPECT_EQ(runtime_region_virtual_start(), runtime_region);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VamapTest, ::testing::ValuesIn(vamap_cases));

TEST_F(EntryTest, FailedSetVirtualAddressMapStillHandsOver) {
    fw.set_virtual_address_map_status = EFI_UNSUPPORTED;
    EXPECT_EQ(boot(), std::nullopt);
    EXPECT_TRUE(handoff);
}

TEST_F(EntryTest, OneStaleMapKeyIsRetriedAndTheBootGoesOn) {
    fw.exit_boot_services_answers = {EFI_INVALID_PARAMETER};
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_EQ(fw.count_calls("ExitBootServices"), 2u);
}

TEST_F(EntryTest, FailedExitReturnsLoadErrorWithoutAWordAndOnlyFreesMemory) {
    fw.exit_boot_services_answers = {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER};
    EXPECT_EQ(boot(), EFI_LOAD_ERROR);
    EXPECT_FALSE(handoff);
    EXPECT_EQ(firmware_exit_attempted, 1);
    EXPECT_EQ(console().substr(console().rfind("EFI stub:")), "EFI stub: Exiting boot services...\n");
    // The retry reads the map again; everything else after the first exit is a release.
    std::vector<std::string> allowed = {"GetMemoryMap", "ExitBootServices", "FreePages", "FreePool"};
    for (const std::string &call : calls_after_exit())
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), call), allowed.end()) << call;
    EXPECT_TRUE(fw.allocated_pages.empty());
    EXPECT_EQ(live_remap_lists(), 0u) << "FreePool of the remap list is still allowed";
}

TEST(InitrdLimit, IsTheKernelsFourMiBBlockPlus512MiBWithinFourGiB) {
    EXPECT_EQ(initrd_hard_limit(0x40408000), 0x60400000u);
    EXPECT_EQ(initrd_hard_limit(0x40008000), 0x60000000u);
    EXPECT_EQ(initrd_hard_limit(0xdfc08000), 0xffc00000u);
    EXPECT_EQ(initrd_hard_limit(0xe0008000), 0xffffffffu);
}

}  // namespace
