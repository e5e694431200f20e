// xz_unpack_buffer with the real decoder over streams that the xz command made: the
// accepted settings, the rejected ones, damaged and truncated streams, a heap too small
// for the decoder, and the rule that nothing behind the Stream Footer is read (the
// input ends where an inaccessible page begins).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "unpack/heap.h"
#include "unpack/xz_unpack.h"
#include "unpack_fixtures.h"
#include "unpack_seam.h"
#include "xz.h"

namespace {

using unpack_seam::objects;

constexpr const char *memory_message = "XZ decompressor ran out of memory";
constexpr const char *format_message = "Input is not in the XZ format (wrong magic bytes)";
constexpr const char *settings_message =
    "Input was encoded with settings that are not supported by this XZ decoder";
constexpr const char *corrupt_message = "XZ-compressed data is corrupt";
constexpr size_t unpack_heap_bytes = 0x10000;

// Collects the callback's texts. fresh_heap empties it, so a test calls that before each decode
// whose messages it checks.
std::vector<std::string> messages;
void record_message(const char *message) { messages.emplace_back(message); }

// size bytes of read-write memory that end exactly where a PROT_NONE page begins.
class guarded_buffer {
public:
    explicit guarded_buffer(size_t size) : size_(size)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds size up to whole pages and adds one guard page. With 4096-byte pages, size 5000
        // gives 8192 + 4096 = 12288.
        span_ = (size + page - 1) / page * page + page;
        base_ = static_cast<uint8_t *>(
            mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED)
            throw std::runtime_error("mmap");
        mprotect(base_ + span_ - page, page, PROT_NONE);
        // Places the data flush against the guard page, at the price of its alignment. For size
        // 5000 the data starts at offset 3192 and ends at 8192, where the guard begins. For size 0
        // the pointer is the guard page itself, so even one read faults.
        data_ = base_ + span_ - page - size;
    }
    // Delegates the mapping to the other constructor, then copies the bytes in; the size is
    // therefore exactly that of the vector.
    guarded_buffer(const std::vector<uint8_t> &bytes) : guarded_buffer(bytes.size())
    {
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~guarded_buffer() { munmap(base_, span_); }
    // A copy would unmap the same span a second time in its destructor.
    guarded_buffer(const guarded_buffer &) = delete;
    guarded_buffer &operator=(const guarded_buffer &) = delete;

    uint8_t *data() { return data_; }
    size_t size() const { return size_; }
    std::vector<uint8_t> bytes() const { return {data_, data_ + size_}; }

private:
    // span_ includes the guard page, because munmap has to release the whole mapping.
    size_t size_, span_;
    uint8_t *base_, *data_;
};

alignas(8) uint8_t heap_memory[unpack_heap_bytes];

// The words as run_unpacker leaves them before it calls the wrapper.
void fresh_heap(size_t bytes = unpack_heap_bytes)
{
    // Must come first, since it zeroes the heap words set below. It leaves heap_cursor at zero, so
    // expect_heap_empty can pass only after the unpack code itself has set the cursor.
    unpack_seam::reset();
    messages.clear();
    // The heap words are 32 bits wide, so heap_memory has to lie below 4 GiB for its address to
    // survive the cast.
    objects.heap_start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap_memory));
    objects.heap_end = objects.heap_start + static_cast<uint32_t>(bytes);
}

// Checks both halves of a full release: no block is counted as live, and the cursor is back at the
// start.
void expect_heap_empty()
{
    EXPECT_EQ(objects.heap_live_count, 0);
    EXPECT_EQ(objects.heap_cursor, objects.heap_start);
}

// Bit-by-bit CRC32 that uses no table, so it stays independent of the table and the xz_crc32 that
// are being tested.
uint32_t crc32_of(const uint8_t *p, size_t n)
{
    uint32_t crc = 0xffffffffu;
    while (n--) {
        crc ^= *p++;
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ ((crc & 1u) ? 0xedb88320u : 0u);
    }
    return ~crc;
}

