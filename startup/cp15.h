/*
 * cp15.h: named accessors for every CP15 register and operation that the start-up code
 * uses.  An assembler include: #include it from a .S file (the .S files are preprocessed);
 * each accessor is a .macro taking the transfer register, e.g. `read_midr r9`,
 * `write_sctlr r0`.  For an operation that takes no address the value in the transfer
 * register carries no meaning and the register is not changed.
 *
 * Input sections of the start-up code.  The image's linker script places them sorted by
 * name (*(SORT_BY_NAME(.text.startup.*))), which gives the order that the code window of
 * the hand-over entry relies on:
 *   .text.startup.00_boot_flow      boot_flow (entry, mode handling, placement, self-move,
 *                                   tail)
 *   .text.startup.10_enable         run_enable_method
 *   .text.startup.11_enable_mmu     enable methods of the MMU rows
 *   .text.startup.12_enable_mpu     enable methods of the protection-unit rows
 *   .text.startup.13_section_map    build_section_map, sctlr_commit
 *   .text.startup.20_lookup         midr_method_lookup
 *   .text.startup.30_table          cache_method_table
 *   .text.startup.40_disable        run_disable_method
 *   .text.startup.41_disable_mmu    disable methods of the MMU rows
 *   .text.startup.42_disable_mpu    disable methods of the protection-unit rows
 *   .text.startup.50_clean          run_clean_method
 *   .text.startup.51_clean_methods  the clean methods
 *   .text.startup.60..              launch_hyp_table (32-byte aligned), final_jump,
 *                                   hyp_mmu_off_launch, handoff_from_uefi
 *
 * Registers are written (opc1, CRn, CRm, opc2) as in the ARM architecture.  New accessors
 * are appended at the end of the file, one group per block (#pragma once guards the
 * whole file, so nothing needs to stay last).
 */
#pragma once

/* ---- Identification ---------------------------------------------------------------- */

	/* MIDR (0, c0, c0, 0): main ID register. */
	.macro read_midr reg
	mrc	p15, 0, \reg, c0, c0, 0
	.endm

	/* CTR (0, c0, c0, 1): cache type register (reads as MIDR on cores without one). */
	.macro read_ctr reg
	mrc	p15, 0, \reg, c0, c0, 1
	.endm

	/* MPIDR (0, c0, c0, 5): multiprocessor affinity register. */
	.macro read_mpidr reg
	mrc	p15, 0, \reg, c0, c0, 5
	.endm

	/* ID_PFR1 (0, c0, c1, 1): processor feature register 1. */
	.macro read_id_pfr1 reg
	mrc	p15, 0, \reg, c0, c1, 1
	.endm

	/* ID_MMFR0 (0, c0, c1, 4): memory model feature register 0 (bits [3:0] VMSA). */
	.macro read_id_mmfr0 reg
	mrc	p15, 0, \reg, c0, c1, 4
	.endm

	/* ID_MMFR1 (0, c0, c1, 5): memory model feature register 1 (bits [19:16] L1
	 * Harvard whole-cache maintenance). */
	.macro read_id_mmfr1 reg
	mrc	p15, 0, \reg, c0, c1, 5
	.endm

	/* ID_ISAR4 (0, c0, c2, 4): instruction set attribute register 4 (bits [19:16]:
	 * non-zero when the DSB, DMB and ISB instructions exist). */
	.macro read_id_isar4 reg
	mrc	p15, 0, \reg, c0, c2, 4
	.endm

/* ---- System control and translation ----------------------------------------------- */

	/* SCTLR (0, c1, c0, 0): system control register (control register on older cores). */
	.macro read_sctlr reg
	mrc	p15, 0, \reg, c1, c0, 0
	.endm
	.macro write_sctlr reg
	mcr	p15, 0, \reg, c1, c0, 0
	.endm

	/* TTBR0 (0, c2, c0, 0): translation table base register 0. */
	.macro read_ttbr0 reg
	mrc	p15, 0, \reg, c2, c0, 0
	.endm
	.macro write_ttbr0 reg
	mcr	p15, 0, \reg, c2, c0, 0
	.endm

	/* TTBCR (0, c2, c0, 2): translation table base control register. */
	.macro read_ttbcr reg
	mrc	p15, 0, \reg, c2, c0, 2
	.endm
	.macro write_ttbcr reg
	mcr	p15, 0, \reg, c2, c0, 2
	.endm

	/* DACR (0, c3, c0, 0): domain access control register. */
	.macro read_dacr reg
	mrc	p15, 0, \reg, c3, c0, 0
	.endm
	.macro write_dacr reg
	mcr	p15, 0, \reg, c3, c0, 0
	.endm

	/* VBAR (0, c12, c0, 0): vector base address register. */
	.macro read_vbar reg
	mrc	p15, 0, \reg, c12, c0, 0
	.endm
	.macro write_vbar reg
	mcr	p15, 0, \reg, c12, c0, 0
	.endm

