/*
 * Entry shim for the emulator tests: stands in for a boot loader that enters the image
 * at any address, with chosen r0-r2, in a chosen processor mode.  Loaded with
 * `-device loader,file=SHIM,addr=S,force-raw=on,cpu-num=0`, which also starts the
 * processor at its first byte.  The test driver writes the parameters into the words
 * after the "SHIM" magic before the run.
 *
 * For a User-mode entry the shim is the debug monitor: its SVC vector answers the
 * semihosting request 0x17 (enter supervisor mode) by returning to the caller in SVC
 * mode, and forwards every other semihosting request from User mode to the emulator
 * (which serves SVC 0x123456 itself only from privileged modes).  Each answered 0x17
 * request prints "SHIM enter_svc_request=N" (N = requests so far), so a test can count
 * them.  Any other exception taken to the shim's vectors prints "SHIM fault=SLOT" and
 * exits with status 0x60 + SLOT / 4.
 */
	.syntax	unified
	.arm
	.arch_extension virt

	.equ	mode_mask, 0x1f
	.equ	mode_usr, 0x10
	.equ	mode_fiq, 0x11
	.equ	mode_svc, 0x13
	.equ	mode_hyp, 0x1a
	.equ	irq_fiq_masked, 0xc0
	.equ	semihost_write0, 0x04
	.equ	semihost_exit_extended, 0x20
	.equ	semihost_enter_svc, 0x17
	.equ	semihost_svc_number, 0x123456
	.equ	sctlr_v, 1 << 13

	.section .text.entry, "ax"
	.global	shim_entry
shim_entry:
	b	shim_start
	.ascii	"SHIM"
shim_image:	.word	0	@ 0x08 address the image is entered at
shim_r0:	.word	0	@ 0x0c
shim_r1:	.word	0	@ 0x10
shim_r2:	.word	0	@ 0x14
shim_mode:	.word	0	@ 0x18 CPSR mode for the entry, 0 = stay in the reset mode
shim_requests:	.word	0	@ 0x1c enter-supervisor requests answered (run time)
shim_forwarded:	.word	0	@ 0x20 other User-mode semihosting requests forwarded
shim_exit_block: .word	0x20026, 0	@ SYS_EXIT_EXTENDED parameter block

/*
 * shim_start: reset entry, in the mode the processor resets in (SVC, or HYP with the
 * virtualization extensions).  Installs the shim's vectors and the monitor stack,
 * switches to the requested mode with IRQ and FIQ masked (out of HYP mode by an
 * exception return to SVC mode first), puts junk into every
 * register the image must not rely on (r3-r12, the FIQ-banked r8-r12 included), and
 * jumps to the image with r0-r2 as given.
 */
shim_start:
	adr	r0, shim_vectors
	mcr	p15, 0, r0, c12, c0, 0		@ VBAR
	mrc	p15, 0, r0, c1, c0, 0		@ SCTLR: vectors at VBAR, not high
	bic	r0, r0, #sctlr_v
	mcr	p15, 0, r0, c1, c0, 0
	isb
	adrl	r0, banner
	bl	shim_print
	ldr	r5, shim_mode
	mrs	r6, cpsr
	and	r6, r6, #mode_mask
	cmp	r5, #0
	beq	enter_image
	cmp	r6, #mode_hyp			@ leaving HYP needs an exception return
	bne	1f
	mov	r0, #mode_svc | irq_fiq_masked
	msr	spsr_cxsf, r0			@ SPSR_hyp
	adr	r0, 1f
	msr	elr_hyp, r0
	eret
1:	cps	#mode_svc
	adrl	sp, monitor_stack_top
	/* junk in the r8-r12 that every mode but FIQ sees */
	ldr	r8, =0x0bad0008
	ldr	r9, =0x0bad0009
	ldr	r10, =0x0bad000a
	ldr	r11, =0x0bad000b
	ldr	r12, =0x0bad000c
	orr	r0, r5, #irq_fiq_masked
	msr	cpsr_c, r0
	cmp	r5, #mode_fiq
	bne	enter_image
	ldr	r8, =0xf1f00008			@ junk in the FIQ-banked registers
	ldr	r9, =0xf1f00009
	ldr	r10, =0xf1f0000a
	ldr	r11, =0xf1f0000b
	ldr	r12, =0xf1f0000c
