// The hand-over tree as the kernel receives it, and where it comes from: a "dtb=" file
// (only with Secure Boot off), the firmware's tree, or a generated one.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "uefi_boot_seam.h"
#include "uefi_boot_tree.h"
#include "uefi_loader/memory_map.h"
#include "uefi_loader/tree_assembly.h"

namespace {

using namespace boot_seam;

const char final_message[] = "EFI stub: ERROR: Failed to update FDT and exit boot services\n";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

void put_be32(std::vector<UINT8> &t, size_t at, UINT32 v) {
    for (int i = 0; i < 4; ++i) t[at + i] = static_cast<UINT8>(v >> (24 - 8 * i));
}

// 200 bytes whose header is sound (every block inside totalsize) but whose
// memory-reservation block runs to the end of the tree without its terminating entry
// of size 0: the header, an empty root node at 40, no strings, then nine 4 KiB
// reservations from 56 to 200.
std::vector<UINT8> unterminated_reservations_tree() {
    std::vector<UINT8> t(200, 0);
    const UINT32 header[] = {0xd00dfeed, 200, 40, 56, 56, 17, 16, 0, 0, 16};
    for (size_t i = 0; i < 10; ++i) put_be32(t, 4 * i, header[i]);
    const UINT32 root[] = {1, 0, 2, 9};  // BEGIN_NODE "", END_NODE, END
    for (size_t i = 0; i < 4; ++i) put_be32(t, 40 + 4 * i, root[i]);
    for (size_t at = 56; at < 200; at += 16) {
        put_be32(t, at + 4, 0x48000000 + static_cast<UINT32>(at) * 0x1000);
        put_be32(t, at + 12, 0x1000);
    }
    return t;
}

// Sound as version 16, which bounds names by the tree's end only; the open makes it
// version 17, whose names must lie in the strings block, and the opened tree fails the
// full check.
std::vector<UINT8> version_16_tree_naming_strings_past_its_strings_block() {
    std::vector<UINT8> t = make_tree(0, true, "from file", false);
    t.resize((t.size() + 7) & ~size_t{7}, 0);
    put_be32(t, 20, 16);  // version
    put_be32(t, 32, 0);   // size_dt_strings
    return t;
}

class TreeTest : public BootTest {
protected:
    // The property's bytes, or nullopt when it is missing.
    std::optional<std::vector<UINT8>> prop(const char *path, const char *name) {
        std::vector<UINT8> value(4096);
        const int n = boot_tree_prop(handoff->tree, path, name, value.data(), static_cast<int>(value.size()));
        if (n < 0) return std::nullopt;
        value.resize(n);
        return value;
    }
    UINT64 be(const char *name) {
        auto v = prop("/chosen", name);
        EXPECT_TRUE(v) << name;
        UINT64 x = 0;
        for (UINT8 b : v.value_or(std::vector<UINT8>{})) x = (x << 8) | b;
        return x;
    }
    size_t length(const char *name) { return prop("/chosen", name).value_or(std::vector<UINT8>{}).size(); }
    std::optional<std::string> text(const char *path, const char *name) {
        auto v = prop(path, name);
        if (!v || v->empty() || v->back() != 0) return std::nullopt;
        return std::string(reinterpret_cast<const char *>(v->data()));
    }
    void put_file(const std::u16string &name, std::vector<UINT8> bytes) { volume.files[name] = std::move(bytes); }
    // The size handed over is the packed tree's: its strings block ends it, far short of
    // the 2 MiB that the tree's pages hold.
    void expect_packed_hand_over() {
        EXPECT_EQ(handoff->tree_size, boot_tree_totalsize(handoff->tree));
        EXPECT_EQ(handoff->tree_size, boot_tree_used_bytes(handoff->tree));
        EXPECT_LT(handoff->tree_size, 0x10000u);
    }
    // libfdt puts a new property first in its node: the names stand in the reverse of
    // the order in which they were set.
    std::string chosen_names() {
        char names[512];
        EXPECT_GE(boot_tree_prop_names(handoff->tree, "/chosen", names, sizeof(names)), 0);
        return names;
    }
};

TEST_F(TreeTest, GeneratedTreeHasTwoCellRootEmptyReservationsAndTheFinalMapInChosen) {
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_EQ(boot_tree_check(handoff->tree, 0x200000), 0);
    expect_packed_hand_over();
    EXPECT_EQ(prop("/", "#address-cells"), (std::vector<UINT8>{0, 0, 0, 2}));
    EXPECT_EQ(prop("/", "#size-cells"), (std::vector<UINT8>{0, 0, 0, 2}));
    EXPECT_EQ(boot_tree_reservations(handoff->tree), 0);
    EXPECT_FALSE(prop("/chosen", "bootargs")) << "an empty command line sets none";

    EXPECT_EQ(length("tovix,uefi-system-table"), 8u);
    EXPECT_EQ(be("tovix,uefi-system-table"), reinterpret_cast<uintptr_t>(&fw.system_table));
    // The final map: the record installed for the kernel, as the exit step left it.
    auto *map = static_cast<mmap_snapshot *>(fw.find_configuration_table(known_guid::final_map_table));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(chosen_names(),
              "tovix,uefi-mmap-desc-ver tovix,uefi-mmap-desc-size tovix,uefi-mmap-size tovix,uefi-mmap-start "
              "tovix,uefi-system-table");
    EXPECT_EQ(length("tovix,uefi-mmap-start"), 8u);
    EXPECT_EQ(be("tovix,uefi-mmap-start"), reinterpret_cast<uintptr_t>(map->descriptors()));
    EXPECT_EQ(be("tovix,uefi-mmap-size"), fw.memory_map_bytes());
    EXPECT_EQ(be("tovix,uefi-mmap-desc-size"), 48u);
    EXPECT_EQ(be("tovix,uefi-mmap-desc-ver"), 1u);
}

TEST_F(TreeTest, CommandLineBecomesBootargsBeforeTheLoadersOwnProperties) {
    set_load_options("console=ttyAMA0 efi=novamap");
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_EQ(text("/chosen", "bootargs"), "console=ttyAMA0 efi=novamap");
    EXPECT_EQ(chosen_names(),
              "tovix,uefi-mmap-desc-ver tovix,uefi-mmap-desc-size tovix,uefi-mmap-size tovix,uefi-mmap-start "
              "tovix,uefi-system-table bootargs");
    expect_packed_hand_over();
}

TEST_F(TreeTest, FirmwareTreeKeepsItsNodesAndBootargsLosesReservationsAndOwnProperties) {
    offer_firmware_tree(make_tree(3, true, "from firmware", true));
    ASSERT_EQ(boot(), std::nullopt);
    expect_packed_hand_over();
    EXPECT_TRUE(contains(console(), "EFI stub: Using DTB from configuration table\n"));
    EXPECT_EQ(text("/", "model"), "boot test board");
    EXPECT_TRUE(boot_tree_has_node(handoff->tree, "/memory@40000000"));
    EXPECT_EQ(boot_tree_reservations(handoff->tree), 0);
    EXPECT_EQ(text("/chosen", "bootargs"), "from firmware");
    EXPECT_EQ(text("/chosen", "stdout-path"), "/pl011@9000000");
    // The one-byte stand-ins are replaced by the loader's values.
    EXPECT_EQ(length("tovix,uefi-system-table"), 8u);
    EXPECT_EQ(length("tovix,uefi-mmap-start"), 8u);
    EXPECT_EQ(length("tovix,uefi-mmap-size"), 4u);
    EXPECT_EQ(be("tovix,uefi-mmap-desc-size"), 48u);
    EXPECT_EQ(be("tovix,uefi-mmap-desc-ver"), 1u);
    // The firmware's tree is only read.
    EXPECT_EQ(boot_tree_reservations(fw.find_configuration_table(known_guid::dtb_table)), 3);
}

TEST_F(TreeTest, FirstOfTwoFirmwareTreesIsUsed) {
    offer_firmware_tree(make_tree(0, true, "first", false));
    offer_firmware_tree(make_tree(0, true, "second", false));
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_EQ(text("/chosen", "bootargs"), "first");
}

TEST_F(TreeTest, CommandLineReplacesTheFirmwaresBootargs) {
    offer_firmware_tree(make_tree(0, true, "from firmware", false));
    set_load_options("root=/dev/vda");
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_EQ(text("/chosen", "bootargs"), "root=/dev/vda");
}

TEST_F(TreeTest, FirmwareTreeWithoutChosenGetsTheNode) {
    offer_firmware_tree(make_tree(0, false, nullptr, false));
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_TRUE(boot_tree_has_node(handoff->tree, "/chosen"));
    EXPECT_EQ(be("tovix,uefi-mmap-desc-ver"), 1u);
    EXPECT_FALSE(prop("/", "#address-cells") == (std::vector<UINT8>{0, 0, 0, 2}));
}

// A small tree with its reservation list (only the terminating entry) and its structure
// block (an empty root node) at the given offsets, and no strings.
std::vector<UINT8> tree_with_blocks_at(UINT32 reservations_at, UINT32 structure_at) {
    const UINT32 total = (structure_at + 16 + 7) & ~UINT32{7};
    std::vector<UINT8> t(total, 0);
    const UINT32 header[] = {0xd00dfeed, total, structure_at, structure_at + 16, reservations_at, 17, 16, 0, 0, 16};
    for (size_t i = 0; i < 10; ++i) put_be32(t, 4 * i, header[i]);
    const UINT32 root[] = {1, 0, 2, 9};
    for (size_t i = 0; i < 4; ++i) put_be32(t, structure_at + 4 * i, root[i]);
    return t;
}

// A firmware tree that fails the header check or the check of the whole tree, before
// the open or after it, is ignored: the boot goes on with a generated tree.
struct BadFirmwareTree {
    const char *name;
    std::function<std::vector<UINT8>()> make;
};

const BadFirmwareTree bad_firmware_trees[] = {
    {"bad_magic",
     [] {
         std::vector<UINT8> tree = make_tree(0, true, "from firmware", false);
         tree[0] ^= 0xff;
         return tree;
     }},
    {"reservations_without_end", unterminated_reservations_tree},
    {"reservations_off_their_8_byte_boundary", [] { return tree_with_blocks_at(44, 64); }},
    {"version_16_unsound_once_opened", version_16_tree_naming_strings_past_its_strings_block},
};

class FirmwareTreeRefusedTest : public TreeTest, public ::testing::WithParamInterface<BadFirmwareTree> {};

TEST_P(FirmwareTreeRefusedTest, IsIgnoredAndATreeGenerated) {
    offer_firmware_tree(GetParam().make());
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_TRUE(contains(console(),
                         "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n"
                         "EFI stub: Generating empty DTB\n"))
        << console();
    EXPECT_FALSE(prop("/", "model"));
    EXPECT_EQ(prop("/", "#size-cells"), (std::vector<UINT8>{0, 0, 0, 2}));
    EXPECT_EQ(boot_tree_reservations(handoff->tree), 0);
    EXPECT_EQ(boot_tree_check(handoff->tree, 0x200000), 0);
    // One 2 MiB for the tree, whichever check refused the firmware's: the generated
    // tree is what those pages hold, nothing else of the stage's is left.
    size_t tree_allocations = 0;
    for (const auto &a : fw.page_allocations) tree_allocations += a.pages == 512;
    EXPECT_EQ(tree_allocations, 1u);
    EXPECT_EQ(fw.allocated_pages[reinterpret_cast<uintptr_t>(handoff->tree)], 512u);
    EXPECT_EQ(fw.allocated_pages.size(), 3u) << "the kernel region, the room above the image and the tree";
    EXPECT_EQ(live_remap_lists(), 1u);
    EXPECT_TRUE(fw.invalid_frees.empty());
}

INSTANTIATE_TEST_SUITE_P(Trees, FirmwareTreeRefusedTest, ::testing::ValuesIn(bad_firmware_trees),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- "dtb=" and the Secure Boot verdict -------------------------------------------------

TEST_F(TreeTest, DtbFileIsUsedWhenSecureBootIsOffAndItsPagesStay) {
    put_file(u"dtbs\\board.dtb", make_tree(2, true, "from file", false));
    offer_firmware_tree(make_tree(0, true, "from firmware", false));
    set_load_options("dtb=/dtbs/board.dtb");
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_TRUE(contains(console(), "EFI stub: Using DTB from command line\n")) << console();
    EXPECT_EQ(boot_tree_reservations(handoff->tree), 0);
    EXPECT_EQ(text("/chosen", "bootargs"), "dtb=/dtbs/board.dtb");
    EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"dtbs\\board.dtb"});
    EXPECT_EQ(volume.open_handles, 0);
    // Three live spans besides the kernel region and the heap: tree, file, nothing else.
    size_t one_page_spans = 0;
    for (const auto &[start, pages] : fw.allocated_pages) one_page_spans += pages == 1;
    EXPECT_EQ(one_page_spans, 1u) << "the file's page";
}

