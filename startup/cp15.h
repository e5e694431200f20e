/*
 * cp15.h: every CP15 register and operation that the image uses.  Each encoding is
 * written once, as the ARM architecture writes it: CP15_<NAME> is "opc1, CRn, CRm, opc2".
 * The accessors are built from it, one line per register:
 *   - in assembly (#include it from a .S file; the .S files are preprocessed) a .macro per
 *     access taking the transfer register, e.g. `read_midr r9`, `write_sctlr r0`,
 *     `icache_invalidate_all r0`; for an operation that takes no address the value in the
 *     transfer register carries no meaning and the register is not changed;
 *   - in C++ an inline function per register read and write, in namespace cp15, e.g.
 *     cp15::read_sctlr() (operations are assembly only).
 * New registers are appended to their group (#pragma once guards the whole file, so
 * nothing needs to stay last).
 */
#pragma once

#include "common/arm_bits.h"

/* ---- Building blocks: an encoding's four fields placed around the transfer register -- */

#define CP15_MRC_(rt, opc1, crn, crm, opc2)	mrc p15, opc1, rt, crn, crm, opc2
#define CP15_MCR_(rt, opc1, crn, crm, opc2)	mcr p15, opc1, rt, crn, crm, opc2
#define CP15_MRC(rt, ...)			CP15_MRC_(rt, __VA_ARGS__)
#define CP15_MCR(rt, ...)			CP15_MCR_(rt, __VA_ARGS__)
#define CP15_TEXT_(insn, opc1, crn, crm, opc2) \
	#insn " p15, " #opc1 ", %0, " #crn ", " #crm ", " #opc2
#define CP15_TEXT(insn, ...)			CP15_TEXT_(insn, __VA_ARGS__)

#if defined(__ASSEMBLER__)
#define CP15_READ(name, ...)	.macro read_##name reg ; CP15_MRC(\reg, __VA_ARGS__) ; .endm
#define CP15_WRITE(name, ...)	.macro write_##name reg ; CP15_MCR(\reg, __VA_ARGS__) ; .endm
#define CP15_READ_WRITE(name, ...) CP15_READ(name, __VA_ARGS__) ; CP15_WRITE(name, __VA_ARGS__)
#define CP15_OPERATION(name, ...) .macro name reg ; CP15_MCR(\reg, __VA_ARGS__) ; .endm
#elif defined(__cplusplus)
#include <stdint.h>
#define CP15_READ(name, ...) \
	inline uint32_t read_##name() { \
		uint32_t value; \
		asm volatile(CP15_TEXT(mrc, __VA_ARGS__) : "=r"(value)); \
		return value; \
	}
#define CP15_WRITE(name, ...) \
	inline void write_##name(uint32_t value) { \
		asm volatile(CP15_TEXT(mcr, __VA_ARGS__) : : "r"(value) : "memory"); \
	}
