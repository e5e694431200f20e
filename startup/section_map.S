// The flat identity section map below the kernel, and the SCTLR commit step shared by
// the older MMU enable methods.
#include "asm_macros.h"
#include "common/image_layout.h"
#include "cp15.h"

	.syntax	unified
	.arm

	.equ	table_shift, 14				// T is aligned to the table's size
	.equ	map_entries, TRANSLATION_TABLE_BYTES / 4	// one word per 1 MiB section
	.equ	window_shift, 18			// W: T rounded down to 256 KiB
	.equ	window_bytes, 0x10000000		// the cacheable window: 256 MiB
	.if	1 << table_shift != TRANSLATION_TABLE_BYTES
	.error	"table_shift does not give the translation table's size"
	.endif
	.if	map_entries != 1 << (32 - SECTION_SHIFT)
	.error	"the section map needs one word per section of the 4 GiB address space"
	.endif

	.section .text.startup.13_section_map, "ax", %progbits

// build_section_map
//   in:      r4 = kernel_address (bit 0 ignored), r6 = attribute word (bits [4:0])
//   out:     r3 = T, the translation table at (r4 - its size) rounded down to its size
//   changes: r0, r1, r2, r9, r10, flags; writes the 4096 entries at T
// Entry i maps i MiB to itself with full access.  Sections in the window
// [W, W + 256 MiB), W = T rounded down to 256 KiB, get the attribute word; the others
// are uncached and execute-never.  The section holding this code and the one after it
// are then rewritten as cacheable (attribute word with B set), whatever the window
// covers.
	begin_routine build_section_map
	sub	r3, r4, #TRANSLATION_TABLE_BYTES
	mov	r3, r3, lsr #table_shift
	mov	r3, r3, lsl #table_shift	// T
	mov	r9, r3, lsr #window_shift
	mov	r9, r9, lsl #window_shift	// W
	add	r10, r9, #window_bytes		// E = W + 256 MiB (wraps: empty window)
	mov	r0, #0				// b = i << 20
	mov	r1, r3
1:	orr	r2, r0, #SECTION_AP_FULL
	cmp	r0, r9				// b >= W ...
	cmphs	r10, r0				// ... and E > b: hi
	orrhi	r2, r2, r6
	orrls	r2, r2, #SECTION_XN | SECTION_TYPE
	str	r2, [r1], #4
	adds	r0, r0, #SECTION_BYTES
	bne	1b				// b wraps to 0 after entry 4095
	adr	r0, build_section_map
	mov	r0, r0, lsr #SECTION_SHIFT	// S, the section of this code
	orr	r2, r6, #SECTION_AP_FULL
	orr	r2, r2, #SECTION_B
	orr	r9, r2, r0, lsl #SECTION_SHIFT
	str	r9, [r3, r0, lsl #2]
	add	r0, r0, #1
	cmp	r0, #map_entries		// no entry past the table
	orrlo	r9, r2, r0, lsl #SECTION_SHIFT
	strlo	r9, [r3, r0, lsl #2]
	mov	pc, lr
	end_routine build_section_map

// sctlr_commit
//   in:      r0 = SCTLR value built so far, r3 = T
//   changes: r0, r1
// Adds M, C and W, loads TTBR0 = T and DACR = all managers, and writes SCTLR from the
// start of a 32-byte block, so that the write, its read-back and the return are
// fetched together; the return depends on the read-back and so waits for it.
	begin_routine sctlr_commit
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	write_ttbr0 r3
	mov	r1, #DACR_ALL_MANAGERS
	write_dacr r1
	b	1f
	.balignl 32, 0xe1a00000			// mov r0, r0
1:	write_sctlr r0
	read_sctlr r0
	sub	pc, lr, r0, lsr #32
	end_routine sctlr_commit
