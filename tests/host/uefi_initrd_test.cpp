// The initial RAM disk: the LoadFile2 provider on the vendor media path, its
// measurement, the "initrd=" files when no provider exists, the table, and every
// failure with its message and with nothing left allocated.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "fake_files.h"
#include "uefi_boot_seam.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/initrd.h"
#include "uefi_loader/uefi_entry.h"

namespace {

using namespace boot_seam;
using fake_files::FakeInitrdProvider;

// Limits passed to the loader name the last usable address, not the one after it, so this value
// admits the whole 32-bit range.
constexpr UINT32 no_limit = 0xffffffffu;
// Completed by the status in hex and a newline; see hex_status().
const std::string failed_prefix = "EFI stub: ERROR: Failed to load initrd: ";
const std::string from_path = "EFI stub: Loaded initrd from TOVIX_EFI_INITRD_MEDIA_GUID device path\n";
const std::string from_files = "EFI stub: Loaded initrd from command line option\n";
const std::string measured = "EFI stub: Measured initrd data into PCR 9\n";

// The step of 13 is odd, so the pattern repeats only after 256 bytes, and a copy that is shifted
// or cut short does not match. Different seeds tell the provider's disk from a file's, and one
// file from another.
std::vector<UINT8> bytes(size_t n, UINT8 seed) {
    std::vector<UINT8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(seed + i * 13);
    return v;
}

// Formats a status as the loader prints it. Error codes here have their flag in bit 31, so
// EFI_DEVICE_ERROR becomes 0x80000007, ten characters that fit the buffer.
std::string hex_status(EFI_STATUS s) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%lx", static_cast<unsigned long>(s));
    return text;
}

class InitrdTest : public BootTest {
protected:
    EFI_STATUS run(const EFI_LOADED_IMAGE_PROTOCOL *img, UINT32 soft = no_limit, UINT32 hard = no_limit) {
        // Cleared before the call, so a pointer found here afterwards was written by this run, and
        // a failing run must leave it null.
        place = nullptr;
        return initrd_from_path_or_files(img, soft, hard, &place);
    }
    EFI_STATUS run() { return run(&image); }
    // Finds the table as a later consumer would, by its GUID among the configuration tables. The
    // result is null when none is installed, so tests assert on it before calling disk().
    const initrd_table *table() const {
        return static_cast<const initrd_table *>(fw.find_configuration_table(known_guid::initrd_media));
    }
    // Reads the published span straight from memory, which works because the base is an address
    // the host process can read. It needs an installed table.
    std::vector<UINT8> disk() const {
        const auto *p = reinterpret_cast<const UINT8 *>(static_cast<uintptr_t>(table()->initrd_base));
        return std::vector<UINT8>(p, p + table()->initrd_size);
    }
    bool shows(const std::string &text) const { return console().find(text) != std::string::npos; }
    // Nothing of the RAM disk is left behind: no table, no pages, no loader pool.
    void expect_nothing_kept() const {
        EXPECT_EQ(table(), nullptr);
        EXPECT_TRUE(fw.allocated_pages.empty());
        // Counts the pool type that the table record is allocated with, so a record left behind by
        // a failed installation shows up here.
        EXPECT_EQ(fw.pool_bytes_of_type(known_value::loader_data), 0u);
        EXPECT_TRUE(fw.invalid_frees.empty());
        EXPECT_EQ(place, nullptr);
    }

    // Has no effect until a test calls install(), so tests that leave that out take the file
    // route.
    FakeInitrdProvider provider;
    initrd_table *place = nullptr;
};

// ---- The device-path route ----------------------------------------------------------------

TEST_F(InitrdTest, ProviderDiskIsLoadedBelowTheHardLimitAndPublishedWithoutReadingFiles) {
    provider.data = bytes(5000, 1);
    provider.install(fw);
    // A file that could be loaded is present and named, so the empty list of opened files below
    // proves that the provider wins over it.
    volume.files[u"a"] = bytes(10, 2);
    set_load_options("initrd=a");
    // The last byte of the 4 MiB that start at the backed address. It must reach the firmware
    // unchanged as the highest address allowed.
    const UINT32 hard = backed + 0x400000 - 1;
    ASSERT_EQ(run(&image, no_limit, hard), EFI_SUCCESS);

    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(place, table());
    EXPECT_EQ(fw.pool.at(place).type, known_value::loader_data);
    EXPECT_EQ(fw.pool.at(place).size, 8u);
    EXPECT_EQ(table()->initrd_size, 5000u);
    EXPECT_EQ(disk(), provider.data);
    ASSERT_EQ(fw.page_allocations.size(), 1u);
    EXPECT_EQ(fw.page_allocations[0].type, known_value::allocate_max_address);
    EXPECT_EQ(fw.page_allocations[0].memory_type, known_value::loader_data);
    // 5000 bytes are rounded up to two pages of 4096.
    EXPECT_EQ(fw.page_allocations[0].pages, 2u);
    EXPECT_EQ(fw.page_allocations[0].requested, hard);
    EXPECT_EQ(fw.page_allocations[0].address, table()->initrd_base);
    EXPECT_TRUE(pages_live(table()->initrd_base));
    EXPECT_TRUE(volume.opened.empty());

    // Both calls name the rest of the path that the provider's handle does not cover.
    ASSERT_EQ(provider.calls.size(), 2u);
    EXPECT_EQ(provider.calls[0].file_path, &initrd_locator.end);
    EXPECT_EQ(provider.calls[0].boot_policy, 0);
    // The first call is a size query with size 0 and no buffer. The provider's answer of 5000 sets
    // the page count, and the second call passes that size with the new pages as its buffer.
    EXPECT_EQ(provider.calls[0].size_in, 0u);
    EXPECT_EQ(provider.calls[0].buffer, nullptr);
    EXPECT_EQ(provider.calls[1].file_path, &initrd_locator.end);
    EXPECT_EQ(provider.calls[1].boot_policy, 0);
    EXPECT_EQ(provider.calls[1].size_in, 5000u);
    EXPECT_EQ(provider.calls[1].buffer, reinterpret_cast<void *>(static_cast<uintptr_t>(table()->initrd_base)));
    EXPECT_EQ(console(), from_path);
}

TEST_F(InitrdTest, LocatorIsTheVendorMediaNodeAndTheEndNode) {
    // Compares the whole structure as bytes, so padding between the two nodes would fail as well:
    // firmware walks a device path as packed nodes.
    EXPECT_EQ(std::memcmp(&initrd_locator, fake_files::initrd_media_path, sizeof(initrd_locator)), 0);
}

TEST_F(InitrdTest, ProviderDiskIsMeasuredIntoPcr9WithTheInitrdEvent) {
    // Measurement needs this protocol. Without it the loader prints neither the measured message
    // nor a warning, as the device-path test above shows.
    fw.install_tcg2();
    provider.data = bytes(300, 3);
    provider.install(fw);
    ASSERT_EQ(run(), EFI_SUCCESS);
    ASSERT_EQ(fw.tcg2.events.size(), 1u);
    const fake_fw::MeasuredEvent &e = fw.tcg2.events[0];
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.data, table()->initrd_base);
    EXPECT_EQ(e.length, 300u);
    // The 39 bytes are 26 of headers and a 13-byte text with its terminator. The headers are
    // packed: the PCR index is at 10, after two 32-bit sizes and a 16-bit version, and the tag is
    // at 18, after the event type. Neither offset is aligned for a 32-bit read, hence the memcpy
    // calls.
    ASSERT_EQ(e.record.size(), 39u);
    UINT32 pcr = 0, tag = 0;
    std::memcpy(&pcr, &e.record[10], 4);
    std::memcpy(&tag, &e.record[18], 4);
    EXPECT_EQ(pcr, 9u);
    EXPECT_EQ(tag, 0x8f3b22ecu);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&e.record[26])), "Tovix initrd");
    EXPECT_EQ(console(), from_path + measured);
}

TEST_F(InitrdTest, FailedMeasurementIsWarnedAboutAndTheDiskPublishedAllTheSame) {
    fw.install_tcg2();
    // The load is complete when this fails. The status is only reported as a warning; it neither
    // becomes the step's result nor takes the disk back.
    fw.tcg2.hash_log_extend_status = EFI_DEVICE_ERROR;
    provider.data = bytes(300, 3);
    provider.install(fw);
    ASSERT_EQ(run(), EFI_SUCCESS);
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(disk(), provider.data);
    EXPECT_EQ(console(), from_path + "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\n");
}

