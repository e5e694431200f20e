/*
 * Processor glue of the cache-method harness: a small position-independent program,
 * started by QEMU's loader on one core, that drives the start-up code's cache-method
 * entries and reports through semihosting (harness_main.cpp).
 */
#include "startup/asm_macros.h"
#include "startup/cp15.h"

	.syntax	unified
	.arm
	.arch_extension virt

	.equ	mode_mask, 0x1f
	.equ	mode_svc, 0x13
	.equ	mode_hyp, 0x1a
	.equ	mode_und, 0x1b

/*
 * harness_entry: entered in SVC or HYP mode with MMU and caches off.  Clears the
 * harness's zero-initialised data, sets the stack, gives Undefined mode a stack of its
 * own (not in HYP mode) and calls harness_main(cpsr at entry).
 */
	.section .text.harness_entry, "ax", %progbits
	.global	harness_entry
harness_entry:
	mrs	r4, cpsr
	runtime_address	r0, harness_bss_start
	runtime_address	r1, harness_bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	runtime_address	r0, harness_stack_top
	mov	sp, r0
	and	r0, r4, #mode_mask
	cmp	r0, #mode_hyp
	beq	2f
	msr	cpsr_c, #(0xc0 | mode_und)	// (cps is not in ARMv4 and ARMv5)
	runtime_address	r0, harness_und_stack_top
	mov	sp, r0
	msr	cpsr_c, #(0xc0 | mode_svc)
2:	mov	r0, r4
	bl	harness_main
	b	.

	.text

// harness_semihost(op, arg) -> r0: ARM semihosting call.  AAPCS.
	.global	harness_semihost
	.type	harness_semihost, %function
harness_semihost:
	svc	0x123456
	mov	pc, lr

// Plain CP15 reads and writes for the real-core runs.  AAPCS.
	.global	harness_read_sctlr, harness_read_midr, harness_read_id_pfr1
	.global	harness_read_id_mmfr0, harness_write_vbar, harness_read_ttbcr, harness_write_ttbcr
harness_read_sctlr:
	read_sctlr r0
	mov	pc, lr
harness_read_midr:
	read_midr r0
	mov	pc, lr
harness_read_id_pfr1:
	read_id_pfr1 r0
	mov	pc, lr
harness_read_id_mmfr0:
	read_id_mmfr0 r0
	mov	pc, lr
harness_write_vbar:
	write_vbar r0
	mov	pc, lr
harness_read_ttbcr:
	read_ttbcr r0
	mov	pc, lr
harness_write_ttbcr:
	write_ttbcr r0
	mov	pc, lr

/*
 * Entry wrappers: harness_run_enable/disable/clean(block) call run_enable_method,
 * run_disable_method or run_clean_method with r0 = block[0], r1 = block[1],
 * r4 = block[2] and every other register holding 0x11111111 * n (rn; r12 0xcccccccc).
 * The 32 words below the stack pointer are filled with 0xdeadbeef first.  Afterwards
 * block[3..15] hold r0-r12 as the entry returned them and block[16] the stack pointer.
 * block[17] counts the checked words that changed, block[18] is the stack pointer
 * that the entry was called with.  AAPCS.
 */
	.macro	entry_wrapper name, entry
	.global	\name
	.type	\name, %function
