// The three cache-method entries and the lookup that they share.  Each entry puts its
// column (the byte offset of its slot in a row of cache_method_table) into r3 and
// branches (no link) to midr_method_lookup, which executes that slot of the first row
// matching the MIDR; the slot returns or branches to the method, and the method returns
// through lr straight to the entry's caller.  No stack is used and no memory written.
#include "asm_macros.h"
#include "cache_method_table.h"
#include "cp15.h"

	.syntax	unified
	.arm

// run_enable_method
//   in:      r4 = kernel_address with deferred_cache_bit clear
//   changes: r0-r3, r6, r9-r12, lr, flags
//   keeps:   r4, r5, r7, r8, sp
	.section .text.startup.10_enable, "ax", %progbits
	begin_routine run_enable_method
	mov	r3, #METHOD_COLUMN_ENABLE
	b	midr_method_lookup
	end_routine run_enable_method

// midr_method_lookup (entered by branch, not by call)
//   in:      r3 = column, lr = return address of the entry's caller, r0 and r11 as the
//            caller of the entry passed them
//   out:     at the method: r9 = MIDR, r12 = matching row, r1 = id xor MIDR, r2 = mask
//   changes: r1, r2, r9, r12, flags
// Row 19 (id 0, mask 0) matches every value, so the walk needs no bound.
	.section .text.startup.20_lookup, "ax", %progbits
	begin_routine midr_method_lookup
	runtime_address r12, cache_method_table
	read_midr r9
	.if	METHOD_ROW_ID != 0 || METHOD_ROW_MASK != 4
	.error	"midr_method_lookup loads id and mask as the row's first two words"
	.endif
3:	ldm	r12, {r1, r2}			// id, mask
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3			// execute the slot of the matching row
	add	r12, r12, #METHOD_ROW_BYTES
	b	3b
	end_routine midr_method_lookup

// run_disable_method
//   in:      nothing
//   changes: r0-r3, r9, r12, flags
//   keeps:   r4-r8, r10, r11, sp
	.section .text.startup.40_disable, "ax", %progbits
	begin_routine run_disable_method
	mov	r3, #METHOD_COLUMN_DISABLE
	b	midr_method_lookup
	end_routine run_disable_method

// run_clean_method
//   in:      r0 = first byte of the range, r1 = first byte after it,
//            r4 = kernel_address with deferred_cache_bit
//   changes: r0-r3, r9-r12, flags (r11 = the end of the range for the method)
//   keeps:   r4-r8, sp
	.section .text.startup.50_clean, "ax", %progbits
	begin_routine run_clean_method
	mov	r11, r1
	mov	r3, #METHOD_COLUMN_CLEAN
	b	midr_method_lookup
	end_routine run_clean_method
