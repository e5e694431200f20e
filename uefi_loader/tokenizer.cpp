#include "uefi_loader/tokenizer.h"

#include "common/string_routines.h"

namespace uefi_loader {
namespace {

constexpr uint8_t C = char_class_control;
constexpr uint8_t CB = char_class_control | char_class_blank;
constexpr uint8_t BH = char_class_blank | char_class_hard_space;
constexpr uint8_t P = char_class_punctuation;
constexpr uint8_t D = char_class_digit;
constexpr uint8_t UX = char_class_upper | char_class_hex_letter;
constexpr uint8_t U = char_class_upper;
constexpr uint8_t LX = char_class_lower | char_class_hex_letter;
constexpr uint8_t L = char_class_lower;
constexpr uint8_t N = 0;

constexpr char double_quote = '"';

}  // namespace

// The character classes of ISO 8859-1.
const uint8_t char_class_table[256] = {
    /* 0x00 */  C,  C,  C,  C,  C,  C,  C,  C,  C, CB, CB, CB, CB, CB,  C,  C,
    /* 0x10 */  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,  C,
    /* 0x20 */ BH,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,
    /* 0x30 */  D,  D,  D,  D,  D,  D,  D,  D,  D,  D,  P,  P,  P,  P,  P,  P,
    /* 0x40 */  P, UX, UX, UX, UX, UX, UX,  U,  U,  U,  U,  U,  U,  U,  U,  U,
    /* 0x50 */  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  P,  P,  P,  P,  P,
    /* 0x60 */  P, LX, LX, LX, LX, LX, LX,  L,  L,  L,  L,  L,  L,  L,  L,  L,
    /* 0x70 */  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  P,  P,  P,  P,  C,
    /* 0x80 */  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,
    /* 0x90 */  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,  N,
    /* 0xa0 */ BH,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,
    /* 0xb0 */  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,  P,
    /* 0xc0 */  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,  U,
    /* 0xd0 */  U,  U,  U,  U,  U,  U,  U,  P,  U,  U,  U,  U,  U,  U,  U,  L,
    /* 0xe0 */  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,  L,
    /* 0xf0 */  L,  L,  L,  L,  L,  L,  L,  P,  L,  L,  L,  L,  L,  L,  L,  L,
};

const char *after_blanks(const char *text)
{
    while (is_blank_byte(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

char *split_off_token(char *arguments, char **name, char **value)
{
    char *start = arguments;
    bool opening_quote = false;
    bool inside_quotes = false;
    if (*start == double_quote) {
        ++start;
        opening_quote = inside_quotes = true;
    }

    // eq stays 0 for an "=" in the first byte, so that a later one is taken.
    uint32_t eq = 0;
    uint32_t end = 0;
    for (;; ++end) {
        const unsigned char c = static_cast<unsigned char>(start[end]);
        if (c == 0)
            break;
        if (is_blank_byte(c) && !inside_quotes)
            break;
        if (c == '=' && eq == 0)
            eq = end;
        else if (c == double_quote)
            inside_quotes = !inside_quotes;
    }

    *name = start;
    if (eq == 0) {
        *value = nullptr;
    } else {
        start[eq] = 0;
        *value = start + eq + 1;
        if (start[eq + 1] == double_quote) {
            *value = start + eq + 2;
            if (start[end - 1] == double_quote)
                start[end - 1] = 0;
        }
    }
    if (opening_quote && end > 0 && start[end - 1] == double_quote)
        start[end - 1] = 0;

    char *rest = start + end;
    if (is_blank_byte(static_cast<unsigned char>(*rest))) {
        *rest = 0;
        ++rest;
    }
    return after_blanks(rest);
}

int has_comma_option(const char *list, const char *word)
{
    const size_t length = strlen(word);
    for (const char *p = list; *p != 0;) {
        if (strncmp(p, word, length) == 0 && (p[length] == ',' || p[length] == 0))
            return 1;
        while (*p != 0 && *p != ',')
            ++p;
        if (*p == ',')
            ++p;
    }
    return 0;
}

}  // namespace uefi_loader
