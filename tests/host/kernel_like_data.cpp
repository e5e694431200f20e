// kernel_like_data OUT SIZE [SEED] [random]: writes SIZE deterministic bytes that pack
// roughly like a kernel image: stretches of ARM-state code (data processing, loads and
// stores, calls to a set of functions by relative BL), printable message text, small
// tables and zero fill.  With "random" the bytes are incompressible instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct xorshift {
    uint32_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

const char *const words[] = {
    "device", "driver", "memory", "failed", "register", "interrupt", "clock", "enable",
    "disable", "cannot", "allocate", "buffer", "timeout", "invalid", "address", "mapping",
    "probe", "resource", "power", "domain", "reset", "controller", "channel", "queue",
    "error", "warning", "unable", "to", "the", "for", "of", "in", "with", "%d", "%s", "%08x",
    "not", "supported", "request", "firmware", "version", "initialised", "status"};

void put32(std::vector<uint8_t> &out, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// One ARM-state instruction word at byte offset pos; functions[] are call targets.
// bl from byte offset pos to target: the offset is pc-relative, as the ARM BCJ filter
// expects.
uint32_t call(uint32_t pos, uint32_t target) { return 0xeb000000u | (((target - (pos + 8)) >> 2) & 0x00ffffff); }

uint32_t call_target(uint32_t pos, uint32_t word) { return pos + 8 + ((word & 0x00ffffff) << 2); }

// One ARM-state instruction word other than a call.
uint32_t instruction(xorshift &r)
{
    const uint32_t rd = r.below(8), rn = r.below(12), rm = r.below(12);
    switch (r.below(10)) {
    case 0:
    case 1:
    case 2:
    case 3:  // ldr/str rd, [rn, #imm]
        return 0xe5900000u | (r.below(2) << 20) | (rn << 16) | (rd << 12) | (r.below(16) * 4);
    case 4:  // mov rd, rm
        return 0xe1a00000u | (rd << 12) | rm;
    case 5:  // add/sub rd, rn, #imm
        return (r.below(2) ? 0xe2800000u : 0xe2400000u) | (rn << 16) | (rd << 12) | r.below(64);
    case 6:  // cmp rn, #imm
        return 0xe3500000u | (rn << 16) | r.below(32);
    case 7:  // conditional branch, short
        return 0x0a000000u | (r.below(15) << 28) | (r.below(32) - 16u) % 0x01000000u;
    case 8:  // push / pop
        return r.below(2) ? 0xe92d4000u | (0xff0u & (r.next() | 0x10)) : 0xe8bd8000u | (0xff0u & (r.next() | 0x10));
    default:  // orr/and/eor rd, rn, rm
        return 0xe0000000u | (r.below(3) == 0 ? 0x01800000u : r.below(2) ? 0x00200000u : 0) |
               (rn << 16) | (rd << 12) | rm;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT SIZE [SEED] [random]\n", argv[0]);
        return 2;
    }
    const size_t size = std::strtoul(argv[2], nullptr, 0);
    xorshift r{argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)) | 1u : 0x2545f491u};
    const bool random = argc > 4 && std::strcmp(argv[4], "random") == 0;

    std::vector<uint8_t> out;
    out.reserve(size + 4096);
    if (random) {
        while (out.size() < size)
            put32(out, r.next());
    } else {
        std::vector<uint32_t> functions;
        for (int i = 0; i < 512; ++i)
            functions.push_back((r.below(static_cast<uint32_t>(size / 4 + 1))) * 4);
        std::vector<uint32_t> idioms;
        for (int i = 0; i < 4096; ++i)
            idioms.push_back(instruction(r));
        while (out.size() < size) {
            const uint32_t kind = r.below(100);
            if (kind < 35 && out.size() > 65536) {  // code much like earlier code
                const uint32_t n = 8 + r.below(120);
                size_t from = (r.below(static_cast<uint32_t>(out.size() / 4 - n))) * 4;
                for (uint32_t i = 0; i < n; ++i, from += 4) {
                    uint32_t w;
                    std::memcpy(&w, &out[from], 4);
                    const uint32_t pos = static_cast<uint32_t>(out.size());
                    if ((w >> 24) == 0xeb)  // the same callee, seen from here
                        w = call(pos, call_target(static_cast<uint32_t>(from), w));
                    else if (r.below(5) == 0)
                        w = instruction(r);
                    put32(out, w);
                }
            } else if (kind < 70) {  // a function body: common instruction words, calls
                const uint32_t n = 8 + r.below(120);
                for (uint32_t i = 0; i < n; ++i) {
                    const uint32_t pos = static_cast<uint32_t>(out.size());
                    if (r.below(10) == 0) {
                        put32(out, call(pos, functions[r.below(static_cast<uint32_t>(functions.size()))]));
                    } else if (r.below(10) == 0) {
                        put32(out, instruction(r));
                    } else {
                        // Skewed choice: a few idioms are very frequent, most are rare.
                        const uint64_t a = r.below(1024);
                        put32(out, idioms[a * a * a / (1024 * 1024)]);
                    }
                }
            } else if (kind < 88) {  // message text
                const uint32_t n = 3 + r.below(12);
                std::string line;
                for (uint32_t i = 0; i < n; ++i) {
                    line += words[r.below(sizeof words / sizeof *words)];
                    line += i + 1 < n ? " " : "\n";
                }
                out.insert(out.end(), line.begin(), line.end());
                out.push_back(0);
                while (out.size() % 4)
                    out.push_back(0);
            } else if (kind < 96) {  // a small table of related words
                const uint32_t base = r.next() & 0xfffff000u, n = 4 + r.below(60);
                for (uint32_t i = 0; i < n; ++i)
                    put32(out, base + i * 16 + r.below(4) * 4);
            } else {  // zero fill up to an alignment
                const uint32_t n = 16 + r.below(1024);
                out.insert(out.end(), n, 0);
                while (out.size() % 4)
                    out.push_back(0);
            }
        }
    }
    out.resize(size);

    FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
