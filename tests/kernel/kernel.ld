/* The test kernel: linked at 0 and run wherever it is put (all references are
 * pc-relative).  The finishing tool appends the padding after the last section. */
ENTRY(kernel_entry)
SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
	}
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	.bss : { *(.bss .bss.* COMMON) }
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.dynamic) *(.interp) }
	ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "the test kernel keeps no variables")
}
