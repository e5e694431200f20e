// cache_method_table: 19 rows of five words (cache_method_table.h), tried in order, the
// first match wins.
//   word 0  id:   an MIDR value
//   word 1  mask: the MIDR bits that must equal those of id
//   word 2  enable slot  (column METHOD_COLUMN_ENABLE)
//   word 3  disable slot (column METHOD_COLUMN_DISABLE)
//   word 4  clean slot   (column METHOD_COLUMN_CLEAN)
// A slot is one instruction that midr_method_lookup executes in place: a branch to the
// method (pc-relative, so the table needs no relocation and works in a moved copy), or
// a return through lr where the row has no method ("none").
#include "asm_macros.h"
#include "cache_method_table.h"

	.syntax	unified
	.arm

	.macro	method_slot method
	.ifc	\method, none
	mov	pc, lr
	.else
	b	\method
	.endif
	.endm

	// A row, with every word checked against its offset in the row.
	.macro	method_row id, mask, enable, disable, clean
	.Lrow\@ = .
	.if	(. - cache_method_table) % METHOD_ROW_BYTES
	.error	"method_row: row not at a multiple of METHOD_ROW_BYTES"
	.endif
	.word	\id
	.if	. - .Lrow\@ != METHOD_ROW_MASK
	.error	"method_row: mask out of place"
	.endif
	.word	\mask
	.if	. - .Lrow\@ != METHOD_COLUMN_ENABLE
	.error	"method_row: enable slot out of place"
	.endif
	method_slot \enable
	.if	. - .Lrow\@ != METHOD_COLUMN_DISABLE
	.error	"method_row: disable slot out of place"
	.endif
	method_slot \disable
	.if	. - .Lrow\@ != METHOD_COLUMN_CLEAN
	.error	"method_row: clean slot out of place"
	.endif
	method_slot \clean
	.if	. - .Lrow\@ != METHOD_ROW_BYTES
	.error	"method_row: row size is not METHOD_ROW_BYTES"
	.endif
	.endm

	.section .text.startup.30_table, "ax", %progbits
	begin_object cache_method_table
	//         id          mask        enable                      disable                 clean
	// row 1: ARM cores with a part number below 0x100, the ARM6 family (ARM600, ARM610)
	method_row 0x41000000, 0xff00f000, none,                       none,                   none
	// row 2: early ARM7 cores with variant 0 (ARM700, ARM710, ARM7100)
	method_row 0x41007000, 0xfff8fe00, none,                       none,                   none
	// row 3: ARM720T
	method_row 0x41807200, 0xffffff00, enable_map_basic,           disable_map_basic,      none
	// row 4: ARM740T (protection unit, unified cache)
	method_row 0x41007400, 0xff00ff00, enable_unified_region,      disable_unified_region, clean_invalidate_only
	// row 5: ARM940T, ARM946E-S (protection unit, separate caches)
	method_row 0x41009400, 0xff00ff00, enable_split_region,        disable_split_region,   clean_by_index
	// row 6: ARM926EJ-S
	method_row 0x41069260, 0xff0ffff0, enable_map_basic,           disable_map_basic,      clean_test_loop
	// row 7: the other ARM7 cores (part 0x7xx, any implementer; ARM7TDMI and its kin)
	method_row 0x00007000, 0x0000f000, none,                       none,                   none
	// row 8: StrongARM SA-110, SA-1100
	method_row 0x4401a100, 0xffffffe0, enable_map_basic,           disable_map_basic,      clean_by_reading
	// row 9: StrongARM SA-1110
	method_row 0x6901b110, 0xfffffff0, enable_map_basic,           disable_map_basic,      clean_by_reading
	// row 10: Marvell ARMv5TE cores with part 0x690..0x69f
	method_row 0x56056900, 0xffffff00, enable_map_basic,           disable_map_basic,      clean_by_reading
	// row 11: Marvell ARMv5TE cores of variant 1 with part 0x800..0x8ff
	method_row 0x56158000, 0xfffff000, enable_map_basic,           disable_map_basic,      clean_test_loop
	// row 12: the other Marvell ARMv5TE cores (Feroceon)
	method_row 0x56050000, 0xff0f0000, enable_map_basic,           disable_map_basic,      clean_test_loop
	// row 13: Faraday FA526
	method_row 0x66015261, 0xff01fff1, enable_map_part526,         disable_map_basic,      clean_whole_data
	// row 14: ARMv4T cores (ARM920T, ARM922T, ARM925T)
	method_row 0x00020000, 0x000f0000, enable_map_basic,           disable_map_basic,      clean_by_reading
	// row 15: ARMv5TE cores (XScale: PXA255, PXA270)
	method_row 0x00050000, 0x000f0000, enable_map_basic,           disable_map_basic,      clean_by_reading
	// row 16: ARMv5TEJ cores after row 6 (ARM1026EJ-S)
	method_row 0x00060000, 0x000f0000, enable_map_basic,           disable_map_basic,      clean_test_loop
	// row 17: ARMv6 cores with part 0xb00..0xbff that predate the CPUID scheme (ARM1136)
	method_row 0x0007b000, 0x000ff000, enable_map_unaligned_model, disable_map_basic,      clean_whole_unified
	// row 18: the CPUID scheme (ARM1176, ARM11 MPCore, Cortex-A and Cortex-R cores)
	method_row 0x000f0000, 0x000f0000, enable_map_cpuid,           disable_map_cpuid,      clean_by_line_range
	// row 19: every other core; nothing is done
	method_row 0x00000000, 0x00000000, none,                       none,                   none
	end_object cache_method_table
