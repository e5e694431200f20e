// Byte classes, blank skipping, the in-place argument splitter and comma lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "uefi_loader/tokenizer.h"

namespace {

using namespace uefi_loader;

// The class bits of char_class_table.
constexpr uint8_t upper = 0x01, lower = 0x02, digit = 0x04, control = 0x08, punctuation = 0x10, blank = 0x20,
                  hex_letter = 0x40, hard_space = 0x80;

TEST(CharClassTable, MatchesLatin1Classes)
{
    for (int c = 0; c < 256; ++c) {
        uint8_t expected = 0;
        if (c < 0x20 || c == 0x7f)
            expected = control | ((c >= 0x09 && c <= 0x0d) ? blank : 0);
        else if (c == 0x20 || c == 0xa0)
            expected = blank | hard_space;
        else if (c >= '0' && c <= '9')
            expected = digit;
        else if (c >= 'A' && c <= 'Z')
            expected = upper | (c <= 'F' ? hex_letter : 0);
        else if (c >= 'a' && c <= 'z')
            expected = lower | (c <= 'f' ? hex_letter : 0);
        else if (c < 0x7f)
            expected = punctuation;
        else if (c < 0xa0)
            expected = 0;
        else if (c < 0xc0 || c == 0xd7 || c == 0xf7)
            expected = punctuation;
        else if (c < 0xdf)
            expected = upper;
        else
            expected = lower;
        EXPECT_EQ(char_class_table[c], expected) << "byte 0x" << std::hex << c;
    }
}

TEST(AfterBlanks, SkipsEveryBlankClassByteOnly)
{
    const char all_blanks[] = " \t\n\v\f\r\xa0";
    EXPECT_EQ(after_blanks(all_blanks), all_blanks + 7) << "stops at the NUL";
    const char with_nel[] = " \x85x";
    EXPECT_EQ(after_blanks(with_nel), with_nel + 1) << "0x85 is not a blank";
    const char none[] = "x ";
    EXPECT_EQ(after_blanks(none), none);
    const char empty[] = "";
    EXPECT_EQ(after_blanks(empty), empty);
}

struct token {
    std::string name;
    bool has_value;
    std::string value;
};

// Splits a whole line; each token's name and value as strings.
std::vector<token> split_line(const std::string &line)
{
    std::vector<char> copy(line.begin(), line.end());
    copy.push_back(0);
    std::vector<token> tokens;
    char *cursor = after_blanks(copy.data());
    while (*cursor != 0) {
        char *name = nullptr;
        char *value = reinterpret_cast<char *>(1);
        char *rest = split_off_token(cursor, &name, &value);
        EXPECT_GT(rest, cursor);
        EXPECT_LE(rest, copy.data() + line.size());
        tokens.push_back({name, value != nullptr, value ? value : ""});
        cursor = rest;
    }
    return tokens;
}

struct split_case {
    const char *line;
    std::vector<token> tokens;
};

class SplitOffToken : public testing::TestWithParam<split_case> {};

TEST_P(SplitOffToken, GivesNamesAndValues)
{
    const split_case &c = GetParam();
    const std::vector<token> got = split_line(c.line);
    ASSERT_EQ(got.size(), c.tokens.size()) << c.line;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, c.tokens[i].name) << c.line << " #" << i;
        EXPECT_EQ(got[i].has_value, c.tokens[i].has_value) << c.line << " #" << i;
        EXPECT_EQ(got[i].value, c.tokens[i].value) << c.line << " #" << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitOffToken,
    testing::Values(
        split_case{"a=b=c", {{"a", true, "b=c"}}}, split_case{"=x", {{"=x", false, ""}}},
        split_case{"==x", {{"=", true, "x"}}}, split_case{"name=", {{"name", true, ""}}},
        split_case{"quiet  nokaslr\t efi=debug",
                   {{"quiet", false, ""}, {"nokaslr", false, ""}, {"efi", true, "debug"}}},
        split_case{"\"quiet\"", {{"quiet", false, ""}}},
        split_case{"\"efi=novamap,debug\"", {{"efi", true, "novamap,debug"}}},
        split_case{"efi=\"debug, novamap\" x", {{"efi", true, "debug, novamap"}, {"x", false, ""}}},
        split_case{"\"open quote runs to the end", {{"open quote runs to the end", false, ""}}},
        split_case{"a\"b c\"", {{"a\"b c\"", false, ""}}},
        split_case{"a\"b\"c d", {{"a\"b\"c", false, ""}, {"d", false, ""}}},
        split_case{"x=\"", {{"x", true, ""}}}, split_case{"\"", {{"", false, ""}}},
        split_case{"\"\"", {{"", false, ""}}},
        split_case{"k=v\"", {{"k", true, "v\""}}},
        split_case{"\"k=v\" w", {{"k", true, "v"}, {"w", false, ""}}},
        split_case{"a\xa0" "b", {{"a", false, ""}, {"b", false, ""}}},
        split_case{"a\x85" "b", {{"a\x85" "b", false, ""}}},
        split_case{"\"a b\"=c", {{"a b\"", true, "c"}}},
        split_case{"dtb=board.dtb initrd=initrd.img",
                   {{"dtb", true, "board.dtb"}, {"initrd", true, "initrd.img"}}}));

TEST(SplitOffToken, CutsInPlaceAndReturnsRestAfterBlanks)
{
    char line[] = "ab   cd";
    char *name;
    char *value;
    char *rest = split_off_token(line, &name, &value);
    EXPECT_EQ(name, line);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(line[2], 0) << "the blank that ended the argument";
    EXPECT_EQ(rest, line + 5);

    char last[] = "cd";
    rest = split_off_token(last, &name, &value);
    EXPECT_EQ(rest, last + 2) << "an argument ended by the NUL leaves the rest at it";
    EXPECT_EQ(*rest, 0);

    char leading_blank[] = " x";
    rest = split_off_token(leading_blank, &name, &value);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(rest, leading_blank + 1);

    char empty[] = "";
    rest = split_off_token(empty, &name, &value);
    EXPECT_EQ(rest, empty);
    EXPECT_STREQ(name, "");
}

TEST(HasCommaOption, MatchesWholeItemsOnly)
{
    const struct {
        const char *list;
        int expected;
    } cases[] = {{"novamap", 1},   {",novamap,", 1},      {"x,,novamap", 1}, {"debug,novamap", 1},
                 {"novamap,x", 1}, {"novamap2", 0},       {" novamap", 0},   {"", 0},
                 {"Novamap", 0},   {"nova", 0},           {"xnovamap", 0},   {"novamap ,x", 0},
                 {",", 0},         {"a,b,c,novamap", 1}};
    for (const auto &c : cases)
        EXPECT_EQ(has_comma_option(c.list, "novamap"), c.expected) << "'" << c.list << "'";
}

}  // namespace
