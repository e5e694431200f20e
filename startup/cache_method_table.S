// cache_method_table: 19 rows of five words, tried in order, the first match wins.
//   word 0  id:   an MIDR value
//   word 1  mask: the MIDR bits that must equal those of id
//   word 2  enable slot  (column 8)
//   word 3  disable slot (column 12)
//   word 4  clean slot   (column 16)
// A slot is one instruction that midr_method_lookup executes in place: a branch to the
// method (pc-relative, so the table needs no relocation and works in a moved copy), or
// a return through lr where the row has no method ("none").
	.syntax	unified
	.arm

	.macro	method_slot method
	.ifc	\method, none
	mov	pc, lr
	.else
	b	\method
	.endif
	.endm

	.macro	method_row id, mask, enable, disable, clean
	.word	\id, \mask
	method_slot \enable
	method_slot \disable
	method_slot \clean
	.endm

	.section .text.startup.30_table, "ax", %progbits
	.p2align 2
	.global	cache_method_table
	.type	cache_method_table, %object
cache_method_table:
	//         id          mask        enable                      disable            clean
	method_row 0x41000000, 0xff00f000, none,                       none,              none                   // 1
	method_row 0x41007000, 0xfff8fe00, none,                       none,              none                   // 2
	method_row 0x41807200, 0xffffff00, enable_map_basic,           disable_map_basic, none                   // 3
	method_row 0x41007400, 0xff00ff00, enable_unified_region,      disable_unified_region, clean_invalidate_only // 4
	method_row 0x41009400, 0xff00ff00, enable_split_region,        disable_split_region, clean_by_index      // 5
	method_row 0x41069260, 0xff0ffff0, enable_map_basic,           disable_map_basic, clean_test_loop        // 6
	method_row 0x00007000, 0x0000f000, none,                       none,              none                   // 7
	method_row 0x4401a100, 0xffffffe0, enable_map_basic,           disable_map_basic, clean_by_reading       // 8
	method_row 0x6901b110, 0xfffffff0, enable_map_basic,           disable_map_basic, clean_by_reading       // 9
	method_row 0x56056900, 0xffffff00, enable_map_basic,           disable_map_basic, clean_by_reading       // 10
	method_row 0x56158000, 0xfffff000, enable_map_basic,           disable_map_basic, clean_test_loop        // 11
	method_row 0x56050000, 0xff0f0000, enable_map_basic,           disable_map_basic, clean_test_loop        // 12
	method_row 0x66015261, 0xff01fff1, enable_map_part526,         disable_map_basic, clean_whole_data       // 13
	method_row 0x00020000, 0x000f0000, enable_map_basic,           disable_map_basic, clean_by_reading       // 14
	method_row 0x00050000, 0x000f0000, enable_map_basic,           disable_map_basic, clean_by_reading       // 15
	method_row 0x00060000, 0x000f0000, enable_map_basic,           disable_map_basic, clean_test_loop        // 16
	method_row 0x0007b000, 0x000ff000, enable_map_unaligned_model, disable_map_basic, clean_whole_unified    // 17
	method_row 0x000f0000, 0x000f0000, enable_map_cpuid,           disable_map_cpuid, clean_by_line_range    // 18
	method_row 0x00000000, 0x00000000, none,                       none,              none                   // 19
	.size	cache_method_table, . - cache_method_table
