// The globals of the payload-unpacking subsystem, in the zero-initialised data, in this
// order.  Reached only through the image address table.
	.section .bss.unpack_state, "aw", %nobits
	.p2align 2
	.global	heap_end, heap_start, saved_output_address, saved_machine_number
	.global	xz_crc32_table, heap_live_count, heap_cursor
heap_end:		.space 4
heap_start:		.space 4
saved_output_address:	.space 4
saved_machine_number:	.space 4
xz_crc32_table:		.space 1024
heap_live_count:	.space 4
heap_cursor:		.space 4
