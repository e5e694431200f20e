/* The decoder harness: linked at the address where QEMU's loader puts it, so that the
 * image address table's words hold run-time addresses without a fix-up. */
ENTRY(harness_entry)
SECTIONS
{
	. = 0x40200000;
	.text : {
		KEEP(*(.text.harness_entry))
		*(.text .text.*)
	}
	.rodata : { *(.rodata .rodata.*) }
	.data : {
		KEEP(*(.data.image_address_table))
		*(.data .data.*)
	}
	.bss (NOLOAD) : {
		. = ALIGN(8);
		harness_bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		harness_bss_end = .;
		. += 0x4000;
		harness_stack_top = .;
	}
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.dynamic) *(.interp) *(.rel.dyn) }
}
