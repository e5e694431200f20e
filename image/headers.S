// The first 4 KiB of the image: the boot header that boot loaders read and execute, and
// the PE/COFF headers that UEFI firmware reads.  The image is linked at 0, so a position
// in the file is its address as linked.  Every field that depends on the link is written
// as "symbol - boot_header": a pc-relative word against a label at position 0, which the
// static link resolves to the symbol's position and which needs no run-time relocation.
// The pe_* symbols are computed by image/image.ld.S.
#include "common/image_layout.h"

	.syntax	unified
	.arm

	// Assembly-time check that a header part starts at its fixed offset.
	.macro	at_offset offset
	.if	(. - boot_header) != \offset
	.error	"image header field out of place"
	.endif
	.endm

	// A 32-bit field holding the link position (or linker-computed value) of sym.
	.macro	position sym
	.word	\sym - boot_header
	.endm

	.section .image_head, "ax", %progbits
	.p2align 2

// boot_header: entered at its first byte by a boot loader, with r1 = machine number and
// r2 = device tree or tag list.  The entry words change nothing (the two exclusive-ors
// cancel) and branch to boot_flow; every register arrives there as the loader set it.
	.global	boot_header
	.type	boot_header, %object
boot_header:
	.word	0xe2255a4d			// eor r5, r5, #0x4d000: "MZ", the DOS e_magic
	.word	0xe2255a4d			// the same again: r5 unchanged
	.rept	6
	.word	0xe1a00000			// mov r0, r0
	.endr
	at_offset 0x20
	b	boot_flow
	at_offset 0x24
	.word	0x016f2818			// magic by which boot loaders know the image
	.word	0				// start address: none, runs where it is put
	position image_file_end			// end address: the file's length
	.word	0x04030201			// endianness flag
	.word	0x45454545			// "EEEE": the info table's offset follows
	position image_info_table
	position pe_signature			// also the DOS header's e_lfanew
	.size	boot_header, . - boot_header

// firmware_image_headers: PE signature, COFF file header, PE32 optional header and the
// section table of .text and .data.
	.global	firmware_image_headers
	.type	firmware_image_headers, %object
firmware_image_headers:
	at_offset 0x40
pe_signature:
	.ascii	"PE\0\0"
coff_header:
	.hword	0x01c2				// Machine: 32-bit ARM (ARM and Thumb)
	.hword	2				// NumberOfSections
	.word	0				// TimeDateStamp
	.word	0				// PointerToSymbolTable
	.word	0				// NumberOfSymbols
	.hword	optional_header_end - optional_header	// SizeOfOptionalHeader
	.hword	0x0306				// Characteristics: executable, no line numbers,
						// 32-bit machine, no debug information
optional_header:
	at_offset 0x58
	.hword	0x010b				// Magic: PE32
	.byte	2				// MajorLinkerVersion
	.byte	0x14				// MinorLinkerVersion
	position pe_code_size			// SizeOfCode
	position pe_data_virtual_size		// SizeOfInitializedData
	.word	0				// SizeOfUninitializedData
	position uefi_image_entry		// AddressOfEntryPoint
	position pe_text_start			// BaseOfCode
	position pe_data_start			// BaseOfData
	.word	0				// ImageBase
	.word	PE_SECTION_ALIGNMENT		// SectionAlignment
	.word	PE_FILE_ALIGNMENT		// FileAlignment
	.hword	0, 0				// Major/MinorOperatingSystemVersion
	.hword	3, 0				// Major/MinorImageVersion
	.hword	0, 0				// Major/MinorSubsystemVersion
	.word	0				// Win32VersionValue
	at_offset 0x90
	position pe_image_size			// SizeOfImage
	position pe_text_start			// SizeOfHeaders: the headers' 4 KiB
	.word	0				// CheckSum
	.hword	0x000a				// Subsystem: EFI application
	.hword	0				// DllCharacteristics
	.word	0, 0, 0, 0			// stack and heap reserve and commit
	.word	0				// LoaderFlags
	.word	6				// NumberOfRvaAndSizes
	.rept	6				// export, import, resource, exception,
	.word	0, 0				// certificate, base relocation: all empty
	.endr
optional_header_end:

	at_offset 0xe8
section_text:
	.ascii	".text\0\0\0"
	position pe_code_size			// VirtualSize
	position pe_text_start			// VirtualAddress
	position pe_code_size			// SizeOfRawData
	position pe_text_start			// PointerToRawData
	.word	0				// PointerToRelocations
	.word	0				// PointerToLinenumbers
	.hword	0, 0				// NumberOfRelocations, NumberOfLinenumbers
	.word	0x60000020			// code, execute, read

	at_offset 0x110
section_data:
	.ascii	".data\0\0\0"
	position pe_data_virtual_size		// VirtualSize
	position pe_data_start			// VirtualAddress
	position pe_data_stored_size		// SizeOfRawData
	position pe_data_start			// PointerToRawData
	.word	0				// PointerToRelocations
	.word	0				// PointerToLinenumbers
	.hword	0, 0				// NumberOfRelocations, NumberOfLinenumbers
	.word	0xc0000040			// initialised data, read, write
	.size	firmware_image_headers, . - firmware_image_headers

	at_offset 0x138
	.word	0xe320f000, 0xe320f000		// nop; never executed
