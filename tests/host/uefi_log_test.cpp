// The console writer and the levelled log against the fake firmware's console.
#include <gtest/gtest.h>

#include <string>

#include "fake_firmware.h"
#include "uefi_loader/log.h"

namespace {

using namespace uefi_loader;

// log_threshold is a global that outlives a test, so the fixture puts the load-time value back
// both before and after each one. Without that, a test that sets it to 3 would decide what later
// tests see printed.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { log_threshold = known_value::log_threshold_at_load; }
    void TearDown() override { log_threshold = known_value::log_threshold_at_load; }
    fake_fw::FakeFirmware fw;
};

struct LevelCase {
    // Passed to log_message as the format string itself. The rows hold no percent sign, so no
    // arguments have to follow.
    const char *message;
    int32_t threshold;
    bool shown;
    const char *console;  // expected console text as UTF-8 (CR added before LF)
};

// A message is shown when its level is strictly below the threshold: level 3 prints at 4 and is
// hidden at 3, level 7 needs more than 7. The literals are split after \x01 because a hex escape
// takes in every hex digit that follows, so an unsplit \x013E would be read as one number.
const LevelCase level_cases[] = {
    {"\x01" "3ERROR: boom\n", 7, true, "EFI stub: ERROR: boom\r\n"},
    {"\x01" "3ERROR: boom\n", 4, true, "EFI stub: ERROR: boom\r\n"},
    {"\x01" "3ERROR: boom\n", 3, false, ""},
    {"\x01" "4WARNING: w\n", 7, true, "EFI stub: WARNING: w\r\n"},
    {"\x01" "4WARNING: w\n", 4, false, ""},
    {"\x01" "6info\n", 7, true, "EFI stub: info\r\n"},
    {"\x01" "6info\n", 4, false, ""},
    {"\x01" "7DEBUG: d\n", 7, false, ""},
    {"\x01" "7DEBUG: d\n", 10, true, "EFI stub: DEBUG: d\r\n"},
    {"\x01" "0zero\n", 1, true, "EFI stub: zero\r\n"},
    {"\x01" "0zero\n", 0, false, ""},
    // No level: counts as -1, shown at every threshold from 0 up, without the prefix.
    {"plain\n", 4, true, "plain\r\n"},
    {"plain\n", 0, true, "plain\r\n"},
    {"plain\n", -1, false, ""},
    {"\x01" "ccontinued\n", 0, true, "continued\r\n"},
    {"\x01" "ccontinued\n", 10, true, "continued\r\n"},
    // 0x01 with a byte that is no level stays as text.
    {"\x01" "8eight\n", 7, true, "\x01" "8eight\r\n"},
    {"\x01" "9nine", 0, true, "\x01" "9nine"},
};

TEST_F(LogTest, LevelAgainstThresholdDecidesShowingAndPrefix) {
    for (const LevelCase &c : level_cases) {
        SCOPED_TRACE(std::string(c.message) + " at " + std::to_string(c.threshold));
        // Each row gets its own fake so that console text does not pile up from row to row; the
        // output has to land in this one and not in the fixture's fw.
        fake_fw::FakeFirmware local;
        log_threshold = c.threshold;
        const int n = log_message(c.message);
        EXPECT_EQ(local.console_utf8(), c.console);
        // A hidden message returns 0 and makes no console write at all, not even one of zero
        // length.
        if (!c.shown) {
            EXPECT_EQ(n, 0);
            EXPECT_TRUE(local.console_writes.empty());
        } else {
            EXPECT_GT(n, 0);
        }
    }
}

TEST_F(LogTest, ShownMessageReturnsFormattedLengthWithoutPrefixes) {
    // The 31 counts the text and its LF: 7 for "ERROR: ", 23 for the words and 1 for the LF. The
    // two marker bytes, the "EFI stub: " prefix and the added CR are left out.
    EXPECT_EQ(log_message("\x01" "3ERROR: Failed to parse options\n"), 31);
    EXPECT_EQ(fw.console_utf8(), "EFI stub: ERROR: Failed to parse options\r\n");
    EXPECT_EQ(log_message("\x01" "c%d-%s\n", 42, "x"), 5);
    // 8 is no level, so the 0x01 and the 8 are text and count too: 2 + 2 = 4.
    EXPECT_EQ(log_message("\x01" "8ab"), 4);
}

TEST_F(LogTest, HiddenMessageReadsNoArgument) {
    // A %s with no string behind it would crash if the hidden message were formatted.
    log_threshold = 3;
    EXPECT_EQ(log_message("\x01" "3%s %s %s\n"), 0);
    EXPECT_TRUE(fw.calls.empty());
}

