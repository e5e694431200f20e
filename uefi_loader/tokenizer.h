// Byte classes and the command-line tokeniser.  All routines work on NUL-terminated
// byte strings and keep no state; a byte indexes char_class_table as 0 to 255.
#ifndef UEFI_LOADER_TOKENIZER_H
#define UEFI_LOADER_TOKENIZER_H

#include <stdint.h>

namespace uefi_loader {

// Class bits of char_class_table (the Latin-1 character classes).
constexpr uint8_t char_class_upper = 0x01;
constexpr uint8_t char_class_lower = 0x02;
constexpr uint8_t char_class_digit = 0x04;
constexpr uint8_t char_class_control = 0x08;
constexpr uint8_t char_class_punctuation = 0x10;
constexpr uint8_t char_class_blank = 0x20;  // 0x09 to 0x0d, 0x20, 0xa0
constexpr uint8_t char_class_hex_letter = 0x40;
constexpr uint8_t char_class_hard_space = 0x80;

extern const uint8_t char_class_table[256];

inline bool is_blank_byte(unsigned char c) { return (char_class_table[c] & char_class_blank) != 0; }

// The first byte at or after text that is not blank (at the latest the terminating NUL).
const char *after_blanks(const char *text);
inline char *after_blanks(char *text)
{
    return const_cast<char *>(after_blanks(static_cast<const char *>(text)));
}

// Cuts the next argument off a writable command line in place.  *name receives the
// argument's name; *value the text after its first "=" (an "=" in the first byte does not
// count), or NULL.  A double quote at the start of the argument, one at the start of the
// value and one at the end of the argument are removed; blanks between double quotes do
// not end the argument.  Returns the rest of the line, after its blanks.
char *split_off_token(char *arguments, char **name, char **value);

// 1 when the comma-separated list holds an item equal to word (exact, case-sensitive).
int has_comma_option(const char *list, const char *word);

}  // namespace uefi_loader

#endif
