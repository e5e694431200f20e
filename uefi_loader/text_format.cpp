#include "uefi_loader/text_format.h"

#include "common/string_routines.h"

namespace uefi_loader {
namespace {

// Flags of one directive.
constexpr uint32_t flag_left = 0x01;
constexpr uint32_t flag_plus = 0x02;
constexpr uint32_t flag_space = 0x04;
constexpr uint32_t flag_alternate = 0x08;
constexpr uint32_t flag_zero = 0x10;

enum class length_modifier { none, h, hh, l, ll };

constexpr char digits_table[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                   '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
constexpr char lower_case_bit = 0x20;

// The largest 64-bit value has 22 octal digits; decimal output lays down 20.
constexpr uint32_t digit_area_bytes = 24;

// Output position: every byte has the position `count`; it is stored only below `size`.
struct output {
    char *buffer;
    uint32_t size;
    uint32_t count;
};

void put(output &out, char c)
{
    if (out.count < out.size)
        out.buffer[out.count] = c;
    ++out.count;
}

// n copies of c.  Only the bytes that land in the buffer cost time, so a huge width or
// precision cannot stall the loader; the count wraps like every other position.
void fill(output &out, char c, uint32_t n)
{
    for (; n != 0 && out.count < out.size; --n)
        out.buffer[out.count++] = c;
    out.count += n;
}

void put_bytes(output &out, const char *bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        put(out, bytes[i]);
}

// Reads a width or precision: decimal digits (accumulated with wrap-around), or '*'
// taking the next int argument, else 0 without moving.
int digits_or_star(const char *&format, va_list *arguments)
{
    if (*format == '*') {
        ++format;
        return va_arg(*arguments, int);
    }
    uint32_t value = 0;
    while (*format >= '0' && *format <= '9')
        value = value * 10 + static_cast<uint32_t>(*format++ - '0');
    return static_cast<int>(value);
}

// Writes the four decimal digits of v (below 10000), leading zeros included, before end.
void limb_to_text(char *end, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        const uint32_t q = (v * 0xCCDu) >> 15;  // v / 10, exact below 16,389
        *--end = static_cast<char>('0' + (v - q * 10));
        v = q;
    }
}

// Writes the four decimal digits of n mod 10000 before end and returns n / 10000.  The
// quotient is the high part of a 64-bit product, exact for n below 1,128,869,999.
unsigned split_ten_thousand(char *end, uint32_t n)
{
    const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(n) * 0x346DC5D7u) >> 43);
    limb_to_text(end, n - q * 10000);
    return q;
}

// The 20 decimal digits of v, built from 16-bit limbs with 32-bit arithmetic only (the
// loader has no 64-bit division); returns the first digit that is not '0'.  v is not 0.
char *decimal_digits(char *end, uint64_t v)
{
    const uint32_t d0 = static_cast<uint32_t>(v) & 0xffff;
    const uint32_t d1 = static_cast<uint32_t>(v) >> 16;
    const uint32_t d2 = static_cast<uint32_t>(v >> 32) & 0xffff;
    const uint32_t d3 = static_cast<uint32_t>(v >> 48);
    // 2^16 = 6*10^4 + 5536; 2^32 = 42*10^8 + 9496*10^4 + 7296;
    // 2^48 = 281*10^12 + 4749*10^8 + 7671*10^4 + 656.  No sum exceeds 1,125,520,955.
    uint32_t c = split_ten_thousand(end, d0 + 5536 * d1 + 7296 * d2 + 656 * d3);
    c = split_ten_thousand(end - 4, c + 6 * d1 + 9496 * d2 + 7671 * d3);
    c = split_ten_thousand(end - 8, c + 42 * d2 + 4749 * d3);
    c = split_ten_thousand(end - 12, c + 281 * d3);
    limb_to_text(end - 16, c);
    char *first = end - 20;
    while (*first == '0')
        ++first;
    return first;
}

// Hexadecimal (shift 4) or octal (shift 3) digits, laid down backwards from end.
char *power_of_two_digits(char *end, uint64_t v, bool hexadecimal, char case_bit)
{
    char *p = end;
    while (v != 0) {
        if (hexadecimal) {
            *--p = static_cast<char>(digits_table[v & 0xf] | case_bit);
            v >>= 4;
        } else {
            *--p = digits_table[v & 0x7];
            v >>= 3;
        }
    }
    return p;
}

struct directive {
    uint32_t flags;
    uint32_t width;
    int precision;  // -1: none
    length_modifier length;
    char conversion;
};

