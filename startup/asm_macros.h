/*
 * asm_macros.h: assembler macros shared by the start-up routines.  An assembler include:
 * #include it from a .S file (the .S files are preprocessed), like cp15.h.
 */
#pragma once

	/* Opens a routine: aligned to 2^align bytes, a global function symbol unless
	 * scope=local.  end_routine closes it, so that its symbol's size covers exactly
	 * its instructions.  For example:
	 *	begin_routine final_jump
	 *	...
	 *	end_routine final_jump */
	.macro	begin_routine name, align=2, scope=global
	.p2align \align
	.ifc	\scope, global
	.global	\name
	.else
	.ifnc	\scope, local
	.error	"begin_routine: scope is global or local"
	.endif
	.endif
	.type	\name, %function
\name:
	.endm

	.macro	end_routine name
	.size	\name, . - \name
	.endm

	/* The same for a table in the code (vector tables, the method table): an object
	 * symbol, aligned to 2^align bytes. */
	.macro	begin_object name, align=2
	.p2align \align
	.global	\name
	.type	\name, %object
\name:
	.endm

	.macro	end_object name
	.size	\name, . - \name
	.endm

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
