// The bounded formatter: conversions, flags, widths, precisions, 64-bit arguments, the
// UTF-16 conversions and the cut at the buffer size.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "uefi_loader/text_format.h"

namespace {

using uefi_loader::text_format;
using uefi_loader::text_vformat;

// Formats into a 256-byte buffer; returns the stored text (embedded 0 bytes included,
// as far as the result says the output reaches) and checks the returned length.
std::string format_whole(const char *format, ...)
{
    char buffer[256];
    std::memset(buffer, 0x55, sizeof buffer);
    va_list args;
    va_start(args, format);
    const int n = text_vformat(buffer, sizeof buffer, format, args);
    va_end(args);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, 256) << "test output must fit";
    EXPECT_EQ(buffer[n], 0) << "NUL after the output";
    return std::string(buffer, static_cast<size_t>(n));
}

struct int_case {
    const char *format;
    uint32_t argument;
    const char *expected;
};

class FormatsOneWord : public testing::TestWithParam<int_case> {};

TEST_P(FormatsOneWord, GivesExpectedText)
{
    const int_case &c = GetParam();
    EXPECT_EQ(format_whole(c.format, c.argument), c.expected) << c.format;
}

INSTANTIATE_TEST_SUITE_P(
    Directives, FormatsOneWord,
    testing::Values(
        int_case{"%u", 0, "0"}, int_case{"%.0u", 0, ""}, int_case{"%.d", 0, ""},
        int_case{"%.0hhu", 0, ""}, int_case{"%5.0u", 0, "     "}, int_case{"%#x", 0, "0x0"},
        int_case{"%#.0x", 0, ""}, int_case{"%#08x", 255, "0x0000ff"},
        int_case{"%#8x", 255, "    0xff"}, int_case{"%-#8x", 255, "0xff    "},
        int_case{"%#X", 255, "0XFF"}, int_case{"%X", 0xabcdef, "ABCDEF"},
        int_case{"%x", 0xabcdef, "abcdef"}, int_case{"%#o", 8, "010"},
        int_case{"%#o", 0, "0"}, int_case{"%#.0o", 0, "0"}, int_case{"%#.3o", 8, "010"},
        int_case{"%o", 0xffffffff, "37777777777"},
        int_case{"%05d", static_cast<uint32_t>(-42), "-0042"},
        int_case{"%-05d", 42, "42   "}, int_case{"%05.3d", 7, "  007"},
        int_case{"% 05d", 0, " 0000"}, int_case{"%+ d", 5, "+5"}, int_case{"% +d", 5, "+5"},
        int_case{"% d", 5, " 5"}, int_case{"%+d", static_cast<uint32_t>(-5), "-5"},
        int_case{"%+u", 42, "42"}, int_case{"% u", 42, "42"}, int_case{"%#d", 42, "42"},
        int_case{"%+x", 42, "2a"}, int_case{"%i", static_cast<uint32_t>(-7), "-7"},
        int_case{"%p", 0x1234, "00001234"}, int_case{"%#p", 0x1234, "0x00001234"},
        int_case{"%.2p", 0x1234, "1234"}, int_case{"%010p", 0x1234, "0000001234"},
        int_case{"%.0p", 0, ""}, int_case{"%llp", 0xabc, "00000abc"},
        int_case{"%hd", 0x18000, "-32768"}, int_case{"%hu", 0x18000, "32768"},
        int_case{"%hhd", 0xff, "-1"}, int_case{"%hhu", 0x1ff, "255"},
        int_case{"%hx", 0x12345, "2345"}, int_case{"%d", 0x80000000, "-2147483648"},
        int_case{"%ld", 0xffffffff, "-1"}, int_case{"%lu", 0xffffffff, "4294967295"},
        int_case{"%u", 4000000000u, "4000000000"}, int_case{"%3u", 7, "  7"},
        int_case{"%3u", 12345, "12345"}, int_case{"%.5u", 42, "00042"},
        int_case{"%-6u|", 42, "42    |"}, int_case{"%03c", 'A', "  A"},
        int_case{"%-3c|", 'A', "A  |"}, int_case{"%.0c", 'A', "A"},
        int_case{"%hhc", 'B', "B"}, int_case{"%llc", 'C', "C"}, int_case{"%c", 0x141, "A"},
        int_case{"%lc", 0xe9, "\xc3\xa9"}, int_case{"%lc", 0, ""},
        int_case{"%lc", 0xd800, "\xef\xbf\xbd"}, int_case{"%lc", 0xdc00, "\xef\xbf\xbd"},
        int_case{"%.1lc", 0xe9, "\xc3\xa9"}, int_case{"%lc", 0x20ac, "\xe2\x82\xac"},
        int_case{"%lc", 0x1e9, "\xc7\xa9"}, int_case{"%3lc|", 0xe9, " \xc3\xa9|"},
        int_case{"%-3lc|", 0xe9, "\xc3\xa9 |"}, int_case{"%lc", 0x10041, "A"},
        int_case{"%%%u%%", 5, "%5%"}, int_case{"a%%b%u", 1, "a%b1"},
        int_case{"%0-5d|", 3, "3    |"}, int_case{"%--5d|", 3, "3    |"}));

