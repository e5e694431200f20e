/* The entry shim: linked at 0, run wherever it is loaded (pc-relative only). */
ENTRY(shim_entry)
SECTIONS
{
	. = 0;
	.text : { KEEP(*(.text.entry)) *(.text .text.*) }
	/DISCARD/ : { *(.ARM.attributes) *(.comment) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.dynamic) *(.interp) }
}
