// liblzma_bench XZ RAW [RUNS]: decodes the stream XZ with liblzma's single-call buffer
// decoder, checks the result against RAW, and prints the best of RUNS timings:
//   decoder liblzma <MB/s> <ms>
// Built for the build machine's own word size (liblzma is installed only for it).
// Not a test: scripts/bench runs it.
#include <lzma.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoder_bench.h"

int main(int argc, char **argv)
{
    decoder_bench::Payload p;
    if (!decoder_bench::load(argc, argv, p))
        return 2;
    return decoder_bench::best_of(
        p, "liblzma", [] {},
        [&p](std::vector<uint8_t> &out) -> std::string {
            uint64_t memlimit = UINT64_MAX;
            size_t in_pos = 0, out_pos = 0;
            const lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, p.stream.data(), &in_pos,
                                                           p.stream.size(), out.data(), &out_pos, out.size());
            if (ret != LZMA_OK || out_pos != out.size())
                return "liblzma error " + std::to_string(static_cast<int>(ret));
            return {};
        });
}
