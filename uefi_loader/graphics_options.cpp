#include "uefi_loader/graphics_options.h"

#include "uefi_loader/number_parse.h"

namespace uefi_loader {

graphics_request gfx_request = {gfx_none, 0, 0, 0, 0, {0, 0, 0}};

namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool ends_item(char c) { return c == ',' || c == 0; }

// WIDTHxHEIGHT[-rgb|-bgr|-DEPTH] up to "," or the end; on success *end is there.
bool parse_resolution(const char *item, const char **end)
{
    const char *p;
    const uint64_t width = parse_unsigned_number(item, &p, 10);
    if (p[0] != 'x' || !is_decimal_digit(p[1]))
        return false;
    const uint64_t height = parse_unsigned_number(p + 1, &p, 10);
    int32_t pixel_order = gfx_any_pixel_order;
    uint8_t depth = 0;
    if (*p == '-') {
        ++p;
        if (has_word_prefix(p, "rgb")) {
            pixel_order = gfx_pixel_order_rgb;
            p += 3;
        } else if (has_word_prefix(p, "bgr")) {
            pixel_order = gfx_pixel_order_bgr;
            p += 3;
        } else if (is_decimal_digit(*p)) {
            depth = static_cast<uint8_t>(parse_unsigned_number(p, &p, 10));
        } else {
            return false;
        }
    }
    if (!ends_item(*p))
        return false;
    gfx_request.kind = gfx_resolution;
    gfx_request.mode_or_width = static_cast<uint32_t>(width);
    gfx_request.height = static_cast<uint32_t>(height);
    gfx_request.pixel_order = pixel_order;
    gfx_request.depth = depth;
    *end = p;
    return true;
}

// One item at p; returns where it ended ("," or the end of the text) when it was valid,
// NULL when not.
const char *apply_item(const char *p)
{
    if (has_word_prefix(p, "mode=")) {
        const char *end;
        const uint64_t mode = parse_unsigned_number(p + 5, &end, 0);
        if (!ends_item(*end))
            return nullptr;
        gfx_request.kind = gfx_mode;
        gfx_request.mode_or_width = static_cast<uint32_t>(mode);
        return end;
    }
    const char *end;
    if (is_decimal_digit(*p) && parse_resolution(p, &end))
        return end;
    if (has_word_prefix(p, "auto") && ends_item(p[4])) {
        gfx_request.kind = gfx_auto;
        return p + 4;
    }
    if (has_word_prefix(p, "list") && ends_item(p[4])) {
        gfx_request.kind = gfx_list;
        return p + 4;
    }
    return nullptr;
}

}  // namespace

bool has_word_prefix(const char *text, const char *word)
{
    for (; *word != 0; ++text, ++word) {
        if (*text != *word)
            return false;
    }
    return true;
}

void parse_efifb_items(const char *text)
{
    const char *p = text;
    while (*p != 0) {
        const char *end = apply_item(p);
        if (end == nullptr) {
            end = p;
            while (!ends_item(*end))
                ++end;
        }
        p = *end == ',' ? end + 1 : end;
    }
}

}  // namespace uefi_loader