/* ---- Cache, TLB and branch-predictor maintenance, CP15 barriers ------------------- */

	/* (0, c7, c0, 0): invalidate the whole (unified) cache, protection-unit cores. */
	.macro cache_invalidate_all reg
	mcr	p15, 0, \reg, c7, c0, 0
	.endm

	/* ICIALLU (0, c7, c5, 0): invalidate the entire instruction cache. */
	.macro icache_invalidate_all reg
	mcr	p15, 0, \reg, c7, c5, 0
	.endm

	/* CP15ISB (0, c7, c5, 4): instruction synchronisation barrier as a CP15 operation
	 * (needs CP15BEN of the current mode's control register on ARMv7). */
	.macro cp15_isb reg
	mcr	p15, 0, \reg, c7, c5, 4
	.endm

	/* BPIALL (0, c7, c5, 6): invalidate the entire branch predictor. */
	.macro bp_invalidate_all reg
	mcr	p15, 0, \reg, c7, c5, 6
	.endm

	/* (0, c7, c6, 0): invalidate the entire data cache. */
	.macro dcache_invalidate_all reg
	mcr	p15, 0, \reg, c7, c6, 0
	.endm

	/* (0, c7, c7, 0): invalidate both caches (instruction and data, or unified). */
	.macro caches_invalidate_all reg
	mcr	p15, 0, \reg, c7, c7, 0
	.endm

	/* CP15DSB (0, c7, c10, 4): data synchronisation barrier as a CP15 operation; the
	 * write-buffer drain on cores before ARMv6 (needs CP15BEN on ARMv7). */
	.macro cp15_dsb reg
	mcr	p15, 0, \reg, c7, c10, 4
	.endm
	.macro drain_write_buffer reg
	mcr	p15, 0, \reg, c7, c10, 4
	.endm

	/* CP15DMB (0, c7, c10, 5): data memory barrier as a CP15 operation. */
	.macro cp15_dmb reg
	mcr	p15, 0, \reg, c7, c10, 5
	.endm

	/* (0, c7, c14, 0): clean and invalidate the entire data cache. */
	.macro dcache_clean_inv_all reg
	mcr	p15, 0, \reg, c7, c14, 0
	.endm

	/* DCCIMVAC (0, c7, c14, 1): clean and invalidate a data-cache line by address. */
	.macro dcache_clean_inv_line reg
	mcr	p15, 0, \reg, c7, c14, 1
	.endm

	/* (0, c7, c14, 2): clean and invalidate a data-cache entry by index/segment word. */
	.macro dcache_clean_inv_index reg
	mcr	p15, 0, \reg, c7, c14, 2
	.endm

	/* (0, c7, c14, 3): test, clean and invalidate; the result goes to the condition
	 * flags, Z set once the whole data cache is clean.  Takes no register. */
	.macro dcache_test_clean_inv
	mrc	p15, 0, APSR_nzcv, c7, c14, 3
	.endm

	/* (0, c7, c15, 0): clean and invalidate the entire unified cache. */
	.macro ucache_clean_inv_all reg
	mcr	p15, 0, \reg, c7, c15, 0
	.endm

	/* TLBIALL (0, c8, c7, 0): invalidate the whole unified TLB. */
	.macro tlb_invalidate_all reg
	mcr	p15, 0, \reg, c8, c7, 0
	.endm

