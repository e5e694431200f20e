// The graphics request: what the "video=efifb:" options ask of the display, read once
// when the Graphics Output instance and its mode are chosen.
#ifndef UEFI_LOADER_GRAPHICS_OPTIONS_H
#define UEFI_LOADER_GRAPHICS_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

namespace uefi_loader {

// Request kinds.
constexpr uint32_t gfx_none = 0;        // nothing asked (the value at load)
constexpr uint32_t gfx_mode = 1;        // "mode=" and a mode number
constexpr uint32_t gfx_resolution = 2;  // width "x" height, optionally "-rgb", "-bgr" or "-" depth
constexpr uint32_t gfx_auto = 3;        // "auto"
constexpr uint32_t gfx_list = 4;        // "list"

// pixel_order values: the UEFI PixelFormat numbers of the 8-bit-per-colour formats, or
// -1 for any.
constexpr int32_t gfx_any_pixel_order = -1;
constexpr int32_t gfx_pixel_order_rgb = 0;
constexpr int32_t gfx_pixel_order_bgr = 1;

// A valid item writes kind and only its own fields; the others keep older values.
struct graphics_request {
    uint32_t kind;
    uint32_t mode_or_width;  // gfx_mode: mode number; gfx_resolution: width in pixels
    uint32_t height;         // gfx_resolution
    int32_t pixel_order;     // gfx_resolution
    uint8_t depth;           // gfx_resolution: bits per pixel, 0 any
    uint8_t reserved[3];
};
static_assert(sizeof(graphics_request) == 20);
static_assert(offsetof(graphics_request, mode_or_width) == 4);
static_assert(offsetof(graphics_request, height) == 8);
static_assert(offsetof(graphics_request, pixel_order) == 12);
static_assert(offsetof(graphics_request, depth) == 16);

extern graphics_request gfx_request;

// True when text begins with the bytes of word (case-sensitive).
bool has_word_prefix(const char *text, const char *word);

// Applies the comma list that followed "efifb:" to gfx_request.  Items: "mode=" number
// (base 0), WIDTHxHEIGHT[-rgb|-bgr|-DEPTH] (decimal), "auto", "list"; anything else is
// dropped silently.  The last valid item decides.
void parse_efifb_items(const char *text);

}  // namespace uefi_loader

#endif
