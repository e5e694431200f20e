// Entry of the relocation probe: never run, it only gives the link a start symbol.
	.text
	.global reloc_probe_entry
reloc_probe_entry:
	b	reloc_probe_entry

// Stand-ins for the payload bounds that the image itself defines.
	.section .rodata.reloc_probe_payload, "a"
	.global	payload_start, payload_end
payload_start:
	.word	0
payload_end:

// Stand-ins for the layout symbols that the image's linker script (image/image.ld.S)
// and its header (image/headers.S) define.
	.section .rodata.reloc_probe_layout, "a"
	.global	boot_header, unpacked_size_word, image_address_table_end, image_file_end
	.global	zero_init_start, zero_init_end, startup_stack_top
boot_header:
unpacked_size_word:
image_address_table_end:
image_file_end:
zero_init_start:
zero_init_end:
startup_stack_top:
	.word	0
