#include "unpack/unpack_driver.h"

#include "common/image_address_table.h"
#include "unpack/boot_console.h"
#include "unpack/halt.h"
#include "unpack/xz_unpack.h"

namespace unpack {
namespace {

uint32_t &word(uintptr_t address) { return *reinterpret_cast<uint32_t *>(address); }

}  // namespace
}  // namespace unpack

extern "C" int run_unpacker(uint32_t output, uint32_t heap_start, uint32_t heap_end,
                            uint32_t machine_number)
{
    using unpack::word;
    const image_address_words &table = image_address_table;
    word(table.saved_output_address) = output;
    word(table.heap_start) = heap_start;
    word(table.heap_end) = heap_end;
    word(table.saved_machine_number) = machine_number;

    boot_console_write("Uncompressing Tovix...");
    // The span includes the size word behind the stream; the decoder stops at the footer.
    const auto *in = reinterpret_cast<const uint8_t *>(table.payload_start);
    const size_t in_size = table.payload_end - table.payload_start;
    auto *out = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(output));
    auto *fail = reinterpret_cast<xz_fail_callback>(table.halt_with_message);
    if (xz_unpack_buffer(in, in_size, out, fail) != 0)
        halt_with_message("decompressor returned an error");
    boot_console_write(" done, booting the kernel.\n");
    return 0;
}
