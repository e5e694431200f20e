// The decoder harness: runs run_unpacker, as the start-up tail does, on a payload that
// QEMU's loader placed in RAM, and reports the guest instructions that it took.  Under
// -icount shift=0 one tick of the generic timer is 16 instructions.
//   the stream at 0x42000000, its size in bytes at 0x41fffffc; output at 0x43000000.
// Prints "decoder-arm <label> <instructions>"; exits 0 after a successful decode.
#include <stdint.h>

#include "common/image_address_table.h"
#include "unpack/boot_console.h"
#include "unpack/halt.h"
#include "unpack/unpack_driver.h"

extern "C" [[noreturn]] void harness_exit(int code);
extern "C" void harness_write0(const char *text);

namespace {

constexpr uint32_t stream_address = 0x42000000;
constexpr uint32_t stream_size_address = 0x41fffffc;
constexpr uint32_t output_address = 0x43000000;
constexpr uint32_t instructions_per_tick = 16;

alignas(8) uint8_t heap[0x10000];

uint64_t virtual_count()
{
    uint32_t lo, hi;
    asm volatile("isb\n\tmrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi));
    return static_cast<uint64_t>(hi) << 32 | lo;
}

void write_decimal(uint64_t v)
{
    char text[24];
    char *p = text + sizeof text;
    *--p = 0;
    do {
        // Division by ten without a 64-bit divide helper.
        uint64_t q = (v >> 1) + (v >> 2);
        q += q >> 4;
        q += q >> 8;
        q += q >> 16;
        q += q >> 32;
        q >>= 3;
        uint64_t r = v - q * 10;
        if (r > 9) {
            ++q;
            r -= 10;
        }
        *--p = static_cast<char>('0' + r);
        v = q;
    } while (v);
    harness_write0(p);
}

}  // namespace

// The boot console shows its texts here; a halt ends the run with exit code 1.
extern "C" void boot_console_putc(char c)
{
    const char text[2] = {c, 0};
    harness_write0(text);
}

extern "C" void halt_spin(void) { harness_exit(1); }

extern "C" int harness_main(void)
{
    const uint32_t stream_size = *reinterpret_cast<volatile uint32_t *>(stream_size_address);
    image_address_table.payload_start = stream_address;
    image_address_table.payload_end = stream_address + stream_size + 4;
    const uint32_t heap_start = reinterpret_cast<uintptr_t>(heap);
    const uint64_t start = virtual_count();
    run_unpacker(output_address, heap_start, heap_start + sizeof heap, 0);
    const uint64_t ticks = virtual_count() - start;
    harness_write0("decoder-arm " HARNESS_LABEL " ");
    write_decimal(ticks * instructions_per_tick);
    harness_write0("\n");
    return 0;
}
