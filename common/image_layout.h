/*
 * image_layout.h: the sizes and distances of the image's layout, for the start-up
 * assembly, the C++ and the image's linker script (image/image.ld.S, preprocessed), which
 * all include this file, and for the image build (image/image.cmake reads the values its
 * packer needs).  Only #define lines with plain numbers: each is a valid
 * expression in C, C++, the assembler and the linker script.
 */
#ifndef COMMON_IMAGE_LAYOUT_H
#define COMMON_IMAGE_LAYOUT_H

/* The headers fill the first 4 KiB; the code starts at the first section boundary.
 * Stored sections are padded to the file alignment. */
#define PE_SECTION_ALIGNMENT	0x1000
#define PE_FILE_ALIGNMENT	0x200

/* kernel_gap: kernel_address = memory start (bare metal) or kernel_base (UEFI) +
 * KERNEL_GAP.  Written into the image's info table for outside loaders. */
#define KERNEL_GAP		0x8000

/* The region that the UEFI entry keeps for the kernel: KERNEL_RESERVE_BYTES from
 * KERNEL_RESERVE_OFFSET above kernel_base, so the kernel (at KERNEL_GAP) and its
 * zero-initialised space have all of it but the first KERNEL_GAP - KERNEL_RESERVE_OFFSET
 * bytes.  The image build hands both to the packer, which refuses a kernel that does
 * not fit. */
#define KERNEL_RESERVE_OFFSET	0x3000
#define KERNEL_RESERVE_BYTES	0x2000000

/* Beyond the file: the startup_stack, and the unpack_heap from its top up (the size is
 * also written into the info table). */
#define STARTUP_STACK_BYTES	0x1000
#define UNPACK_HEAP_BYTES	0x10000

/* The section map's first-level translation table, below kernel_address. */
#define TRANSLATION_TABLE_BYTES	0x4000

/* deferred_cache_bit: bit 0 of kernel_address in the start-up register plan, set while
 * the image has still to turn the caches on.  kernel_address is a multiple of
 * KERNEL_GAP, so the bit is free. */
#define DEFERRED_CACHE_BIT	0x1

#endif
