#include "unpack/boot_console.h"

// No device is driven: every character is discarded.
extern "C" void boot_console_putc(char) {}
