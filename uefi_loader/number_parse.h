// Number readers of the command line.  No blanks are skipped and, except where a reader
// says so, no sign is read; values wrap modulo 2^64 without an overflow test.
#ifndef UEFI_LOADER_NUMBER_PARSE_H
#define UEFI_LOADER_NUMBER_PARSE_H

#include <stdint.h>

namespace uefi_loader {

// Unsigned number in base (0: "0x" and a hexadecimal digit select 16, another leading
// "0" selects 8, else 10; 16: a leading "0x" is skipped whatever follows).  *end, when
// given, receives the first byte not used.  Without digits the result is 0.
uint64_t parse_unsigned_number(const char *text, const char **end, uint32_t base);

// A leading "-" negates the low 32 bits of the unsigned reading.
int32_t parse_signed_number(const char *text, const char **end, uint32_t base);

// Reads one integer of a comma list and moves the cursor past it.  Returns 0 (no
// integer), 1 (the list ends after it), 2 (a comma followed; the cursor is past it) or
// 3 (a "-" follows, a range; the cursor is left on the "-").
int parse_list_integer(const char **cursor, int32_t *value);

// Reads a comma list of integers and ranges "a-b" into integers[1..count-1] and stores in
// integers[0] how many the list holds, ranges expanded (values beyond the room are
// counted, not stored).  count 0 only counts.  Returns where reading stopped.
const char *parse_integer_list(const char *text, int32_t count, int32_t *integers);

// A number (base 0) optionally followed by K, M, G, T, P or E (either case), which
// multiplies it by 2^10 ... 2^60 modulo 2^64.
uint64_t parse_size_with_suffix(const char *text, const char **end);

}  // namespace uefi_loader

#endif
