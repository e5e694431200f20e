// The number readers: bases, prefixes, ends, wrap-around, signed values, integer lists
// with ranges (bounded to the caller's array) and size suffixes.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "uefi_loader/number_parse.h"

namespace {

using namespace uefi_loader;

struct unsigned_case {
    const char *text;
    uint32_t base;
    uint64_t value;
    int end_offset;
};

class ParseUnsignedNumber : public testing::TestWithParam<unsigned_case> {};

TEST_P(ParseUnsignedNumber, GivesValueAndEnd)
{
    const unsigned_case &c = GetParam();
    const char *end = nullptr;
    EXPECT_EQ(parse_unsigned_number(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
    EXPECT_EQ(end - c.text, c.end_offset) << c.text << " base " << c.base;
    EXPECT_EQ(parse_unsigned_number(c.text, nullptr, c.base), c.value) << "no end place";
}

INSTANTIATE_TEST_SUITE_P(
    Bases, ParseUnsignedNumber,
    testing::Values(
        unsigned_case{"0x1f", 0, 31, 4}, unsigned_case{"0X1F", 0, 31, 4},
        unsigned_case{"017", 0, 15, 3}, unsigned_case{"09", 0, 0, 1},
        unsigned_case{"0x", 0, 0, 1}, unsigned_case{"0xg", 0, 0, 1},
        unsigned_case{" 5", 0, 0, 0}, unsigned_case{"-5", 0, 0, 0},
        unsigned_case{"", 0, 0, 0}, unsigned_case{"0", 0, 0, 1},
        unsigned_case{"1234", 0, 1234, 4}, unsigned_case{"12ab", 10, 12, 2},
        unsigned_case{"0x", 16, 0, 2}, unsigned_case{"0xg", 16, 0, 2},
        unsigned_case{"ff", 16, 255, 2}, unsigned_case{"0x10", 10, 0, 1},
        unsigned_case{"777", 8, 511, 3}, unsigned_case{"778", 8, 63, 2},
        unsigned_case{"1012", 2, 5, 3}, unsigned_case{"zz", 36, 0, 0},
        unsigned_case{"18446744073709551615", 10, 18446744073709551615ull, 20},
        unsigned_case{"18446744073709551616", 0, 0, 20},
        unsigned_case{"18446744073709551617", 10, 1, 20},
        unsigned_case{"0xffffffffffffffff", 0, 0xffffffffffffffffull, 18},
        unsigned_case{"0x10000000000000001", 0, 1, 19},
        unsigned_case{"01777777777777777777777", 0, 0xffffffffffffffffull, 23},
        unsigned_case{"02000000000000000000000", 0, 0, 23},
        unsigned_case{"0xABCdef", 16, 0xabcdef, 8}, unsigned_case{"4294967296", 0, 4294967296ull, 10},
        unsigned_case{"12\xb2", 10, 12, 2}));

TEST(ParseSignedNumber, NegatesTheLowWord)
{
    const char *end;
    EXPECT_EQ(parse_signed_number("-5", &end, 0), -5);
    EXPECT_EQ(parse_signed_number("-0x10", &end, 0), -16);
    EXPECT_EQ(parse_signed_number("2147483648", &end, 0), INT32_MIN);
    EXPECT_EQ(parse_signed_number("-2147483648", &end, 0), INT32_MIN);
    EXPECT_EQ(parse_signed_number("4294967297", &end, 0), 1);
    EXPECT_EQ(parse_signed_number("--1", &end, 0), 0);
    EXPECT_EQ(parse_signed_number("12x", &end, 10), 12);
    EXPECT_STREQ(end, "x");
}

TEST(ParseListInteger, ReportsWhatFollows)
{
    const struct {
        const char *text;
        int result;
        int32_t value;
        int cursor_offset;
    } cases[] = {{"5,6", 2, 5, 2},   {"5-7", 3, 5, 1}, {"-3", 1, -3, 2}, {"x", 0, 0, 0},
                 {"", 0, 0, 0},      {"0x10", 1, 16, 4}, {"7 ", 1, 7, 1}, {"-", 0, 0, 1},
                 {"-x", 0, 0, 1}};
    for (const auto &c : cases) {
        const char *cursor = c.text;
        int32_t value = 99;
        EXPECT_EQ(parse_list_integer(&cursor, &value), c.result) << c.text;
        if (*c.text != 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        EXPECT_EQ(cursor - c.text, c.cursor_offset) << c.text;
    }
    const char *null_cursor = nullptr;
    EXPECT_EQ(parse_list_integer(&null_cursor, nullptr), 0);
    const char *text = "4";
    EXPECT_EQ(parse_list_integer(&text, nullptr), 1) << "no value place";
}

// The array lies inside a larger one whose guard words must stay untouched.
struct guarded_array {
    static constexpr int32_t guard = 0x5a5a5a5a;
    std::vector<int32_t> words;
    int32_t count;
    explicit guarded_array(int32_t n) : words(static_cast<size_t>(n) + 8, guard), count(n) {}
    int32_t *integers() { return words.data() + 4; }
    bool guards_intact() const
    {
        for (size_t i = 0; i < 4; ++i)
            if (words[i] != guard || words[words.size() - 1 - i] != guard)
                return false;
        return true;
    }
};

TEST(ParseIntegerList, ExpandsRangesAndCountsBeyondTheRoom)
{
    guarded_array a(10);
    const char *text = "1,3-5,9";
    const char *end = parse_integer_list(text, a.count, a.integers());
    EXPECT_EQ(end, text + 7);
    const std::vector<int32_t> expected = {5, 1, 3, 4, 5, 9};
    EXPECT_EQ(std::vector<int32_t>(a.integers(), a.integers() + 6), expected);
    EXPECT_TRUE(a.guards_intact());

    guarded_array b(4);
    parse_integer_list("1-100", b.count, b.integers());
    EXPECT_EQ(std::vector<int32_t>(b.integers(), b.integers() + 4), (std::vector<int32_t>{99, 1, 2, 3}));
    EXPECT_TRUE(b.guards_intact());

    guarded_array c(1);
    parse_integer_list("1,2,3", 0, c.integers());
    EXPECT_EQ(c.integers()[0], 3) << "count 0 only counts";
    EXPECT_TRUE(c.guards_intact());

    guarded_array d(5);
    end = parse_integer_list("4,x", d.count, d.integers());
    EXPECT_EQ(d.integers()[0], 1);
    EXPECT_STREQ(end, "x");

    guarded_array e(5);
    parse_integer_list("7-3,1", e.count, e.integers());
    EXPECT_EQ(e.integers()[0], 0) << "a descending range stops the list";
    EXPECT_EQ(e.integers()[1], 7);

    guarded_array f(6);
    parse_integer_list("-2--0,9", f.count, f.integers());
    EXPECT_EQ(std::vector<int32_t>(f.integers(), f.integers() + 5), (std::vector<int32_t>{4, -2, -1, 0, 9}));
}

TEST(ParseIntegerList, HugeRangeStaysInsideTheArray)
{
    // A range as wide as the int range once drove the index negative and wrote before
    // the array; the count now saturates.
    const char *texts[] = {"0-2147483647", "0-2147483647,5", "1-2147483647,0-2147483647,3",
                           "0-2147483647,0-2147483647,0-2147483647",
                           "-2147483648-2147483647,4", "5,0-2147483647,1-2147483647"};
    for (const char *text : texts) {
        for (int32_t count : {0, 1, 2, 4, 16}) {
            guarded_array a(count == 0 ? 1 : count);
            parse_integer_list(text, count, a.integers());
            EXPECT_TRUE(a.guards_intact()) << text << " count " << count;
            EXPECT_GE(a.integers()[0], 0) << text << " count " << count;
        }
    }
    guarded_array a(4);
    parse_integer_list("0-2147483647", a.count, a.integers());
    EXPECT_EQ(std::vector<int32_t>(a.integers(), a.integers() + 4),
              (std::vector<int32_t>{INT32_MAX - 1, 0, 1, 2}));

    // From a negative start the range is wider than the int range: still counted (the
    // count saturates), not taken for a descending range that ends the list.
    guarded_array b(4);
    parse_integer_list("-1-2147483647", b.count, b.integers());
    EXPECT_EQ(std::vector<int32_t>(b.integers(), b.integers() + 4),
              (std::vector<int32_t>{INT32_MAX - 1, -1, 0, 1}));
}

TEST(ParseSizeWithSuffix, MultipliesByBinaryPowers)
{
    const struct {
        const char *text;
        uint64_t value;
        int end_offset;
    } cases[] = {{"16M", 16777216, 3},      {"4k", 4096, 2},      {"0x10K", 16384, 5},
                 {"2x", 2, 1},              {"1g", 1ull << 30, 2}, {"1T", 1ull << 40, 2},
                 {"1p", 1ull << 50, 2},     {"1E", 1ull << 60, 2}, {"16E", 0, 3},
                 {"7", 7, 1},               {"K", 0, 1},           {"010m", 8ull << 20, 4}};
    for (const auto &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(parse_size_with_suffix(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.end_offset) << c.text;
    }
    EXPECT_EQ(parse_size_with_suffix("3M", nullptr), 3u << 20);
}

}  // namespace
