/*
 * Entry of the test kernel: a position-independent program that reports what it was
 * handed and exits through semihosting.
 *
 * kernel_entry: entered at the first byte of the kernel, in SVC or HYP mode, MMU and
 * caches in any state (nothing here needs them on).  In: r0, r1, r2 as the boot code
 * hands them over.  Keeps every entry value for the report: r0-r2, CPSR, SCTLR (and
 * HSCTLR and HVBAR in HYP mode) are read before anything else changes them.  The stack lies in
 * the kernel's zero-initialised space right after the file (kernel_header's file size,
 * rounded up to 8, plus kernel_stack_bytes).
 *
 * The words at offset 4 form kernel_header; the build's finishing tool writes the file
 * size and the checksum of the whole file into them after the link.
 */
	.syntax	unified
	.arm

	/* The build passes the size (TEST_KERNEL_BSS), which also goes into the image's
	 * info table as the kernel's zero-initialised space. */
	.equ	kernel_stack_bytes, KERNEL_STACK_BYTES
	.equ	mode_mask, 0x1f
	.equ	mode_hyp, 0x1a

	.section .text.entry, "ax"
	.global	kernel_entry
	.global	kernel_header
kernel_entry:
	b	kernel_start
kernel_header:
	.ascii	"TKHD"			@ 0x04 magic
	.word	0			@ 0x08 file size in bytes (finishing tool)
	.word	0			@ 0x0c checksum of the file, this word read as 0
	.word	kernel_stack_bytes	@ 0x10 zero-initialised space after the file

kernel_start:
	mov	r4, r0
	mov	r5, r1
	mov	r6, r2
	mrs	r7, cpsr
	mrc	p15, 0, r8, c1, c0, 0		@ SCTLR
	mov	r9, #0
	mov	r11, #0
	and	r0, r7, #mode_mask
	cmp	r0, #mode_hyp
	mrceq	p15, 4, r9, c1, c0, 0		@ HSCTLR
	mrceq	p15, 4, r11, c12, c0, 0		@ HVBAR
	adr	r10, kernel_entry
	bl	stack_top_into_r0
	mov	sp, r0
	bl	install_vectors
	push	{r4-r11}			@ struct entry_state, r0 first
	mov	r0, sp
	bl	kernel_main
	b	.

/*
 * stack_top_into_r0: r0 = top of the kernel stack (run-time address).  Changes r0, r1
 * only; needs no stack.
 */
stack_top_into_r0:
	adr	r0, kernel_entry
	ldr	r1, kernel_header + 4
	add	r1, r1, #7
	bic	r1, r1, #7
	add	r0, r0, r1
	add	r0, r0, #kernel_stack_bytes
	bx	lr

/*
 * install_vectors: VBAR (and HVBAR in HYP mode) = kernel_vectors, so that an
 * unexpected exception is reported instead of hanging.  Changes r0, r1.
 */
install_vectors:
	adr	r0, kernel_vectors
	mcr	p15, 0, r0, c12, c0, 0		@ VBAR
	mrs	r1, cpsr
	and	r1, r1, #mode_mask
	cmp	r1, #mode_hyp
	mcreq	p15, 4, r0, c12, c0, 0		@ HVBAR
	isb
	bx	lr

/*
 * kernel_vectors: every slot reports its offset and the exception's return address
 * through kernel_fault (C++) on the kernel stack, then exits.  The same table serves
 * as the HYP vector table (its slots differ in meaning; the offset tells which).
 */
	.balign	32
kernel_vectors:
	b	vector_00
	b	vector_04
	b	vector_08
	b	vector_0c
	b	vector_10
	b	vector_14
	b	vector_18
	b	vector_1c
	.irp	slot, 00, 04, 08, 0c, 10, 14, 18, 1c
vector_\slot:
	mov	r2, #0x\slot
	b	vector_common
	.endr

vector_common:
	mov	r3, lr
	bl	stack_top_into_r0
	mov	sp, r0
	mov	r0, r2
	mov	r1, r3
	bl	kernel_fault
	b	.

/*
 * semihost_call(r0 = operation, r1 = argument) -> r0: one ARM semihosting request
 * (SVC 0x123456), answered by the emulator in SVC and HYP mode.
 */
	.text
	.global	semihost_call
semihost_call:
	svc	0x123456
	bx	lr
