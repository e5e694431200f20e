// The minimal hypervisor: hyp_prepare installs service_hyp_table and puts the HYP-level
// registers into a neutral state; hyp_call_handler serves the two hypervisor calls
// (hvc #0, call number in r0, argument in r1, result in r0); hyp_call_rebase and
// hyp_call_jump issue them.  Everything is reached relative to the program counter, so
// a moved copy of the image serves from its own table.
#include "asm_macros.h"
#include "cp15.h"

	.syntax	unified
	.arm
	.arch_extension virt

	.equ	unknown_call_answer, 0x0badca11

	.section .text.hyp_service, "ax", %progbits

// service_hyp_table: HYP vectors while the start-up code runs.  Only the Hyp Trap slot
// (an hvc issued from SVC mode) is live; any other exception taken to HYP mode stops
// the processor at its slot.
	begin_object service_hyp_table, align=5
	b	.				// 0x00 not used
	b	.				// 0x04 undefined instruction in HYP mode
	b	.				// 0x08 hvc in HYP mode
	b	.				// 0x0c prefetch abort in HYP mode
	b	.				// 0x10 data abort in HYP mode
	b	hyp_call_handler		// 0x14 Hyp Trap: hvc from SVC mode
	b	.				// 0x18 IRQ
	b	.				// 0x1c FIQ
	end_object service_hyp_table

// hyp_call_handler (HYP mode, from slot 0x14)
//   in:      r0 = call number, r1 = argument
//   call 0:  HVBAR = r1 (a 32-byte aligned table); returns r0 = 0
//   call 1:  continues at r1 in HYP mode; does not return
//   other:   returns r0 = unknown_call_answer, changes nothing
//   changes: r0 only; returns with eret (mode and status from SPSR_hyp, resuming at
//            ELR_hyp, the instruction after the hvc)
	begin_routine hyp_call_handler, scope=local
	cmp	r0, #1
	bxeq	r1				// call 1: HYP mode, exception state abandoned
	bhi	1f
	write_hvbar r1				// call 0
	mov	r0, #0
	eret
1:	movw	r0, #:lower16:unknown_call_answer
	movt	r0, #:upper16:unknown_call_answer
	eret
	end_routine hyp_call_handler

// hyp_prepare
//   in:      nothing; any mode (acts only in HYP mode)
//   out:     r4 = CPSR mode field
//   changes: r4, flags, and in HYP mode r7; keeps every other register; no stack
// In HYP mode: HVBAR = service_hyp_table; HCR, HCPTR, HSTR, HSCTLR = 0 (HYP MMU and
// caches off); HDCR keeps only bits [4:0]; SCTLR gets CP15BEN and loses ITD, SED, WXN
// and UWXN; VPIDR, VMPIDR = MIDR, MPIDR; where the GIC system-register interface exists
// (ID_PFR1 [31:28]), ICC_HSRE gets SRE and Enable and, when SRE sticks, ICH_HCR = 0.
// The barrier is the ISB instruction: every core with HYP mode has it, and HSCTLR
// (CP15BEN clear after the write above) would make the CP15 form undefined.
	begin_routine hyp_prepare
	mrs	r4, cpsr
	and	r4, r4, #PSR_MODE_MASK
	cmp	r4, #PSR_MODE_HYP
	movne	pc, lr
	runtime_address r7, service_hyp_table
	write_hvbar r7
	mov	r7, #0
	write_hcr r7
	write_hcptr r7
	write_hstr r7
	write_hsctlr r7
	read_hdcr r7
	and	r7, r7, #HDCR_HPMN_MASK
	write_hdcr r7
	read_sctlr r7
	orr	r7, r7, #SCTLR_CP15BEN
	bic	r7, r7, #SCTLR_ITD | SCTLR_SED
	bic	r7, r7, #SCTLR_WXN | SCTLR_UWXN
	write_sctlr r7
	read_midr r7
	write_vpidr r7
	read_mpidr r7
	write_vmpidr r7
	read_id_pfr1 r7
	tst	r7, #ID_PFR1_GIC_MASK
	beq	3f
	read_icc_hsre r7
	orr	r7, r7, #ICC_HSRE_SRE | ICC_HSRE_ENABLE
	write_icc_hsre r7
	isb	sy
	read_icc_hsre r7
	tst	r7, #ICC_HSRE_SRE
	beq	3f
	mov	r7, #0
	write_ich_hcr r7
3:	mov	pc, lr
	end_routine hyp_prepare

// hyp_call_rebase
//   in:      r0 = new HYP vector base (32-byte aligned)
//   out:     r0 = 0 (from SVC mode with service_hyp_table installed); from HYP mode
//            with launch_hyp_table installed it does not return (the kernel launch)
//   changes: r0, r1
	begin_routine hyp_call_rebase
	mov	r1, r0
	mov	r0, #0
	hvc	#0
	mov	pc, lr
	end_routine hyp_call_rebase

// hyp_call_jump
//   in:      r0 = target; does not return: continues at the target in HYP mode
	begin_routine hyp_call_jump
	mov	r1, r0
	mov	r0, #1
	hvc	#0
1:	b	1b
	end_routine hyp_call_jump
