// The image address table: ten address words at the start of the image's writable
// data.  The unpack routines and the XZ decoder reach their globals only through it;
// the start-up code adds the load offset to every word once per boot, before the
// unpacker runs.  In the image file each word holds its object's link position.
#ifndef COMMON_IMAGE_ADDRESS_TABLE_H
#define COMMON_IMAGE_ADDRESS_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct image_address_words {
    uintptr_t payload_end;           // first byte after unpacked_size_word
    uintptr_t heap_cursor;           // uint32_t: next free byte of the unpack heap
    uintptr_t payload_start;         // first byte of the XZ stream
    uintptr_t heap_live_count;       // int32_t: live heap allocations
    uintptr_t xz_crc32_table;        // uint32_t[256]
    uintptr_t heap_end;              // uint32_t: end of the unpack heap, 0 = no limit
    uintptr_t halt_with_message;     // the halt routine, the decoder's fail callback
    uintptr_t saved_output_address;  // uint32_t
    uintptr_t saved_machine_number;  // uint32_t
    uintptr_t heap_start;            // uint32_t: first byte of the unpack heap
};

extern struct image_address_words image_address_table;

#ifdef __cplusplus
}
static_assert(sizeof(image_address_words) == 40, "ten 32-bit words");
#endif

#define IMAGE_ADDRESS_TABLE_WORDS 10

#endif
