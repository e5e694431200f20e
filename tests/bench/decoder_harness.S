// Entry of the decoder harness, started by QEMU's loader at its link address in SVC mode
// with MMU and caches off.
	.syntax	unified
	.arm

/*
 * harness_entry: clears the zero-initialised data, sets the stack, calls harness_main()
 * and hands its result (r0) to semihosting as QEMU's exit code.  Never returns.
 */
	.section .text.harness_entry, "ax", %progbits
	.global	harness_entry
harness_entry:
	ldr	r0, =harness_bss_start
	ldr	r1, =harness_bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b
	ldr	sp, =harness_stack_top
	bl	harness_main
	b	harness_exit

/*
 * harness_exit: r0 = exit code.  SYS_EXIT_EXTENDED with {ADP_Stopped_ApplicationExit,
 * code}; never returns.
 */
	.text
	.global	harness_exit
harness_exit:
	sub	sp, sp, #8
	ldr	r1, =0x20026
	str	r1, [sp]
	str	r0, [sp, #4]
	mov	r1, sp
	mov	r0, #0x20
	svc	0x123456
1:	b	1b

/* harness_write0: r0 = NUL-terminated string, printed through SYS_WRITE0. */
	.global	harness_write0
harness_write0:
	mov	r1, r0
	mov	r0, #0x04
	svc	0x123456
	bx	lr

/* Stand-ins for the image's payload bounds: the harness sets the table's words itself. */
	.section .rodata.harness_payload, "a"
	.global	payload_start, payload_end
payload_start:
payload_end:
	.word	0
	.ltorg
