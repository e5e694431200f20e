// run_unpacker with the real decoder: the console texts of a good and a bad payload, the
// saved words, and the halt that follows only a fail callback that returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unpack/unpack_driver.h"
#include "unpack_fixtures.h"
#include "unpack_seam.h"

namespace {

using unpack_seam::objects;

alignas(8) uint8_t heap_memory[0x10000];

// The payload as the image holds it: the stream, then the unpacked size as a
// little-endian word.
struct payload {
    std::vector<uint8_t> bytes;
    explicit payload(std::vector<uint8_t> stream, uint32_t unpacked_size) : bytes(std::move(stream))
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(unpacked_size >> (8 * i)));
    }
};

struct run_result {
    bool halted;
    int returned;
};

run_result run(const payload &p, std::vector<uint8_t> &out, uint32_t machine_number)
{
    unpack_seam::set_payload(p.bytes.data(), p.bytes.size());
    const uint32_t heap = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap_memory));
    const uint32_t output = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out.data()));
    static int returned;  // survives the jump out of a halt
    returned = -100;
    const bool halted = unpack_seam::ends_in_halt(
        [&] { returned = run_unpacker(output, heap, heap + 0x10000, machine_number); });
    return {halted, returned};
}

std::vector<std::string> messages;
void returning_callback(const char *message) { messages.emplace_back(message); }

TEST(run_unpacker, success_writes_the_two_progress_texts_and_nothing_else)
{
    const auto data = read_fixture("kernel.bin");
    const payload p(read_fixture("kernel_arm_crc32.xz"), static_cast<uint32_t>(data.size()));
    for (uint32_t machine : {0u, 0x8e0u, 0xffffffffu}) {
        unpack_seam::reset();
        std::vector<uint8_t> out(data.size());
        const run_result r = run(p, out, machine);
        EXPECT_FALSE(r.halted);
        EXPECT_EQ(r.returned, 0);
        EXPECT_EQ(unpack_seam::console(), "Uncompressing Tovix... done, booting the kernel.\n");
        EXPECT_TRUE(out == data);
        EXPECT_EQ(objects.saved_output_address, reinterpret_cast<uintptr_t>(out.data()));
        EXPECT_EQ(objects.saved_machine_number, machine);
        EXPECT_EQ(objects.heap_start, reinterpret_cast<uintptr_t>(heap_memory));
        EXPECT_EQ(objects.heap_end, reinterpret_cast<uintptr_t>(heap_memory) + 0x10000);
        EXPECT_EQ(objects.heap_live_count, 0);
        EXPECT_EQ(objects.heap_cursor, objects.heap_start);
    }
}

struct failing_case {
    const char *name;
    const char *stream;
    size_t flip_at_from_middle;  // 0: no change
    const char *message;
};

const failing_case failing_cases[] = {
    {"corrupt_data", "kernel_arm_crc32.xz", 1, "XZ-compressed data is corrupt"},
    {"unsupported_settings", "kernel_x86_crc32.xz", 0,
     "Input was encoded with settings that are not supported by this XZ decoder"},
    {"unsupported_check", "kernel_arm_crc64.xz", 0,
     "Input was encoded with settings that are not supported by this XZ decoder"},
};

class failing : public ::testing::TestWithParam<failing_case> {};

TEST_P(failing, halts_with_the_decoders_own_message)
{
    auto stream = read_fixture(GetParam().stream);
    if (GetParam().flip_at_from_middle)
        stream[stream.size() / 2] ^= 0x08;
    const payload p(stream, 262144);
    unpack_seam::reset();
    std::vector<uint8_t> out(262144);
    EXPECT_TRUE(run(p, out, 0).halted);
    EXPECT_EQ(unpack_seam::console(),
              std::string("Uncompressing Tovix...\n\n") + GetParam().message + "\n\n -- System halted");
}

TEST_P(failing, halts_with_its_own_message_when_the_callback_returns)
{
    auto stream = read_fixture(GetParam().stream);
    if (GetParam().flip_at_from_middle)
        stream[stream.size() / 2] ^= 0x08;
    const payload p(stream, 262144);
    unpack_seam::reset();
    unpack_seam::set_halt_word(returning_callback);
    messages.clear();
    std::vector<uint8_t> out(262144);
    EXPECT_TRUE(run(p, out, 0).halted);
    EXPECT_EQ(messages, std::vector<std::string>{GetParam().message});
    EXPECT_EQ(unpack_seam::console(),
              "Uncompressing Tovix...\n\ndecompressor returned an error\n\n -- System halted");
    EXPECT_EQ(objects.heap_live_count, 0);
}

INSTANTIATE_TEST_SUITE_P(run_unpacker, failing, ::testing::ValuesIn(failing_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
