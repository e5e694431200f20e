// image_address_table: the ten address words through which the unpack routines and the
// XZ decoder reach their globals, in the order that image_address_table.h fixes (each
// word is checked against its offset there).  The linker script puts this section
// first in .data; the ten words are the only run-time relocations of the image.
#include "common/image_address_table.h"

	// The next word, at its offset in the table.
	.macro	address_word sym, offset
	.if	. - image_address_table != \offset
	.error	"image_address_table: \sym out of place"
	.endif
	.word	\sym
	.endm

	.section .data.image_address_table, "aw"
	.p2align 2
	.global	image_address_table
	.type	image_address_table, %object
image_address_table:
	address_word payload_end, IMAGE_ADDRESS_PAYLOAD_END
	address_word heap_cursor, IMAGE_ADDRESS_HEAP_CURSOR
	address_word payload_start, IMAGE_ADDRESS_PAYLOAD_START
	address_word heap_live_count, IMAGE_ADDRESS_HEAP_LIVE_COUNT
	address_word xz_crc32_table, IMAGE_ADDRESS_XZ_CRC32_TABLE
	address_word heap_end, IMAGE_ADDRESS_HEAP_END
	address_word halt_with_message, IMAGE_ADDRESS_HALT_WITH_MESSAGE
	address_word saved_output_address, IMAGE_ADDRESS_SAVED_OUTPUT_ADDRESS
	address_word saved_machine_number, IMAGE_ADDRESS_SAVED_MACHINE_NUMBER
	address_word heap_start, IMAGE_ADDRESS_HEAP_START
	.if	. - image_address_table != IMAGE_ADDRESS_TABLE_BYTES
	.error	"image_address_table: not IMAGE_ADDRESS_TABLE_BYTES long"
	.endif
	.size	image_address_table, . - image_address_table
