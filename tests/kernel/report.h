// The test kernel's report: one line per item, "TK key=value", written through
// semihosting SYS_WRITE0.  Lines are assembled in a fixed buffer (no allocation, no
// global state that needs relocation).
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" uint32_t semihost_call(uint32_t operation, uint32_t argument);

namespace test_kernel {

constexpr uint32_t semihost_write0 = 0x04;
constexpr uint32_t semihost_exit_extended = 0x20;
constexpr uint32_t semihost_application_exit = 0x20026;

// One line under construction.  Text that does not fit is cut at the buffer's end.
struct report_line {
    char text[320];
    size_t length;
};

void line_start(report_line &line, const char *key);
void line_text(report_line &line, const char *text);
void line_bytes(report_line &line, const char *bytes, size_t count);  // printable or '.'
void line_hex(report_line &line, uint32_t value);                     // 0x%08x
void line_dec(report_line &line, uint32_t value);
void line_end(report_line &line);                                     // writes it

void report_hex(const char *key, uint32_t value);
void report_dec(const char *key, uint32_t value);
void report_text(const char *key, const char *text);

[[noreturn]] void exit_with_status(uint32_t status);

}  // namespace test_kernel
