/* The cache-method harness: linked at 0 and run wherever QEMU's loader puts it (every
 * reference is pc-relative). */
ENTRY(harness_entry)
SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.harness_entry))
		*(SORT_BY_NAME(.text.startup.*))
		*(.text .text.*)
	}
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	.bss : {
		. = ALIGN(8);
		harness_bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		harness_bss_end = .;
	}
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.dynamic) *(.interp) }
}
