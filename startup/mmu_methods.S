// Enable and disable methods of the cores with an MMU.  Entered from the lookup
// (run_enable_method, enable column; run_disable_method, disable column).
#include "asm_macros.h"
#include "cp15.h"

	.syntax	unified
	.arm

	// Attribute words of the section map's cacheable window (build_section_map):
	// write-back sections with bit 4 set, as the formats before ARMv6 require, and
	// the same with XN clear for the cores of the CPUID scheme.
	.equ	attr_write_back, SECTION_TYPE | SECTION_B | SECTION_C | SECTION_XN
	.equ	attr_write_back_exec, SECTION_TYPE | SECTION_B | SECTION_C

// Enable methods
//   in:      r4 = kernel_address with deferred_cache_bit clear
//   changes: r0-r3, r6, r9-r12, lr, flags (the return address is kept in r12 while
//            build_section_map and sctlr_commit are called); writes the section map
//   keeps:   r4, r5, r7, r8, sp
	.section .text.startup.11_enable_mmu, "ax", %progbits

// enable_map_unaligned_model: clears A, sets U, then goes on as enable_map_basic.
	begin_routine enable_map_unaligned_model
	read_sctlr r0
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	write_sctlr r0
	// falls through into enable_map_basic
	end_routine enable_map_unaligned_model

// enable_map_basic: section map with write-back sections, then M, C, W, I, RR and
// bits 4 and 5.
	begin_routine enable_map_basic
	mov	r12, lr
	mov	r6, #attr_write_back
	bl	build_section_map
	drain_write_buffer r0
	tlb_invalidate_all r0
	read_sctlr r0
	orr	r0, r0, #SCTLR_I | SCTLR_RR
	orr	r0, r0, #SCTLR_P | SCTLR_D
	bl	sctlr_commit
	tlb_invalidate_all r0
	mov	pc, r12
	end_routine enable_map_basic

// enable_map_part526: section map, both caches invalidated, then M, C, W and I.
	begin_routine enable_map_part526
	mov	r12, lr
	mov	r6, #attr_write_back
	bl	build_section_map
	caches_invalidate_all r0
	drain_write_buffer r0
	tlb_invalidate_all r0
	read_sctlr r0
	orr	r0, r0, #SCTLR_I
	bl	sctlr_commit
	tlb_invalidate_all r0
	mov	pc, r12
	end_routine enable_map_part526

// enable_map_cpuid: cores that report the CPUID scheme.  With VMSA (ID_MMFR0) it
// writes the section map (XN clear in the window), TTBR0, DACR (domain 0 client) and
// TTBCR (short descriptors, TTBR0 only) and sets M; without VMSA it only turns the
// caches on.  Barriers use the instructions where the core has them (r11 = barrier
// kind, r6 = attribute word or 0 without VMSA).
	begin_routine enable_map_cpuid
	mov	r12, lr
	read_barrier_kind r11
	read_sctlr r0
	tst	r0, #SCTLR_CP15BEN
	bne	1f
	orr	r0, r0, #SCTLR_CP15BEN
	write_sctlr r0
	isb_by_kind r11
1:	read_id_mmfr0 r6
	ands	r6, r6, #ID_MMFR0_VMSA_MASK	// VMSA present?
	movne	r6, #attr_write_back_exec
	blne	build_section_map
	dsb_by_kind r11
	cmp	r6, #0
	beq	2f
	tlb_invalidate_all r0
2:	read_sctlr r0
	bic	r0, r0, #SCTLR_TRE
	orr	r0, r0, #SCTLR_I | SCTLR_RR
	orr	r0, r0, #SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	cmp	r6, #0
	beq	3f
	orr	r0, r0, #SCTLR_M
	read_ttbcr r1
	bic	r1, r1, #TTBCR_EAE		// short descriptors
	bic	r1, r1, #TTBCR_PD0 | TTBCR_N_MASK	// TTBR0 for the whole address space
	write_ttbr0 r3
	mov	r2, #DACR_D0_CLIENT
	write_dacr r2
	write_ttbcr r1
3:	isb_by_kind r11
	write_sctlr r0
	read_sctlr r0
	isb_by_kind r11
	mov	pc, r12
	end_routine enable_map_cpuid

// Disable methods
//   in:      nothing
//   changes: r0, flags
// They clean nothing (the row's clean method runs first) and leave I as it is.
	.section .text.startup.41_disable_mmu, "ax", %progbits

// disable_map_basic: M, C, W off; both caches and the TLB invalidated.
	begin_routine disable_map_basic
	read_sctlr r0
	bic	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	write_sctlr r0
	caches_invalidate_all r0
	tlb_invalidate_all r0
	mov	pc, lr
	end_routine disable_map_basic

// disable_map_cpuid: M and C off; TLB and branch predictor invalidated; barriers in the
// form that the core has (this also runs in HYP mode under the firmware's HSCTLR).
	begin_routine disable_map_cpuid
	read_sctlr r0
	bic	r0, r0, #SCTLR_M | SCTLR_C
	write_sctlr r0
	tlb_invalidate_all r0
	bp_invalidate_all r0
	read_barrier_kind r0
	dsb_by_kind r0
	isb_by_kind r0
	mov	pc, lr
	end_routine disable_map_cpuid
