// The command line from the load options: measurement, the UTF-8 length, the cut at
// 1023 bytes and the conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "uefi_loader/command_line.h"
#include "uefi_loader/log.h"

namespace {

using namespace uefi_loader;
using fake_fw::utf16;

std::vector<UINT8> bytes_of(const std::u16string &units) {
    std::vector<UINT8> b;
    for (char16_t u : units) {
        b.push_back(static_cast<UINT8>(u));
        b.push_back(static_cast<UINT8>(u >> 8));
    }
    return b;
}

std::string too_long(int cut) {
    return "EFI stub: ERROR: Command line is too long: truncated to " + std::to_string(cut) + " bytes\r\n";
}

struct OptionsCase {
    const char *name;
    std::vector<UINT8> options;  // the raw bytes, exactly LoadOptionsSize long
    std::string command_line;
    UINT32 size;  // the allocation size reported
    std::string console;
};

OptionsCase units(const char *name, const std::u16string &u, const std::string &line, UINT32 size,
                  const std::string &console = "") {
    return {name, bytes_of(u), line, size, console};
}

std::u16string x(size_t n, char16_t c = u'x') { return std::u16string(n, c); }

std::vector<OptionsCase> option_cases() {
    std::vector<OptionsCase> cases = {
        units("plain", u"console=ttyAMA0 root=/dev/vda", "console=ttyAMA0 root=/dev/vda", 30),
        units("trailing NUL", std::u16string(u"quiet") + u'\0', "quiet", 6),
        units("text after a NUL", std::u16string(u"ab") + u'\0' + u"cd", "ab", 3),
        units("line feed ends the text", u"ab\ncd", "ab", 3),
        {"one byte: no whole unit", {'a'}, "", 1, ""},
        {"odd size: the last byte is not looked at", {'a', 0, 'b', 0, 'c', 0, 'd'}, "abc", 4, ""},
        units("1023 bytes", x(1023), std::string(1023, 'x'), 1024),
        units("1024 bytes without a blank", x(1024), "", 1, too_long(0)),
        units("cut at the last blank", x(1000) + u' ' + x(100, u'y'), std::string(1000, 'x'), 1001, too_long(1000)),
        units("tab is a blank", x(1000) + u'\t' + x(100, u'y'), std::string(1000, 'x'), 1001, too_long(1000)),
        units("vertical tab, form feed, CR are blanks", x(10) + u'\v' + x(10) + u'\f' + x(10) + u'\r' + x(1000),
              std::string(10, 'x') + "\v" + std::string(10, 'x') + "\f" + std::string(10, 'x'), 33, too_long(32)),
        units("no-break space is no blank", x(1000) + u'\u00a0' + x(100, u'y'), "", 1, too_long(0)),
        units("blank inside quotes does not count", x(500) + u" \"" + x(600, u'y') + u" z\"",
              std::string(500, 'x'), 501, too_long(500)),
        units("quotes stay in the text", u"a=\"b c\" d", "a=\"b c\" d", 10),
        units("1022 and a blank", x(1022) + u' ', std::string(1022, 'x') + " ", 1024),
        units("1023 and a blank", x(1023) + u' ', std::string(1023, 'x'), 1024, too_long(1023)),
        units("1021 and a two-byte character", x(1021) + u'\u00e9', std::string(1021, 'x') + "\xc3\xa9", 1024),
        units("1022 and a two-byte character", x(1022) + u'\u00e9', "", 1, too_long(0)),
        units("three-byte character", u"\u20ac1", "\xe2\x82\xac" "1", 5),
        units("surrogate pair is one four-byte character", u"a\xd83d\xde00", "a\xf0\x9f\x98\x80", 6),
        units("high surrogate as the last unit is dropped", u"ab\xd83d", "ab", 3),
        units("unpaired high surrogate", u"\xd83d" u"b", "\xef\xbf\xbd" "b", 5),
        units("lone low surrogate", u"\xde00" u"b", "\xef\xbf\xbd" "b", 5),
        // The count keeps the unpaired high surrogate's 3 bytes, the conversion stops
        // before it: the size says 5 while the text is "a".
        units("unpaired high surrogate before a line feed", u"a\xd83d\n", "a", 5),
        units("surrogate pair across the limit", x(1020) + u"\xd83d\xde00", "", 1, too_long(0)),
        units("empty", u"", "", 1),
    };
    return cases;
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { log_threshold = known_value::log_threshold_at_load; }
};

TEST_F(CommandLineTest, LoadOptionsBecomeTheBoundedUtf8CommandLine) {
    for (const OptionsCase &c : option_cases()) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware fw;
        fw.install_tcg2();
        // Exactly LoadOptionsSize bytes of heap memory behind the pointer.
        std::vector<UINT8> options = c.options;
        EFI_LOADED_IMAGE_PROTOCOL image{};
        image.LoadOptions = options.empty() ? nullptr : options.data();
        image.LoadOptionsSize = static_cast<UINT32>(options.size());

        UINT32 size = 0;
        char *line = load_options_to_utf8(&image, &size);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(std::string(line), c.command_line);
        EXPECT_EQ(size, c.size);
        ASSERT_EQ(fw.pool.count(line), 1u);
        EXPECT_EQ(fw.pool[line].size, c.size);
        EXPECT_EQ(fw.pool[line].type, known_value::loader_data);
        EXPECT_EQ(fw.console_utf8(), c.console);

        // All the raw bytes are measured, whatever they hold.
        if (options.empty()) {
            EXPECT_TRUE(fw.tcg2.events.empty());
        } else {
            ASSERT_EQ(fw.tcg2.events.size(), 1u);
            EXPECT_EQ(fw.tcg2.events[0].data, reinterpret_cast<uintptr_t>(options.data()));
            EXPECT_EQ(fw.tcg2.events[0].length, options.size());
            EXPECT_EQ(fw.tcg2.events[0].record[18], 0xed) << "the load-options event";
        }
    }
}

