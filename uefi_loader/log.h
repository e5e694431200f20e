// Console output and the levelled log: the loader's only way to the firmware console.
// A message is a format for text_vformat that may begin with two prefix bytes, 0x01 and
// a level digit '0'..'7' (or 'c' for "no level"); see log_message.
#ifndef UEFI_LOADER_LOG_H
#define UEFI_LOADER_LOG_H

#include <stdarg.h>
#include <stdint.h>

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

// The prefix of a message of level 0..7, e.g. LOG_ERROR "Failed to ...\n".
constexpr char message_level_prefix = '\x01';
#define LOG_LEVEL_PREFIX "\x01"
#define LOG_ERROR   LOG_LEVEL_PREFIX "3"
#define LOG_WARNING LOG_LEVEL_PREFIX "4"
#define LOG_INFO    LOG_LEVEL_PREFIX "6"
#define LOG_DEBUG   LOG_LEVEL_PREFIX "7"
#define LOG_CONTINUE LOG_LEVEL_PREFIX "c"

constexpr int32_t log_threshold_at_load = 7;
constexpr int32_t log_threshold_quiet = 4;
constexpr int32_t log_threshold_debug = 10;

// A message of level L is shown when L < log_threshold (signed); a message without a
// level counts as -1.  7 at load; the option parser writes 4 ("quiet") or 10 ("debug").
extern int32_t log_threshold;

// Hands one NUL-terminated UTF-16 string to ConOut->OutputString; returns its status.
EFI_STATUS conout_output_string(const CHAR16 *string);

// Writes a NUL-terminated UTF-8 string to the console: UTF-16 in chunks of at most
// 127 units, a carriage return before every line feed; invalid bytes go out as their
// Latin-1 value.  An empty string calls nothing.
void console_write_utf8(const char *text);

// The levelled printer: formats into a 256-byte buffer and writes it, "EFI stub: "
// before a message that has a level.  Returns the formatted length when shown whole,
// 0 when not shown, -1 when cut to 255 bytes (then "[Message truncated]\n" follows).
// Calls are checked against the format as text_format's are (text_format.h).
int log_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace uefi_loader

#endif
