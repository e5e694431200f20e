// Enable and disable methods of the cores with a protection unit instead of an MMU.
// Region 7 is set to cover all 4 GiB, cacheable, bufferable and with full access;
// regions 0 to 6 lose their cacheable, bufferable and permission bits (their base and
// size registers are left alone).  Entered from the lookup.
//   in:      nothing (kernel_address is not used)
//   changes: r0 only
#include "asm_macros.h"
#include "cp15.h"

	.syntax	unified
	.arm
	.section .text.startup.12_enable_mpu, "ax", %progbits

// enable_split_region: separate instruction and data caches and protection registers
// (row 5).  Sets protection unit, data cache, write buffer, bit 5 and instruction cache.
	begin_routine enable_split_region
	mov	r0, #MPU_REGION_SIZE_4G | MPU_REGION_ENABLE	// base 0
	write_mpu_region7_data r0
	write_mpu_region7_insn r0
	mov	r0, #MPU_REGION7		// region 7 only
	write_mpu_cacheable_data r0
	write_mpu_cacheable_insn r0
	write_mpu_bufferable r0
	mov	r0, #MPU_REGION7_FULL_ACCESS	// the rest no access
	write_mpu_access_insn r0
	write_mpu_access_data r0
	drain_write_buffer r0
	icache_invalidate_all r0
	dcache_invalidate_all r0
	read_sctlr r0
	orr	r0, r0, #SCTLR_I
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D
	write_sctlr r0
	icache_invalidate_all r0
	dcache_invalidate_all r0
	mov	pc, lr
	end_routine enable_split_region

// enable_unified_region: one unified cache and one set of protection registers
// (row 4).  Sets protection unit, cache and write buffer.
	begin_routine enable_unified_region
	mov	r0, #MPU_REGION_SIZE_4G | MPU_REGION_ENABLE
	write_mpu_region7_data r0
	mov	r0, #MPU_REGION7
	write_mpu_cacheable_data r0
	write_mpu_bufferable r0
	mov	r0, #MPU_REGION7_FULL_ACCESS
	write_mpu_access_data r0
	cache_invalidate_all r0
	read_sctlr r0
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	write_sctlr r0
	cache_invalidate_all r0
	mov	pc, lr
	end_routine enable_unified_region

	.section .text.startup.42_disable_mpu, "ax", %progbits

// disable_split_region: protection unit, data cache and write buffer off (the
// instruction cache stays as it is), then write buffer drained and both caches
// invalidated.
	begin_routine disable_split_region
	read_sctlr r0
	bic	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	write_sctlr r0
	drain_write_buffer r0
	dcache_invalidate_all r0
	icache_invalidate_all r0
	mov	pc, lr
	end_routine disable_split_region

// disable_unified_region: protection unit, cache and write buffer off, cache
// invalidated.
	begin_routine disable_unified_region
	read_sctlr r0
	bic	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	write_sctlr r0
	cache_invalidate_all r0
	mov	pc, lr
	end_routine disable_unified_region
