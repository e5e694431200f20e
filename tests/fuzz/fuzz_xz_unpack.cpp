// Fuzzes the single-call XZ wrapper over mutated streams.  Input: one byte that chooses
// the unpack heap's size (mostly the image's 64 KiB, sometimes too small for the
// decoder's state), then the stream.
//
// The stream ends at an inaccessible page and the output starts right after one, so a
// read past the input or before the output, or a write before the output, faults at
// once.  The wrapper bounds the output by the stream alone; a stream can unpack to no
// more than a few thousand bytes per input byte (LZMA's longest matches at the cheapest
// coding), so the output gets 8 KiB per input byte and another 4 MiB before its own
// inaccessible page.  The heap lies at the end of its own mapping as well.
//
// After every call: no heap block is live, and the cursor is back at the heap's start
// (or parked past its end by a refused request); the failure routine has been called
// exactly once with one of the five messages on failure, and never on success.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/image_address_table.h"
#include "unpack/xz_unpack.h"

image_address_words image_address_table = {};

namespace {

constexpr size_t longest_stream_bytes = 8192;
constexpr size_t output_bytes_per_input_byte = 8192;
constexpr size_t output_slack_bytes = 4 << 20;
constexpr size_t image_heap_bytes = 0x10000;
// Heap sizes chosen by the first byte's low bits: the image's, and smaller ones that
// fail the decoder's first, second or third block (1208, 56 and 28,456 bytes).
constexpr size_t heap_sizes[] = {image_heap_bytes, image_heap_bytes, image_heap_bytes,
                                 image_heap_bytes, image_heap_bytes, 1000, 1250, 29000};

const char *const messages[] = {
    "XZ decompressor ran out of memory",
    "Input is not in the XZ format (wrong magic bytes)",
    "Input was encoded with settings that are not supported by this XZ decoder",
    "XZ-compressed data is corrupt",
    "Bug in the XZ decompressor",
};

struct heap_words {
    uint32_t cursor;
    int32_t live_count;
    uint32_t end;
    uint32_t start;
};

heap_words heap;
uint32_t crc32_table[256];
int failures_reported = 0;

void count_failure(const char *message)
{
    bool known = false;
    for (const char *m : messages)
        known = known || std::strcmp(message, m) == 0;
    if (!known)
        std::abort();
    ++failures_reported;
}

size_t page_bytes() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t whole_pages(size_t bytes) { return (bytes + page_bytes() - 1) / page_bytes() * page_bytes(); }

// At least the given bytes of read-write memory (whole pages) between two inaccessible
// pages.
struct guarded_region {
    uint8_t *mapping = nullptr;
    size_t mapping_bytes = 0;
    uint8_t *usable = nullptr;
    size_t usable_bytes = 0;

    explicit guarded_region(size_t bytes)
    {
        usable_bytes = whole_pages(bytes != 0 ? bytes : 1);
        mapping_bytes = usable_bytes + 2 * page_bytes();
        void *m = mmap(nullptr, mapping_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            std::abort();
        mapping = static_cast<uint8_t *>(m);
        usable = mapping + page_bytes();
        if (mprotect(usable, usable_bytes, PROT_READ | PROT_WRITE) != 0)
            std::abort();
    }
    ~guarded_region() { munmap(mapping, mapping_bytes); }
    // The last bytes of the usable part, flush against the second inaccessible page.
    uint8_t *tail(size_t bytes) const { return usable + usable_bytes - bytes; }
};

uintptr_t address_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > longest_stream_bytes)
        return 0;
    const size_t heap_bytes = heap_sizes[data[0] % (sizeof heap_sizes / sizeof heap_sizes[0])];
    const size_t stream_bytes = size - 1;

    // The stream, read-only: the decoder must not write into its input either.
    guarded_region input(stream_bytes);
    uint8_t *stream = input.tail(stream_bytes);
    std::memcpy(stream, data + 1, stream_bytes);
    if (mprotect(input.usable, input.usable_bytes, PROT_READ) != 0)
        std::abort();
    guarded_region output(stream_bytes * output_bytes_per_input_byte + output_slack_bytes);
    guarded_region heap_memory(heap_bytes);

    // The heap's words as run_unpacker leaves them before the call: bounds set, unused.
    heap = {};
    heap.start = static_cast<uint32_t>(address_of(heap_memory.tail(heap_bytes)));
    heap.end = static_cast<uint32_t>(heap.start + heap_bytes);
    image_address_table.heap_cursor = address_of(&heap.cursor);
    image_address_table.heap_live_count = address_of(&heap.live_count);
    image_address_table.heap_end = address_of(&heap.end);
    image_address_table.heap_start = address_of(&heap.start);
    image_address_table.xz_crc32_table = address_of(crc32_table);

    failures_reported = 0;
    const int result = xz_unpack_buffer(stream, stream_bytes, output.usable, count_failure);
    if (result == 0 ? failures_reported != 0 : result != -1 || failures_reported != 1)
        std::abort();
    if (heap.live_count != 0 || (heap.cursor != heap.start && heap.cursor < heap.end))
        std::abort();
    return 0;
}