#define CP15_READ_WRITE(name, ...) CP15_READ(name, __VA_ARGS__) CP15_WRITE(name, __VA_ARGS__)
#define CP15_OPERATION(name, ...)
namespace cp15 {
#else
#define CP15_READ(name, ...)
#define CP15_WRITE(name, ...)
#define CP15_READ_WRITE(name, ...)
#define CP15_OPERATION(name, ...)
#endif

/* ---- Identification ---------------------------------------------------------------- */

/* MIDR: main ID register. */
#define CP15_MIDR		0, c0, c0, 0
CP15_READ(midr, CP15_MIDR)

/* CTR: cache type register (reads as MIDR on cores without one). */
#define CP15_CTR		0, c0, c0, 1
CP15_READ(ctr, CP15_CTR)

/* MPIDR: multiprocessor affinity register. */
#define CP15_MPIDR		0, c0, c0, 5
CP15_READ(mpidr, CP15_MPIDR)

/* ID_PFR1: processor feature register 1. */
#define CP15_ID_PFR1		0, c0, c1, 1
CP15_READ(id_pfr1, CP15_ID_PFR1)

/* ID_MMFR0: memory model feature register 0 (VMSA support). */
#define CP15_ID_MMFR0		0, c0, c1, 4
CP15_READ(id_mmfr0, CP15_ID_MMFR0)

/* ID_MMFR1: memory model feature register 1 (L1 Harvard whole-cache maintenance). */
#define CP15_ID_MMFR1		0, c0, c1, 5
CP15_READ(id_mmfr1, CP15_ID_MMFR1)

/* ID_ISAR4: instruction set attribute register 4 (whether the DSB, DMB and ISB
 * instructions exist). */
#define CP15_ID_ISAR4		0, c0, c2, 4
CP15_READ(id_isar4, CP15_ID_ISAR4)

/* ---- System control and translation ----------------------------------------------- */

/* SCTLR: system control register (control register on older cores). */
#define CP15_SCTLR		0, c1, c0, 0
CP15_READ_WRITE(sctlr, CP15_SCTLR)

/* TTBR0: translation table base register 0. */
#define CP15_TTBR0		0, c2, c0, 0
CP15_READ_WRITE(ttbr0, CP15_TTBR0)

/* TTBCR: translation table base control register. */
#define CP15_TTBCR		0, c2, c0, 2
CP15_READ_WRITE(ttbcr, CP15_TTBCR)

/* DACR: domain access control register. */
#define CP15_DACR		0, c3, c0, 0
CP15_READ_WRITE(dacr, CP15_DACR)

/* VBAR: vector base address register. */
#define CP15_VBAR		0, c12, c0, 0
CP15_READ_WRITE(vbar, CP15_VBAR)

/* ---- Cache, TLB and branch-predictor maintenance, CP15 barriers ------------------- */

/* Invalidate the whole (unified) cache, protection-unit cores. */
#define CP15_CACHE_INV_ALL	0, c7, c0, 0
CP15_OPERATION(cache_invalidate_all, CP15_CACHE_INV_ALL)

/* ICIALLU: invalidate the entire instruction cache. */
#define CP15_ICIALLU		0, c7, c5, 0
CP15_OPERATION(icache_invalidate_all, CP15_ICIALLU)

/* CP15ISB: instruction synchronisation barrier as a CP15 operation (needs CP15BEN of
 * the current mode's control register on ARMv7). */
#define CP15_ISB		0, c7, c5, 4
CP15_OPERATION(cp15_isb, CP15_ISB)

/* BPIALL: invalidate the entire branch predictor. */
#define CP15_BPIALL		0, c7, c5, 6
CP15_OPERATION(bp_invalidate_all, CP15_BPIALL)

/* Invalidate the entire data cache. */
#define CP15_DCACHE_INV_ALL	0, c7, c6, 0
CP15_OPERATION(dcache_invalidate_all, CP15_DCACHE_INV_ALL)

/* Invalidate both caches (instruction and data, or unified). */
#define CP15_CACHES_INV_ALL	0, c7, c7, 0
CP15_OPERATION(caches_invalidate_all, CP15_CACHES_INV_ALL)

/* CP15DSB: data synchronisation barrier as a CP15 operation; the write-buffer drain on
 * cores before ARMv6 (needs CP15BEN on ARMv7). */
#define CP15_DSB		0, c7, c10, 4
CP15_OPERATION(cp15_dsb, CP15_DSB)
CP15_OPERATION(drain_write_buffer, CP15_DSB)

/* CP15DMB: data memory barrier as a CP15 operation. */
#define CP15_DMB		0, c7, c10, 5
CP15_OPERATION(cp15_dmb, CP15_DMB)

/* Clean and invalidate the entire data cache. */
#define CP15_DCACHE_CLEAN_INV_ALL	0, c7, c14, 0
CP15_OPERATION(dcache_clean_inv_all, CP15_DCACHE_CLEAN_INV_ALL)

/* DCCIMVAC: clean and invalidate a data-cache line by address. */
#define CP15_DCCIMVAC		0, c7, c14, 1
CP15_OPERATION(dcache_clean_inv_line, CP15_DCCIMVAC)

/* Clean and invalidate a data-cache entry by index/segment word. */
#define CP15_DCACHE_CLEAN_INV_INDEX	0, c7, c14, 2
CP15_OPERATION(dcache_clean_inv_index, CP15_DCACHE_CLEAN_INV_INDEX)

/* Test, clean and invalidate: the result goes to the condition flags, Z set once the
 * whole data cache is clean.  The accessor takes no register. */
#define CP15_DCACHE_TEST_CLEAN_INV	0, c7, c14, 3
#if defined(__ASSEMBLER__)
	.macro dcache_test_clean_inv
	CP15_MRC(APSR_nzcv, CP15_DCACHE_TEST_CLEAN_INV)
	.endm
#endif

/* Clean and invalidate the entire unified cache. */
#define CP15_UCACHE_CLEAN_INV_ALL	0, c7, c15, 0
CP15_OPERATION(ucache_clean_inv_all, CP15_UCACHE_CLEAN_INV_ALL)

/* TLBIALL: invalidate the whole unified TLB. */
#define CP15_TLBIALL		0, c8, c7, 0
CP15_OPERATION(tlb_invalidate_all, CP15_TLBIALL)

/* ---- Protection unit (data/unified register, instruction register) ---------------- */

/* Region 7 base and size. */
#define CP15_MPU_REGION7_DATA	0, c6, c7, 0
#define CP15_MPU_REGION7_INSN	0, c6, c7, 1
CP15_WRITE(mpu_region7_data, CP15_MPU_REGION7_DATA)
CP15_WRITE(mpu_region7_insn, CP15_MPU_REGION7_INSN)

/* Cacheable bits, one per region. */
#define CP15_MPU_CACHEABLE_DATA	0, c2, c0, 0
#define CP15_MPU_CACHEABLE_INSN	0, c2, c0, 1
CP15_WRITE(mpu_cacheable_data, CP15_MPU_CACHEABLE_DATA)
CP15_WRITE(mpu_cacheable_insn, CP15_MPU_CACHEABLE_INSN)

/* Bufferable (write-buffer) bits, one per region. */
#define CP15_MPU_BUFFERABLE	0, c3, c0, 0
CP15_WRITE(mpu_bufferable, CP15_MPU_BUFFERABLE)

/* Access permissions, two bits per region. */
#define CP15_MPU_ACCESS_DATA	0, c5, c0, 0
#define CP15_MPU_ACCESS_INSN	0, c5, c0, 1
CP15_READ_WRITE(mpu_access_data, CP15_MPU_ACCESS_DATA)
CP15_WRITE(mpu_access_insn, CP15_MPU_ACCESS_INSN)

/* ---- HYP mode (virtualization extensions; opc1 4) --------------------------------- */

/* VPIDR, VMPIDR: virtualised MIDR and MPIDR. */
#define CP15_VPIDR		4, c0, c0, 0
#define CP15_VMPIDR		4, c0, c0, 5
CP15_WRITE(vpidr, CP15_VPIDR)
CP15_WRITE(vmpidr, CP15_VMPIDR)

/* HSCTLR: HYP system control register. */
#define CP15_HSCTLR		4, c1, c0, 0
CP15_READ_WRITE(hsctlr, CP15_HSCTLR)

/* HCR: hypervisor configuration register. */
#define CP15_HCR		4, c1, c1, 0
CP15_READ_WRITE(hcr, CP15_HCR)

/* HDCR: hypervisor debug configuration register. */
#define CP15_HDCR		4, c1, c1, 1
CP15_READ_WRITE(hdcr, CP15_HDCR)

/* HCPTR: hypervisor coprocessor trap register. */
#define CP15_HCPTR		4, c1, c1, 2
CP15_WRITE(hcptr, CP15_HCPTR)

/* HSTR: hypervisor system trap register. */
#define CP15_HSTR		4, c1, c1, 3
CP15_WRITE(hstr, CP15_HSTR)

/* HVBAR: HYP vector base address register. */
#define CP15_HVBAR		4, c12, c0, 0
CP15_READ_WRITE(hvbar, CP15_HVBAR)

/* ICC_HSRE: GIC system-register enable for HYP mode. */
#define CP15_ICC_HSRE		4, c12, c9, 5
CP15_READ_WRITE(icc_hsre, CP15_ICC_HSRE)

/* ICH_HCR: GIC virtual-interface control register. */
#define CP15_ICH_HCR		4, c12, c11, 0
CP15_WRITE(ich_hcr, CP15_ICH_HCR)

#if defined(__cplusplus) && !defined(__ASSEMBLER__)
}  // namespace cp15
#endif

/* ---- Barriers in the form that the core has ----------------------------------------
 * The CP15 barrier operations need CP15BEN in the control register of the current mode
 * on ARMv7 and later (HSCTLR in HYP mode, which the start-up code may run in with the
 * firmware's HYP settings); the DSB, DMB and ISB instructions need nothing, but do not
 * exist before ARMv7.  read_barrier_kind leaves in its register the barrier field of
 * ID_ISAR4 (non-zero: the instructions exist); the barrier macros take that register,
 * pick the form at run time and change only the condition flags. */
#if defined(__ASSEMBLER__)

	.macro read_barrier_kind reg
	read_id_isar4 \reg
	and	\reg, \reg, #ID_ISAR4_BARRIER_MASK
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

#endif
