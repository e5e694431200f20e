// unpack_bench XZ RAW [RUNS]: decodes the stream XZ through xz_unpack_buffer (the image's
// wrapper, heap and CRC-32 with the XZ decoder built at one optimisation level, see
// unpack.cmake), checks the result against RAW, and prints the best of RUNS timings:
//   decoder <label> <MB/s> <ms>
// Not a test: scripts/bench runs it.
#include <cstdint>
#include <string>
#include <vector>

#include "decoder_bench.h"
#include "unpack/xz_unpack.h"
#include "unpack_seam.h"

#ifndef BENCH_LABEL
#define BENCH_LABEL "xz_unpack_buffer"
#endif

namespace {

alignas(8) uint8_t heap_memory[0x10000];
const char *failure;
void record_failure(const char *message) { failure = message; }

}  // namespace

int main(int argc, char **argv)
{
    decoder_bench::Payload p;
    if (!decoder_bench::load(argc, argv, p))
        return 2;
    // The payload as the image holds it: stream and size word, decoded in place.
    std::vector<uint8_t> in = p.stream;
    for (int i = 0; i < 4; ++i)
        in.push_back(static_cast<uint8_t>(p.raw.size() >> (8 * i)));

    return decoder_bench::best_of(
        p, BENCH_LABEL,
        [] {
            unpack_seam::reset();
            unpack_seam::objects.heap_start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap_memory));
            unpack_seam::objects.heap_end = unpack_seam::objects.heap_start + sizeof heap_memory;
            failure = nullptr;
        },
        [&in](std::vector<uint8_t> &out) -> std::string {
            if (xz_unpack_buffer(in.data(), in.size(), out.data(), record_failure) == 0)
                return {};
            return failure ? failure : "failed";
        });
}