TEST(TextFormat, DecimalLimbsCarryAcrossEveryGroup)
{
    // Values that stress each base-10000 group and the carries between them.
    const struct {
        unsigned long long v;
        const char *text;
    } cases[] = {
        {1, "1"},
        {9999, "9999"},
        {10000, "10000"},
        {65535, "65535"},
        {65536, "65536"},
        {4294967295ull, "4294967295"},
        {4294967296ull, "4294967296"},
        {99999999999999999ull, "99999999999999999"},
        {281474976710655ull, "281474976710655"},
        {281474976710656ull, "281474976710656"},
        {10000000000000000000ull, "10000000000000000000"},
        {18446744073709551615ull, "18446744073709551615"},
        {12345678901234567890ull, "12345678901234567890"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(format_whole("%llu", c.v), c.text) << c.text;
    // Every power of ten and its neighbours.
    unsigned long long p = 1;
    for (int e = 0; e < 20; ++e, p *= 10) {
        for (unsigned long long v : {p - 1, p, p + 1}) {
            if (v == 0)
                continue;
            EXPECT_EQ(format_whole("%llu", v), std::to_string(v));
        }
    }
}

TEST(TextFormat, SixtyFourBitArguments)
{
    EXPECT_EQ(format_whole("%lld", static_cast<long long>(0x8000000000000000ull)),
              "-9223372036854775808");
    EXPECT_EQ(format_whole("%lld", -1ll), "-1");
    EXPECT_EQ(format_whole("%+lld", 5ll), "+5");
    EXPECT_EQ(format_whole("%llo", ~0ull), "1777777777777777777777");
    EXPECT_EQ(format_whole("%#llo", ~0ull), "01777777777777777777777");
    EXPECT_EQ(format_whole("%llx", 0x123456789abcdef0ull), "123456789abcdef0");
    EXPECT_EQ(format_whole("%#llX", 0xfedcba9876543210ull), "0XFEDCBA9876543210");
    EXPECT_EQ(format_whole("%llx", 0x100000000ull), "100000000");
    // A 64-bit value after a 32-bit one, and 32-bit values around it.
    EXPECT_EQ(format_whole("%d %lld %u", 7, 0x1122334455667788ll, 9u), "7 1234605616436508552 9");
    EXPECT_EQ(format_whole("%d %llx", -1, 0xaabbccdd00112233ull), "-1 aabbccdd00112233");
    EXPECT_EQ(format_whole("%hhd%lld", 1, 2ll), "12");
}

TEST(TextFormat, StarWidthAndPrecision)
{
    EXPECT_EQ(format_whole("%*d|", -5, 42), "42   |");
    EXPECT_EQ(format_whole("%.*d", -1, 42), "42");
    EXPECT_EQ(format_whole("%0*d", 5, 42), "00042");
    EXPECT_EQ(format_whole("%*.*s", 5, 2, "abc"), "   ab");
    EXPECT_EQ(format_whole("%0*d|", -4, 1), "1   |") << "a negative '*' width cancels '0'";
    EXPECT_EQ(format_whole("%0.*d", -1, 7), "7");
    EXPECT_EQ(format_whole("%0*.*d", 5, -1, 7), "00007") << "no precision keeps '0'";
    EXPECT_EQ(format_whole("%.*ls", 3, u"abcdef"), "abc");
}

TEST(TextFormat, ByteStrings)
{
    EXPECT_EQ(format_whole("%s", "hello"), "hello");
    EXPECT_EQ(format_whole("%s", static_cast<const char *>(nullptr)), "(null)");
    EXPECT_EQ(format_whole("%.6s", static_cast<const char *>(nullptr)), "(null)");
    EXPECT_EQ(format_whole("%.5s", static_cast<const char *>(nullptr)), "");
    EXPECT_EQ(format_whole("%8s", static_cast<const char *>(nullptr)), "  (null)");
    EXPECT_EQ(format_whole("%ls", static_cast<const char16_t *>(nullptr)), "(null)");
    EXPECT_EQ(format_whole("%.3ls", static_cast<const char16_t *>(nullptr)), "");
    EXPECT_EQ(format_whole("%08s", "ab"), "      ab");
    EXPECT_EQ(format_whole("%-4s|", "ab"), "ab  |");
    EXPECT_EQ(format_whole("%.2s", "abc"), "ab");
    EXPECT_EQ(format_whole("%.0s|", "abc"), "|");
    EXPECT_EQ(format_whole("%+#s", "x"), "x");
    EXPECT_EQ(format_whole("%hhs%lls", "a", "b"), "ab");
    // A %s precision stops reading at the limit: the text need not be terminated.
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(format_whole("%.3s", unterminated), "xyz");
    // %c of 0 is one counted byte.
    char buffer[8];
    EXPECT_EQ(text_format(buffer, sizeof buffer, "a%cb", 0), 3);
    EXPECT_EQ(std::string(buffer, 3), std::string("a\0b", 3));
}

// The units A, U+00E9, U+20AC, a surrogate pair (U+1F600), Z: 1 + 2 + 3 + 4 + 1 bytes.
const char16_t mixed_units[] = u"A\u00e9\u20ac\U0001F600Z";
const char mixed_utf8[] = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80Z";

TEST(TextFormat, Utf16StringsStopAtWholeCharactersOfThePrecision)
{
    EXPECT_EQ(format_whole("%ls", mixed_units), mixed_utf8);
    const struct {
        int precision;
        size_t bytes;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6},
                 {8, 6}, {9, 6}, {10, 10}, {11, 11}, {12, 11}, {-1, 11}};
    for (const auto &c : cases)
        EXPECT_EQ(format_whole("%.*ls", c.precision, mixed_units),
                  std::string(mixed_utf8, c.bytes))
            << "precision " << c.precision;
}

TEST(TextFormat, Utf16UnpairedSurrogatesBecomeReplacementCharacters)
{
    const char16_t high_then_b[] = {0xd800, 'B', 0};
    EXPECT_EQ(format_whole("%ls", high_then_b), "\xef\xbf\xbd" "B");
    EXPECT_EQ(format_whole("%.3ls", high_then_b), "");
    EXPECT_EQ(format_whole("%.4ls", high_then_b), "\xef\xbf\xbd" "B");
    const char16_t lone_low[] = {0xdc00, 0};
    EXPECT_EQ(format_whole("%.3ls", lone_low), "\xef\xbf\xbd");
    const char16_t high_high_low[] = {0xd800, 0xd83d, 0xde00, 0};
    EXPECT_EQ(format_whole("%ls", high_high_low), "\xef\xbf\xbd\xf0\x9f\x98\x80");
    const char16_t high_at_end[] = {'a', 0xdbff, 0};
    EXPECT_EQ(format_whole("%ls", high_at_end), "a\xef\xbf\xbd");
    const char16_t two_e_acute[] = {0xe9, 0xe9, 0};
    EXPECT_EQ(format_whole("%8ls", two_e_acute), "    \xc3\xa9\xc3\xa9");
    EXPECT_EQ(format_whole("%-6ls|", two_e_acute), "\xc3\xa9\xc3\xa9  |");
    const char16_t boundaries[] = {0x7f, 0x80, 0x7ff, 0x800, 0xffff, 0};
    EXPECT_EQ(format_whole("%ls", boundaries), "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf");
}

// Text placed at the very end of a readable page, the next page inaccessible: a read
// past the text faults.
class page_end_text {
public:
    page_end_text()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        base_ = static_cast<char *>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~page_end_text() { munmap(base_, 2 * page_); }
    template <typename T> T *place(const T *data, size_t count)
    {
        T *at = reinterpret_cast<T *>(base_ + page_) - count;
        std::memcpy(at, data, count * sizeof(T));
        return at;
    }

private:
    size_t page_;
    char *base_;
};

TEST(TextFormat, PrecisionBoundsTextWithoutNul)
{
    page_end_text page;
    const char16_t units[] = {'a', 0xe9, 'b', 0xd83d, 0xde00};
    const uint16_t *at = page.place(reinterpret_cast<const uint16_t *>(units), 5);
    EXPECT_EQ(format_whole("%.8ls", at), "a\xc3\xa9" "b\xf0\x9f\x98\x80");
    EXPECT_EQ(format_whole("%.5ls", at + 2), "b\xf0\x9f\x98\x80");
    EXPECT_EQ(format_whole("%.4ls", at + 2), "b");
    EXPECT_EQ(format_whole("%.4ls", at), "a\xc3\xa9" "b");
    const uint16_t high_last[] = {'x', 0xd800};
    const uint16_t *high_at = page.place(high_last, 2);
    EXPECT_EQ(format_whole("%.1ls", high_at), "x");
    const char bytes[] = {'x', 'y', 'z'};
    EXPECT_EQ(format_whole("%.3s", page.place(bytes, 3)), "xyz");
}

TEST(TextFormat, SmallBufferKeepsWholeCharactersAndReportsFullLength)
{
    char buffer[16];
    std::memset(buffer, 'Q', sizeof buffer);
    EXPECT_EQ(text_format(buffer, 6, "%ls", mixed_units), 11);
    EXPECT_EQ(std::string(buffer), "A\xc3\xa9");
    EXPECT_EQ(buffer[6], 'Q') << "nothing written at or past the size";

    std::memset(buffer, 'Q', sizeof buffer);
    EXPECT_EQ(text_format(buffer, 7, "%ls", mixed_units), 11);
    EXPECT_EQ(std::string(buffer), "A\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(buffer[7], 'Q');

    std::memset(buffer, 'Q', sizeof buffer);
    EXPECT_EQ(text_format(buffer, 1, "%ls", mixed_units), 11);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 'Q');

    std::memset(buffer, 'Q', sizeof buffer);
    EXPECT_EQ(text_format(buffer, 0, "%ls", mixed_units), 11);
    EXPECT_EQ(buffer[0], 'Q') << "size 0 is not touched";
    EXPECT_EQ(text_format(nullptr, 0, "abc%d", 12), 5) << "size 0 needs no buffer";

    std::memset(buffer, 'Q', sizeof buffer);
    EXPECT_EQ(text_format(buffer, 4, "abcdef"), 6);
    EXPECT_EQ(std::string(buffer), "abc");
    EXPECT_EQ(buffer[4], 'Q');

    // A character held back ends the text although later bytes would fit the count.
    std::memset(buffer, 'Q', sizeof buffer);
    EXPECT_EQ(text_format(buffer, 3, "A%lcB", 0xe9), 4);
    EXPECT_EQ(std::string(buffer), "A");

    std::memset(buffer, 'Q', sizeof buffer);
    EXPECT_EQ(text_format(buffer, 5, "%10d", 42), 10);
    EXPECT_EQ(std::string(buffer), "    ");
    EXPECT_EQ(buffer[5], 'Q');
}

TEST(TextFormat, UnsupportedConversionEndsTheOutput)
{
    const struct {
        const char *format;
        const char *text;
        int result;
    } cases[] = {
        {"ab%f", "ab", 2}, {"ab%", "ab", 2},     {"%5%", "", 0},     {"a%%b", "a%b", 3},
        {"x%Lx", "x", 1},  {"x%hhhd", "x", 1},   {"x%jd", "x", 1},   {"x%zu", "x", 1},
        {"x%td", "x", 1},  {"x%n", "x", 1},      {"x%e%d", "x", 1},  {"x%-%", "x", 1},
        {"x%lllx", "x", 1}, {"x%.3", "x", 1},
    };
    for (const auto &c : cases) {
        char buffer[16];
        std::memset(buffer, 'Q', sizeof buffer);
        EXPECT_EQ(text_format(buffer, sizeof buffer, c.format, 1, 2, 3), c.result) << c.format;
        EXPECT_STREQ(buffer, c.text) << c.format;
    }
}

TEST(TextFormat, HugeWidthsAreCountedWithoutWritingPastTheBuffer)
{
    char buffer[8];
    std::memset(buffer, 'Q', sizeof buffer);
    const int n = text_format(buffer, 4, "%2000000000d", 1);
    EXPECT_EQ(n, 2000000000);
    EXPECT_STREQ(buffer, "   ");
    EXPECT_EQ(buffer[4], 'Q');
    std::memset(buffer, 'Q', sizeof buffer);
    text_format(buffer, 4, "%.2000000000u%99999999999s", 1, "x");
    EXPECT_STREQ(buffer, "000");
    EXPECT_EQ(buffer[4], 'Q');
}

}  // namespace