TEST_F(TreeTest, DtbFileIsUsedWhenAnEarlierStageTurnedValidationOffForThisBoot) {
    enable_secure_boot();
    fw.set_variable(u"MokSBStateRT", known_guid::mok_vendor, {1}, known_value::variable_bootservice_access | known_value::variable_runtime_access);
    put_file(u"b.dtb", make_tree(0, true, "from file", false));
    set_load_options("dtb=b.dtb");
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_TRUE(contains(console(), "EFI stub: Using DTB from command line\n")) << console();
    EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"b.dtb"});
}

TEST_F(TreeTest, DtbFileLongerThanItsTreeIsAccepted) {
    std::vector<UINT8> file = make_tree(0, true, "from file", false);
    file.resize(file.size() + 100, 0xee);
    put_file(u"b.dtb", file);
    set_load_options("dtb=b.dtb");
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_TRUE(contains(console(), "EFI stub: Using DTB from command line\n"));
}

struct VerdictCase {
    const char *name;
    std::function<void(BootTest &, fake_fw::FakeFirmware &)> arrange;
};

class DtbRefusedTest : public TreeTest, public ::testing::WithParamInterface<VerdictCase> {
public:
    void arrange() { GetParam().arrange(*this, fw); }
};

TEST_P(DtbRefusedTest, DtbWordIsIgnoredWithItsMessageAndNoFileIsTouched) {
    arrange();
    put_file(u"board.dtb", make_tree(0, true, "from file", false));
    offer_firmware_tree(make_tree(0, true, "from firmware", false));
    set_load_options("console=ttyS0 xdtb=board.dtb");  // found anywhere, also inside a word
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_TRUE(contains(console(),
                         "EFI stub: ERROR: Ignoring DTB from command line.\n"
                         "EFI stub: Using DTB from configuration table\n"))
        << console();
    EXPECT_TRUE(volume.opened.empty());
    EXPECT_EQ(fw.count_calls("LocateDevicePath"), 1u) << "only the initial RAM disk's provider lookup";
    EXPECT_EQ(std::count(fw.trace.begin(), fw.trace.end(), "GetVariable SecureBoot"), 1) << "the verdict is asked once";
}

