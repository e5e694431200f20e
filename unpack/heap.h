// The unpack heap: a bump allocator over the 64 KiB above the start-up stack, used only
// by the XZ decoder.  No headers, no free lists: it rewinds to empty when the last live
// block is released.  Its four words are reached through the image address table.
#ifndef UNPACK_HEAP_H
#define UNPACK_HEAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A block of size bytes aligned to 8, or NULL when size is negative or the block would
// not end below heap_end.
void *heap_alloc(int32_t size);
// Releases one live block; the address itself is not used.
void heap_release(void *address);

#ifdef __cplusplus
}
#endif

#endif
