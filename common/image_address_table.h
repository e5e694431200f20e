// The image address table: ten address words at the start of the image's writable
// data.  The unpack routines and the XZ decoder reach their globals only through it;
// the start-up code adds the load offset to every word once per boot, before the
// unpacker runs.  In the image file each word holds its object's link position.
//
// The word order is fixed here, by the byte offset of each word, for the table itself
// (image_address_table.S, which checks every word's place), the C++ structure below
// (static_assert on every field) and the image's linker script (the table's size).
#ifndef COMMON_IMAGE_ADDRESS_TABLE_H
#define COMMON_IMAGE_ADDRESS_TABLE_H

#define IMAGE_ADDRESS_PAYLOAD_END		0
#define IMAGE_ADDRESS_HEAP_CURSOR		4
#define IMAGE_ADDRESS_PAYLOAD_START		8
#define IMAGE_ADDRESS_HEAP_LIVE_COUNT		12
#define IMAGE_ADDRESS_XZ_CRC32_TABLE		16
#define IMAGE_ADDRESS_HEAP_END			20
#define IMAGE_ADDRESS_HALT_WITH_MESSAGE		24
#define IMAGE_ADDRESS_SAVED_OUTPUT_ADDRESS	28
#define IMAGE_ADDRESS_SAVED_MACHINE_NUMBER	32
#define IMAGE_ADDRESS_HEAP_START		36
#define IMAGE_ADDRESS_TABLE_WORDS		10
#define IMAGE_ADDRESS_TABLE_BYTES		40

#ifndef __ASSEMBLER__

#include <stddef.h>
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
static_assert(offsetof(image_address_words, payload_end) == IMAGE_ADDRESS_PAYLOAD_END);
static_assert(offsetof(image_address_words, heap_cursor) == IMAGE_ADDRESS_HEAP_CURSOR);
static_assert(offsetof(image_address_words, payload_start) == IMAGE_ADDRESS_PAYLOAD_START);
static_assert(offsetof(image_address_words, heap_live_count) == IMAGE_ADDRESS_HEAP_LIVE_COUNT);
static_assert(offsetof(image_address_words, xz_crc32_table) == IMAGE_ADDRESS_XZ_CRC32_TABLE);
static_assert(offsetof(image_address_words, heap_end) == IMAGE_ADDRESS_HEAP_END);
static_assert(offsetof(image_address_words, halt_with_message) == IMAGE_ADDRESS_HALT_WITH_MESSAGE);
static_assert(offsetof(image_address_words, saved_output_address) == IMAGE_ADDRESS_SAVED_OUTPUT_ADDRESS);
static_assert(offsetof(image_address_words, saved_machine_number) == IMAGE_ADDRESS_SAVED_MACHINE_NUMBER);
static_assert(offsetof(image_address_words, heap_start) == IMAGE_ADDRESS_HEAP_START);
static_assert(sizeof(image_address_words) == IMAGE_ADDRESS_TABLE_BYTES, "ten 32-bit words");
static_assert(IMAGE_ADDRESS_TABLE_BYTES == 4 * IMAGE_ADDRESS_TABLE_WORDS);
#endif

#endif  // __ASSEMBLER__

#endif
