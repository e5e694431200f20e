#include "tests/kernel/framebuffer_report.h"

#include "tests/kernel/boot_data.h"
#include "tests/kernel/report.h"

namespace test_kernel {

namespace {

constexpr uint32_t table_bytes = 64;
// E03FC20A-85DC-406E-B90E-4AB502371D95 in its byte order.
constexpr uint8_t framebuffer_guid[16] = {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40,
                                          0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95};
// Field offsets of the table.
constexpr uint32_t at_height = 0x14, at_depth = 0x16, at_base_low = 0x18, at_size = 0x1c;
constexpr uint32_t at_line_length = 0x24, at_base_high = 0x3a;
constexpr uint32_t hold_seconds = 2;

uint32_t load_le16(const uint8_t *p) { return p[0] | (p[1] << 8); }

// Red, green and blue bands, a third of the rows each, whatever the colour layout
// (compared, not divided: the kernel has no run-time division).
uint32_t band_colour(uint32_t row, uint32_t height)
{
    return row * 3 < height ? 0x00ff0000u : row * 3 < 2 * height ? 0x0000ff00u : 0x000000ffu;
}

bool draw_and_check(const uint8_t *table)
{
    const uint32_t base = load_le32(table + at_base_low), size = load_le32(table + at_size);
    const uint32_t line_length = load_le16(table + at_line_length), height = load_le16(table + at_height);
    if (load_le16(table + at_depth) != 32 || load_le32(table + at_base_high) != 0 || base == 0 || (base & 3) != 0 ||
        (line_length & 3) != 0 || size == 0 || size > 0x10000000u - 1 || base + size < base)
        return false;
    auto *pixels = reinterpret_cast<volatile uint32_t *>(base);
    const uint32_t words_per_line = line_length / 4;
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t x = 0; x < words_per_line; ++x)
            pixels[row * words_per_line + x] = band_colour(row, height);
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t x = 0; x < words_per_line; ++x)
            if (pixels[row * words_per_line + x] != band_colour(row, height))
                return false;
    return true;
}

// The physical count of the generic timer, and its frequency.
uint64_t timer_count()
{
    uint32_t low, high;
    asm volatile("isb\n\tmrrc p15, 0, %0, %1, c14" : "=r"(low), "=r"(high));
    return (static_cast<uint64_t>(high) << 32) | low;
}

uint32_t timer_frequency()
{
    uint32_t f;
    asm volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(f));
    return f;
}

// Keeps the drawing on the display for a moment, so that the test can take a
// screenshot before the kernel exits.
void hold_picture()
{
    const uint32_t frequency = timer_frequency();
    if (frequency == 0)
        return;
    const uint64_t end = timer_count() + static_cast<uint64_t>(frequency) * hold_seconds;
    while (timer_count() < end) {
    }
}

}  // namespace

void report_framebuffer_table(const uint8_t *guid, const uint8_t *table)
{
    for (int i = 0; i < 16; ++i)
        if (guid[i] != framebuffer_guid[i])
            return;
    if (table == nullptr)
        return;
    report_line line;
    line_start(line, "uefi.framebuffer");
    for (uint32_t i = 0; i < table_bytes; ++i) {
        const char text[3] = {"0123456789abcdef"[table[i] >> 4], "0123456789abcdef"[table[i] & 0xf], 0};
        line_text(line, text);
    }
    line_end(line);
    const bool drawn = draw_and_check(table);
    report_dec("uefi.framebuffer_drawn", drawn ? 1 : 0);
    if (drawn)
        hold_picture();
}

}  // namespace test_kernel
