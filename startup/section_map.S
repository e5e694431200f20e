// The flat identity section map below the kernel, and the SCTLR commit step shared by
// the older MMU enable methods.
#include "cp15.h"

	.syntax	unified
	.arm
	.section .text.startup.13_section_map, "ax", %progbits

// build_section_map
//   in:      r4 = kernel_address (bit 0 ignored), r6 = attribute word (bits [4:0])
//   out:     r3 = T, the 16 KiB table at (r4 - 0x4000) rounded down to 16 KiB
//   changes: r0, r1, r2, r9, r10, flags; writes the 4096 entries at T
// Entry i maps i MiB to itself with full access.  Sections in the window
// [W, W + 256 MiB), W = T rounded down to 256 KiB, get the attribute word; the others
// are uncached (0xc12).  The section holding this code and the one after it are then
// rewritten as cacheable (attribute word with B set), whatever the window covers.
	.p2align 2
	.global	build_section_map
	.type	build_section_map, %function
build_section_map:
	sub	r3, r4, #0x4000
	mov	r3, r3, lsr #14
	mov	r3, r3, lsl #14			// T
	mov	r9, r3, lsr #18
	mov	r9, r9, lsl #18			// W
	add	r10, r9, #0x10000000		// E = W + 256 MiB (wraps: empty window)
	mov	r0, #0				// b = i << 20
	mov	r1, r3
1:	orr	r2, r0, #0xc00
	cmp	r0, r9				// b >= W ...
	cmphs	r10, r0				// ... and E > b: hi
	orrhi	r2, r2, r6
	orrls	r2, r2, #0x12
	str	r2, [r1], #4
	adds	r0, r0, #0x100000
	bne	1b				// b wraps to 0 after entry 4095
	adr	r0, build_section_map
	mov	r0, r0, lsr #20			// S, the section of this code
	orr	r2, r6, #0xc00
	orr	r2, r2, #0x4
	orr	r9, r2, r0, lsl #20
	str	r9, [r3, r0, lsl #2]
	add	r0, r0, #1
	cmp	r0, #4096			// no entry past the table
	orrlo	r9, r2, r0, lsl #20
	strlo	r9, [r3, r0, lsl #2]
	mov	pc, lr
	.size	build_section_map, . - build_section_map

// sctlr_commit
//   in:      r0 = SCTLR value built so far, r3 = T
//   changes: r0, r1
// Adds M, C and W, loads TTBR0 = T and DACR = all managers, and writes SCTLR from the
// start of a 32-byte block, so that the write, its read-back and the return are
// fetched together; the return depends on the read-back and so waits for it.
	.p2align 2
	.global	sctlr_commit
	.type	sctlr_commit, %function
sctlr_commit:
	orr	r0, r0, #0xd
	write_ttbr0 r3
	mvn	r1, #0
	write_dacr r1
	b	1f
	.balignl 32, 0xe1a00000			// mov r0, r0
1:	write_sctlr r0
	read_sctlr r0
	sub	pc, lr, r0, lsr #32
	.size	sctlr_commit, . - sctlr_commit
