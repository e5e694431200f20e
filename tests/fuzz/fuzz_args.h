// Argument lists for fuzzing a printf-style formatter: every argument is a pointer that
// is valid as a byte string and as a UTF-16 string, or NULL, so that any directive may
// consume any argument.  Numbers then print pointer values, which is all the fuzzer
// needs: the arithmetic is covered by the unit tests.
#ifndef TESTS_FUZZ_FUZZ_ARGS_H
#define TESTS_FUZZ_FUZZ_ARGS_H

#include <cstdint>

namespace fuzz_args {

// Enough for 15 directives of at most four argument words each ('*' width, '*'
// precision, a 64-bit value).
constexpr int argument_count = 64;
constexpr int max_directives = 15;

// Argument k of a list chosen by the selector bits.
const void *argument(uint64_t selectors, int k);

}  // namespace fuzz_args

#define FUZZ_A8(s, b)                                                                      \
    fuzz_args::argument(s, b + 0), fuzz_args::argument(s, b + 1), fuzz_args::argument(s, b + 2), \
        fuzz_args::argument(s, b + 3), fuzz_args::argument(s, b + 4),                      \
        fuzz_args::argument(s, b + 5), fuzz_args::argument(s, b + 6), fuzz_args::argument(s, b + 7)
// The 64 arguments of one call.
#define FUZZ_ARGUMENTS(s)                                                                  \
    FUZZ_A8(s, 0), FUZZ_A8(s, 8), FUZZ_A8(s, 16), FUZZ_A8(s, 24), FUZZ_A8(s, 32),          \
        FUZZ_A8(s, 40), FUZZ_A8(s, 48), FUZZ_A8(s, 56)

#endif
