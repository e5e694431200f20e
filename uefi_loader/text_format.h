// The loader's bounded printf-style formatter.  It writes UTF-8 text into a caller's
// byte buffer, never at or past `size`, and returns the length that the whole output
// needs (without the final NUL).  The text is NUL-terminated whenever size is not 0;
// size 0 writes nothing and the buffer may then be absent.
//
// Directives: '%' [flags -+ #0] [width digits|*] [.precision digits|*] [h|hh|l|ll]
// conversion d i u o x X p c s (and %lc, %ls for UTF-16 units, converted to UTF-8),
// "%%" for one '%'.  Any other conversion character ends the output at once.
// No state, no allocation: re-entrant, a few dozen bytes of stack.
//
// The compiler checks every call against its format as printf's (format attribute, with
// -Werror=format in both builds).  printf's rules match these directives but for %lc and
// %ls, which take UTF-16 units (CHAR16) here and wchar_t there: a call that uses them
// turns the check off around itself (#pragma GCC diagnostic ignored "-Wformat").
#ifndef UEFI_LOADER_TEXT_FORMAT_H
#define UEFI_LOADER_TEXT_FORMAT_H

#include <stdarg.h>
#include <stdint.h>

namespace uefi_loader {

int text_vformat(char *buffer, uint32_t size, const char *format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
int text_format(char *buffer, uint32_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace uefi_loader

#endif