\name:
	push	{r4-r11, lr}
	runtime_address	r2, harness_saved
	str	r0, [r2]
	str	sp, [r2, #4]
	ldr	r3, =0xdeadbeef
	sub	r2, sp, #128
.Lfill\@:
	str	r3, [r2], #4
	cmp	r2, sp
	bne	.Lfill\@
	mov	r12, r0
	ldr	r0, [r12]
	ldr	r1, [r12, #4]
	ldr	r4, [r12, #8]
	ldr	r2, =0x22222222
	ldr	r3, =0x33333333
	ldr	r5, =0x55555555
	ldr	r6, =0x66666666
	ldr	r7, =0x77777777
	ldr	r8, =0x88888888
	ldr	r9, =0x99999999
	ldr	r10, =0xaaaaaaaa
	ldr	r11, =0xbbbbbbbb
	ldr	r12, =0xcccccccc
	bl	\entry
	sub	sp, sp, #128			// keep the checked words
	push	{r0-r12}
	add	r0, sp, #(13 * 4 + 128)		// the sp that the entry returned with
	mov	r1, sp
	runtime_address	r2, harness_saved
	ldr	r3, [r2]
	add	r3, r3, #12
	mov	r4, #13
.Lcopy\@:
	ldr	r5, [r1], #4
	str	r5, [r3], #4
	subs	r4, r4, #1
	bne	.Lcopy\@
	str	r0, [r3], #4
	ldr	r0, [r2, #4]			// block[17]: stack words that changed
	sub	r1, r0, #128
	ldr	r5, =0xdeadbeef
	mov	r4, #0
.Lcheck\@:
	ldr	r6, [r1], #4
	cmp	r6, r5
	addne	r4, r4, #1
	cmp	r1, r0
	bne	.Lcheck\@
	str	r4, [r3], #4
	str	r0, [r3]			// block[18]: the sp the entry was called with
	mov	sp, r0
	pop	{r4-r11, pc}
	.ltorg
	.size	\name, . - \name
	.endm

	entry_wrapper harness_run_enable, run_enable_method
	entry_wrapper harness_run_disable, run_disable_method
	entry_wrapper harness_run_clean, run_clean_method

// harness_build_map(kernel_address, attribute word) -> T.  AAPCS.
	.global	harness_build_map
	.type	harness_build_map, %function
harness_build_map:
	push	{r4-r11, lr}
	mov	r4, r0
	mov	r6, r1
	bl	build_section_map
	mov	r0, r3
	pop	{r4-r11, pc}

/*
 * PL1 vectors (VBAR, or reached from address 0 on cores without it).  An undefined
 * instruction goes to harness_undefined(frame r0-r12 and lr, instruction, SPSR), which
 * logs it and returns the SPSR to resume with; the instruction is skipped.  Any other
 * exception stops the run with a message.
 */
	.balign	32
	.global	harness_vectors
harness_vectors:
	b	harness_fault
	b	harness_undef
	b	harness_fault
	b	harness_fault
	b	harness_fault
	b	harness_fault
	b	harness_fault
	b	harness_fault

harness_undef:
	push	{r0-r12, lr}
	mov	r0, sp
	ldr	r1, [lr, #-4]
	mrs	r2, spsr
	bl	harness_undefined
	msr	spsr_fsxc, r0
	pop	{r0-r12, lr}
	movs	pc, lr

harness_fault:
	mov	r0, lr
	mrs	r1, cpsr
	bl	harness_report_fault
	b	.

/*
 * Trace mode (entered in HYP mode): harness_enter_trace() installs harness_trap_vectors,
 * traps every PL1 access to CP15 CRn 0, 1, 2, 3, 5, 6, 7 and 8 to HYP mode (HSTR) and
 * returns to its caller in SVC mode on the same stack; HYP mode gets a stack of its own.
 * Each trapped access is handed to harness_trace_access(frame, HSR, SPSR_hyp), which
 * logs it, answers reads from a model core, and returns the SPSR to resume with; the
 * access itself is skipped.
 */
	.global	harness_enter_trace
	.type	harness_enter_trace, %function
harness_enter_trace:
	runtime_address	r0, harness_trap_vectors
	write_hvbar r0
	mov	r0, #0
	write_hcr r0
	ldr	r0, =0x1ef			// T0-T3, T5-T8
	write_hstr r0
	isb
	// Operations that this core does not have at all are undefined at PL1 before
	// any trap: the PL1 vectors log those in the same way.
	runtime_address	r0, harness_vectors
	write_vbar r0
	runtime_address	r0, harness_und_stack_top
	msr	SP_und, r0
	msr	SP_svc, sp
	runtime_address	r0, harness_hyp_stack_top
	mov	sp, r0
	mrs	r0, cpsr
	bic	r0, r0, #mode_mask
	orr	r0, r0, #(0xc0 | mode_svc)
	msr	spsr_fsxc, r0
	msr	ELR_hyp, lr
	eret
	.ltorg

	.balign	32
harness_trap_vectors:
	b	harness_hyp_fault
	b	harness_hyp_fault
	b	harness_hyp_fault
	b	harness_hyp_fault
	b	harness_hyp_fault
	b	harness_trap
	b	harness_hyp_fault
	b	harness_hyp_fault

harness_trap:
	push	{r0-r12, lr}
	mov	r0, sp
	mrc	p15, 4, r1, c5, c2, 0		// HSR
	mrs	r2, spsr
	bl	harness_trace_access
	msr	spsr_fsxc, r0
	mrs	r0, ELR_hyp
	add	r0, r0, #4
	msr	ELR_hyp, r0
	pop	{r0-r12, lr}
	eret

harness_hyp_fault:
	mrs	r0, ELR_hyp
	mrc	p15, 4, r1, c5, c2, 0		// HSR
	bl	harness_report_fault
	b	.

	.bss
	.p2align 3
harness_saved:		.space	8
	.space	2048
harness_und_stack_top:
	.space	4096
harness_hyp_stack_top:
	.space	8192
	.global	harness_stack_top
harness_stack_top:
