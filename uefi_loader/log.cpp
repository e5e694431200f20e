// Console output and the levelled log.  Both work in stack buffers only, so that a
// failed pool allocation can always be reported.
#include "uefi_loader/log.h"

#include "uefi_loader/firmware.h"
#include "uefi_loader/text_format.h"

namespace uefi_loader {

int32_t log_threshold = log_threshold_at_load;

namespace {

constexpr uint32_t message_buffer_bytes = 256;
constexpr uint32_t chunk_buffer_units = 130;
// A chunk is sent once it holds more than this many units; one character adds at
// most two, so a chunk never holds more than 127 and its NUL.
constexpr uint32_t chunk_send_units = 125;

// Decodes one UTF-8 character at text of exactly k bytes (k = 2..4, the lead byte's
// count of leading one bits).  Returns the code point, or -1 when the sequence is
// malformed, overlong, a surrogate or beyond U+10FFFF.
int32_t decode_utf8(const unsigned char *text, int k) {
    uint32_t cp = text[0] & (0x7fu >> k);
    for (int i = 1; i < k; ++i) {
        if ((text[i] & 0xc0) != 0x80) return -1;  // also stops at the NUL
        cp = (cp << 6) | (text[i] & 0x3f);
    }
    if (cp >= 0x110000 || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
    const int needed = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (needed != k) return -1;
    return static_cast<int32_t>(cp);
}

int leading_ones(unsigned char b) {
    int k = 0;
    while (k < 8 && (b & (0x80u >> k))) ++k;
    return k;
}

}  // namespace

EFI_STATUS conout_output_string(const CHAR16 *string) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = entry_system_table->ConOut;
    return out->OutputString(out, const_cast<CHAR16 *>(string));
}

void console_write_utf8(const char *text) {
    CHAR16 chunk[chunk_buffer_units];
    uint32_t n = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != 0) {
        const unsigned char b = *p;
        if (b == '\n') chunk[n++] = '\r';
        const int k = leading_ones(b);
        int32_t cp = -1;
        if (k >= 2 && k <= 4) cp = decode_utf8(p, k);
        if (cp < 0) {
            chunk[n++] = b;  // its Latin-1 reading
            p += 1;
        } else if (cp < 0x10000) {
            chunk[n++] = static_cast<CHAR16>(cp);
            p += k;
        } else {
            chunk[n++] = static_cast<CHAR16>(0xd800 + ((cp - 0x10000) >> 10));
            chunk[n++] = static_cast<CHAR16>(0xdc00 + (cp & 0x3ff));
            p += k;
        }
        if (n > chunk_send_units || *p == 0) {
            chunk[n] = 0;
            conout_output_string(chunk);
            n = 0;
        }
    }
}

int log_message(const char *format, ...) {
    const bool prefixed = format[0] == message_level_prefix;
    const char level_byte = prefixed ? format[1] : 0;
    const bool has_level = prefixed && level_byte >= '0' && level_byte <= '7';
    const int32_t level = has_level ? level_byte - '0' : -1;
    if (!(level < log_threshold)) return 0;
    if (has_level) console_write_utf8("EFI stub: ");
    const char *text = format;
    if (has_level || (prefixed && level_byte == 'c')) text += 2;

    char message[message_buffer_bytes];
    va_list arguments;
    va_start(arguments, format);
    const int n = text_vformat(message, message_buffer_bytes, text, arguments);
    va_end(arguments);
    console_write_utf8(message);
    if (static_cast<uint32_t>(n) > message_buffer_bytes - 1) {
        console_write_utf8("[Message truncated]\n");
        return -1;
    }
    return n;
}

}  // namespace uefi_loader
