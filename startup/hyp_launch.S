// The launch: launch_hyp_table, final_jump and hyp_mmu_off_launch, placed in this order
// at the end of the code window that the UEFI hand-over entry cleans.
#include "asm_macros.h"
#include "cp15.h"

	.syntax	unified
	.arm
	.arch_extension virt

// launch_hyp_table: HYP vectors for the last hypervisor call of the start-up code.  An
// hvc from SVC mode (slot 0x14) starts the kernel in HYP mode; an hvc in HYP mode (slot
// 0x08, the tail ran in HYP mode) turns the HYP MMU off first.  Other slots stop.
	.section .text.startup.60_launch_hyp_table, "ax", %progbits
	begin_object launch_hyp_table, align=5
	b	.				// 0x00 not used
	b	.				// 0x04 undefined instruction in HYP mode
	b	hyp_mmu_off_launch		// 0x08 hvc in HYP mode
	b	.				// 0x0c prefetch abort in HYP mode
	b	.				// 0x10 data abort in HYP mode
	b	final_jump			// 0x14 Hyp Trap: hvc from SVC mode
	b	.				// 0x18 IRQ
	b	.				// 0x1c FIQ
	end_object launch_hyp_table

// final_jump
//   in:      r4 = kernel_address (deferred_cache_bit clear), r7 = machine number,
//            r8 = device tree or tag list
//   out:     does not return: the kernel runs with r0 = 0, r1 = r7, r2 = r8
	.section .text.startup.61_final_jump, "ax", %progbits
	begin_routine final_jump
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4
	end_routine final_jump

// hyp_mmu_off_launch (HYP mode, from slot 0x08 of launch_hyp_table)
//   in:      as final_jump
//   changes: r0, HSCTLR M and C cleared; then final_jump.  The barrier is the ISB
//            instruction, which needs no CP15BEN in HSCTLR.
	.section .text.startup.62_hyp_mmu_off_launch, "ax", %progbits
	begin_routine hyp_mmu_off_launch
	read_hsctlr r0
	bic	r0, r0, #HSCTLR_M | HSCTLR_C
	write_hsctlr r0
	isb	sy
	b	final_jump
	end_routine hyp_mmu_off_launch
