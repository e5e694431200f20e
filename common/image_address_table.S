// image_address_table: the ten address words through which the unpack routines and the
// XZ decoder reach their globals, in this fixed order.  The linker script puts this
// section first in .data; the ten words are the only run-time relocations of the image.
	.section .data.image_address_table, "aw"
	.p2align 2
	.global	image_address_table
	.type	image_address_table, %object
image_address_table:
	.word	payload_end
	.word	heap_cursor
	.word	payload_start
	.word	heap_live_count
	.word	xz_crc32_table
	.word	heap_end
	.word	halt_with_message
	.word	saved_output_address
	.word	saved_machine_number
	.word	heap_start
	.size	image_address_table, . - image_address_table