void format_number(output &out, const directive &d, va_list *arguments)
{
    const char conv = d.conversion;
    const bool is_signed = conv == 'd' || conv == 'i';
    int precision = d.precision;
    uint64_t magnitude = 0;
    char sign = 0;

    if (conv == 'p') {
        magnitude = va_arg(*arguments, uint32_t);
        if (precision < 0)
            precision = 8;
    } else if (is_signed) {
        int64_t v;
        if (d.length == length_modifier::ll)
            v = va_arg(*arguments, long long);
        else if (d.length == length_modifier::h)
            v = static_cast<int16_t>(va_arg(*arguments, int));
        else if (d.length == length_modifier::hh)
            v = static_cast<int8_t>(va_arg(*arguments, int));
        else
            v = static_cast<int32_t>(va_arg(*arguments, int));
        if (v < 0) {
            sign = '-';
            magnitude = 0 - static_cast<uint64_t>(v);
        } else {
            magnitude = static_cast<uint64_t>(v);
            if (d.flags & flag_plus)
                sign = '+';
            else if (d.flags & flag_space)
                sign = ' ';
        }
    } else {
        if (d.length == length_modifier::ll)
            magnitude = va_arg(*arguments, unsigned long long);
        else if (d.length == length_modifier::h)
            magnitude = static_cast<uint16_t>(va_arg(*arguments, unsigned));
        else if (d.length == length_modifier::hh)
            magnitude = static_cast<uint8_t>(va_arg(*arguments, unsigned));
        else
            magnitude = va_arg(*arguments, uint32_t);
    }

    char area[digit_area_bytes];
    char *const end = area + digit_area_bytes;
    char *first = end;
    const bool hexadecimal = conv == 'x' || conv == 'X' || conv == 'p';
    if (magnitude != 0) {
        if (conv == 'o')
            first = power_of_two_digits(end, magnitude, false, 0);
        else if (hexadecimal)
            first = power_of_two_digits(end, magnitude, true, conv == 'X' ? 0 : lower_case_bit);
        else
            first = decimal_digits(end, magnitude);
    }
    const uint32_t digit_count = static_cast<uint32_t>(end - first);

    uint32_t n = precision < 0 ? 1 : static_cast<uint32_t>(precision);
    if (digit_count > n)
        n = digit_count;

    uint32_t prefix_columns = 0;
    if (d.flags & flag_alternate) {
        if (conv == 'o') {
            if (n == digit_count)
                ++n;
        } else if (hexadecimal && n > 0) {
            prefix_columns = 2;
        }
    }
    const uint32_t fixed_columns = (sign != 0 ? 1 : 0) + prefix_columns;
    const uint32_t room = d.width > fixed_columns ? d.width - fixed_columns : 0;
    if ((d.flags & flag_zero) && n < room)
        n = room;
    const uint32_t blanks = room > n ? room - n : 0;

    if (!(d.flags & flag_left))
        fill(out, ' ', blanks);
    if (sign != 0)
        put(out, sign);
    if (prefix_columns != 0) {
        put(out, '0');
        put(out, conv == 'X' ? 'X' : 'x');
    }
    fill(out, '0', n - digit_count);
    put_bytes(out, first, digit_count);
    if (d.flags & flag_left)
        fill(out, ' ', blanks);
}

void format_bytes(output &out, const directive &d, const char *bytes, uint32_t length)
{
    const uint32_t blanks = d.width > length ? d.width - length : 0;
    if (!(d.flags & flag_left))
        fill(out, ' ', blanks);
    put_bytes(out, bytes, length);
    if (d.flags & flag_left)
        fill(out, ' ', blanks);
}

// %s, and %ls of a NULL pointer: "(null)" unless a precision below 6 asks for less.
void format_byte_string(output &out, const directive &d, const char *s)
{
    if (s == nullptr)
        s = (d.precision < 0 || d.precision >= 6) ? "(null)" : "";
    const size_t limit = d.precision < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(d.precision);
    format_bytes(out, d, s, static_cast<uint32_t>(strnlen(s, limit)));
}

