// unpack_bench XZ RAW [RUNS]: decodes the stream XZ through xz_unpack_buffer (the image's
// wrapper, heap and CRC-32 with the XZ decoder built at one optimisation level, see
// unpack.cmake), checks the result against RAW, and prints the best of RUNS timings:
//   decoder <label> <MB/s> <ms>
// Not a test: scripts/bench runs it.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "unpack/xz_unpack.h"
#include "unpack_seam.h"

#ifndef BENCH_LABEL
#define BENCH_LABEL "xz_unpack_buffer"
#endif

namespace {

alignas(8) uint8_t heap_memory[0x10000];
const char *failure;
void record_failure(const char *message) { failure = message; }

std::vector<uint8_t> read_file(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::perror(path);
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

double now_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s XZ RAW [RUNS]\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> stream = read_file(argv[1]);
    const std::vector<uint8_t> raw = read_file(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    // The payload as the image holds it: stream and size word, decoded in place.
    std::vector<uint8_t> in = stream;
    for (int i = 0; i < 4; ++i)
        in.push_back(static_cast<uint8_t>(raw.size() >> (8 * i)));
    std::vector<uint8_t> out(raw.size(), 0);

    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        unpack_seam::reset();
        unpack_seam::objects.heap_start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap_memory));
        unpack_seam::objects.heap_end = unpack_seam::objects.heap_start + sizeof heap_memory;
        failure = nullptr;
        const double start = now_seconds();
        const int result = xz_unpack_buffer(in.data(), in.size(), out.data(), record_failure);
        const double seconds = now_seconds() - start;
        if (result != 0) {
            std::fprintf(stderr, "%s: %s\n", argv[1], failure ? failure : "failed");
            return 1;
        }
        if (run == 0 && out != raw) {
            std::fprintf(stderr, "%s: output differs from %s\n", argv[1], argv[2]);
            return 1;
        }
        if (seconds < best)
            best = seconds;
    }
    std::printf("decoder %s %.1f %.1f\n", BENCH_LABEL, static_cast<double>(raw.size()) / best / 1e6,
                best * 1e3);
    return 0;
}