// The stream with another check type in its header flags, the header CRC made to fit.
std::vector<uint8_t> with_check_type(std::vector<uint8_t> stream, uint8_t type)
{
    // Bytes 6 and 7 are the Stream Flags, and the check type sits in byte 7. Bytes 8 to 11 hold
    // the CRC32 of those two bytes, lowest byte first. If it were left stale, the decoder would
    // report corruption before it looked at the check type.
    stream[7] = type;
    const uint32_t crc = crc32_of(&stream[6], 2);
    for (int i = 0; i < 4; ++i)
        stream[8 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return stream;
}

// Decodes the stream, held so that its size word (extra bytes, counted in in_size) lies
// in the inaccessible page, into an output buffer that also ends at such a page.
int unpack_guarded(const std::vector<uint8_t> &stream, size_t out_size, std::vector<uint8_t> *out_bytes,
                   size_t in_extra = 4)
{
    // Any read behind the stream faults and ends the test process instead of passing unnoticed.
    // Tests of cut streams pass in_extra 0, because there the decoder has to know where the input
    // really ends.
    guarded_buffer in(stream);
    guarded_buffer out(out_size);
    const int result = xz_unpack_buffer(in.data(), in.size() + in_extra, out.data(), record_message);
    // The bytes are copied out here because the mapping disappears when this function returns.
    if (out_bytes)
        *out_bytes = out.bytes();
    return result;
}

struct accepted_case {
    const char *name;
    const char *stream;
    const char *data;
};

const accepted_case accepted_cases[] = {
    {"arm_bcj_lzma2_crc32", "kernel_arm_crc32.xz", "kernel.bin"},
    {"lzma2_alone_crc32", "kernel_lzma2_crc32.xz", "kernel.bin"},
    {"arm_bcj_lzma2_no_check", "kernel_arm_none.xz", "kernel.bin"},
    {"stored_chunks_crc32", "random_crc32.xz", "random.bin"},
    {"stored_chunks_no_check", "random_none.xz", "random.bin"},
};

class accepted : public ::testing::TestWithParam<accepted_case> {};

TEST_P(accepted, decodes_exactly_without_reading_behind_the_footer)
{
    const auto stream = read_fixture(GetParam().stream);
    const auto data = read_fixture(GetParam().data);
    fresh_heap();
    std::vector<uint8_t> out;
    // The output buffer has exactly the expected size, so a single byte written too many would hit
    // its guard page.
    EXPECT_EQ(unpack_guarded(stream, data.size(), &out), 0);
    EXPECT_TRUE(out == data);
    EXPECT_TRUE(messages.empty());
    expect_heap_empty();
}

TEST_P(accepted, ignores_whatever_follows_the_stream)
{
    const auto stream = read_fixture(GetParam().stream);
    const auto data = read_fixture(GetParam().data);
    std::vector<uint8_t> followed = stream;
    for (uint8_t b : {0x00, 0x00, 0x00, 0x00, 0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0xff, 0x12})
        followed.push_back(b);
    // A complete second stream follows the loose bytes. A decoder that carried on into it would
    // write behind data.size() and destroy the filler.
    followed.insert(followed.end(), stream.begin(), stream.end());
    fresh_heap();
    // The 64 extra bytes hold a known pattern, so a write behind the decoded data shows as a
    // changed byte.
    std::vector<uint8_t> out(data.size() + 64, 0xa5);
    EXPECT_EQ(xz_unpack_buffer(followed.data(), followed.size(), out.data(), record_message), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + data.size(), out.end(), [](uint8_t b) { return b == 0xa5; }));
    EXPECT_TRUE(messages.empty());
    expect_heap_empty();
}

