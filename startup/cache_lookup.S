// The three cache-method entries and the lookup that they share.  Each entry puts its
// column (the byte offset of its slot in a row of cache_method_table) into r3 and
// branches (no link) to midr_method_lookup, which executes that slot of the first row
// matching the MIDR; the slot returns or branches to the method, and the method returns
// through lr straight to the entry's caller.  No stack is used and no memory written.
#include "asm_macros.h"
#include "cp15.h"

	.syntax	unified
	.arm

// run_enable_method
//   in:      r4 = kernel_address with deferred_cache_bit clear
//   changes: r0-r3, r6, r9-r12, lr, flags
//   keeps:   r4, r5, r7, r8, sp
	.section .text.startup.10_enable, "ax", %progbits
	.p2align 2
	.global	run_enable_method
	.type	run_enable_method, %function
run_enable_method:
	mov	r3, #8
	b	midr_method_lookup
	.size	run_enable_method, . - run_enable_method

// midr_method_lookup (entered by branch, not by call)
//   in:      r3 = column (8, 12 or 16), lr = return address of the entry's caller,
//            r0 and r11 as the caller of the entry passed them
//   out:     at the method: r9 = MIDR, r12 = matching row, r1 = id xor MIDR, r2 = mask
//   changes: r1, r2, r9, r12, flags
// Row 19 (id 0, mask 0) matches every value, so the walk needs no bound.
	.section .text.startup.20_lookup, "ax", %progbits
	.p2align 2
	.global	midr_method_lookup
	.type	midr_method_lookup, %function
midr_method_lookup:
	runtime_address r12, cache_method_table
	read_midr r9
3:	ldm	r12, {r1, r2}			// id, mask
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3			// execute the slot of the matching row
	add	r12, r12, #20
	b	3b
	.size	midr_method_lookup, . - midr_method_lookup

// run_disable_method
//   in:      nothing
//   changes: r0-r3, r9, r12, flags
//   keeps:   r4-r8, r10, r11, sp
	.section .text.startup.40_disable, "ax", %progbits
	.p2align 2
	.global	run_disable_method
	.type	run_disable_method, %function
run_disable_method:
	mov	r3, #12
	b	midr_method_lookup
	.size	run_disable_method, . - run_disable_method

// run_clean_method
//   in:      r0 = first byte of the range, r1 = first byte after it,
//            r4 = kernel_address with deferred_cache_bit
//   changes: r0-r3, r9-r12, flags (r11 = the end of the range for the method)
//   keeps:   r4-r8, sp
	.section .text.startup.50_clean, "ax", %progbits
	.p2align 2
	.global	run_clean_method
	.type	run_clean_method, %function
run_clean_method:
	mov	r11, r1
	mov	r3, #16
	b	midr_method_lookup
	.size	run_clean_method, . - run_clean_method
