#include "unpack/halt.h"

// Branch to itself forever: no wait for events, no change of masks, mode or caches.
extern "C" void halt_spin(void)
{
    for (;;)
        asm volatile("1: b 1b");
}
