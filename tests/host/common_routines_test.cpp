// The shared string and memory routines (compiled here under project_* names, beside the
// C library's) against the C library, and the run-time division against the host's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/division.h"
#include "project_strings.h"
#include "unpack_seam.h"

namespace {

// Runs project string, memory and division routines on the same inputs as the host's own and
// compares the outcomes. Compare results go through sign() first, because the C library promises
// just the sign of such a result, not its size. Table cases cover the named edges, nested loops
// cover offsets and lengths, and a fixed pseudo-random sequence covers division. Division by zero
// is checked apart, through the halt seam and its captured console text.
int sign(int v) { return (v > 0) - (v < 0); }

struct compare_case {
    const char *name;
    std::string a, b;
    size_t n;
};

// Where a string holds an inner NUL, std::string gets an explicit length; built from the bare
// literal it would stop at that NUL. In the last case strcmp sees "a" twice and reports equal,
// while memcmp goes on to 'b' against 'c'.
const compare_case compare_cases[] = {
    {"equal", "abc", "abc", 4},
    {"first_differs", "abc", "bbc", 3},
    {"bytes_compare_as_unsigned", "a\x80", "a\x7f", 2},
    {"high_byte_against_nul", "ab\xff", std::string("ab\0", 3), 3},
    {"shorter_is_less", "ab", "abc", 3},
    {"difference_beyond_n_is_ignored", "abcx", "abcy", 3},
    {"n_zero_is_equal", "x", "y", 0},
    {"empty_strings", "", "", 1},
    {"nul_ends_the_string_compare_not_the_memory_compare", std::string("a\0b", 3),
     std::string("a\0c", 3), 3},
};

class compares : public ::testing::TestWithParam<compare_case> {};

TEST_P(compares, have_the_sign_of_the_c_library)
{
    const compare_case &c = GetParam();
    const char *a = c.a.c_str(), *b = c.b.c_str();
    // c_str() guarantees size() + 1 readable bytes, so the memory compare is held to the shorter
    // string and its NUL. For "ab" and "abc" with n 3 that is min(3, 2 + 1) = 3, and the NUL meets
    // 'c'.
    const size_t mem_n = std::min(c.n, std::min(c.a.size(), c.b.size()) + 1);
    EXPECT_EQ(sign(project_memcmp(a, b, mem_n)), sign(std::memcmp(a, b, mem_n)));
    EXPECT_EQ(sign(project_strcmp(a, b)), sign(std::strcmp(a, b)));
    EXPECT_EQ(sign(project_strncmp(a, b, c.n)), sign(std::strncmp(a, b, c.n)));
}

INSTANTIATE_TEST_SUITE_P(string_routines, compares, ::testing::ValuesIn(compare_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(string_routines, searches_return_what_the_c_library_returns)
{
    const char text[] = "one two\x80three two one";
    const size_t size = sizeof text;  // with the terminating NUL
    // The searched value is converted to a character, so 0x80, 0x180 and -128 all mean the byte at
    // index 7. Searching for 0 must find the terminating NUL, which lies inside size.
    for (int c : {int{'o'}, int{'t'}, int{'x'}, 0, 0x80, 0x180, -128, int{'e'}}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(project_memchr(text, c, size), std::memchr(text, c, size));
        EXPECT_EQ(project_memchr(text, c, 3), std::memchr(text, c, 3));
        EXPECT_EQ(project_strrchr(text, c), std::strrchr(text, c));
    }
    EXPECT_EQ(project_memchr(text, 'o', 0), nullptr);
    // The needles "onex" and "two onex" match up to the end of the text, where the NUL has to stop
    // the comparison. The empty needle matches at the start.
    for (const char *needle : {"two", "one", "e", "", "one two\x80three two one", "onex", "two onex", "\x80"}) {
        SCOPED_TRACE(needle);
        EXPECT_EQ(project_strstr(text, needle), std::strstr(text, needle));
    }
    EXPECT_EQ(project_strstr("", ""), std::strstr("", ""));
    EXPECT_EQ(project_strstr("", "a"), nullptr);
    // The match starts at index 1, inside the failed attempt at index 0; a search that resumed
    // after the mismatch would miss it.
    EXPECT_EQ(project_strstr("aaab", "aab"), std::strstr("aaab", "aab"));
}

TEST(string_routines, lengths)
{
    EXPECT_EQ(project_strlen(""), 0u);
    EXPECT_EQ(project_strlen("abc\0def"), 3u);
    EXPECT_EQ(project_strnlen("abc", 0), 0u);
    EXPECT_EQ(project_strnlen("abc", 2), 2u);
    EXPECT_EQ(project_strnlen("abc", 3), 3u);
    // With this bound, an end pointer computed as start plus bound would wrap around.
    EXPECT_EQ(project_strnlen("abc", SIZE_MAX), 3u);
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(project_strnlen(unterminated, 4), 4u);  // reads no byte past the bound
}

// Copies and fills at every offset and length in a small window, unaligned included.
TEST(string_routines, copy_move_and_fill_match_the_c_library_at_every_offset)
{
    // The highest byte written is index 23 + 23 = 46, so the rest of the 64 bytes shows any write
    // past the span.
    std::vector<uint8_t> base(64);
    for (size_t i = 0; i < base.size(); ++i)
        base[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t dst = 0; dst < 24; ++dst)
        for (size_t src = 0; src < 24; ++src)
            for (size_t n = 0; n <= 24; ++n) {
                std::vector<uint8_t> mine = base, theirs = base;
                EXPECT_EQ(project_memmove(&mine[dst], &mine[src], n), &mine[dst]);
                std::memmove(&theirs[dst], &theirs[src], n);
                ASSERT_EQ(mine, theirs) << "memmove dst " << dst << " src " << src << " n " << n;
                // memcpy is defined for separate spans alone. With dst 0 and src 4 it runs up to n
                // 4 and is left out from n 5.
                if (dst + n <= src || src + n <= dst) {
                    mine = base;
                    theirs = base;
                    EXPECT_EQ(project_memcpy(&mine[dst], &mine[src], n), &mine[dst]);
                    std::memcpy(&theirs[dst], &theirs[src], n);
                    ASSERT_EQ(mine, theirs) << "memcpy dst " << dst << " src " << src << " n " << n;
                }
            }
    for (size_t dst = 0; dst < 16; ++dst)
        for (size_t n = 0; n <= 24; ++n)
            for (int c : {0, 0x5a, 0x1ff, -1}) {
                std::vector<uint8_t> mine = base, theirs = base;
                // The fill value is cut to one byte: 0x1ff and -1 both store 0xff.
                EXPECT_EQ(project_memset(&mine[dst], c, n), &mine[dst]);
                std::memset(&theirs[dst], c, n);
                ASSERT_EQ(mine, theirs) << "memset dst " << dst << " n " << n << " c " << c;
            }
}

struct division_case {
    uint32_t numerator, denominator;
};

const division_case division_cases[] = {
    {0, 1}, {1, 1}, {7, 2}, {2, 7}, {48, 48}, {47, 48}, {4800, 48}, {4799, 40},
    {0xffffffffu, 1}, {0xffffffffu, 2}, {0xffffffffu, 0xffffffffu}, {0xfffffffeu, 0xffffffffu},
    {0x80000000u, 0x80000000u}, {0x80000000u, 3}, {0x7fffffffu, 0x80000000u},
    {1000000000u, 3}, {0x12345678u, 0x1234u}, {0xfedcba98u, 0x10000u}, {123456789u, 40u},
};

TEST(division, quotient_and_remainder_match_the_host)
{
    // The combined call returns the quotient in the low word and the remainder in the high word: 7
    // / 2 gives 0x0000000100000003.
    auto check = [](uint32_t n, uint32_t d) {
        EXPECT_EQ(__aeabi_uidiv(n, d), n / d) << n << " / " << d;
        const uint64_t qr = __aeabi_uidivmod(n, d);
        EXPECT_EQ(static_cast<uint32_t>(qr), n / d) << n << " / " << d;
        EXPECT_EQ(static_cast<uint32_t>(qr >> 32), n % d) << n << " % " << d;
    };
    for (const division_case &c : division_cases)
        check(c.numerator, c.denominator);
    // A fixed nonzero seed makes each run check the same pairs; from zero, the shifts and xors
    // would yield zero for ever.
    uint32_t s = 0x9e3779b9u;
    for (int i = 0; i < 20000; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const uint32_t n = s;
        // The shift by 0 to 31 bits spreads the divisors over all magnitudes. Large shifts can
        // leave 0, which is skipped because a zero divisor halts.
        const uint32_t d = (s * 2654435761u) >> (s & 31);
        if (d != 0)
            check(n, d);
    }
}

TEST(division, zero_divisor_halts_with_its_message)
{
    for (uint32_t n : {0u, 1u, 0xffffffffu}) {
        // The reset before each call keeps the console text to the message of that one call.
        unpack_seam::reset();
        EXPECT_TRUE(unpack_seam::ends_in_halt([n] { (void)__aeabi_uidiv(n, 0); }));
        EXPECT_EQ(unpack_seam::console(), "\n\nAttempting division by 0!\n\n -- System halted");
        unpack_seam::reset();
        EXPECT_TRUE(unpack_seam::ends_in_halt([n] { (void)__aeabi_uidivmod(n, 0); }));
        EXPECT_EQ(unpack_seam::console(), "\n\nAttempting division by 0!\n\n -- System halted");
    }
}

}  // namespace
