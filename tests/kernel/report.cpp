/*
 * Assembles each report line in the caller's fixed buffer and sends the finished text to the
 * semihosting host in one call. A line goes through line_start, any number of appending calls,
 * then line_end, and nothing is output before that last step. The appending calls store through
 * put, which alone enforces the buffer's limit.
 */
#include "tests/kernel/report.h"

namespace test_kernel {

namespace {
void put(report_line &line, char c)
{
    // The last character accepted lands at index 317, which leaves 318 and 319 for line_end to
    // fill without a check. Later characters are dropped silently.
    if (line.length + 2 < sizeof line.text)  // room for "\n" and the NUL
        line.text[line.length++] = c;
}
}  // namespace

void line_start(report_line &line, const char *key)
{
    line.length = 0;
    line_text(line, "TK ");
    line_text(line, key);
    put(line, '=');
}

void line_text(report_line &line, const char *text)
{
    while (*text)
        put(line, *text++);
}

void line_bytes(report_line &line, const char *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        char c = bytes[i];
        put(line, (c >= 0x20 && c < 0x7f) ? c : '.');
    }
}

void line_hex(report_line &line, uint32_t value)
{
    put(line, '0');
    put(line, 'x');
    for (int shift = 28; shift >= 0; shift -= 4)
        put(line, "0123456789abcdef"[(value >> shift) & 0xf]);
}

void line_dec(report_line &line, uint32_t value)
{
    char digits[10];
    int n = 0;
    // The body runs once even for 0, which prints as one digit. 407 leaves 7, 0, 4 in digits, so
    // the loop below emits them backwards.
    do {
        // Division by 10 through a multiply, so no run-time division is needed.
        uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(value) * 0xcccccccdu) >> 35);
        digits[n++] = static_cast<char>('0' + (value - q * 10));
        value = q;
    } while (value != 0);
    while (n > 0)
        put(line, digits[--n]);
}

void line_end(report_line &line)
{
    line.text[line.length++] = '\n';
    line.text[line.length] = '\0';
    semihost_call(semihost_write0, reinterpret_cast<uint32_t>(line.text));
}

void report_hex(const char *key, uint32_t value)
{
    report_line line;
    line_start(line, key);
    line_hex(line, value);
    line_end(line);
}

void report_dec(const char *key, uint32_t value)
{
    report_line line;
    line_start(line, key);
    line_dec(line, value);
    line_end(line);
}

void report_text(const char *key, const char *text)
{
    report_line line;
    line_start(line, key);
    line_text(line, text);
    line_end(line);
}

void exit_with_status(uint32_t status)
{
    // The parameter block must stay in memory across the call.
    volatile uint32_t block[2] = {semihost_application_exit, status};
    // Repeating the call keeps the noreturn promise even if the host resumes the program.
    for (;;)
        semihost_call(semihost_exit_extended, reinterpret_cast<uint32_t>(block));
}

}  // namespace test_kernel
