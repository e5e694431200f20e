// boot_flow: the bare-metal start-up, from the branch at the image's first word to the
// jump into the unpacked kernel.  One processor, ARM state, no firmware services.
//
// Register plan from the point where each role is set to the launch:
//   r4   kernel_address; bit 0 (deferred_cache_bit) set while the caches are still to
//        be turned on.  Set after the bank lookup.
//   r7   machine number (the loader's r1).
//   r8   device-tree or tag-list address (the loader's r2), handed over unchanged.
//   sp   top of the startup_stack of the copy that runs.
//   SPSR of the mode the tail runs in: the CPSR at entry; its mode field (0x1a: HYP)
//        chooses the launch route.
// Until SVC mode is reached the entry CPSR and the tree address are held in r5 and r6:
// r8 to r12 are banked in FIQ mode, so values kept there would be lost by the switch.
//
// The only called routines that use the stack are lowest_bank_or_fallback and
// run_unpacker (procedure-call rules: they keep r4-r11 and sp).  The cache entries keep
// r4, r5, r7, r8 and sp (the clean and disable entries r6 too) and use no stack.
#include "asm_macros.h"
#include "common/image_layout.h"
#include "cp15.h"

	.syntax	unified
	.arm
	.arch_extension virt

	.equ	semihosting_enter_svc, 0x17
	.equ	semihosting_svc, 0x123456
	.equ	fallback_base_mask, 0xf8000000	// 128 MiB
	.equ	deferred_cache_limit, 0x103ff8	// 1 MiB + 16 KiB - 8 above the data end
	.equ	move_gap_bytes, 0x900

	// rd = the unpacked_size_word, its four bytes combined little-endian (it need not
	// be aligned).  Changes ra and rt.
	.macro	load_unpacked_size rd, ra, rt
	runtime_address \ra, unpacked_size_word
	ldrb	\rd, [\ra, #3]
	ldrb	\rt, [\ra, #2]
	orr	\rd, \rt, \rd, lsl #8
	ldrb	\rt, [\ra, #1]
	orr	\rd, \rt, \rd, lsl #8
	ldrb	\rt, [\ra]
	orr	\rd, \rt, \rd, lsl #8
	.endm

	.section .text.startup.00_boot_flow, "ax", %progbits

// boot_flow
//   in:      r1 = machine number, r2 = device tree or tag list (r0 ignored); any
//            privileged mode, HYP mode, or User mode under a debug monitor that answers
//            semihosting; caches and MMU as the loader left them
//   out:     does not return: the kernel starts at kernel_address with r0 = 0, r1 =
//            machine number, r2 = tree or tag list, in HYP mode when entered in HYP
//            mode, else in SVC mode, IRQ and FIQ masked
// It runs on through recompute_point and in_place_point.
	begin_routine boot_flow
	mrs	r5, cpsr			// entry CPSR, unbanked register
	bl	hyp_prepare			// HYP mode only; changes r4, r7, flags
	mov	r7, r1				// machine number
	mov	r6, r2				// tree or tag list, unbanked until SVC mode

	and	r0, r5, #PSR_MODE_MASK
	tst	r0, #3				// User mode: both low mode bits clear
	bne	1f
	mov	r0, #semihosting_enter_svc	// User mode: the debug monitor returns in
	svc	#semihosting_svc		// SVC mode
1:	mrs	r0, cpsr
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #PSR_I | PSR_F | PSR_MODE_SVC
	mrs	r1, cpsr
	and	r1, r1, #PSR_MODE_MASK
	cmp	r1, #PSR_MODE_HYP
	msrne	cpsr_c, r0
	bne	svc_mode_reached
	orr	r0, r0, #PSR_A			// HYP: leave by exception return
	msr	spsr_cxsf, r0			// SPSR_hyp
	adr	r1, svc_mode_reached
	msr	elr_hyp, r1
	eret

svc_mode_reached:
	msr	spsr_cxsf, r5			// SPSR_svc = entry CPSR
	mov	r8, r6

	// Placement: memory start from the tree, or the running code's 128 MiB.
	runtime_address sp, startup_stack_top
	adr	r0, boot_flow
	and	r0, r0, #fallback_base_mask
	mov	r1, r8
	bl	lowest_bank_or_fallback
	add	r4, r0, #KERNEL_GAP

	// A kernel address just above the code would put the translation table over the
	// image: defer the caches until the image is out of the way.
	adr	r0, boot_flow
	cmp	r0, r4
	bhs	2f
	runtime_address r1, zero_init_end
	movw	r2, #:lower16:deferred_cache_limit
	movt	r2, #:upper16:deferred_cache_limit
	add	r1, r1, r2
	cmp	r4, r1
	orrlo	r4, r4, #DEFERRED_CACHE_BIT
	blo	recompute_point
2:	bl	run_enable_method		// then on, over the alignment no-ops,
						// into recompute_point
	end_routine boot_flow

// recompute_point: every value is taken relative to the program counter, so the same
// code serves the image where it was loaded and its moved copy.
//   in:      r4 = kernel_address (with deferred_cache_bit), r7, r8 as planned
//   changes: r0-r3, r5, r6, r9-r12, lr, sp
	begin_routine recompute_point, align=5
	runtime_address sp, startup_stack_top
	load_unpacked_size r5, r0, r1	// r5 = size
	add	r1, sp, #UNPACK_HEAP_BYTES + TRANSLATION_TABLE_BYTES	// limit
	cmp	r4, r1
	bhs	in_place_point			// kernel far enough above the image
	add	r2, r4, r5
	adr	r3, in_place_point
	cmp	r2, r3
	bls	in_place_point			// kernel ends below this code

	// Self-move to just above the kernel's end.
	add	r6, r2, #move_gap_bytes
	bic	r6, r6, #0xff			// destination (drops deferred_cache_bit)
	adr	r9, recompute_point
	bic	r9, r9, #31			// source
	runtime_address r10, image_file_end	// end of the stored contents
	sub	r10, r10, r9
	add	r10, r10, #31
	bic	r10, r10, #31			// length

	mrs	r0, spsr
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	3f
	runtime_address r0, service_hyp_table	// HVBAR to the copy's table, before
	sub	r0, r0, r9			// anything is copied
	add	r0, r0, r6
	bl	hyp_call_rebase

3:	mov	r11, r9				// lowest source byte
	add	r9, r9, r10			// source top
	add	r10, r6, r10			// destination top
4:	ldmdb	r9!, {r0-r3, r5, r6, r12, lr}	// top down: the copy lies above
	stmdb	r10!, {r0-r3, r5, r6, r12, lr}
	cmp	r9, r11
	bhi	4b
	sub	r5, r10, r9			// r5 = destination - source
	mov	r0, r10				// the copy, up to its stack top
	add	r1, sp, r5
	bl	run_clean_method
	adr	r0, recompute_point
	add	pc, r0, r5			// second pass, in the copy
	end_routine recompute_point

// in_place_point: the tail, shared with the UEFI hand-over entry.
//   in:      r4 = kernel_address with deferred_cache_bit, r7 = machine number,
//            r8 = tree, sp = top of the startup_stack, SPSR of the current mode with
//            the entry mode in its mode field; SVC mode, or HYP mode (UEFI, HYP MMU on)
//   out:     does not return (final_jump, directly or through the HYP launch)
	begin_routine in_place_point
	// Load offset of the running copy: the run-time address of position 0.
	runtime_address r0, boot_header
	cmp	r0, #0
	beq	6f
	runtime_address r1, image_address_table
	runtime_address r2, image_address_table_end
5:	ldr	r3, [r1]
	add	r3, r3, r0
	str	r3, [r1], #4
	cmp	r1, r2
	blo	5b

6:	runtime_address r0, zero_init_start
	runtime_address r1, zero_init_end
	mov	r2, #0
7:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	7b

	tst	r4, #DEFERRED_CACHE_BIT
	beq	8f
	bic	r4, r4, #DEFERRED_CACHE_BIT
	bl	run_enable_method

8:	mov	r0, r4				// output
	mov	r1, sp				// heap start: the stack top
	add	r2, sp, #UNPACK_HEAP_BYTES	// heap end
	mov	r3, r7
	bl	run_unpacker

	load_unpacked_size r1, r0, r2
	mov	r0, r4
	add	r1, r4, r1
	bl	run_clean_method
	bl	run_disable_method

	mrs	r0, spsr
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	final_jump			// the kernel starts in SVC mode
	runtime_address r0, launch_hyp_table
	bl	hyp_call_rebase			// in HYP mode this already launches
	hvc	#0				// taken to final_jump in HYP mode
9:	b	9b
	end_routine in_place_point