TEST_F(InitrdTest, LoadOfNoBytesIsPublishedWithSizeZeroAndNotMeasured) {
    fw.install_tcg2();
    provider.data = bytes(4096, 4);
    // The size query still answers 4096, so a page is allocated, but the load then reports no
    // bytes. The table takes the loaded size and keeps the page's address, and there is nothing to
    // measure although TCG2 is present.
    provider.loaded_size = 0;
    provider.install(fw);
    ASSERT_EQ(run(), EFI_SUCCESS);
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(table()->initrd_size, 0u);
    EXPECT_EQ(table()->initrd_base, fw.page_allocations.at(0).address);
    EXPECT_TRUE(fw.tcg2.events.empty());
    EXPECT_EQ(console(), from_path);
}

TEST_F(InitrdTest, NullTablePlaceStillInstallsTheTable) {
    provider.data = bytes(20, 5);
    provider.install(fw);
    // The output place is optional; the table can still be found through the configuration tables.
    ASSERT_EQ(initrd_from_path_or_files(&image, no_limit, no_limit, nullptr), EFI_SUCCESS);
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(disk(), provider.data);
}

TEST_F(InitrdTest, NoinitrdLoadsNothingFromEitherSource) {
    // Set by hand, because run() enters at the initrd step itself. The last test of the file goes
    // through the command line instead. The flag is looked at before the first firmware call, so
    // neither source is touched.
    noinitrd_flag = 1;
    provider.data = bytes(20, 5);
    provider.install(fw);
    volume.files[u"a"] = bytes(10, 2);
    set_load_options("noinitrd initrd=a");
    EXPECT_EQ(run(), EFI_SUCCESS);
    EXPECT_TRUE(fw.calls.empty());
    EXPECT_TRUE(provider.calls.empty());
    EXPECT_EQ(console(), "");
    expect_nothing_kept();
}

// A provider that fails at one step.  EFI_NOT_FOUND of the lookup, the handle or the
// allocation reads the "initrd=" file instead; every other failure ends the step with its
// message and reads no file.
struct PathFailure {
    const char *what;
    // Runs after the provider and the file are set up, so it can override their data, and before
    // the step itself.
    std::function<void(FakeInitrdProvider &, fake_fw::FakeFirmware &)> arrange;
    EFI_STATUS status;  // EFI_SUCCESS: the file was published instead
};