constexpr bool is_high_surrogate(uint16_t u) { return u >= 0xd800 && u <= 0xdbff; }
constexpr bool is_low_surrogate(uint16_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// UTF-16 units to UTF-8.  The measure decides how many characters fit the precision
// (counted in output bytes); a character of several bytes is stored whole or not at all.
void format_utf16_string(output &out, const directive &d, const uint16_t *s, int precision)
{
    const uint32_t budget = precision < 0 ? 0xffffffffu : static_cast<uint32_t>(precision);
    uint32_t bytes = 0;
    uint32_t units = 0;
    for (;;) {
        // The budget is tested before the unit is read: a precision may bound a text
        // that has no NUL.
        if (budget <= bytes)
            break;
        const uint16_t u = s[units];
        if (u == 0)
            break;
        uint32_t length = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (length > budget - bytes)
            break;
        uint32_t step = 1;
        if (is_high_surrogate(u)) {
            if (budget - bytes < 4)
                break;
            if (is_low_surrogate(s[units + 1])) {
                length = 4;
                step = 2;
            }
        }
        units += step;
        bytes += length;
    }

    const uint32_t blanks = d.width > bytes ? d.width - bytes : 0;
    if (!(d.flags & flag_left))
        fill(out, ' ', blanks);

    for (uint32_t i = 0; i < units;) {
        const uint32_t u = s[i];
        if (u < 0x80) {
            put(out, static_cast<char>(u));
            ++i;
            continue;
        }
        uint8_t encoded[4];
        uint32_t length;
        if (is_high_surrogate(static_cast<uint16_t>(u)) && i + 1 < units &&
            is_low_surrogate(s[i + 1])) {
            const uint32_t cp = 0x10000 + ((u - 0xd800) << 10) + (s[i + 1] - 0xdc00u);
            encoded[0] = static_cast<uint8_t>(0xf0 | (cp >> 18));
            encoded[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3f));
            encoded[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3f));
            encoded[3] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
            length = 4;
            i += 2;
        } else {
            // A surrogate that is not part of a pair becomes U+FFFD.
            const uint32_t cp = (u >= 0xd800 && u <= 0xdfff) ? 0xfffd : u;
            if (cp < 0x800) {
                encoded[0] = static_cast<uint8_t>(0xc0 | (cp >> 6));
                encoded[1] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
                length = 2;
            } else {
                encoded[0] = static_cast<uint8_t>(0xe0 | (cp >> 12));
                encoded[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3f));
                encoded[2] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
                length = 3;
            }
            ++i;
        }
        // A 0 at the character's first position ends the text there unless the whole
        // character fits before the buffer's last byte.
        const uint32_t p = out.count;
        if (p < out.size) {
            out.buffer[p] = 0;
            if (length < out.size - p) {
                for (uint32_t k = 0; k < length; ++k)
                    out.buffer[p + k] = static_cast<char>(encoded[k]);
            }
        }
        out.count += length;
    }

    if (d.flags & flag_left)
        fill(out, ' ', blanks);
}

}  // namespace

int text_vformat(char *buffer, uint32_t size, const char *format, va_list arguments)
{
    output out{buffer, size, 0};
    // A copy, so that helpers can take the list by address on every ABI.
    va_list args;
    va_copy(args, arguments);

    const char *f = format;
    for (;;) {
        const char c = *f;
        if (c == 0)
            break;
        if (c != '%') {
            put(out, c);
            ++f;
            continue;
        }
        if (f[1] == '%') {
            put(out, '%');
            f += 2;
            continue;
        }
        ++f;

        directive d{0, 0, -1, length_modifier::none, 0};
        for (;; ++f) {
            if (*f == '-')
                d.flags |= flag_left;
            else if (*f == '+')
                d.flags |= flag_plus;
            else if (*f == ' ')
                d.flags |= flag_space;
            else if (*f == '#')
                d.flags |= flag_alternate;
            else if (*f == '0')
                d.flags |= flag_zero;
            else
                break;
        }
        const int width = digits_or_star(f, &args);
        if (width < 0) {
            d.flags |= flag_left;
            d.width = 0u - static_cast<uint32_t>(width);
        } else {
            d.width = static_cast<uint32_t>(width);
        }
        if (d.flags & flag_left)
            d.flags &= ~flag_zero;
        if (*f == '.') {
            ++f;
            const int precision = digits_or_star(f, &args);
            if (precision >= 0) {
                d.precision = precision;
                d.flags &= ~flag_zero;
            }
        }
        if (*f == 'h') {
            ++f;
            d.length = length_modifier::h;
            if (*f == 'h') {
                ++f;
                d.length = length_modifier::hh;
            }
        } else if (*f == 'l') {
            ++f;
            d.length = length_modifier::l;
            if (*f == 'l') {
                ++f;
                d.length = length_modifier::ll;
            }
        }
        d.conversion = *f;

        // If-chains rather than a switch: no jump table in position-independent code.
        const char conv = d.conversion;
        if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'o' || conv == 'x' ||
            conv == 'X' || conv == 'p') {
            format_number(out, d, &args);
        } else if (conv == 'c') {
            if (d.length == length_modifier::l) {
                const uint16_t unit[2] = {static_cast<uint16_t>(va_arg(args, int)), 0};
                format_utf16_string(out, d, unit, -1);
            } else {
                const char byte = static_cast<char>(va_arg(args, int));
                format_bytes(out, d, &byte, 1);
            }
        } else if (conv == 's') {
            if (d.length == length_modifier::l) {
                const auto *s = va_arg(args, const uint16_t *);
                if (s == nullptr)
                    format_byte_string(out, d, nullptr);
                else
                    format_utf16_string(out, d, s, d.precision);
            } else {
                format_byte_string(out, d, va_arg(args, const char *));
            }
        } else {
            break;  // unsupported conversion: formatting ends here
        }
        ++f;
    }
    va_end(args);

    if (size != 0)
        buffer[out.count < size - 1 ? out.count : size - 1] = 0;
    return static_cast<int>(out.count);
}

int text_format(char *buffer, uint32_t size, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int n = text_vformat(buffer, size, format, arguments);
    va_end(arguments);
    return n;
}

}  // namespace uefi_loader
