#include "unpack/halt.h"

#include "unpack/boot_console.h"

extern "C" void halt_with_message(const char *message)
{
    boot_console_write("\n\n");
    boot_console_write(message);
    boot_console_write("\n\n -- System halted");
    halt_spin();
}

extern "C" void division_by_zero_halt(void)
{
    halt_with_message("Attempting division by 0!");
}

extern "C" void buffer_check_failed(const char *)
{
    halt_with_message("detected buffer overflow");
}