// A correct size query fails with "buffer too small", so success there, like other statuses,
// becomes EFI_LOAD_ERROR. The same goes for EFI_NOT_FOUND at that point: the provider has been
// found by then, so the files are no longer an alternative.
const PathFailure path_failures[] = {
    {"lookup_not_found", [](auto &p, auto &) { p.locate_status = EFI_NOT_FOUND; }, EFI_SUCCESS},
    {"handle_not_found", [](auto &p, auto &) { p.handle_protocol_status = EFI_NOT_FOUND; }, EFI_SUCCESS},
    {"pages_not_found", [](auto &, auto &f) { f.fail_page_allocation(0, 1, EFI_NOT_FOUND); }, EFI_SUCCESS},
    {"lookup_fails", [](auto &p, auto &) { p.locate_status = EFI_DEVICE_ERROR; }, EFI_DEVICE_ERROR},
    {"handle_unsupported", [](auto &p, auto &) { p.handle_protocol_status = EFI_UNSUPPORTED; }, EFI_UNSUPPORTED},
    {"size_query_succeeds", [](auto &p, auto &) { p.size_query_status = EFI_SUCCESS; }, EFI_LOAD_ERROR},
    {"size_query_not_found", [](auto &p, auto &) { p.size_query_status = EFI_NOT_FOUND; }, EFI_LOAD_ERROR},
    {"no_pages", [](auto &, auto &f) { f.fail_page_allocation(0, 1, EFI_OUT_OF_RESOURCES); }, EFI_OUT_OF_RESOURCES},
    {"load_fails", [](auto &p, auto &) { p.load_status = EFI_DEVICE_ERROR; }, EFI_LOAD_ERROR},
    // One byte more than the page it was given: never published beyond its pages.
    {"load_claims_more_than_its_pages",
     [](auto &p, auto &) {
         // Shrunk to exactly one page, so that a claim of 4097 passes the end of the allocation by
         // a single byte.
         p.data.resize(4096);
         p.loaded_size = 4097;
     },
     EFI_LOAD_ERROR},
    {"no_pool_for_the_table", [](auto &, auto &f) { f.fail_pool_allocation(0); }, EFI_OUT_OF_RESOURCES},
    {"table_not_installed", [](auto &, auto &f) { f.install_configuration_table_failures.push_back(EFI_ACCESS_DENIED); },
     EFI_ACCESS_DENIED},
    // The release must name the size the pages were allocated for, not the bytes loaded.
    {"no_pool_after_a_short_load",
     [](auto &p, auto &f) {
         // The query says 9000 bytes, so three pages are allocated. Freeing by the 100 loaded
         // bytes would name one page and leave two behind, which expect_nothing_kept() would
         // catch.
         p.loaded_size = 100;
         f.fail_pool_allocation(0);
     },
     EFI_OUT_OF_RESOURCES},
    {"table_not_installed_after_an_empty_load",
     [](auto &p, auto &f) {
         // Sized from the loaded bytes, the release would cover zero pages and keep all three.
         p.loaded_size = 0;
         f.install_configuration_table_failures.push_back(EFI_OUT_OF_RESOURCES);
     },
     EFI_OUT_OF_RESOURCES},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing case would be printed as a dump of bytes.
void PrintTo(const PathFailure &c, std::ostream *os) { *os << c.what; }

// InitrdTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PathFailureTest : public InitrdTest, public ::testing::WithParamInterface<PathFailure> {};

TEST_P(PathFailureTest, NotFoundReadsTheFilesAndAnythingElseEndsWithItsMessage) {
    const PathFailure &c = GetParam();
    provider.data = bytes(9000, 6);
    provider.install(fw);
    volume.files[u"a"] = bytes(10, 7);
    set_load_options("initrd=a");
    c.arrange(provider, fw);
    EXPECT_EQ(run(), c.status);
    if (c.status == EFI_SUCCESS) {
        ASSERT_NE(table(), nullptr);
        EXPECT_EQ(disk(), bytes(10, 7));
        EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"a"});
        EXPECT_EQ(console(), from_files);
        EXPECT_EQ(fw.allocated_pages.size(), 1u) << "only the file's pages";
    } else {
        // Takes the last message only, because "Loaded initrd" precedes it when the load went well
        // and the table then failed. If nothing had been printed, rfind would give npos and substr
        // would throw, which also fails the test.
        EXPECT_EQ(console().substr(console().rfind("EFI stub: ")), failed_prefix + hex_status(c.status) + "\n")
            << console();
        EXPECT_TRUE(volume.opened.empty());
        expect_nothing_kept();
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, PathFailureTest, ::testing::ValuesIn(path_failures),
                         [](const auto &info) { return std::string(info.param.what); });

// ---- The file route ------------------------------------------------------------------------

TEST_F(InitrdTest, NamedFilesArePublishedUnmeasuredWithBothLimitsPassedOn) {
    fw.install_tcg2();
    volume.files[u"a"] = bytes(3000, 8);
    volume.files[u"b"] = bytes(2000, 9);
    set_load_options("initrd=a initrd=b");
    const UINT32 soft = backed + 0x200000 - 1;
    const UINT32 hard = backed + 0x400000 - 1;
    ASSERT_EQ(run(&image, soft, hard), EFI_SUCCESS);
    std::vector<UINT8> expected = bytes(3000, 8);
    const auto second = bytes(2000, 9);
    // The files are joined in command-line order with no padding, so the second begins at offset
    // 3000.
    expected.insert(expected.end(), second.begin(), second.end());
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(place, table());
    EXPECT_EQ(disk(), expected);
    // The first file fits one page, while both together need 5000 bytes and so two pages; that
    // makes a second request. Both ask for the soft limit, and as they succeed there is no request
    // at the hard one.
    ASSERT_EQ(fw.page_allocations.size(), 2u);
    EXPECT_EQ(fw.page_allocations[0].requested, soft);
    EXPECT_EQ(fw.page_allocations[1].requested, soft);
    // TCG2 is installed, so the empty log shows that this route leaves the disk unmeasured.
    EXPECT_TRUE(fw.tcg2.events.empty());
    EXPECT_EQ(console(), from_files);
}

