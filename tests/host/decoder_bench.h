// What the decoder benchmark programs share (unpack_bench.cpp, liblzma_bench.cpp): the
// command line "XZ RAW [RUNS]", the two files, the timing of RUNS single-call decodes,
// the check of the first result against RAW and the result line
//   decoder <label> <MB/s> <ms>
// Header only: liblzma_bench is built for the build machine's own word size, the
// others -m32, with no library in common.
#ifndef DECODER_BENCH_H
#define DECODER_BENCH_H

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace decoder_bench {

inline std::vector<uint8_t> read_file(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::perror(path);
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline double now_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Payload {
    const char *stream_path;
    const char *raw_path;
    std::vector<uint8_t> stream;  // the XZ stream
    std::vector<uint8_t> raw;     // what it must decode to
    int runs;
};

// The command line's files and run count; false (after the usage line) when it is short.
inline bool load(int argc, char **argv, Payload &p)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s XZ RAW [RUNS]\n", argv[0]);
        return false;
    }
    p.stream_path = argv[1];
    p.raw_path = argv[2];
    p.stream = read_file(argv[1]);
    p.raw = read_file(argv[2]);
    p.runs = argc > 3 ? std::atoi(argv[3]) : 5;
    return true;
}

// Times p.runs calls of decode(out), each into an output buffer of RAW's size and
// after an untimed prepare(); decode returns an empty string on success, else what
// went wrong.  Prints the best time as the result line and returns the exit status.
template <class Prepare, class Decode>
int best_of(const Payload &p, const char *label, Prepare prepare, Decode decode)
{
    std::vector<uint8_t> out(p.raw.size(), 0);
    double best = 1e30;
    for (int run = 0; run < p.runs; ++run) {
        prepare();
        const double start = now_seconds();
        const std::string error = decode(out);
        const double seconds = now_seconds() - start;
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s\n", p.stream_path, error.c_str());
            return 1;
        }
        if (run == 0 && out != p.raw) {
            std::fprintf(stderr, "%s: output differs from %s\n", p.stream_path, p.raw_path);
            return 1;
        }
        if (seconds < best)
            best = seconds;
    }
    std::printf("decoder %s %.1f %.1f\n", label, static_cast<double>(p.raw.size()) / best / 1e6, best * 1e3);
    return 0;
}

}  // namespace decoder_bench

#endif
