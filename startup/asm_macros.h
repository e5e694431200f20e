/*
 * asm_macros.h: assembler macros shared by the start-up routines.  An assembler include:
 * #include it from a .S file (the .S files are preprocessed), like cp15.h.
 */
#pragma once

	/* rd = run-time address of sym, taken relative to the program counter, so that it
	 * is the address in the copy of the image that runs (no run-time relocation: the
	 * word holds a link-time difference).  Changes only rd; the word sits behind a
	 * branch in the instruction stream. */
	.macro	runtime_address rd, sym
	ldr	\rd, 1001f
1000:	add	\rd, pc, \rd
	b	1002f
1001:	.word	\sym - (1000b + 8)
1002:
	.endm