// Where the file route finds nothing to load, the step ends without a message of its own.
struct NothingToLoad {
    const char *what;
    const char *options;
    // Takes the base fixture because NothingTest is declared further down. The cases cast it back,
    // which is valid since the one caller passes a NothingTest.
    std::function<void(InitrdTest &)> arrange;
    bool no_image;
};

void PrintTo(const NothingToLoad &c, std::ostream *os) { *os << c.what; }

class NothingTest : public InitrdTest, public ::testing::WithParamInterface<NothingToLoad> {
public:
    // These two accessors open up protected members of the fixture, which the lambdas in the case
    // table could not reach otherwise.
    fake_fw::FakeFirmware &firmware() { return fw; }
    FakeVolume &own_volume() { return volume; }
};

const NothingToLoad nothing_cases[] = {
    {"no_word", "quiet", [](InitrdTest &) {}, false},
    {"no_image", "initrd=a", [](InitrdTest &) {}, true},
    {"only_empty_files", "initrd=e initrd=e", [](InitrdTest &t) { static_cast<NothingTest &>(t).own_volume().files[u"e"] = {}; },
     false},
    {"no_file_system_on_the_device", "initrd=a",
     [](InitrdTest &t) {
         auto &protocols = static_cast<NothingTest &>(t).firmware().protocols;
         std::erase_if(protocols, [](const auto &p) { return guid_equal(p.guid, known_guid::simple_file_system); });
     },
     false},
};

TEST_P(NothingTest, EndsSuccessfullyWithNoTableAndNoMessageOfItsOwn) {
    const NothingToLoad &c = GetParam();
    volume.files[u"a"] = bytes(10, 2);
    set_load_options(c.options);
    c.arrange(*this);
    EXPECT_EQ(run(c.no_image ? nullptr : &image), EFI_SUCCESS);
    // Searches for this step's own texts instead of comparing the whole console, so messages from
    // the file loader are allowed.
    EXPECT_EQ(console().find("Failed to load initrd"), std::string::npos) << console();
    EXPECT_EQ(console().find("Loaded initrd"), std::string::npos) << console();
    // With no image the provider is still looked up, but its absence ends the step: there are no
    // options to read and no device to open.
    if (c.no_image) EXPECT_EQ(fw.calls, std::vector<std::string>{"LocateDevicePath"});
    expect_nothing_kept();
}