TEST_F(CommandLineTest, NullOptionsAreNeitherMeasuredNorRead) {
    fake_fw::FakeFirmware fw;
    fw.install_tcg2();
    EFI_LOADED_IMAGE_PROTOCOL image{};
    image.LoadOptions = nullptr;
    image.LoadOptionsSize = 64;
    UINT32 size = 0;
    char *line = load_options_to_utf8(&image, &size);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(size, 1u);
    EXPECT_TRUE(fw.tcg2.events.empty());
    EXPECT_EQ(fw.count_calls("LocateProtocol"), 0u);
}

TEST_F(CommandLineTest, MeasurementComesFirstAndItsFailureChangesNothing) {
    std::vector<UINT8> options = bytes_of(u"quiet");
    EFI_LOADED_IMAGE_PROTOCOL image{};
    image.LoadOptions = options.data();
    image.LoadOptionsSize = static_cast<UINT32>(options.size());

    fake_fw::FakeFirmware no_tpm;
    UINT32 size = 0;
    char *line = load_options_to_utf8(&image, &size);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "quiet");
    EXPECT_EQ(no_tpm.calls.front(), "LocateProtocol");
    EXPECT_TRUE(no_tpm.console_writes.empty());

    fake_fw::FakeFirmware failing;
    failing.install_tcg2();
    failing.tcg2.hash_log_extend_status = EFI_DEVICE_ERROR;
    line = load_options_to_utf8(&image, &size);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "quiet");
    EXPECT_EQ(failing.console_utf8(), "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\r\n");
}

TEST_F(CommandLineTest, PoolFailureGivesNullAndLeavesTheSize) {
    fake_fw::FakeFirmware fw;
    fw.install_tcg2();
    std::vector<UINT8> options = bytes_of(u"abc");
    EFI_LOADED_IMAGE_PROTOCOL image{};
    image.LoadOptions = options.data();
    image.LoadOptionsSize = static_cast<UINT32>(options.size());
    // The measurement record is the first pool block, the command line the second.
    fw.fail_pool_allocation(1);
    UINT32 size = 77;
    EXPECT_EQ(load_options_to_utf8(&image, &size), nullptr);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(fw.tcg2.events.size(), 1u) << "measured before the allocation";
    EXPECT_TRUE(fw.console_writes.empty());
}

TEST_F(CommandLineTest, PassthroughChangesNothing) {
    int anchor = 0;
    void *options = &anchor;
    UINT32 size = 42;
    options_passthrough(&options, &size);
    EXPECT_EQ(options, &anchor);
    EXPECT_EQ(size, 42u);
}

}  // namespace
