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