INSTANTIATE_TEST_SUITE_P(Cases, NothingTest, ::testing::ValuesIn(nothing_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// A file route that fails: the loader's message, then this step's, and nothing kept.
struct FileFailure {
    const char *what;
    std::function<void(FakeVolume &, fake_fw::FakeFirmware &)> arrange;
    EFI_STATUS status;
    // With nullptr the files load well and the table fails later, so the success message is
    // expected in front of the failure.
    const char *loader_message;  // the file loader's own, or nullptr
};

// Here EFI_NOT_FOUND is an error, since no further source remains after the files. The size of 4
// GiB + 10 has low 32 bits equal to 10, so a loader that cut it to 32 bits would take it for a
// tiny file and succeed.
const FileFailure file_failures[] = {
    {"missing_file", [](auto &v, auto &) { v.files.erase(u"b"); }, EFI_NOT_FOUND,
     "EFI stub: ERROR: Failed to open file: b\n"},
    {"file_of_four_gib", [](auto &v, auto &) { v.reported_sizes[u"b"] = 0x100000000ull + 10; }, EFI_OUT_OF_RESOURCES,
     "EFI stub: ERROR: Failed to allocate memory for files\n"},
    {"reads_claim_more_than_asked", [](auto &v, auto &) { fake_files::make_reads_claim_more(v); }, EFI_END_OF_FILE,
     "EFI stub: ERROR: Failed to read file\n"},
    {"no_pool_for_the_table", [](auto &, auto &f) { f.fail_pool_allocation(0); }, EFI_OUT_OF_RESOURCES, nullptr},
    {"table_not_installed", [](auto &, auto &f) { f.install_configuration_table_failures.push_back(EFI_DEVICE_ERROR); },
     EFI_DEVICE_ERROR, nullptr},
};

void PrintTo(const FileFailure &c, std::ostream *os) { *os << c.what; }

class FileFailureTest : public InitrdTest, public ::testing::WithParamInterface<FileFailure> {};

TEST_P(FileFailureTest, EndsWithItsStatusAndGivesEverythingBack) {
    const FileFailure &c = GetParam();
    // The first file loads before the trouble with the second, so its pages are already held and
    // must be given back.
    volume.files[u"a"] = bytes(5000, 1);
    volume.files[u"b"] = bytes(10, 2);
    set_load_options("initrd=a initrd=b");
    c.arrange(volume, fw);
    EXPECT_EQ(run(), c.status);
    const std::string tail = failed_prefix + hex_status(c.status) + "\n";
    // Compares the whole console, which fixes the order of the two messages and rules out a third.
    EXPECT_EQ(console(), (c.loader_message ? std::string(c.loader_message) : from_files) + tail);
    expect_nothing_kept();
    EXPECT_EQ(volume.open_handles, 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, FileFailureTest, ::testing::ValuesIn(file_failures),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace

// ---- In the boot sequence -------------------------------------------------------------------

class InitrdBootTest : public InitrdTest {};

TEST_F(InitrdBootTest, BootAsksForPagesBelowTheKernelsBlockPlus512MiBAndGoesOnWithout) {
    // Six pages: a request of that size is the RAM disk's.  The boot's memory below the
    // limit is not backed by the host, so the request is refused, as a full RAM would.
    constexpr UINTN disk_pages = 6;
    // Five full pages and 10 bytes round up to the six pages by which the hook below recognises
    // the request.
    provider.data = bytes(5 * known_value::page_bytes + 10, 3);
    provider.install(fw);
    // A returned status replaces the fake's own answer, while nullopt lets the request proceed.
    // Matching both the type and the page count leaves the boot's other allocations alone.
    fw.allocate_pages_hook = [](EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE, UINTN pages,
                                UINT64) -> std::optional<EFI_STATUS> {
        if (type == known_value::allocate_max_address && pages == disk_pages) return EFI_OUT_OF_RESOURCES;
        return std::nullopt;
    };
    ASSERT_EQ(boot(), std::nullopt) << console();
    ASSERT_TRUE(handoff.has_value());
    std::vector<UINT64> requests;
    for (const auto &a : fw.page_allocations)
        if (a.pages == disk_pages) requests.push_back(a.requested);
    // Exactly one request is expected, so the refusal is not retried elsewhere. The limit is the
    // first address out of bounds, while the firmware wants the last one allowed, hence the 1
    // taken off.
    EXPECT_EQ(requests, std::vector<UINT64>{initrd_hard_limit(handoff->kernel_address) - 1u});
    EXPECT_EQ(provider.calls.size(), 1u) << "the size query only";
    // 0x80000009 is EFI_OUT_OF_RESOURCES, the hook's own status. The step reports it, yet the boot
    // still reaches its handoff with no table installed.
    EXPECT_TRUE(shows(failed_prefix + "0x80000009\n")) << console();
    EXPECT_EQ(table(), nullptr);
}

TEST_F(InitrdBootTest, NoinitrdOnTheCommandLineAsksNoProvider) {
    provider.data = bytes(10, 3);
    provider.install(fw);
    set_load_options("noinitrd");
    ASSERT_EQ(boot(), std::nullopt) << console();
    EXPECT_TRUE(provider.calls.empty());
    // The word stops the step before the lookup, so the provider is neither asked nor searched
    // for.
    EXPECT_EQ(fw.count_calls("LocateDevicePath"), 0u);
    EXPECT_EQ(table(), nullptr);
}
