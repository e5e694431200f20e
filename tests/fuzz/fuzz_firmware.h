// A minimal firmware for the fuzzers: pool from malloc (exact sizes, so that the address
// sanitizer sees any overrun), a console that checks each string's termination and
// discards it, and no protocols.  Services the parsers never call stay NULL.
#ifndef TESTS_FUZZ_FUZZ_FIRMWARE_H
#define TESTS_FUZZ_FUZZ_FIRMWARE_H

#include <cstddef>

namespace fuzz_firmware {

// Points the loader's entry_system_table at the fuzz firmware (idempotent).
void install();
// Pool blocks not yet freed.
size_t live_pool_blocks();

}  // namespace fuzz_firmware

#endif
