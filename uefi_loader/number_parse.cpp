#include "uefi_loader/number_parse.h"

#include "uefi_loader/tokenizer.h"

namespace uefi_loader {
namespace {

constexpr uint8_t digit_or_hex_letter = char_class_digit | char_class_hex_letter;
constexpr int32_t int32_max = 0x7fffffff;

bool is_digit_or_hex_letter(char c)
{
    return (char_class_table[static_cast<unsigned char>(c)] & digit_or_hex_letter) != 0;
}

bool is_hex_prefix(const char *text) { return text[0] == '0' && (text[1] | 0x20) == 'x'; }

int32_t low_word(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int32_t negated_low_word(uint64_t v)
{
    return static_cast<int32_t>(0u - static_cast<uint32_t>(v));
}

// i + step for a count that never wraps: a huge range saturates the count instead of
// turning it negative (which would index before the caller's array).
int32_t add_saturated(int32_t i, int64_t step)
{
    const int64_t sum = static_cast<int64_t>(i) + step;
    return sum > int32_max ? int32_max : static_cast<int32_t>(sum);
}

}  // namespace

uint64_t parse_unsigned_number(const char *text, const char **end, uint32_t base)
{
    if (base == 0) {
        if (text[0] != '0') {
            base = 10;
        } else if (is_hex_prefix(text) && is_digit_or_hex_letter(text[2])) {
            text += 2;
            base = 16;
        } else {
            base = 8;
        }
    } else if (base == 16 && is_hex_prefix(text)) {
        text += 2;
    }

    uint64_t value = 0;
    for (;; ++text) {
        const char c = *text;
        if (!is_digit_or_hex_letter(c))
            break;
        const uint32_t d = (c >= '0' && c <= '9') ? static_cast<uint32_t>(c - '0')
                                                   : static_cast<uint32_t>((c | 0x20) - 0x57);
        if (d >= base)
            break;
        value = value * base + d;
    }
    if (end != nullptr)
        *end = text;
    return value;
}

int32_t parse_signed_number(const char *text, const char **end, uint32_t base)
{
    if (text[0] == '-')
        return negated_low_word(parse_unsigned_number(text + 1, end, base));
    return low_word(parse_unsigned_number(text, end, base));
}

int parse_list_integer(const char **cursor, int32_t *value)
{
    if (cursor == nullptr || *cursor == nullptr || **cursor == 0)
        return 0;
    const char *p = *cursor;
    int32_t v;
    if (*p == '-') {
        ++p;
        v = negated_low_word(parse_unsigned_number(p, cursor, 0));
    } else {
        v = low_word(parse_unsigned_number(p, cursor, 0));
    }
    if (value != nullptr)
        *value = v;
    if (*cursor == p)
        return 0;
    if (**cursor == ',') {
        ++*cursor;
        return 2;
    }
    if (**cursor == '-')
        return 3;
    return 1;
}

const char *parse_integer_list(const char *text, int32_t count, int32_t *integers)
{
    const char *cursor = text;
    int32_t i = 1;
    while (count == 0 || i < count) {
        int32_t *slot = count != 0 ? integers + i : integers;
        const int r = parse_list_integer(&cursor, slot);
        if (r == 0)
            break;
        if (r == 3) {
            const int32_t a = *slot;
            ++cursor;
            const int64_t room = count != 0 ? count - i : 0;
            const int32_t b = parse_signed_number(cursor, nullptr, 0);
            // At most room values, so the stores stay inside integers[i .. count-1].
            for (int64_t k = 0; k < room && a + k < b; ++k)
                slot[k] = static_cast<int32_t>(a + k);
            // The width of the range without wrap-around, so that one wider than the int
            // range (from a negative start) is counted rather than taken as descending.
            const int64_t span = static_cast<int64_t>(b) - a;
            if (span < 0)
                break;
            i = add_saturated(i, span);
        } else {
            i = add_saturated(i, 1);
        }
        if (r == 1)
            break;
    }
    integers[0] = i - 1;
    return cursor;
}

uint64_t parse_size_with_suffix(const char *text, const char **end)
{
    const char *e;
    uint64_t v = parse_unsigned_number(text, &e, 0);
    constexpr char suffixes[] = "kmgtpe";
    const char letter = static_cast<char>(*e | 0x20);
    for (int k = 0; k < 6; ++k) {
        if (letter != suffixes[k])
            continue;
        for (int j = 0; j <= k; ++j)
            v <<= 10;
        ++e;
        break;
    }
    if (end != nullptr)
        *end = e;
    return v;
}

}  // namespace uefi_loader
