// Fuzzes text_format: any format, any buffer size from 0 to 511 bytes (an exact heap
// block, so that a write past it is caught), arguments from a pool of valid strings.
// Input: two bytes of buffer size, eight selector bytes, then the format.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_args.h"
#include "uefi_loader/text_format.h"

namespace fuzz_args {
namespace {

// UTF-16 strings (even-aligned, with a NUL unit), also read as byte strings.
const uint16_t plain[] = {'a', 'b', 'c', 0};
const uint16_t mixed[] = {'A', 0xe9, 0x20ac, 0xd83d, 0xde00, 'Z', 0};
const uint16_t surrogates[] = {0xd800, 'B', 0xdc00, 0xdbff, 0xd800, 0xdfff, 0xdbff, 0};
const uint16_t empty[] = {0};
const uint16_t high_bytes[] = {0x8080, 0xffff, 0x7ff, 0x800, 0x0101, 0xfffe, 0};
alignas(2) const char bytes[] = "Hello, %s world\xff\xc3\x28 tail\0\0\0";
uint16_t long_text[300];

const void *pool(int i)
{
    if (long_text[0] == 0) {
        for (int k = 0; k < 299; ++k)
            long_text[k] = static_cast<uint16_t>(k % 3 == 0 ? 0xe9 : 'a' + k % 26);
        long_text[299] = 0;
    }
    switch (i & 7) {
    case 0: return nullptr;
    case 1: return plain;
    case 2: return mixed;
    case 3: return surrogates;
    case 4: return empty;
    case 5: return high_bytes;
    case 6: return bytes;
    default: return long_text;
    }
}

}  // namespace

const void *argument(uint64_t selectors, int k)
{
    return pool(static_cast<int>(selectors >> ((k * 3) % 61)));
}

}  // namespace fuzz_args

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 10)
        return 0;
    const uint32_t buffer_size = data[0] | ((data[1] & 1u) << 8);
    uint64_t selectors = 0;
    std::memcpy(&selectors, data + 2, 8);
    std::vector<char> format(data + 10, data + size);
    format.push_back(0);
    int directives = 0;
    for (char c : format)
        directives += c == '%';
    if (directives > fuzz_args::max_directives)
        return 0;

    char *buffer = buffer_size != 0 ? static_cast<char *>(std::malloc(buffer_size)) : nullptr;
    const int n = uefi_loader::text_format(buffer, buffer_size, format.data(), FUZZ_ARGUMENTS(selectors));
    if (buffer_size != 0 && std::memchr(buffer, 0, buffer_size) == nullptr)
        std::abort();  // the text must be terminated inside the buffer
    // The result does not depend on the buffer.
    const int n_counted = uefi_loader::text_format(nullptr, 0, format.data(), FUZZ_ARGUMENTS(selectors));
    if (n != n_counted)
        std::abort();
    if (buffer_size != 0 && n >= 0 && static_cast<uint32_t>(n) < buffer_size &&
        std::strlen(buffer) > static_cast<size_t>(n))
        std::abort();
    std::free(buffer);
    return 0;
}
