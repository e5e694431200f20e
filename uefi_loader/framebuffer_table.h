// The framebuffer description for the kernel: a 64-byte configuration table that tells
// where the display's pixels are and how they are laid out, made from the Graphics
// Output mode that is current when the loader is done with the display.
#ifndef UEFI_LOADER_FRAMEBUFFER_TABLE_H
#define UEFI_LOADER_FRAMEBUFFER_TABLE_H

#include "uefi_loader/efi/graphics_output.h"
#include "uefi_loader/efi/types.h"

namespace uefi_loader {

// Little-endian and packed: several fields lie at offsets that are not multiples of
// their width, so the compiler writes them byte by byte.  Every byte that no field
// names is 0.
struct framebuffer_table {
    UINT8 zero_00[15];
    UINT8 video_kind;        // framebuffer_video_kind
    UINT8 zero_10[2];
    UINT16 width;            // pixels, low 16 bits of the mode's resolution
    UINT16 height;
    UINT16 depth;            // bits per pixel
    UINT32 base_low;         // FrameBufferBase, low half
    UINT32 size;             // line_length * height, in bytes
    UINT8 zero_20[4];
    UINT16 line_length;      // bytes per scan line
    UINT8 red_width;
    UINT8 red_shift;
    UINT8 green_width;
    UINT8 green_shift;
    UINT8 blue_width;
    UINT8 blue_shift;
    UINT8 reserved_width;
    UINT8 reserved_shift;
    UINT8 zero_2e[4];
    UINT16 page_count;       // 1
    UINT8 zero_34[2];
    UINT32 capability_bits;  // framebuffer_capability_*
    UINT32 base_high;        // FrameBufferBase, high half
    UINT8 zero_3e[2];
} __attribute__((packed));
static_assert(sizeof(framebuffer_table) == 64);
static_assert(offsetof(framebuffer_table, video_kind) == 0x0f);
static_assert(offsetof(framebuffer_table, width) == 0x12);
static_assert(offsetof(framebuffer_table, height) == 0x14);
static_assert(offsetof(framebuffer_table, depth) == 0x16);
static_assert(offsetof(framebuffer_table, base_low) == 0x18);
static_assert(offsetof(framebuffer_table, size) == 0x1c);
static_assert(offsetof(framebuffer_table, line_length) == 0x24);
static_assert(offsetof(framebuffer_table, red_width) == 0x26);
static_assert(offsetof(framebuffer_table, reserved_shift) == 0x2d);
static_assert(offsetof(framebuffer_table, page_count) == 0x32);
static_assert(offsetof(framebuffer_table, capability_bits) == 0x36);
static_assert(offsetof(framebuffer_table, base_high) == 0x3a);

constexpr UINT8 framebuffer_video_kind = 0x70;        // a firmware-provided linear framebuffer
constexpr UINT32 framebuffer_capability_base = 1u << 0;     // always set
constexpr UINT32 framebuffer_capability_base_high = 1u << 1;  // base_high is not 0
constexpr UINT32 rgb_bits_per_pixel = 32;  // both 8-bit-per-colour formats

// Allocates the table (EfiACPIReclaimMemory pool), writes it all zero and installs it.
// NULL when the allocation or the installation fails; then nothing stays allocated.
framebuffer_table *create_framebuffer_table();

// create_framebuffer_table under a second name, the one the boot sequence calls.
framebuffer_table *framebuffer_table_forward();

// Removes the installed table and frees it (withdraw_config_table: a table whose
// removal fails stays allocated and installed).  Nothing for NULL.
void drop_framebuffer_table(framebuffer_table *table);

// The mode's depth for matching and ranking: 32 for every format but PixelBitMask;
// for PixelBitMask the span of the OR of the four masks (gaps count), 0 when it is 0.
UINT8 mode_bit_depth(INT32 pixel_format, const EFI_PIXEL_BITMASK &masks);

// One colour field: the lowest set bit of the mask and the span of its set bits
// (gaps count); both 0 for a mask of 0.
void mask_shift_and_width(UINT32 mask, UINT8 *shift, UINT8 *width);

// Writes every field of the table from the mode record and its Info (the current mode),
// in place; the bytes that no field names are left as they are.
void fill_framebuffer_table(framebuffer_table *table, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE &mode);

}  // namespace uefi_loader

#endif
