// The clean methods: write every dirty data-cache line back and make the instruction
// side see memory.  Entered from the lookup (run_clean_method, clean column) with
//   r0 = first byte of the range, r11 = first byte after it (only clean_by_line_range
//   looks at the range), r4 = kernel_address with deferred_cache_bit (set: the image
//   has not turned the caches on, so there is no data-cache work), r9 = MIDR.
// None changes r4 to r8 or sp; each lists what it changes.
#include "asm_macros.h"
#include "common/image_layout.h"
#include "cp15.h"

	.syntax	unified
	.arm
	.section .text.startup.51_clean_methods, "ax", %progbits

// clean_by_line_range (CPUID-scheme cores): changes r0, r1, r2, r10, r11, flags.
// Sets CP15BEN when clear; cleans the whole data cache where ID_MMFR1 offers the
// whole-cache operations, else every line from the one holding r0 to the one holding
// r11 - 1 (unsigned, so a range ending at the top of the address space stops after its
// last line); an empty range (r0 = r11) cleans no line.  Barriers take the instruction
// form where the core has it (r10), so the method also works in HYP mode whatever
// HSCTLR.CP15BEN holds.
	begin_routine clean_by_line_range
	read_barrier_kind r10
	read_sctlr r1
	tst	r1, #SCTLR_CP15BEN
	bne	1f
	orr	r1, r1, #SCTLR_CP15BEN
	write_sctlr r1
	isb_by_kind r10
1:	tst	r4, #DEFERRED_CACHE_BIT
	bne	4f
	read_id_mmfr1 r1
	tst	r1, #ID_MMFR1_L1HVD_MASK
	beq	2f
	dcache_clean_inv_all r1
	b	4f
2:	cmp	r0, r11				// an empty range cleans no line, [0, 0)
	beq	4f				// included (end 0 otherwise means the top)
	read_ctr r1
	mov	r1, r1, lsr #CTR_DMINLINE_SHIFT
	and	r1, r1, #CTR_DMINLINE_MASK	// DminLine
	mov	r2, #4
	mov	r2, r2, lsl r1			// line size in bytes
	sub	r1, r2, #1
	bic	r0, r0, r1			// first line
	sub	r11, r11, #1
	bic	r11, r11, r1			// last line
	cmp	r0, r11
	bhi	4f				// empty range
3:	dcache_clean_inv_line r0
	cmp	r0, r11
	add	r0, r0, r2
	bne	3b
4:	dsb_by_kind r10
	icache_invalidate_all r10
	dsb_by_kind r10
	isb_by_kind r10
	mov	pc, lr
	end_routine clean_by_line_range

// clean_whole_unified (row 17): changes r1 (as scratch), flags.  The instruction-cache
// invalidate and the drain run even while deferred_cache_bit is set.
	begin_routine clean_whole_unified
	tst	r4, #DEFERRED_CACHE_BIT
	bne	1f
	dcache_clean_inv_all r1
1:	icache_invalidate_all r1
	tst	r4, #DEFERRED_CACHE_BIT
	bne	2f
	ucache_clean_inv_all r1
2:	drain_write_buffer r1
	mov	pc, lr
	end_routine clean_whole_unified

// clean_whole_data (row 13): changes r1 (as scratch), flags.
	begin_routine clean_whole_data
	tst	r4, #DEFERRED_CACHE_BIT
	movne	pc, lr
	dcache_clean_inv_all r1
	icache_invalidate_all r1
	drain_write_buffer r1
	mov	pc, lr
	end_routine clean_whole_data

// clean_test_loop: changes the flags only.  Repeats test, clean and invalidate until
// the core reports the whole data cache clean (Z set).
	begin_routine clean_test_loop
	tst	r4, #DEFERRED_CACHE_BIT
	movne	pc, lr
1:	dcache_test_clean_inv
	bne	1b
	icache_invalidate_all r0
	drain_write_buffer r0
	mov	pc, lr
	end_routine clean_test_loop

// clean_by_reading (cores whose data cache has no clean operation): changes r1, r2,
// r3, r11, flags.  Reads twice the data-cache size (64 KiB in 32-byte steps when the
// core has no cache type register, which then reads as the MIDR in r9), starting at
// this code rounded down to 64 bytes, one load per line: that replaces every line and
// so writes the dirty ones back.
	begin_routine clean_by_reading
	tst	r4, #DEFERRED_CACHE_BIT
	movne	pc, lr
	mov	r1, #0x10000			// span
	mov	r2, #32				// step
	read_ctr r3
	teq	r3, r9
	beq	1f
	mov	r11, r3, lsr #CTR_DSIZE_SHIFT
	and	r11, r11, #CTR_DSIZE_MASK	// Dsize size
	mov	r1, #1024
	mov	r1, r1, lsl r11			// twice the cache size
	tst	r3, #CTR_DM			// M: half as much again
	addne	r1, r1, r1, lsr #1
	mov	r3, r3, lsr #CTR_DLEN_SHIFT
	and	r3, r3, #CTR_DLEN_MASK		// len
	mov	r2, #8
	mov	r2, r2, lsl r3			// line length
1:	adr	r3, clean_by_reading
	bic	r3, r3, #0x3f
	add	r1, r3, r1			// end of the read area
2:	ldr	r11, [r3], r2
	teq	r3, r1
	bne	2b
	icache_invalidate_all r1
	dcache_invalidate_all r1
	drain_write_buffer r1
	mov	pc, lr
	end_routine clean_by_reading

// clean_by_index (protection-unit core with separate caches): changes r1, r2, r3,
// flags.  Cleans and invalidates every entry by index, segment 7 index 63 first,
// segment 0 index 0 last: 512 operations.
	begin_routine clean_by_index
	tst	r4, #DEFERRED_CACHE_BIT
	movne	pc, lr
	mov	r1, #7 << 5			// segment, bits [7:5]
1:	mov	r2, #63 << 26			// index, bits [31:26]
2:	orr	r3, r2, r1
	dcache_clean_inv_index r3
	subs	r2, r2, #1 << 26
	bcs	2b
	subs	r1, r1, #1 << 5
	bcs	1b
	icache_invalidate_all r1
	drain_write_buffer r1
	mov	pc, lr
	end_routine clean_by_index

// clean_invalidate_only (protection-unit core with a unified cache): changes r1 (as
// scratch), flags.  Invalidates the whole cache; writes nothing back.
	begin_routine clean_invalidate_only
	tst	r4, #DEFERRED_CACHE_BIT
	movne	pc, lr
	cache_invalidate_all r1
	mov	pc, lr
	end_routine clean_invalidate_only