enter_image:
	ldr	r3, shim_image
	ldr	r0, shim_r0
	ldr	r1, shim_r1
	ldr	r2, shim_r2
	ldr	r4, =0x0bad0004
	ldr	r5, =0x0bad0005
	ldr	r6, =0x0bad0006
	ldr	r7, =0x0bad0007
	bx	r3

/*
 * shim_print(r0 = NUL-terminated text): SYS_WRITE0 from a privileged mode.  Changes
 * r0, r1.
 */
shim_print:
	mov	r1, r0
	mov	r0, #semihost_write0
	svc	semihost_svc_number
	bx	lr

/* shim_exit(r0 = status): SYS_EXIT_EXTENDED; does not return. */
shim_exit:
	adr	r1, shim_exit_block
	str	r0, [r1, #4]
	mov	r0, #semihost_exit_extended
	svc	semihost_svc_number
	b	.

	.balign	32
shim_vectors:
	b	stray_00
	b	stray_04
	b	monitor_svc
	b	stray_0c
	b	stray_10
	b	stray_14
	b	stray_18
	b	stray_1c

/*
 * monitor_svc: SVC taken from any mode, in SVC mode on the monitor stack.  A
 * semihosting request from User mode is answered (0x17) or forwarded; anything else
 * is a stray SVC.  Keeps every register of the caller except r0 (the answer).
 */
monitor_svc:
	push	{r1-r3, r12, lr}
	mrs	r12, spsr
	and	r2, r12, #mode_mask
	cmp	r2, #mode_usr
	bne	stray_08
	tst	r12, #0x20			@ only ARM-state requests are served
	bne	stray_08
	ldr	r2, [lr, #-4]
	bic	r2, r2, #0xff000000
	ldr	r3, =semihost_svc_number
	cmp	r2, r3
	bne	stray_08
	cmp	r0, #semihost_enter_svc
	beq	enter_svc

	ldr	r2, shim_forwarded
	add	r2, r2, #1
	str	r2, shim_forwarded
	ldr	r1, [sp]			@ the caller's r1
	svc	semihost_svc_number		@ served by the emulator: privileged here
	pop	{r1-r3, r12, lr}
	movs	pc, lr				@ back to User mode with the answer in r0

	/* Return to the caller in SVC mode, with its condition flags; IRQ and FIQ stay
	 * masked as the exception entry left them. */
enter_svc:
	ldr	r2, shim_requests
	add	r2, r2, #1
	str	r2, shim_requests
	adrl	r1, request_digit
	cmp	r2, #9
	movhi	r2, #9				@ "9" stands for nine or more
	add	r2, r2, #'0'
	strb	r2, [r1]
	adrl	r0, request_text
	bl	shim_print
	msr	cpsr_f, r12
	pop	{r1-r3, r12, lr}
	mov	r0, #0
	bx	lr

	.irp	slot, 00, 04, 08, 0c, 10, 14, 18, 1c
stray_\slot:
	mov	r4, #0x\slot
	b	stray_common
	.endr

stray_common:
	adrl	r0, fault_digits
	and	r1, r4, #0xf
	cmp	r1, #10
	addlo	r1, r1, #'0'
	addhs	r1, r1, #'a' - 10
	strb	r1, [r0, #1]
	lsr	r1, r4, #4
	add	r1, r1, #'0'
	strb	r1, [r0]
	adrl	r0, fault_text
	bl	shim_print
	lsr	r0, r4, #2
	add	r0, r0, #0x60
	b	shim_exit

	.ltorg

banner:
	.asciz	"SHIM start\n"
request_text:
	.ascii	"SHIM enter_svc_request="
request_digit:
	.asciz	"0\n"
fault_text:
	.ascii	"SHIM fault=0x"
fault_digits:
	.asciz	"00\n"

	.balign	8
monitor_stack:
	.space	1024
monitor_stack_top:
