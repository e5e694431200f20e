/*
 * The one image file, linked at 0 and run wherever it is put: a position in the file is
 * its address as linked.  This script is run through the C preprocessor (image.cmake),
 * so that it takes its sizes from the headers that the code includes too.  Layout, in
 * order:
 *   0x0       boot header and PE/COFF headers (image/headers.S), zeros up to 0x1000
 *   0x1000    code: the start-up groups sorted by name (boot_flow first, then the cache
 *             entries, lookup, table, disable and clean methods, the HYP launch table,
 *             final_jump, hyp_mmu_off_launch, the UEFI hand-over entry), then the rest
 *             the info table, the read-only data, the payload and its size word
 *   4 KiB up  .data: image_address_table first, the stored part padded to 512 bytes;
 *             the file ends there
 *   then      zero-initialised data, the startup_stack, the unpack_heap (none of them
 *             stored in the file)
 * The PE header's values are computed here (pe_*).  unpacked_zero_extent comes from the
 * link command (--defsym): the zero-initialised space of the packed kernel.
 * The dynamic sections of the position-independent link lie above the heap and are not
 * part of the file; they exist so that the relocation check can see what the link left.
 */
#include "common/image_address_table.h"
#include "common/image_layout.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(boot_header)

SECTIONS
{
	. = 0;
	.head : {
		KEEP(*(.image_head))
		. = PE_SECTION_ALIGNMENT;
	}

	/* The start-up code's input sections, placed sorted by name; the code window of
	 * the hand-over entry (from midr_method_lookup to the end of handoff_from_uefi)
	 * relies on this order, and the ASSERT at the end of this script holds it:
	 *   .text.startup.00_boot_flow      boot_flow (entry, mode handling, placement),
	 *                                   recompute_point (self-move), in_place_point
	 *                                   (the tail)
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
	 */
	pe_text_start = .;
	.text : {
		KEEP(*(SORT_BY_NAME(.text.startup.*)))
		*(.text .text.*)
		. = ALIGN(4);
	}

	/* Records (length in words, tag, data); a zero word ends the list. */
	.image_info_table : {
		image_info_table = .;
		LONG(6)
		LONG(0x58545751)		/* "QWTX" */
		LONG(unpacked_size_word)
		LONG(unpacked_zero_extent)
		LONG(KERNEL_GAP)
		LONG(UNPACK_HEAP_BYTES)
		LONG(0)
	}

	.rodata : {
		*(.rodata .rodata.*)
	}

	.payload : {
		KEEP(*(.payload))
	}

	. = ALIGN(PE_SECTION_ALIGNMENT);
	pe_data_start = .;
	.data : {
		KEEP(*(.data.image_address_table))
		image_address_table_end = .;
		*(.data .data.*)
		image_data_end = .;
		. = ALIGN(PE_FILE_ALIGNMENT);
	}
	image_file_end = .;

	.bss (NOLOAD) : {
		zero_init_start = .;
		*(.bss.unpack_state)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(8);
		zero_init_end = .;
	}

	.startup_stack (NOLOAD) : {
		startup_stack = .;
		. += STARTUP_STACK_BYTES;
		startup_stack_top = .;
	}

	.unpack_heap (NOLOAD) : {
		unpack_heap = .;
		. += UNPACK_HEAP_BYTES;
		unpack_heap_end = .;
	}

	pe_code_size = pe_data_start - pe_text_start;
	pe_data_virtual_size = ALIGN(startup_stack_top - pe_data_start, PE_FILE_ALIGNMENT);
	pe_data_stored_size = image_file_end - pe_data_start;
	pe_image_size = pe_data_start + pe_data_virtual_size;

	/* Not in the file: what the position-independent link adds, and what must stay
	 * empty (the relocation check reads these). */
	. = ALIGN(16);
	.init_array : { KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array)) }
	.fini_array : { KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*) .fini_array)) }
	.ctors : { KEEP(*(.ctors .ctors.*)) }
	.dtors : { KEEP(*(.dtors .dtors.*)) }
	.interp : { *(.interp) }
	.hash : { *(.hash) }
	.gnu.hash : { *(.gnu.hash) }
	.dynsym : { *(.dynsym) }
	.gnu.version : { *(.gnu.version) }
	.gnu.version_d : { *(.gnu.version_d) }
	.gnu.version_r : { *(.gnu.version_r) }
	.dynstr : { *(.dynstr) }
	.rel.dyn : { *(.rel.*) }
	.rela.dyn : { *(.rela.*) }
	.dynamic : { *(.dynamic) }
	.got : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }
	.dynbss (NOLOAD) : { *(.dynbss) }
	.plt : { *(.plt) *(.iplt) }

	.ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
	.comment 0 : { *(.comment) }
	.debug_aranges 0 : { *(.debug_aranges) }
	.debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
	.debug_frame 0 : { *(.debug_frame) }
	.debug_str 0 : { *(.debug_str) }
	.debug_loc 0 : { *(.debug_loc) }
	.debug_ranges 0 : { *(.debug_ranges) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_loclists 0 : { *(.debug_loclists) }
	.debug_rnglists 0 : { *(.debug_rnglists) }
	.debug_str_offsets 0 : { *(.debug_str_offsets) }
	.debug_addr 0 : { *(.debug_addr) }
	.debug_macro 0 : { *(.debug_macro) }

	/* Nothing unwinds; the run-time check of the image needs no other section. */
	/DISCARD/ : {
		*(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.* .gnu.linkonce.armextab.*)
		*(.note .note.* .eh_frame .eh_frame_hdr .persistent .noinit .gnu.attributes)
		*(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
	}
}

/* The position rules that the boot header, the PE header and the hand-over entry's
 * code window rely on. */
ASSERT(boot_header == 0, "the boot header must be the file's first byte")
ASSERT(boot_flow == PE_SECTION_ALIGNMENT, "boot_flow must start the code, after the headers")
ASSERT(image_address_table == pe_data_start, "image_address_table must open .data")
ASSERT(image_address_table_end - image_address_table == IMAGE_ADDRESS_TABLE_BYTES,
       "image_address_table is ten words")
ASSERT(payload_end == unpacked_size_word + 4, "the size word follows the stream")
ASSERT(launch_hyp_table % 32 == 0, "launch_hyp_table must lie on 32 bytes")
ASSERT(service_hyp_table % 32 == 0, "service_hyp_table must lie on 32 bytes")
ASSERT(boot_flow < recompute_point && recompute_point < in_place_point &&
       in_place_point < run_enable_method && run_enable_method < midr_method_lookup &&
       midr_method_lookup < cache_method_table &&
       cache_method_table < run_disable_method && run_disable_method < run_clean_method &&
       run_clean_method < launch_hyp_table && launch_hyp_table < final_jump &&
       final_jump < hyp_mmu_off_launch && hyp_mmu_off_launch < handoff_from_uefi,
       "start-up code out of order")
ASSERT(zero_init_start == image_file_end, "zero-initialised data must follow the file")