TEST_P(DtbRefusedTest, WithoutTheWordNothingIsSaid) {
    arrange();
    set_load_options("console=ttyS0");
    ASSERT_EQ(boot(), std::nullopt);
    EXPECT_FALSE(contains(console(), "DTB from command line")) << console();
    EXPECT_TRUE(contains(console(), "EFI stub: Generating empty DTB\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, DtbRefusedTest,
    ::testing::Values(VerdictCase{"enabled", [](BootTest &, fake_fw::FakeFirmware &fw) {
                                      fw.set_variable(u"SecureBoot", known_guid::global_variable, {1});
                                      fw.set_variable(u"SetupMode", known_guid::global_variable, {0});
                                  }},
                      VerdictCase{"unknown",
                                  [](BootTest &, fake_fw::FakeFirmware &fw) {
                                      fw.get_variable_hook = [](const CHAR16 *, const EFI_GUID *) {
                                          return std::optional<EFI_STATUS>(EFI_DEVICE_ERROR);
                                      };
                                  }}),
    [](const auto &info) { return std::string(info.param.name); });

// A "dtb=" source that cannot be used fails the boot, even with a firmware tree there;
// everything the stage allocated is given back.
struct BadFileCase {
    const char *name;
    std::function<std::vector<UINT8>(std::vector<UINT8>)> damage;  // nullopt file: missing
    bool present;
    bool tree_pages;  // the 2 MiB for the hand-over tree are there
    const char *messages;
    // The releases in their order: the tree's pages, the file's page, the remap list
    // ("remap list" stands for its FreePool).
    std::vector<std::string> releases;
};

const BadFileCase bad_file_cases[] = {
    {"missing", nullptr, false, true,
     "EFI stub: ERROR: Failed to open file: board.dtb\n"
     "EFI stub: ERROR: Failed to load device tree!\n",
     {"remap list"}},
    {"truncated", [](std::vector<UINT8> t) { t.resize(t.size() - 1); return t; }, true, true,
     "EFI stub: ERROR: Truncated device tree! foo!\n"
     "EFI stub: ERROR: Unable to construct new device tree.\n",
     {"FreePages 512", "FreePages 1", "remap list"}},
    {"bad_header", [](std::vector<UINT8> t) { t[3] ^= 1; return t; }, true, true,
     "EFI stub: ERROR: Device Tree header not valid!\n"
     "EFI stub: ERROR: Unable to construct new device tree.\n",
     {"FreePages 512", "FreePages 1", "remap list"}},
    {"reservations_without_end", [](std::vector<UINT8>) { return unterminated_reservations_tree(); }, true, true,
     "EFI stub: ERROR: Device Tree header not valid!\n"
     "EFI stub: ERROR: Unable to construct new device tree.\n",
     {"FreePages 512", "FreePages 1", "remap list"}},
    {"version_16_unsound_once_opened", [](std::vector<UINT8>) { return version_16_tree_naming_strings_past_its_strings_block(); },
     true, true, "EFI stub: Using DTB from command line\n"
     "EFI stub: Exiting boot services...\n"
     "EFI stub: ERROR: Unable to construct new device tree.\n",
     {"FreePages 512", "FreePages 1", "remap list"}},
    {"no_pages_for_the_tree", [](std::vector<UINT8> t) { return t; }, true, false,
     "EFI stub: ERROR: Unable to allocate memory for new device tree.\n",
     {"FreePages 1", "remap list"}},
};

class DtbFailureTest : public TreeTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(DtbFailureTest, FailsTheBootAndGivesEverythingBack) {
    const BadFileCase &c = GetParam();
    std::vector<UINT8> file = make_tree(0, true, "from file", false);
    if (c.present) put_file(u"board.dtb", c.damage(file));
    offer_firmware_tree(make_tree(0, true, "from firmware", false));
    set_load_options("dtb=board.dtb");
    if (!c.tree_pages)
        fw.allocate_pages_hook = [](EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN pages, UINT64) -> std::optional<EFI_STATUS> {
            if (pages == 512) return EFI_OUT_OF_RESOURCES;
            return std::nullopt;
        };
    EXPECT_EQ(boot(), EFI_LOAD_ERROR);
    EXPECT_TRUE(contains(console(), std::string(c.messages) + final_message)) << console();
    // The remap list was the last pool block sized by a map query.
    std::vector<std::string> releases = c.releases;
    releases.back() = "FreePool " + std::to_string(fw.last_size_query_answer);
    // The stage's releases: after its verdict, before its final message (the entry's
    // own releases follow that).
    const auto verdict = std::find(fw.trace.begin(), fw.trace.end(), "GetVariable SecureBoot");
    const auto final_output = std::find(fw.trace.rbegin(), fw.trace.rend(), "OutputString").base();
    ASSERT_LT(verdict, final_output);
    const std::vector<std::string> stage(verdict, final_output);
    EXPECT_TRUE(fake_fw::in_order(stage, releases));
    size_t releases_seen = 0;
    for (const std::string &t : stage) releases_seen += t.rfind("Free", 0) == 0;
    EXPECT_EQ(releases_seen, releases.size()) << "nothing else is released";
    EXPECT_TRUE(fw.allocated_pages.empty());
    EXPECT_EQ(live_remap_lists(), 0u);
    EXPECT_EQ(fw.pool_bytes_of_type(known_value::loader_data) > 0, true);  // the command line stays
    EXPECT_EQ(fw.count_calls("ExitBootServices"), 0u);
    EXPECT_TRUE(fw.invalid_frees.empty());
    EXPECT_EQ(volume.open_handles, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, DtbFailureTest, ::testing::ValuesIn(bad_file_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A source placed so that its last byte lies right below an inaccessible page: any
// read past the source faults.
class GuardedSource {
public:
    explicit GuardedSource(const std::vector<UINT8> &bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = (bytes.size() + page - 1) / page * page + page;
        void *m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(m, MAP_FAILED);
        base_ = static_cast<UINT8 *>(m);
        EXPECT_EQ(mprotect(base_ + span_ - page, page, PROT_NONE), 0);
        data_ = base_ + span_ - page - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedSource() { munmap(base_, span_); }
    const UINT8 *data() const { return data_; }

private:
    UINT8 *base_ = nullptr;
    UINT8 *data_ = nullptr;
    size_t span_ = 0;
};

struct GuardedCase {
    const char *name;
    std::function<std::vector<UINT8>()> make;  // a multiple of 8 bytes (trees are 8-byte aligned)
    bool built;
    const char *messages;
};

const GuardedCase guarded_cases[] = {
    {"sound tree", [] {
         std::vector<UINT8> t = make_tree(2, true, "from file", false);
         t.resize((t.size() + 7) & ~size_t{7}, 0);
         return t;
     },
     true, ""},
    {"reservations without end", unterminated_reservations_tree, false,
     "EFI stub: ERROR: Device Tree header not valid!\n"},
    {"smallest sound tree", [] { return tree_with_blocks_at(40, 56); }, true, ""},
    // The reservation list on an 8-byte boundary, the structure block on a 4-byte one.
    {"reservations 4 bytes off", [] { return tree_with_blocks_at(44, 64); }, false,
     "EFI stub: ERROR: Device Tree header not valid!\n"},
    {"reservations 2 bytes off", [] { return tree_with_blocks_at(42, 60); }, false,
     "EFI stub: ERROR: Device Tree header not valid!\n"},
    {"structure block 2 bytes off", [] { return tree_with_blocks_at(40, 58); }, false,
     "EFI stub: ERROR: Device Tree header not valid!\n"},
    {"16 bytes: magic, totalsize and two offsets", [] {
         std::vector<UINT8> t(16, 0);
         put_be32(t, 0, 0xd00dfeed);
         put_be32(t, 4, 0x100);
         put_be32(t, 8, 0x38);
         put_be32(t, 12, 0x48);
         return t;
     },
     false, "EFI stub: ERROR: Device Tree header not valid!\n"},
    {"32 bytes: a version 17 header cut short", [] {
         std::vector<UINT8> t = make_tree(0, true, nullptr, false);
         t.resize(32);
         return t;
     },
     false, "EFI stub: ERROR: Device Tree header not valid!\n"},
    // The open is refused for a file, without a message of its own.
    {"version 16 tree naming strings past its strings block", version_16_tree_naming_strings_past_its_strings_block,
     false, ""},
    {"one byte short of its totalsize", [] {
         std::vector<UINT8> t = make_tree(0, true, nullptr, false);
         t.resize(boot_tree_totalsize(t.data()) & ~UINT32{7});
         return t;
     },
     false, "EFI stub: ERROR: Truncated device tree! foo!\n"},
};

// A "dtb=" file is known by its size: its checks read nothing past it, and a tree that
// fails the check of the whole tree, its blocks' boundaries included, is refused like a
// bad header.
TEST_F(TreeTest, SourceChecksReadNothingPastTheFile) {
    std::vector<UINT64> tree(0x200000 / 8);
    for (const GuardedCase &c : guarded_cases) {
        SCOPED_TRACE(c.name);
        const std::vector<UINT8> bytes = c.make();
        GuardedSource source(bytes);
        const std::string before = console();
        EXPECT_EQ(build_handover_tree(tree.data(), source.data(), static_cast<UINT32>(bytes.size()),
                                      source_origin::dtb_files, ""),
                  c.built);
        EXPECT_EQ(console().substr(before.size()), c.messages);
        if (c.built) EXPECT_EQ(boot_tree_check(tree.data(), 0x200000), 0);
    }
}

TEST_F(TreeTest, SourceTooLargeForTheTwoMiBTreeCannotBeOpened) {
    // A header that claims more than the hand-over tree holds: libfdt refuses to open it.
    std::vector<UINT8> tree = make_tree(0, true, nullptr, false);
    std::vector<UINT8> big(0x200100, 0);
    std::memcpy(big.data(), tree.data(), tree.size());
    const UINT32 total = __builtin_bswap32(static_cast<UINT32>(big.size()));
    std::memcpy(big.data() + 4, &total, 4);
    offer_firmware_tree(big);
    EXPECT_EQ(boot(), EFI_LOAD_ERROR);
    EXPECT_TRUE(contains(console(), "EFI stub: Using DTB from configuration table\n"
                                    "EFI stub: Exiting boot services...\n"
                                    "EFI stub: ERROR: Unable to construct new device tree.\n" +
                                        std::string(final_message)))
        << console();
    EXPECT_TRUE(fw.allocated_pages.empty());
}

}  // namespace
