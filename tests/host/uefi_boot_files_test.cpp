// Files named by an option word in the raw load options: the search, the names, the one
// growing block, the two routes to a volume, and the failures that leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>

#include "uefi_boot_seam.h"
#include "uefi_loader/file_loading.h"

namespace {

using namespace boot_seam;

const CHAR16 initrd_word[] = {'i', 'n', 'i', 't', 'r', 'd', '='};
constexpr UINT32 no_limit = 0xffffffffu;
constexpr UINT32 sentinel = 0x5a5a5a5a;

std::vector<UINT8> bytes(size_t n, UINT8 seed) {
    std::vector<UINT8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(seed + i * 7);
    return v;
}

class FilesTest : public BootTest {
protected:
    EFI_STATUS load(UINT32 soft = no_limit, UINT32 hard = no_limit) {
        address = sentinel;
        size = sentinel;
        return load_files_named_by_option(&image, initrd_word, sizeof(initrd_word), soft, hard, &address, &size);
    }
    std::vector<UINT8> block() const {
        const UINT8 *p = reinterpret_cast<const UINT8 *>(static_cast<uintptr_t>(address));
        return std::vector<UINT8>(p, p + size);
    }
    std::vector<const fake_fw::PageAllocation *> file_allocations() const {
        std::vector<const fake_fw::PageAllocation *> out;
        for (const auto &a : fw.page_allocations) out.push_back(&a);
        return out;
    }
    UINT32 address = 0;
    UINT32 size = 0;
};

TEST_F(FilesTest, FilesFollowEachOtherInTheOrderTheyAreNamed) {
    volume.files[u"a"] = bytes(5000, 1);
    volume.files[u"b"] = bytes(300, 2);
    set_load_options("initrd=a quiet initrd=b");
    ASSERT_EQ(load(), EFI_SUCCESS);
    std::vector<UINT8> expected = bytes(5000, 1);
    const std::vector<UINT8> second = bytes(300, 2);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(size, 5300u);
    EXPECT_EQ(block(), expected);
    EXPECT_EQ(fw.allocated_pages.size(), 1u);
    EXPECT_EQ(fw.allocated_pages[address], 2u);
    EXPECT_EQ(volume.open_handles, 0);
}

TEST_F(FilesTest, BlockGrowsPageByPageCopyingAndFreeingTheOldOne) {
    for (char16_t n : std::u16string(u"xyz")) volume.files[std::u16string(1, n)] = bytes(3000, static_cast<UINT8>(n));
    set_load_options("initrd=x initrd=y initrd=z");
    ASSERT_EQ(load(), EFI_SUCCESS);
    ASSERT_EQ(fw.page_allocations.size(), 3u);
    EXPECT_EQ(fw.page_allocations[0].pages, 1u);
    EXPECT_EQ(fw.page_allocations[1].pages, 2u);
    EXPECT_EQ(fw.page_allocations[2].pages, 3u);
    ASSERT_EQ(fw.page_releases.size(), 2u);
    EXPECT_EQ(fw.page_releases[0].address, fw.page_allocations[0].address);
    EXPECT_EQ(fw.page_releases[0].pages, 1u);
    EXPECT_EQ(fw.page_releases[1].address, fw.page_allocations[1].address);
    EXPECT_EQ(fw.page_releases[1].pages, 2u);
    std::vector<UINT8> expected;
    for (char c : std::string("xyz")) {
        const auto part = bytes(3000, static_cast<UINT8>(c));
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(block(), expected);
}

TEST_F(FilesTest, FileThatFitsTheLastPageNeedsNoNewPages) {
    volume.files[u"a"] = bytes(3000, 1);
    volume.files[u"b"] = bytes(100, 2);
    set_load_options("initrd=a initrd=b");
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(fw.page_allocations.size(), 1u);
    EXPECT_EQ(size, 3100u);
}

// Which names the load options lead to (every name exists as a one-byte file).
struct NameCase {
    const char *what;
    std::u16string options;
    std::vector<std::u16string> opened;
};

const std::u16string long_name(255, u'a');

const NameCase name_cases[] = {
    {"backslash", u"initrd=\\boot\\x.img", {u"boot\\x.img"}},
    {"double_slash", u"initrd=//boot/x.img", {u"boot\\x.img"}},
    {"plain", u"initrd=boot/x.img", {u"boot\\x.img"}},
    {"inside_a_word", u"xinitrd=y", {u"y"}},
    {"tab_and_quote_belong_to_the_name", u"initrd=\"a\tb\" initrd=c", {u"\"a\tb\"", u"c"}},
    {"line_feed_ends_it", u"initrd=a\nb initrd=c", {u"a", u"c"}},
    {"after_double_dash", u"-- initrd=a", {u"a"}},
    {"after_a_nul", std::u16string(u"initrd=a\0initrd=b", 17), {u"a", u"b"}},
    {"space_gives_an_empty_name", u"initrd= x", {u""}},
    {"cut_at_255_units", u"initrd=" + long_name + u"initrd=z", {long_name, u"z"}},
    {"word_at_the_end", u"quiet initrd=", {}},
    {"no_word", u"quiet", {}},
};

class NameTest : public FilesTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameTest, OpensTheNamesTheOptionsGive) {
    const NameCase &c = GetParam();
    for (const auto &n : c.opened) volume.files[n] = {0x42};
    set_load_options_units(c.options);
    const EFI_STATUS status = load();
    EXPECT_EQ(volume.opened, c.opened);
    if (c.opened.empty()) {
        EXPECT_EQ(status, EFI_NOT_READY);
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(size, 0u);
    } else {
        EXPECT_EQ(status, EFI_SUCCESS);
        EXPECT_EQ(size, c.opened.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Options, NameTest, ::testing::ValuesIn(name_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(FilesTest, OnlyEmptyFilesAreNotReadyWithoutPages) {
    volume.files[u"a"] = {};
    volume.files[u"b"] = {};
    set_load_options("initrd=a initrd=b");
    EXPECT_EQ(load(), EFI_NOT_READY);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(fw.page_allocations.empty());
}

TEST_F(FilesTest, MissingOutputPlacesAreRefusedBeforeAnything) {
    set_load_options("initrd=a");
    UINT32 place = 0;
    EXPECT_EQ(load_files_named_by_option(&image, initrd_word, 14, no_limit, no_limit, nullptr, &place),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(load_files_named_by_option(&image, initrd_word, 14, no_limit, no_limit, &place, nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_TRUE(fw.calls.empty());
}

// A failure on the second file: its message and status, the first file's pages freed,
// the outputs untouched, every handle closed (a file before its root).
struct SecondFileFailure {
    const char *what;
    std::function<void(FakeVolume &)> arrange;
    EFI_STATUS status;
    const char *message;
};

const SecondFileFailure second_file_failures[] = {
    {"missing", [](FakeVolume &v) { v.files.erase(u"b"); }, EFI_NOT_FOUND,
     "EFI stub: ERROR: Failed to open file: b\n"},
    {"no_file_info", [](FakeVolume &v) { v.info_statuses[u"b"] = EFI_DEVICE_ERROR; }, EFI_DEVICE_ERROR,
     "EFI stub: ERROR: Failed to get file info\n"},
    {"read_error", [](FakeVolume &v) { v.read_statuses[u"b"] = EFI_DEVICE_ERROR; }, EFI_DEVICE_ERROR,
     "EFI stub: ERROR: Failed to read file\n"},
    {"file_shorter_than_its_size", [](FakeVolume &v) { v.reported_sizes[u"b"] = 5000; }, EFI_END_OF_FILE,
     "EFI stub: ERROR: Failed to read file\n"},
    {"total_beyond_the_largest_span", [](FakeVolume &v) { v.reported_sizes[u"b"] = 0xfffff000u - 4000 + 1; },
     EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\n"},
    {"file_of_four_gib", [](FakeVolume &v) { v.reported_sizes[u"b"] = 0x100000010ull; }, EFI_OUT_OF_RESOURCES,
     "EFI stub: ERROR: Failed to allocate memory for files\n"},
    // 4000 + (2^64 - 4000) wraps a 64-bit sum to 0, and 4000 + (2^64 - 3900) to 100.
    {"sum_that_wraps_to_zero", [](FakeVolume &v) { v.reported_sizes[u"b"] = 0ull - 4000; }, EFI_OUT_OF_RESOURCES,
     "EFI stub: ERROR: Failed to allocate memory for files\n"},
    {"sum_that_wraps_to_a_small_total", [](FakeVolume &v) { v.reported_sizes[u"b"] = 0ull - 3900; },
     EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\n"},
    {"no_pages", [](FakeVolume &) { fake_fw::FakeFirmware::current().fail_page_allocation(1); },
     EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\n"},
};

class SecondFileTest : public FilesTest, public ::testing::WithParamInterface<SecondFileFailure> {};

TEST_P(SecondFileTest, FreesTheFirstAndLeavesTheOutputs) {
    const SecondFileFailure &c = GetParam();
    volume.files[u"a"] = bytes(4000, 1);
    volume.files[u"b"] = bytes(4000, 2);
    set_load_options("initrd=a initrd=b");
    c.arrange(volume);
    EXPECT_EQ(load(), c.status);
    EXPECT_EQ(address, sentinel);
    EXPECT_EQ(size, sentinel);
    EXPECT_EQ(volume.opened.size(), 2u);
    EXPECT_TRUE(fw.allocated_pages.empty());
    EXPECT_EQ(volume.open_handles, 0);
    const std::vector<std::u16string> closes =
        volume.files.count(u"b") ? std::vector<std::u16string>{u"a", u"", u"b", u""}
                                 : std::vector<std::u16string>{u"a", u"", u""};
    EXPECT_EQ(volume.closed, closes);
    EXPECT_NE(console().find(c.message), std::string::npos) << console();
    // Only a failing read has read from the second file; every earlier failure asks nothing.
    const bool read_failed = std::string(c.message).find("read file") != std::string::npos;
    size_t second_reads = 0;
    for (const auto &[name, bytes] : volume.reads) second_reads += name == u"b";
    EXPECT_EQ(second_reads != 0, read_failed);
}

INSTANTIATE_TEST_SUITE_P(Failures, SecondFileTest, ::testing::ValuesIn(second_file_failures),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(FilesTest, SoftLimitIsTriedFirstAndOnlyLackOfMemoryFallsBackToTheHardLimit) {
    volume.files[u"a"] = bytes(100, 1);
    set_load_options("initrd=a");
    const UINT32 soft = backed + 0x400000 - 1;
    ASSERT_EQ(load(soft, no_limit), EFI_SUCCESS);
    ASSERT_EQ(fw.page_allocations.size(), 1u);
    EXPECT_EQ(fw.page_allocations[0].requested, soft);
    EXPECT_LE(address + 0x1000 - 1, soft);

    fw.page_allocations.clear();
    fw.allocated_pages.clear();
    fw.fail_page_allocation(0, 1, EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(load(soft, no_limit), EFI_SUCCESS);
    ASSERT_EQ(fw.page_allocations.size(), 2u);
    EXPECT_EQ(fw.page_allocations[1].requested, no_limit);

    fw.page_allocations.clear();
    fw.allocated_pages.clear();
    fw.fail_page_allocation(0, 1, EFI_NOT_FOUND);
    EXPECT_EQ(load(soft, no_limit), EFI_NOT_FOUND);
    EXPECT_EQ(fw.page_allocations.size(), 1u);
    EXPECT_NE(console().find("EFI stub: ERROR: Failed to allocate memory for files\n"), std::string::npos);
}

TEST_F(FilesTest, SoftLimitAtOrAboveTheHardLimitIsNotTried) {
    volume.files[u"a"] = bytes(100, 1);
    set_load_options("initrd=a");
    const UINT32 hard = backed + 0x400000 - 1;
    ASSERT_EQ(load(no_limit, hard), EFI_SUCCESS);
    ASSERT_EQ(fw.page_allocations.size(), 1u);
    EXPECT_EQ(fw.page_allocations[0].requested, hard);
}

// ---- The device-path route --------------------------------------------------------------

class PathRouteTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        path_parser = &parser;
        fw.install_protocol(&parser, known_guid::device_path_from_text, &parser.protocol);
        fw.install_protocol(&other_handle, known_guid::simple_file_system, &other.protocol);
        // A device path that names the other volume: its first node, then the rest.
        fw.locate_device_path_hook = [this](const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **path,
                                            EFI_HANDLE *device) -> std::optional<EFI_STATUS> {
            const UINT8 *p = reinterpret_cast<const UINT8 *>(*path);
            if (p[0] != known_value::hardware_device_path) return EFI_NOT_FOUND;
            *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(p) + (p[2] | (p[3] << 8)));
            *device = &other_handle;
            return EFI_SUCCESS;
        };
    }
    static std::vector<UINT8> join(std::initializer_list<std::vector<UINT8>> parts) {
        std::vector<UINT8> out;
        for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    FakePathParser parser;
    FakeVolume other;
    int other_handle = 0;
};

TEST_F(PathRouteTest, DevicePathToAVolumeOpensItsFilePathThere) {
    parser.paths[u"VenHw(x)/\\dtbs\\b.dtb"] = join({vendor_node(), file_path_node(u"\\dtbs\\b.dtb"), end_node()});
    other.files[u"\\dtbs\\b.dtb"] = bytes(10, 3);
    set_load_options("initrd=VenHw(x)/\\dtbs\\b.dtb");
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(other.opened, std::vector<std::u16string>{u"\\dtbs\\b.dtb"});
    EXPECT_TRUE(volume.opened.empty());
    EXPECT_EQ(block(), bytes(10, 3));
    EXPECT_EQ(fw.pool_bytes_of_type(known_value::boot_services_data), 0u) << "the converted path is given back";
    EXPECT_EQ(other.open_handles, 0);
}

TEST_F(PathRouteTest, PlainPathNamesNoVolumeAndOpensOnTheImagesOwn) {
    parser.paths[u"dtbs/b.dtb"] = join({file_path_node(u"dtbs/b.dtb"), end_node()});
    volume.files[u"dtbs\\b.dtb"] = bytes(10, 4);
    set_load_options("initrd=dtbs/b.dtb");
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"dtbs\\b.dtb"});
    EXPECT_TRUE(other.opened.empty());
}

TEST_F(PathRouteTest, PathEndingAtTheVolumeFailsWithAWarningAndFreesEarlierFiles) {
    volume.files[u"a"] = bytes(10, 5);
    parser.paths[u"VenHw(x)"] = join({vendor_node(), end_node()});
    set_load_options("initrd=a initrd=VenHw(x)");
    EXPECT_EQ(load(), EFI_LOAD_ERROR);
    EXPECT_NE(console().find("EFI stub: WARNING: Unexpected device path node type: (7f, ff)\n"), std::string::npos)
        << console();
    EXPECT_TRUE(fw.allocated_pages.empty());
    EXPECT_EQ(size, sentinel);
    EXPECT_EQ(fw.pool_bytes_of_type(EfiBootServicesData), 0u) << "the converted path is given back";
}

TEST_F(PathRouteTest, VolumeThatCannotBeOpenedFallsBackOnlyForNotFoundAndUnsupported) {
    parser.paths[u"VenHw(x)/f"] = join({vendor_node(), file_path_node(u"\\f"), end_node()});
    volume.files[u"\\f"] = bytes(10, 6);
    set_load_options("initrd=VenHw(x)/f");

    other.open_volume_status = EFI_NOT_FOUND;
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"\\f"}) << "the node's path, on the own volume";
    EXPECT_NE(console().find("EFI stub: ERROR: Failed to open volume\n"), std::string::npos);

    other.open_volume_status = EFI_DEVICE_ERROR;
    EXPECT_EQ(load(), EFI_DEVICE_ERROR);
}

TEST_F(PathRouteTest, ConverterIsLocatedOnceForEveryNameAndCall) {
    volume.files[u"a"] = bytes(1, 1);
    volume.files[u"b"] = bytes(1, 2);
    set_load_options("initrd=a initrd=b");
    ASSERT_EQ(load(), EFI_SUCCESS);
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(fw.count_calls("LocateProtocol"), 1u);
    EXPECT_EQ(parser.converted.size(), 4u);
}

TEST_F(FilesTest, WithoutAConverterEveryNameLooksAgainAndOpensOnTheOwnVolume) {
    volume.files[u"a"] = bytes(1, 1);
    volume.files[u"b"] = bytes(1, 2);
    set_load_options("initrd=a initrd=b");
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(fw.count_calls("LocateProtocol"), 2u);
    EXPECT_EQ(volume.opened.size(), 2u);
}

}  // namespace
