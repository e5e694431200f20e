#include "unpack/heap.h"

#include "common/image_address_table.h"

namespace unpack {
namespace {

constexpr uint32_t block_alignment_bytes = 8;

uint32_t &word(uintptr_t address) { return *reinterpret_cast<uint32_t *>(address); }
int32_t &live_count() { return *reinterpret_cast<int32_t *>(image_address_table.heap_live_count); }

}  // namespace
}  // namespace unpack

using namespace unpack;

extern "C" void *heap_alloc(int32_t size)
{
    if (size < 0)
        return nullptr;
    uint32_t &cursor = word(image_address_table.heap_cursor);
    const uint32_t from = cursor != 0 ? cursor : word(image_address_table.heap_start);
    const uint32_t block = (from + block_alignment_bytes - 1) & ~(block_alignment_bytes - 1);
    const uint32_t block_end = block + static_cast<uint32_t>(size);
    // The cursor advances before the limit test: after one failure every request fails
    // until the heap rewinds.
    cursor = block_end;
    const uint32_t end = word(image_address_table.heap_end);
    if (end != 0 && block_end >= end)
        return nullptr;
    ++live_count();
    return reinterpret_cast<void *>(static_cast<uintptr_t>(block));
}

extern "C" void heap_release(void *)
{
    if (--live_count() == 0)
        word(image_address_table.heap_cursor) = word(image_address_table.heap_start);
}
