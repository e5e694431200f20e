/*
 * Lets the unpack code run on the host: reset() aims the global address table at the fields of one
 * objects struct, and two C functions stand in for console output and the halt spin. ends_in_halt
 * sets a jump target before it runs the body, and halt_spin jumps back to it, so a halt becomes a
 * true result. Table, objects, console text and jump target are shared by the whole process, so
 * reset() has to come before each use.
 */
#include "unpack_seam.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/image_address_table.h"
#include "unpack/boot_console.h"
#include "unpack/halt.h"

// C linkage from the declaration in the header.
image_address_words image_address_table = {};

namespace unpack_seam {

host_objects objects;

namespace {

std::string console_text;
sigjmp_buf halt_return;
bool halt_armed = false;

uintptr_t address_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

void reset()
{
    std::memset(&objects, 0, sizeof objects);
    console_text.clear();
    image_address_words &t = image_address_table;
    t.payload_end = 0;
    t.heap_cursor = address_of(&objects.heap_cursor);
    t.payload_start = 0;
    t.heap_live_count = address_of(&objects.heap_live_count);
    t.xz_crc32_table = address_of(objects.xz_crc32_table);
    t.heap_end = address_of(&objects.heap_end);
    t.halt_with_message = reinterpret_cast<uintptr_t>(&halt_with_message);
    t.saved_output_address = address_of(&objects.saved_output_address);
    t.saved_machine_number = address_of(&objects.saved_machine_number);
    t.heap_start = address_of(&objects.heap_start);
}

void set_payload(const void *start, size_t size)
{
    image_address_table.payload_start = address_of(start);
    image_address_table.payload_end = address_of(start) + size;
}

void set_halt_word(void (*routine)(const char *))
{
    image_address_table.halt_with_message = reinterpret_cast<uintptr_t>(routine);
}

const std::string &console() { return console_text; }

bool ends_in_halt(void (*body)(void *), void *context)
{
    // Yields 0 on the direct call, so the body runs, and 1 when halt_spin jumps back. The jump
    // runs no destructors, so the body must own nothing that needs one when it halts.
    if (sigsetjmp(halt_return, 1) != 0) {
        halt_armed = false;
        return true;
    }
    halt_armed = true;
    body(context);
    halt_armed = false;
    return false;
}

}  // namespace unpack_seam

extern "C" void boot_console_putc(char c) { unpack_seam::console_text.push_back(c); }

extern "C" void halt_spin(void)
{
    // With no active ends_in_halt frame there is nothing to jump to, so the process stops and
    // prints the recorded console text.
    if (!unpack_seam::halt_armed) {
        std::fprintf(stderr, "halt outside ends_in_halt; console: %s\n",
                     unpack_seam::console_text.c_str());
        std::abort();
    }
    siglongjmp(unpack_seam::halt_return, 1);
}
