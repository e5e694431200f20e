#include "unpack/boot_console.h"

extern "C" void boot_console_write(const char *text)
{
    for (; *text; ++text)
        boot_console_putc(*text);
}