/* ---- Protection unit (opc1 0; data/unified register, instruction register) -------- */

	/* Region 7 base and size (0, c6, c7, 0) data or unified, (0, c6, c7, 1) instruction. */
	.macro write_mpu_region7_data reg
	mcr	p15, 0, \reg, c6, c7, 0
	.endm
	.macro write_mpu_region7_insn reg
	mcr	p15, 0, \reg, c6, c7, 1
	.endm

	/* Cacheable bits (0, c2, c0, 0) data or unified, (0, c2, c0, 1) instruction. */
	.macro write_mpu_cacheable_data reg
	mcr	p15, 0, \reg, c2, c0, 0
	.endm
	.macro write_mpu_cacheable_insn reg
	mcr	p15, 0, \reg, c2, c0, 1
	.endm

	/* Bufferable (write-buffer) bits (0, c3, c0, 0). */
	.macro write_mpu_bufferable reg
	mcr	p15, 0, \reg, c3, c0, 0
	.endm

	/* Access permissions (0, c5, c0, 0) data or unified, (0, c5, c0, 1) instruction. */
	.macro write_mpu_access_data reg
	mcr	p15, 0, \reg, c5, c0, 0
	.endm
	.macro write_mpu_access_insn reg
	mcr	p15, 0, \reg, c5, c0, 1
	.endm
	.macro read_mpu_access_data reg
	mrc	p15, 0, \reg, c5, c0, 0
	.endm

/* ---- HYP mode (virtualization extensions; opc1 4) --------------------------------- */

	/* VPIDR (4, c0, c0, 0), VMPIDR (4, c0, c0, 5): virtualised MIDR and MPIDR. */
	.macro write_vpidr reg
	mcr	p15, 4, \reg, c0, c0, 0
	.endm
	.macro write_vmpidr reg
	mcr	p15, 4, \reg, c0, c0, 5
	.endm

	/* HSCTLR (4, c1, c0, 0): HYP system control register. */
	.macro read_hsctlr reg
	mrc	p15, 4, \reg, c1, c0, 0
	.endm
	.macro write_hsctlr reg
	mcr	p15, 4, \reg, c1, c0, 0
	.endm

	/* HCR (4, c1, c1, 0): hypervisor configuration register. */
	.macro read_hcr reg
	mrc	p15, 4, \reg, c1, c1, 0
	.endm
	.macro write_hcr reg
	mcr	p15, 4, \reg, c1, c1, 0
	.endm

	/* HDCR (4, c1, c1, 1): hypervisor debug configuration register. */
	.macro read_hdcr reg
	mrc	p15, 4, \reg, c1, c1, 1
	.endm
	.macro write_hdcr reg
	mcr	p15, 4, \reg, c1, c1, 1
	.endm

	/* HCPTR (4, c1, c1, 2): hypervisor coprocessor trap register. */
	.macro write_hcptr reg
	mcr	p15, 4, \reg, c1, c1, 2
	.endm

	/* HSTR (4, c1, c1, 3): hypervisor system trap register. */
	.macro write_hstr reg
	mcr	p15, 4, \reg, c1, c1, 3
	.endm

	/* HVBAR (4, c12, c0, 0): HYP vector base address register. */
	.macro read_hvbar reg
	mrc	p15, 4, \reg, c12, c0, 0
	.endm
	.macro write_hvbar reg
	mcr	p15, 4, \reg, c12, c0, 0
	.endm

	/* ICC_HSRE (4, c12, c9, 5): GIC system-register enable for HYP mode. */
	.macro read_icc_hsre reg
	mrc	p15, 4, \reg, c12, c9, 5
	.endm
	.macro write_icc_hsre reg
	mcr	p15, 4, \reg, c12, c9, 5
	.endm

	/* ICH_HCR (4, c12, c11, 0): GIC virtual-interface control register. */
	.macro write_ich_hcr reg
	mcr	p15, 4, \reg, c12, c11, 0
	.endm

/* ---- Accessors added by other routine groups follow ------------------------------- */

/* ---- Barriers in the form that the core has ----------------------------------------
 * The CP15 barrier operations need CP15BEN in the control register of the current mode
 * on ARMv7 and later (HSCTLR in HYP mode, which the start-up code may run in with the
 * firmware's HYP settings); the DSB, DMB and ISB instructions need nothing, but do not
 * exist before ARMv7.  read_barrier_kind leaves in its register ID_ISAR4 bits [19:16]
 * (non-zero: the instructions exist); the barrier macros take that register, pick the
 * form at run time and change only the condition flags. */

	.macro read_barrier_kind reg
	read_id_isar4 \reg
	and	\reg, \reg, #0xf0000
	.endm

	.macro dsb_by_kind kind
	cmp	\kind, #0
	beq	.Ldsb_cp15\@
	dsb	sy
	b	.Ldsb_done\@
.Ldsb_cp15\@:
	cp15_dsb \kind
.Ldsb_done\@:
	.endm

	.macro isb_by_kind kind
	cmp	\kind, #0
	beq	.Lisb_cp15\@
	isb	sy
	b	.Lisb_done\@
.Lisb_cp15\@:
	cp15_isb \kind
.Lisb_done\@:
	.endm