TEST_F(LogTest, TextBeyond255BytesIsCutAndMarked) {
    const std::string exact(255, 'a');
    // 255 bytes is the longest text that passes whole. The c marker adds no prefix, so the console
    // holds exactly these bytes.
    EXPECT_EQ(log_message("\x01" "c%s", exact.c_str()), 255);
    EXPECT_EQ(fw.console_utf8(), exact);

    fake_fw::FakeFirmware again;
    const std::string longer(256, 'b');
    // One byte more gives -1 instead of a length, and the first 255 bytes are still printed. The
    // prefix and the truncation mark come on top of the 255.
    EXPECT_EQ(log_message("\x01" "6%s", longer.c_str()), -1);
    EXPECT_EQ(again.console_utf8(), "EFI stub: " + std::string(255, 'b') + "[Message truncated]\r\n");
}

TEST_F(LogTest, OutputStringFailureDoesNotStopOutput) {
    fw.output_string_status = EFI_DEVICE_ERROR;
    const std::string text(300, 'z');
    console_write_utf8(text.c_str());
    // 300 characters go out as 126 + 126 + 48, so three writes show that the first error did not
    // end the loop.
    EXPECT_EQ(fw.console_writes.size(), 3u);
}

struct ChunkCase {
    const char *name;
    std::string input;
    // UTF-16 units in each OutputString call, in order. A chunk is sent once it holds 126 units,
    // because the next character may need two: 125 letters plus CR LF or a surrogate pair make
    // 127, while 127 letters split into 126 and 1.
    std::vector<size_t> chunk_units;
};

TEST_F(LogTest, ConsoleChunksHoldAtMost127Units) {
    const ChunkCase cases[] = {
        {"300 ASCII", std::string(300, 'x'), {126, 126, 48}},
        {"125 ASCII and LF", std::string(125, 'x') + "\n", {127}},
        {"125 ASCII and a 4-byte character", std::string(125, 'x') + "\xf0\x9f\x98\x80", {127}},
        {"126 ASCII", std::string(126, 'x'), {126}},
        {"127 ASCII", std::string(127, 'x'), {126, 1}},
        {"LF only", "\n", {2}},
    };
    for (const ChunkCase &c : cases) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware local;
        console_write_utf8(c.input.c_str());
        std::vector<size_t> sizes;
        for (const auto &w : local.console_writes) sizes.push_back(w.size());
        EXPECT_EQ(sizes, c.chunk_units);
    }
}

struct DecodeCase {
    const char *name;
    std::string input;
    // For malformed input, each byte that starts no valid sequence becomes one unit of the same
    // value, and decoding resumes at the very next byte. That is why C3 41 C3 A9 keeps the A and
    // still decodes the pair after it.
    std::u16string units;
};

TEST_F(LogTest, Utf8DecodingAndLatin1Fallback) {
    // The surrogate row worked out: F0 9F 98 80 is U+1F600; less 0x10000 that is 0xF600, whose
    // upper ten bits give D83D and lower ten DE00. F4 90 80 80 would be U+110000, one past the
    // last code point, so its four bytes come out singly.
    const DecodeCase cases[] = {
        {"line feed gets CR", "ab\ncd", u"ab\r\ncd"},
        {"two-byte", "\xc3\xa9", u"\u00e9"},
        {"three-byte", "\xe2\x82\xac", u"\u20ac"},
        {"four-byte as surrogate pair", "\xf0\x9f\x98\x80", u"\xd83d\xde00"},
        {"highest code point", "\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", u"\x00f4\x0090\x0080\x0080"},
        {"overlong NUL", "\xc0\x80", u"\x00c0\x0080"},
        {"overlong three-byte", "\xe0\x80\xaf", u"\x00e0\x0080\x00af"},
        {"encoded surrogate", "\xed\xa0\x80", u"\x00ed\x00a0\x0080"},
        {"lead then non-continuation", "\xc3" "A\xc3\xa9", u"\x00c3" u"A\u00e9"},
        {"lead before NUL", "ab\xe2", u"ab\x00e2"},
        {"truncated three-byte before NUL", "\xe2\x82", u"\x00e2\x0082"},
        {"lone continuation", "\x80", u"\x0080"},
        {"five leading ones", "\xf8\x88\x80\x80\x80", u"\x00f8\x0088\x0080\x0080\x0080"},
        {"0xff", "\xff", u"\x00ff"},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware local;
        console_write_utf8(c.input.c_str());
        EXPECT_EQ(local.console_text(), c.units);
        EXPECT_EQ(local.console_writes.size(), 1u);
    }
}

TEST_F(LogTest, EmptyStringCallsNothing) {
    console_write_utf8("");
    EXPECT_TRUE(fw.calls.empty());
}

TEST_F(LogTest, OutputGoesToConOutOfTheSystemTable) {
    EXPECT_EQ(conout_output_string(reinterpret_cast<const CHAR16 *>(u"hi")), EFI_SUCCESS);
    fw.output_string_status = EFI_UNSUPPORTED;
    EXPECT_EQ(conout_output_string(reinterpret_cast<const CHAR16 *>(u"x")), EFI_UNSUPPORTED);
    // The fake records the text even when it answers with an error, so the x of the failed call is
    // there as well.
    EXPECT_EQ(fw.console_text(), u"hix");
}

}  // namespace
