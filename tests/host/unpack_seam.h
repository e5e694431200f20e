// Host stand-ins for what the image provides around the unpack code: the image address
// table (filled with addresses of host objects), the boot console's character output
// (recorded) and the halt spin (which jumps back into the test instead of spinning).
// The unpack code itself is compiled unchanged.
#ifndef TESTS_HOST_UNPACK_SEAM_H
#define TESTS_HOST_UNPACK_SEAM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace unpack_seam {

// The objects that the table's words address (besides the payload and the halt routine).
struct host_objects {
    uint32_t heap_cursor;
    int32_t heap_live_count;
    uint32_t xz_crc32_table[256];
    uint32_t heap_end;
    uint32_t saved_output_address;
    uint32_t saved_machine_number;
    uint32_t heap_start;
};

extern host_objects objects;

// Zero-fills the objects (as the start-up code clears the zero-initialised data), empties
// the recorded console text, points the table at the objects, the halt word at
// halt_with_message and the payload words at nothing.
void reset();
// Sets payload_start and payload_end (payload_end = start + size).
void set_payload(const void *start, size_t size);
// Replaces the table's halt word (the decoder's fail callback in run_unpacker).
void set_halt_word(void (*routine)(const char *));
// Everything handed to boot_console_putc since reset().
const std::string &console();

// Runs body(context); true when it ended in the halt spin, false when it returned.
bool ends_in_halt(void (*body)(void *), void *context);

template <class F>
bool ends_in_halt(F &&f)
{
    return ends_in_halt([](void *c) { (*static_cast<std::remove_reference_t<F> *>(c))(); },
                        const_cast<void *>(static_cast<const void *>(&f)));
}

}  // namespace unpack_seam

#endif
