// run_unpacker against a stand-in xz_unpack_buffer: what it stores before the decoder
// runs, and the arguments it hands over (the span covers the stream and the size word).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unpack/unpack_driver.h"
#include "unpack/xz_unpack.h"
#include "unpack_seam.h"

namespace {

using unpack_seam::objects;

struct call {
    const uint8_t *in;
    size_t in_size;
    uint8_t *out;
    xz_fail_callback callback;
    unpack_seam::host_objects words;  // the words as they were at the call
    std::string console;
};

std::vector<call> calls;
int result_to_return;

void some_callback(const char *) {}

}  // namespace

extern "C" int xz_unpack_buffer(const uint8_t *in, size_t in_size, uint8_t *out,
                                xz_fail_callback fail_callback)
{
    calls.push_back({in, in_size, out, fail_callback, objects, unpack_seam::console()});
    return result_to_return;
}

namespace {

TEST(run_unpacker, stores_its_arguments_then_hands_the_payload_span_to_the_decoder)
{
    static const uint8_t image_payload[100] = {};  // a stream of 96 bytes and its size word
    unpack_seam::reset();
    unpack_seam::set_payload(image_payload, 96 + 4);
    unpack_seam::set_halt_word(some_callback);
    calls.clear();
    result_to_return = 0;
    int returned = -1;
    EXPECT_FALSE(unpack_seam::ends_in_halt(
        [&] { returned = run_unpacker(0x40008000u, 0x40a00000u, 0x40a10000u, 0x1234u); }));
    EXPECT_EQ(returned, 0);
    ASSERT_EQ(calls.size(), 1u);
    const call &c = calls[0];
    EXPECT_EQ(c.in, image_payload);
    EXPECT_EQ(c.in_size, 100u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.out), 0x40008000u);
    EXPECT_EQ(c.callback, &some_callback);  // the table's word 6, whatever it holds
    EXPECT_EQ(c.words.saved_output_address, 0x40008000u);
    EXPECT_EQ(c.words.heap_start, 0x40a00000u);
    EXPECT_EQ(c.words.heap_end, 0x40a10000u);
    EXPECT_EQ(c.words.saved_machine_number, 0x1234u);
    EXPECT_EQ(c.words.heap_cursor, 0u);
    EXPECT_EQ(c.console, "Uncompressing Tovix...");
    EXPECT_EQ(unpack_seam::console(), "Uncompressing Tovix... done, booting the kernel.\n");
}

TEST(run_unpacker, any_failure_result_ends_in_its_own_halt)
{
    for (int result : {-1, 1, 0x7fffffff}) {
        unpack_seam::reset();
        calls.clear();
        result_to_return = result;
        EXPECT_TRUE(unpack_seam::ends_in_halt([] { run_unpacker(0x8000u, 0x1000u, 0x11000u, 0); }));
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(unpack_seam::console(),
                  "Uncompressing Tovix...\n\ndecompressor returned an error\n\n -- System halted");
    }
}

}  // namespace
