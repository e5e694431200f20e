// handoff_from_uefi: the UEFI loader gives the processor to the start-up tail.  Called
// once, after ExitBootServices and the runtime virtual map, in HYP mode or another
// privileged mode, with the firmware's identity map and caches on or off.  It cleans the
// code window and the tree from the data cache, settles the mode and whether the image
// turns the caches on itself, takes the tail's stack and joins in_place_point.
#include "asm_macros.h"
#include "common/image_layout.h"
#include "cp15.h"

	.syntax	unified
	.arm
	.arch_extension virt

	.equ	machine_number_none, 0xffffffff

// handoff_from_uefi
//   in:      r0 = kernel_address (its 32 MiB region reserved, disjoint from the image),
//            r1 = device tree, r2 = its totalsize, r3 = stack top for the tail with the
//            unpack heap directly above it (0: the top of startup_stack)
//   out:     does not return; joins in_place_point with r4 = kernel_address (bit 0 =
//            deferred_cache_bit when the MMU was off), r7 = 0xffffffff, r8 = tree,
//            sp = stack top, the SPSR of the current mode holding the entry mode in its
//            mode field; SVC mode unless entered in HYP mode with the HYP MMU on
//   keeps:   nothing of the caller (the firmware's stack is not used again)
// Register use: r5 = stack top, r6 = tree size (run_clean_method keeps r4-r8 and
// hyp_prepare changes only r4 and r7), r9 = kernel_address around hyp_prepare.
	.section .text.startup.63_handoff, "ax", %progbits
	begin_routine handoff_from_uefi
	mov	r4, r0
	mov	r8, r1
	mov	r6, r2
	mov	r5, r3

	// The code window: from the method lookup to the end of this entry.
	runtime_address r0, midr_method_lookup
	runtime_address r1, handoff_from_uefi_end
	bl	run_clean_method

	mrs	r0, cpsr
	msr	spsr_cxsf, r0			// the entry state, all fields
	and	r1, r0, #PSR_MODE_MASK
	cmp	r1, #PSR_MODE_HYP
	beq	1f

	// SVC (or another privileged mode): the image turns the caches on only when the
	// firmware left the MMU off.
	read_sctlr r1
	tst	r1, #SCTLR_M
	orreq	r4, r4, #DEFERRED_CACHE_BIT
	b	3f

1:	read_hsctlr r1
	tst	r1, #HSCTLR_M
	beq	2f

	// HYP mode, HYP MMU on: stay in HYP mode under the firmware's translation; the
	// tail's last hypervisor call is taken at launch_hyp_table in ARM state.
	bic	r1, r1, #HSCTLR_TE
	write_hsctlr r1
	runtime_address r0, launch_hyp_table
	write_hvbar r0
	isb	sy
	b	3f

	// HYP mode, HYP MMU off: install the minimal hypervisor and continue in SVC mode,
	// IRQ, FIQ and asynchronous aborts masked.
2:	mov	r9, r4
	bl	hyp_prepare
	mrs	r0, cpsr
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #PSR_MODE_SVC
	orr	r0, r0, #PSR_A | PSR_I | PSR_F
	msr	spsr_cxsf, r0			// SPSR_hyp: the banked form is for Monitor mode only
	adr	r1, .Lsvc_reached
	msr	elr_hyp, r1
	eret
.Lsvc_reached:
	mov	r0, #PSR_MODE_HYP
	msr	spsr_cxsf, r0			// the tail reads only the mode field
	orr	r4, r9, #DEFERRED_CACHE_BIT

	// The tree, to and including the line that holds its last byte; with
	// deferred_cache_bit set the clean methods do no data-cache work.
3:	mov	r0, r8
	add	r1, r8, r6
	bl	run_clean_method

	runtime_address r0, startup_stack_top
	cmp	r5, #0
	moveq	sp, r0
	movne	sp, r5
	mov	r7, #machine_number_none
	b	in_place_point
handoff_from_uefi_end:
	end_routine handoff_from_uefi
