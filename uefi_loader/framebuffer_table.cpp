// The framebuffer table: its creation, removal and contents.
#include "uefi_loader/framebuffer_table.h"

#include "common/string_routines.h"
#include "uefi_loader/firmware.h"

namespace uefi_loader {

namespace {

constexpr UINT16 framebuffer_page_count = 1;
constexpr UINT32 bits_per_byte = 8;

UINT32 lowest_set_bit(UINT32 mask) { return static_cast<UINT32>(__builtin_ctz(mask)); }
UINT32 highest_set_bit(UINT32 mask) { return 31u - static_cast<UINT32>(__builtin_clz(mask)); }

// (highest set bit + 1) - lowest set bit; 0 for no bit.
UINT32 mask_span(UINT32 mask) { return mask == 0 ? 0 : highest_set_bit(mask) + 1 - lowest_set_bit(mask); }

void set_colour_fields(framebuffer_table *table, UINT8 red_shift, UINT8 green_shift, UINT8 blue_shift,
                       UINT8 reserved_shift) {
    table->red_width = 8;
    table->red_shift = red_shift;
    table->green_width = 8;
    table->green_shift = green_shift;
    table->blue_width = 8;
    table->blue_shift = blue_shift;
    table->reserved_width = 8;
    table->reserved_shift = reserved_shift;
}

}  // namespace

framebuffer_table *create_framebuffer_table() {
    EFI_BOOT_SERVICES *bs = boot_services();
    void *block = nullptr;
    if (bs->AllocatePool(EfiACPIReclaimMemory, sizeof(framebuffer_table), &block) != EFI_SUCCESS) return nullptr;
    memset(block, 0, sizeof(framebuffer_table));
    if (bs->InstallConfigurationTable(&framebuffer_table_guid, block) != EFI_SUCCESS) {
        bs->FreePool(block);
        return nullptr;
    }
    return static_cast<framebuffer_table *>(block);
}

framebuffer_table *framebuffer_table_forward() { return create_framebuffer_table(); }

void drop_framebuffer_table(framebuffer_table *table) {
    if (table != nullptr) withdraw_config_table(framebuffer_table_guid, table);
}

UINT8 mode_bit_depth(INT32 pixel_format, const EFI_PIXEL_BITMASK &masks) {
    if (pixel_format != PixelBitMask) return rgb_bits_per_pixel;
    const UINT32 all = masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask;
    return static_cast<UINT8>(mask_span(all));
}

void mask_shift_and_width(UINT32 mask, UINT8 *shift, UINT8 *width) {
    *shift = mask == 0 ? 0 : static_cast<UINT8>(lowest_set_bit(mask));
    *width = static_cast<UINT8>(mask_span(mask));
}

void fill_framebuffer_table(framebuffer_table *table, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE &mode) {
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &info = *mode.Info;
    table->video_kind = framebuffer_video_kind;
    table->width = static_cast<UINT16>(info.HorizontalResolution);
    table->height = static_cast<UINT16>(info.VerticalResolution);

    const UINT32 base_high = static_cast<UINT32>(mode.FrameBufferBase >> 32);
    table->base_low = static_cast<UINT32>(mode.FrameBufferBase);
    table->base_high = base_high;
    table->page_count = framebuffer_page_count;

    if (info.PixelFormat == PixelBitMask) {
        const EFI_PIXEL_BITMASK &m = info.PixelInformation;
        UINT8 red_shift = 0, red_width = 0, green_shift = 0, green_width = 0;
        UINT8 blue_shift = 0, blue_width = 0, reserved_shift = 0, reserved_width = 0;
        mask_shift_and_width(m.RedMask, &red_shift, &red_width);
        mask_shift_and_width(m.GreenMask, &green_shift, &green_width);
        mask_shift_and_width(m.BlueMask, &blue_shift, &blue_width);
        mask_shift_and_width(m.ReservedMask, &reserved_shift, &reserved_width);
        table->red_width = red_width;
        table->red_shift = red_shift;
        table->green_width = green_width;
        table->green_shift = green_shift;
        table->blue_width = blue_width;
        table->blue_shift = blue_shift;
        table->reserved_width = reserved_width;
        table->reserved_shift = reserved_shift;
        // The sum of the widths, which differs from mode_bit_depth where masks leave
        // gaps between them or overlap.
        const UINT16 depth = static_cast<UINT16>(red_width + green_width + blue_width + reserved_width);
        table->depth = depth;
        table->line_length = static_cast<UINT16>(info.PixelsPerScanLine * depth / bits_per_byte);
    } else {
        if (info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor)
            set_colour_fields(table, 0, 8, 16, 24);
        else
            set_colour_fields(table, 16, 8, 0, 24);
        table->depth = rgb_bits_per_pixel;
        table->line_length = static_cast<UINT16>(info.PixelsPerScanLine * (rgb_bits_per_pixel / bits_per_byte));
    }
    table->size = UINT32{table->line_length} * UINT32{table->height};
    table->capability_bits = framebuffer_capability_base | (base_high != 0 ? framebuffer_capability_base_high : 0);
}

}  // namespace uefi_loader
