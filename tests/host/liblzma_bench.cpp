// liblzma_bench XZ RAW [RUNS]: decodes the stream XZ with liblzma's single-call buffer
// decoder, checks the result against RAW, and prints the best of RUNS timings:
//   decoder liblzma <MB/s> <ms>
// Built for the build machine's own word size (liblzma is installed only for it).
// Not a test: scripts/bench runs it.
#include <lzma.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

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
    std::vector<uint8_t> out(raw.size(), 0);

    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        uint64_t memlimit = UINT64_MAX;
        size_t in_pos = 0, out_pos = 0;
        const double start = now_seconds();
        const lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos,
                                                       stream.size(), out.data(), &out_pos, out.size());
        const double seconds = now_seconds() - start;
        if (ret != LZMA_OK || out_pos != raw.size()) {
            std::fprintf(stderr, "%s: liblzma error %d\n", argv[1], static_cast<int>(ret));
            return 1;
        }
        if (run == 0 && out != raw) {
            std::fprintf(stderr, "%s: output differs from %s\n", argv[1], argv[2]);
            return 1;
        }
        if (seconds < best)
            best = seconds;
    }
    std::printf("decoder liblzma %.1f %.1f\n", static_cast<double>(raw.size()) / best / 1e6, best * 1e3);
    return 0;
}