INSTANTIATE_TEST_SUITE_P(xz_unpack_buffer, accepted, ::testing::ValuesIn(accepted_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct rejected_case {
    const char *name;
    // A function rather than the bytes, so fixtures are read when a test runs and not while static
    // objects are initialised.
    std::vector<uint8_t> (*stream)();
    const char *message;
};

std::vector<uint8_t> arm_stream() { return read_fixture("kernel_arm_crc32.xz"); }
// Takes the stream by value, so the caller's copy stays intact, and at() throws if the position
// lies outside it.
std::vector<uint8_t> flip(std::vector<uint8_t> s, size_t at, uint8_t mask = 0x01)
{
    s.at(at) ^= mask;
    return s;
}
// Finds the Index from the 12-byte footer. Its bytes 4 to 7 hold the Backward Size, lowest byte
// first, stored as a count of four-byte units minus one: a stored 1 means (1 + 1) * 4 = 8 bytes
// before the footer. The stream must be whole and its footer undamaged.
size_t index_start(const std::vector<uint8_t> &s)
{
    const size_t footer = s.size() - 12;
    uint32_t backward = 0;
    for (int i = 0; i < 4; ++i)
        backward |= static_cast<uint32_t>(s[footer + 4 + i]) << (8 * i);
    return footer - (backward + 1) * 4;
}

// The settings cases carry valid checksums, so the decoder gets as far as judging the settings.
// The flips do not repair any checksum: in the six magic bytes they give the format message,
// elsewhere the corrupt one. Offset 13 is the second byte of the first block header, and size - 8
// is the lowest byte of the Backward Size.
const rejected_case rejected_cases[] = {
    {"check_crc64", [] { return read_fixture("kernel_arm_crc64.xz"); }, settings_message},
    {"check_sha256", [] { return read_fixture("kernel_arm_sha256.xz"); }, settings_message},
    {"check_type_2", [] { return with_check_type(arm_stream(), 2); }, settings_message},
    {"check_type_3", [] { return with_check_type(arm_stream(), 3); }, settings_message},
    {"check_type_15", [] { return with_check_type(arm_stream(), 15); }, settings_message},
    {"x86_bcj_filter", [] { return read_fixture("kernel_x86_crc32.xz"); }, settings_message},
    {"three_filters", [] { return read_fixture("kernel_three_filters.xz"); }, settings_message},
    {"magic_byte_0", [] { return flip(arm_stream(), 0); }, format_message},
    {"magic_byte_3", [] { return flip(arm_stream(), 3, 0x20); }, format_message},
    {"magic_byte_5", [] { return flip(arm_stream(), 5); }, format_message},
    {"not_xz_at_all", [] { return std::vector<uint8_t>(64, 0); }, format_message},
    {"stream_flags_without_their_crc", [] { return flip(arm_stream(), 7); }, corrupt_message},
    {"block_header_flags", [] { return flip(arm_stream(), 13, 0x80); }, corrupt_message},
    {"bit_in_stored_block_data", [] { auto s = read_fixture("random_crc32.xz"); return flip(s, s.size() / 2, 0x10); },
     corrupt_message},
    {"bit_in_compressed_block_data", [] { auto s = arm_stream(); return flip(s, s.size() / 2, 0x04); },
     corrupt_message},
    {"index_record_count", [] { auto s = arm_stream(); return flip(s, index_start(s) + 1); }, corrupt_message},
    {"footer_magic", [] { auto s = arm_stream(); return flip(s, s.size() - 1); }, corrupt_message},
    {"footer_backward_size", [] { auto s = arm_stream(); return flip(s, s.size() - 8); }, corrupt_message},
};

class rejected : public ::testing::TestWithParam<rejected_case> {};

TEST_P(rejected, reports_one_message_and_leaves_the_heap_empty)
{
    const auto stream = GetParam().stream();
    fresh_heap();
    // Some cases fail only in the Index or footer, after all data has been written, so the output
    // buffer must hold a complete decode.
    EXPECT_EQ(unpack_guarded(stream, 262144, nullptr), -1);
    // Comparing the whole vector also fails when a second message is reported.
    EXPECT_EQ(messages, std::vector<std::string>{GetParam().message});
    expect_heap_empty();
}

INSTANTIATE_TEST_SUITE_P(xz_unpack_buffer, rejected, ::testing::ValuesIn(rejected_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a check the same flipped bit in stored data passes, one bit off: the CRC32
// check is what catches it above.
TEST(xz_unpack_buffer, flipped_stored_bit_passes_only_without_a_check)
{
    auto stream = read_fixture("random_none.xz");
    auto data = read_fixture("random.bin");
    // The same position and mask as in bit_in_stored_block_data. Stored chunks are copied
    // literally, so one flipped input bit changes one output bit and does not spread.
    stream[stream.size() / 2] ^= 0x10;
    fresh_heap();
    std::vector<uint8_t> out;
    ASSERT_EQ(unpack_guarded(stream, data.size(), &out), 0);
    size_t differing_bits = 0;
    for (size_t i = 0; i < data.size(); ++i)
        differing_bits += static_cast<size_t>(__builtin_popcount(data[i] ^ out[i]));
    EXPECT_EQ(differing_bits, 1u);
}

// The cuts fall inside and at the edges of the 12-byte stream header, in the block, at and in the
// Index, and in the footer. A cut within the magic bytes counts as missing input, so the message
// is the corrupt one and not the one about the format.
TEST(xz_unpack_buffer, stream_cut_anywhere_before_the_end_of_its_footer_is_corrupt)
{
    const auto stream = arm_stream();
    const size_t n = stream.size();
    for (size_t cut : {size_t{0}, size_t{1}, size_t{6}, size_t{11}, size_t{12}, size_t{13}, size_t{24},
                       n / 3, n / 2, index_start(stream), index_start(stream) + 2, n - 12, n - 11,
                       n - 4, n - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(n));
        const std::vector<uint8_t> head(stream.begin(), stream.begin() + static_cast<long>(cut));
        fresh_heap();
        EXPECT_EQ(unpack_guarded(head, 262144, nullptr, 0), -1);
        EXPECT_EQ(messages, std::vector<std::string>{corrupt_message});
        expect_heap_empty();
    }
}

TEST(xz_unpack_buffer, heap_too_small_for_the_decoder_runs_out_of_memory)
{
    const auto stream = arm_stream();
    // Enough for at least one block but not for the whole state, so the failure path has to
    // release what it already got for the heap to end up empty.
    fresh_heap(4096);
    EXPECT_EQ(unpack_guarded(stream, 262144, nullptr), -1);
    EXPECT_EQ(messages, std::vector<std::string>{memory_message});
    expect_heap_empty();

    // Even the first block fails: nothing is live, and the cursor stays where the failed
    // request left it.
    fresh_heap(1024);
    EXPECT_EQ(unpack_guarded(stream, 262144, nullptr), -1);
    EXPECT_EQ(messages, std::vector<std::string>{memory_message});
    EXPECT_EQ(objects.heap_live_count, 0);
    // Nothing was allocated, so no release rewinds the cursor, and expect_heap_empty would fail
    // here.
    EXPECT_GE(objects.heap_cursor, objects.heap_end);
}

TEST(xz_unpack_buffer, rebuilds_the_crc32_table_on_every_call)
{
    const auto stream = arm_stream();
    const auto data = read_fixture("kernel.bin");
    fresh_heap();
    // Comes after fresh_heap, which zeroes the table. If the call kept these wrong entries, its
    // CRC comparisons would fail.
    std::memset(objects.xz_crc32_table, 0x5a, sizeof objects.xz_crc32_table);
    std::vector<uint8_t> out;
    EXPECT_EQ(unpack_guarded(stream, data.size(), &out), 0);
    EXPECT_TRUE(out == data);
    for (uint32_t i = 0; i < 256; ++i) {
        // Derives each entry with eight shift steps. For 128, seven shifts give 1, and the eighth
        // shifts that out and leaves 0xedb88320, the value expected below.
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1u) ? (r >> 1) ^ 0xedb88320u : r >> 1;
        EXPECT_EQ(objects.xz_crc32_table[i], r) << "entry " << i;
    }
    EXPECT_EQ(objects.xz_crc32_table[0], 0u);
    EXPECT_EQ(objects.xz_crc32_table[1], 0x77073096u);
    EXPECT_EQ(objects.xz_crc32_table[128], 0xedb88320u);
    EXPECT_EQ(objects.xz_crc32_table[255], 0x2d02ef8du);
    // The well-known check value of CRC32 for these nine digits. It uses the table that the decode
    // above left in objects.
    EXPECT_EQ(xz_crc32(reinterpret_cast<const uint8_t *>("123456789"), 9, 0), 0xcbf43926u);
}

// Makes the decoder calls directly, without the wrapper, so the heap can be examined while the
// state is still allocated.
TEST(xz_decoder, state_takes_three_blocks_well_inside_the_heap_and_ending_rewinds_it)
{
    fresh_heap();
    xz_crc32_init();
    xz_dec *state = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(objects.heap_live_count, 3);
    const uint32_t used = objects.heap_cursor - objects.heap_start;
    // The bound is half of unpack_heap_bytes, so growth of the state is noticed well before the
    // heap runs out.
    EXPECT_LT(used, 32768u) << "decoder state of " << used << " bytes";
    xz_dec_end(state);
    expect_heap_empty();
}

}  // namespace
