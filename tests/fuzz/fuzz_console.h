// The console text of a fuzz run: replaces the fuzz firmware's OutputString by one that
// keeps what it is given (each UTF-16 unit below 0x80 as a byte, others as '?', line
// ends without their carriage return), so that a fuzzer can compare the loader's
// messages with the ones it expects.
#ifndef TESTS_FUZZ_FUZZ_CONSOLE_H
#define TESTS_FUZZ_FUZZ_CONSOLE_H

#include <string>

namespace fuzz_console {

// Starts a fresh capture; call after fuzz_firmware::install().
void capture();
// What was written since capture().
const std::string &text();

}  // namespace fuzz_console

#endif
