// Fuzzes the bare-metal memory-bank lookup over arbitrary tree bytes.  The input is the
// tree: its magic is forced (anything else is refused at once), and it lies in a heap
// block of exactly its total size, so that a read past the tree is a read past the block.
// The header's boot_cpuid_phys word, which the lookup does not read, gives the fallback
// base, with bit 0 set so that it differs from every 2 MiB-aligned start.
//
// The answer must be the fallback base or a multiple of 2 MiB.  libfdt and the lookup
// are built with the alignment check of the undefined-behaviour sanitizer: a word load
// at an unaligned address, which faults on the target with the MMU off, ends the run.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "startup/memory_banks.h"

namespace {

constexpr size_t header_bytes = 40;
constexpr uint32_t tree_magic = 0xd00dfeed;
constexpr uint32_t start_alignment_bytes = 0x200000;

uint32_t load_be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void store_be32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The block: the input, at least a header long, cut to a smaller total size that the
    // header declares; a larger one is lowered to the block's size.
    size_t block_bytes = size > header_bytes ? size : header_bytes;
    const uint32_t declared = size >= 8 ? load_be32(data + 4) : 0;
    if (declared < block_bytes)
        block_bytes = declared > header_bytes ? declared : header_bytes;
    auto *tree = static_cast<uint8_t *>(std::malloc(block_bytes));  // 8-byte aligned
    std::memset(tree, 0, block_bytes);
    std::memcpy(tree, data, size < block_bytes ? size : block_bytes);
    store_be32(tree, tree_magic);
    if (declared > block_bytes)
        store_be32(tree + 4, static_cast<uint32_t>(block_bytes));
    const uint32_t fallback_base = load_be32(tree + 28) | 1;

    const uint32_t start = startup::lowest_bank_or_fallback(fallback_base, tree);
    if (start != fallback_base && start % start_alignment_bytes != 0)
        std::abort();
    std::free(tree);
    return 0;
}
