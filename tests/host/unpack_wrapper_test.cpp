// xz_unpack_buffer against a stand-in decoder: every decoder result maps to its answer,
// the decoder is created, run once and ended before the callback hears of a failure,
// and the buffer record spans the whole input with an unbounded output.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unpack/xz_unpack.h"
#include "unpack_seam.h"
#include "xz.h"

namespace {

std::vector<std::string> events;
// Copy taken during the run, because the record behind the pointer may be gone once the wrapper
// returns.
xz_buf seen_buffer;
int decoder_object;
bool init_fails;
// Kept as an int so that values outside the enum can be returned too.
int run_result;

void record_message(const char *message) { events.push_back(std::string("callback: ") + message); }

}  // namespace

extern "C" {
void xz_crc32_init(void) { events.push_back("crc32_init"); }
// Returns its seed unchanged and logs nothing, so a call to it would not show up in the expected
// events.
uint32_t xz_crc32(const uint8_t *, size_t, uint32_t crc) { return crc; }
xz_dec *xz_dec_init(enum xz_mode mode, uint32_t dict_max)
{
    events.push_back("init " + std::to_string(mode) + " " + std::to_string(dict_max));
    return init_fails ? nullptr : reinterpret_cast<xz_dec *>(&decoder_object);
}
enum xz_ret xz_dec_run(xz_dec *s, xz_buf *b)
{
    events.push_back(s == reinterpret_cast<xz_dec *>(&decoder_object) ? "run" : "run on a stranger");
    seen_buffer = *b;
    return static_cast<enum xz_ret>(run_result);
}
void xz_dec_end(xz_dec *s)
{
    events.push_back(s == reinterpret_cast<xz_dec *>(&decoder_object) ? "end" : "end of a stranger");
}
}

namespace {

struct result_case {
    int result;
    const char *message;  // nullptr: success
};

// Covers each named decoder result plus 9 and -1, which are no enumerators and must end in the
// same message as an unexpected XZ_OK.
const result_case result_cases[] = {
    {XZ_STREAM_END, nullptr},
    {XZ_OK, "Bug in the XZ decompressor"},
    {XZ_UNSUPPORTED_CHECK, "Bug in the XZ decompressor"},
    {XZ_MEM_ERROR, "XZ decompressor ran out of memory"},
    {XZ_MEMLIMIT_ERROR, "Bug in the XZ decompressor"},
    {XZ_FORMAT_ERROR, "Input is not in the XZ format (wrong magic bytes)"},
    {XZ_OPTIONS_ERROR, "Input was encoded with settings that are not supported by this XZ decoder"},
    {XZ_DATA_ERROR, "XZ-compressed data is corrupt"},
    {XZ_BUF_ERROR, "XZ-compressed data is corrupt"},
    {9, "Bug in the XZ decompressor"},
    {-1, "Bug in the XZ decompressor"},
};

class decoder_results : public ::testing::TestWithParam<result_case> {};

TEST_P(decoder_results, map_to_success_or_one_message_after_the_decoder_is_ended)
{
    static const uint8_t in[40] = {};
    uint8_t out[8];
    events.clear();
    init_fails = false;
    run_result = GetParam().result;
    const int returned = xz_unpack_buffer(in, sizeof in, out, record_message);

    // The first 0 is XZ_SINGLE and the second the dictionary limit. On failure the callback entry
    // is appended last, so a message sent before "end" breaks the comparison.
    std::vector<std::string> expected = {"crc32_init", "init 0 0", "run", "end"};
    if (GetParam().message)
        expected.push_back(std::string("callback: ") + GetParam().message);
    EXPECT_EQ(events, expected);
    EXPECT_EQ(returned, GetParam().message ? -1 : 0);
    EXPECT_EQ(seen_buffer.in, in);
    EXPECT_EQ(seen_buffer.in_pos, 0u);
    EXPECT_EQ(seen_buffer.in_size, sizeof in);
    EXPECT_EQ(seen_buffer.out, out);
    EXPECT_EQ(seen_buffer.out_pos, 0u);
    EXPECT_EQ(seen_buffer.out_size, 0xffffffffu);
}

INSTANTIATE_TEST_SUITE_P(xz_unpack_buffer, decoder_results, ::testing::ValuesIn(result_cases),
                         [](const auto &info) {
                             // Test names allow only letters, digits and underscores, so -1
                             // becomes result_100, which collides with no other case.
                             return "result_" + std::to_string(info.param.result < 0 ? 100 : info.param.result);
                         });

// A null handle must lead to neither "run" nor "end", and the message is the same one that
// XZ_MEM_ERROR gives.
TEST(xz_unpack_buffer, decoder_that_cannot_be_created_is_reported_without_a_run)
{
    static const uint8_t in[12] = {};
    uint8_t out[8];
    events.clear();
    init_fails = true;
    EXPECT_EQ(xz_unpack_buffer(in, sizeof in, out, record_message), -1);
    EXPECT_EQ(events, (std::vector<std::string>{"crc32_init", "init 0 0",
                                                 "callback: XZ decompressor ran out of memory"}));
}

}  // namespace
