// Enable and disable methods of the cores with an MMU.  Entered from the lookup
// (run_enable_method, column 8; run_disable_method, column 12).
#include "cp15.h"

	.syntax	unified
	.arm

// Enable methods
//   in:      r4 = kernel_address with deferred_cache_bit clear
//   changes: r0-r3, r6, r9-r12, lr, flags (the return address is kept in r12 while
//            build_section_map and sctlr_commit are called); writes the section map
//   keeps:   r4, r5, r7, r8, sp
	.section .text.startup.11_enable_mmu, "ax", %progbits

// enable_map_unaligned_model: clears A, sets U, then goes on as enable_map_basic.
	.p2align 2
	.global	enable_map_unaligned_model
	.type	enable_map_unaligned_model, %function
enable_map_unaligned_model:
	read_sctlr r0
	bic	r0, r0, #0x2			// A
	orr	r0, r0, #0x400000		// U
	write_sctlr r0
	// falls through into enable_map_basic
	.size	enable_map_unaligned_model, . - enable_map_unaligned_model

// enable_map_basic: section map with write-back sections, then M, C, W, I, RR and
// bits 4 and 5.
	.global	enable_map_basic
	.type	enable_map_basic, %function
enable_map_basic:
	mov	r12, lr
	mov	r6, #0x1e
	bl	build_section_map
	drain_write_buffer r0
	tlb_invalidate_all r0
	read_sctlr r0
	orr	r0, r0, #0x5000			// I, RR
	orr	r0, r0, #0x30			// bits 4 and 5
	bl	sctlr_commit
	tlb_invalidate_all r0
	mov	pc, r12
	.size	enable_map_basic, . - enable_map_basic

// enable_map_part526: section map, both caches invalidated, then M, C, W and I.
	.p2align 2
	.global	enable_map_part526
	.type	enable_map_part526, %function
enable_map_part526:
	mov	r12, lr
	mov	r6, #0x1e
	bl	build_section_map
	caches_invalidate_all r0
	drain_write_buffer r0
	tlb_invalidate_all r0
	read_sctlr r0
	orr	r0, r0, #0x1000			// I
	bl	sctlr_commit
	tlb_invalidate_all r0
	mov	pc, r12
	.size	enable_map_part526, . - enable_map_part526

// enable_map_cpuid: cores that report the CPUID scheme.  With VMSA (ID_MMFR0 [3:0]
// non-zero) it writes the section map (XN clear in the window), TTBR0, DACR (domain 0
// client) and TTBCR (short descriptors, TTBR0 only) and sets M; without VMSA it only
// turns the caches on.  Barriers use the instructions where the core has them
// (r11 = barrier kind, r6 = attribute word or 0 without VMSA).
	.p2align 2
	.global	enable_map_cpuid
	.type	enable_map_cpuid, %function
enable_map_cpuid:
	mov	r12, lr
	read_barrier_kind r11
	read_sctlr r0
	tst	r0, #0x20			// CP15BEN
	bne	1f
	orr	r0, r0, #0x20
	write_sctlr r0
	isb_by_kind r11
1:	read_id_mmfr0 r6
	ands	r6, r6, #0xf			// VMSA present?
	movne	r6, #0xe
	blne	build_section_map
	dsb_by_kind r11
	cmp	r6, #0
	beq	2f
	tlb_invalidate_all r0
2:	read_sctlr r0
	bic	r0, r0, #0x10000000		// TRE
	orr	r0, r0, #0x5000			// I, RR
	orr	r0, r0, #0x3c			// C, bits 3 and 4, CP15BEN
	bic	r0, r0, #0x2			// A
	orr	r0, r0, #0x400000		// U
	cmp	r6, #0
	beq	3f
	orr	r0, r0, #0x1			// M
	read_ttbcr r1
	bic	r1, r1, #0x80000000		// EAE: short descriptors
	bic	r1, r1, #0x17			// PD0, N
	write_ttbr0 r3
	mvn	r2, #0x2			// 0xfffffffd: domain 0 client, others manager
	write_dacr r2
	write_ttbcr r1
3:	isb_by_kind r11
	write_sctlr r0
	read_sctlr r0
	isb_by_kind r11
	mov	pc, r12
	.size	enable_map_cpuid, . - enable_map_cpuid

// Disable methods
//   in:      nothing
//   changes: r0, flags
// They clean nothing (the row's clean method runs first) and leave I as it is.
	.section .text.startup.41_disable_mmu, "ax", %progbits

// disable_map_basic: M, C, W off; both caches and the TLB invalidated.
	.p2align 2
	.global	disable_map_basic
	.type	disable_map_basic, %function
disable_map_basic:
	read_sctlr r0
	bic	r0, r0, #0xd
	write_sctlr r0
	caches_invalidate_all r0
	tlb_invalidate_all r0
	mov	pc, lr
	.size	disable_map_basic, . - disable_map_basic

// disable_map_cpuid: M and C off; TLB and branch predictor invalidated; barriers in the
// form that the core has (this also runs in HYP mode under the firmware's HSCTLR).
	.p2align 2
	.global	disable_map_cpuid
	.type	disable_map_cpuid, %function
disable_map_cpuid:
	read_sctlr r0
	bic	r0, r0, #0x5
	write_sctlr r0
	tlb_invalidate_all r0
	bp_invalidate_all r0
	read_barrier_kind r0
	dsb_by_kind r0
	isb_by_kind r0
	mov	pc, lr
	.size	disable_map_cpuid, . - disable_map_cpuid
