// The unpack heap's bump allocation, limit test and rewind, driven through the image
// address table's words.  The heap never touches the memory it hands out, so the
// bounds are plain numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "unpack/heap.h"
#include "unpack_seam.h"

namespace {

using unpack_seam::objects;

enum class op { alloc, release };

struct step {
    op what;
    int32_t size;           // alloc only
    uint32_t returns;       // alloc only: the block address, 0 for NULL
    uint32_t cursor_after;
    int32_t live_after;
};

struct heap_case {
    const char *name;
    uint32_t start, end, cursor, live;  // the words before the first step
    std::vector<step> steps;
};

step alloc(int32_t size, uint32_t returns, uint32_t cursor, int32_t live)
{
    return {op::alloc, size, returns, cursor, live};
}
step release(uint32_t cursor, int32_t live) { return {op::release, 0, 0, cursor, live}; }

const heap_case heap_cases[] = {
    {"first_block_starts_at_heap_start_rounded_up_to_8", 0x1003, 0x11003, 0, 0,
     {alloc(16, 0x1008, 0x1018, 1), alloc(5, 0x1018, 0x101d, 2), alloc(1, 0x1020, 0x1021, 3)}},
    {"aligned_start_is_used_as_is", 0x2000, 0x12000, 0, 0, {alloc(1208, 0x2000, 0x24b8, 1)}},
    {"zero_bytes_is_a_live_block_that_moves_the_cursor_only_by_the_alignment", 0x1000, 0x2000,
     0x1001, 1, {alloc(0, 0x1008, 0x1008, 2), alloc(0, 0x1008, 0x1008, 3)}},
    {"negative_size_is_null_and_changes_nothing", 0x1000, 0x2000, 0x1003, 1,
     {alloc(-1, 0, 0x1003, 1), alloc(INT32_MIN, 0, 0x1003, 1)}},
    {"block_ending_exactly_at_heap_end_fails", 0x1000, 0x2000, 0, 0,
     {alloc(0x1000, 0, 0x2000, 0)}},
    {"block_ending_one_byte_below_heap_end_succeeds", 0x1000, 0x2000, 0, 0,
     {alloc(0xfff, 0x1000, 0x1fff, 1)}},
    {"after_a_failure_every_request_fails_until_the_rewind", 0x1000, 0x2000, 0, 0,
     {alloc(0x800, 0x1000, 0x1800, 1), alloc(0x900, 0, 0x2100, 1), alloc(1, 0, 0x2101, 1),
      alloc(0, 0, 0x2108, 1), release(0x1000, 0), alloc(1, 0x1000, 0x1001, 1)}},
    {"releasing_the_last_block_rewinds_to_heap_start", 0x1004, 0x11004, 0, 0,
     {alloc(1200, 0x1008, 0x14b8, 1), alloc(48, 0x14b8, 0x14e8, 2),
      alloc(28452, 0x14e8, 0x840c, 3), release(0x840c, 2), release(0x840c, 1),
      release(0x1004, 0), alloc(8, 0x1008, 0x1010, 1)}},
    {"without_heap_end_every_non_negative_request_succeeds", 0x1000, 0, 0, 0,
     {alloc(0x10000, 0x1000, 0x11000, 1), alloc(0x7fffffff, 0x11000, 0x80010fff, 2),
      alloc(-5, 0, 0x80010fff, 2)}},
    {"a_failed_request_is_not_counted_so_one_release_empties_the_heap", 0x1000, 0x1100, 0, 0,
     {alloc(0x80, 0x1000, 0x1080, 1), alloc(0x80, 0, 0x1100, 1), release(0x1000, 0)}},
};

class heap_table : public ::testing::TestWithParam<heap_case> {};

TEST_P(heap_table, words_follow_every_step)
{
    const heap_case &c = GetParam();
    unpack_seam::reset();
    objects.heap_start = c.start;
    objects.heap_end = c.end;
    objects.heap_cursor = c.cursor;
    objects.heap_live_count = static_cast<int32_t>(c.live);
    int n = 0;
    for (const step &s : c.steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        if (s.what == op::alloc)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(heap_alloc(s.size)), s.returns);
        else
            heap_release(reinterpret_cast<void *>(0xdeadbee8));  // the address is not used
        EXPECT_EQ(objects.heap_cursor, s.cursor_after);
        EXPECT_EQ(objects.heap_live_count, s.live_after);
        EXPECT_EQ(objects.heap_start, c.start);
        EXPECT_EQ(objects.heap_end, c.end);
    }
}

INSTANTIATE_TEST_SUITE_P(unpack_heap, heap_table, ::testing::ValuesIn(heap_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
