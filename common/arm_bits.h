/*
 * arm_bits.h: the bits and fields of the processor's registers and translation
 * descriptors that the image reads and writes, named once for the start-up assembly and
 * the C++.  Only #define lines with plain numbers, valid in C, C++, the assembler and a
 * preprocessed linker script alike; a field's mask is given in place, its shift where
 * the code shifts it down.
 */
#ifndef COMMON_ARM_BITS_H
#define COMMON_ARM_BITS_H

/* ---- CPSR and SPSR -------------------------------------------------------------------- */
#define PSR_MODE_MASK		0x1f	/* M[4:0] */
#define PSR_MODE_USR		0x10
#define PSR_MODE_SVC		0x13
#define PSR_MODE_HYP		0x1a
#define PSR_F			0x40	/* FIQ masked */
#define PSR_I			0x80	/* IRQ masked */
#define PSR_A			0x100	/* asynchronous aborts masked */

/* ---- SCTLR: system control register (the control register of the older cores) -------- */
#define SCTLR_M			0x1	/* MMU, or protection unit, on */
#define SCTLR_A			0x2	/* alignment checks */
#define SCTLR_C			0x4	/* data (or unified) cache on */
#define SCTLR_W			0x8	/* write buffer on (ARMv4 to ARMv6; reads as one later) */
#define SCTLR_P			0x10	/* 32-bit exception handlers (ARMv4, ARMv5; reads as one later) */
#define SCTLR_D			0x20	/* 32-bit data addresses (ARMv4, ARMv5) ... */
#define SCTLR_CP15BEN		0x20	/* ... the same bit from ARMv7: CP15 barriers enabled */
#define SCTLR_ITD		0x80	/* IT instruction disabled */
#define SCTLR_SED		0x100	/* SETEND disabled */
#define SCTLR_I			0x1000	/* instruction cache on */
#define SCTLR_RR		0x4000	/* round-robin cache replacement */
#define SCTLR_WXN		0x80000	/* writable means execute-never */
#define SCTLR_UWXN		0x100000 /* unprivileged writable means execute-never */
#define SCTLR_U			0x400000 /* unaligned access model */
#define SCTLR_TRE		0x10000000 /* TEX remap */

/* ---- HYP mode: HSCTLR, HDCR ----------------------------------------------------------- */
#define HSCTLR_M		0x1	/* HYP MMU on */
#define HSCTLR_C		0x4	/* HYP data cache on */
#define HSCTLR_TE		0x40000000 /* exceptions taken to HYP mode in Thumb state */
#define HDCR_HPMN_MASK		0x1f	/* HPMN: event counters left to the guest */

/* ---- GIC system-register interface ---------------------------------------------------- */
#define ICC_HSRE_SRE		0x1	/* system-register interface for HYP mode */
#define ICC_HSRE_ENABLE		0x8	/* lower modes may enable it */

/* ---- Translation: TTBCR, DACR --------------------------------------------------------- */
#define TTBCR_EAE		0x80000000 /* long descriptors */
#define TTBCR_PD0		0x10	/* no walks through TTBR0 */
#define TTBCR_N_MASK		0x7	/* TTBR0's share of the address space */
#define DACR_ALL_MANAGERS	0xffffffff /* all sixteen domains manager: no checks */
#define DACR_D0_CLIENT		0xfffffffd /* domain 0 client, domains 1 to 15 manager */

/* ---- Identification registers --------------------------------------------------------- */
#define ID_PFR1_GIC_MASK	0xf0000000 /* [31:28] GIC system-register interface */
#define ID_MMFR0_VMSA_MASK	0xf	/* [3:0] VMSA support; 5 to 7 with long descriptors */
#define ID_MMFR1_L1HVD_MASK	0xf0000	/* [19:16] L1 Harvard whole-cache maintenance */
#define ID_ISAR4_BARRIER_MASK	0xf0000	/* [19:16] DSB, DMB and ISB instructions */

/* CTR, ARMv7 layout: DminLine [19:16], log2 of the words in the smallest data line. */
#define CTR_DMINLINE_SHIFT	16
#define CTR_DMINLINE_MASK	0xf
/* CTR, ARMv4 to ARMv6 layout, data-cache field: size [20:18], M [14], len [13:12]. */
#define CTR_DSIZE_SHIFT		18
#define CTR_DSIZE_MASK		0x7
#define CTR_DM			0x4000
#define CTR_DLEN_SHIFT		12
#define CTR_DLEN_MASK		0x3

/* ---- First-level short-format section descriptors ------------------------------------- */
#define SECTION_SHIFT		20	/* 1 MiB sections: base in [31:20] */
#define SECTION_BYTES		0x100000
#define SECTION_TYPE		0x2	/* [1:0] = 0b10: a section */
#define SECTION_B		0x4	/* bufferable */
#define SECTION_C		0x8	/* cacheable */
#define SECTION_XN		0x10	/* execute-never in the ARMv6 extended and the ARMv7
					 * formats; the earlier formats require it set */
#define SECTION_AP_FULL		0xc00	/* AP[1:0] = 0b11: full access */

/* ---- Protection unit (region registers, cacheable, bufferable and permission bits) ---- */
#define MPU_REGION_ENABLE	0x1
#define MPU_REGION_SIZE_4G	0x3e	/* [5:1] = 31: 2^32 bytes */
#define MPU_REGION7		0x80	/* region 7's bit in the cacheable and bufferable registers */
#define MPU_REGION7_FULL_ACCESS	0xc000	/* region 7's two permission bits [15:14] = 0b11 */

#endif
