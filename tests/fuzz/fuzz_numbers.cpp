// Fuzzes the number readers: parse_unsigned_number in a base from the input (its end
// must lie inside the text), parse_signed_number, parse_size_with_suffix, and
// parse_integer_list into an exact heap array of 1 to 32 elements, which a range such as
// 0-2147483647 must not overrun.  Input: base byte, count byte, then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "uefi_loader/number_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace uefi_loader;
    if (size < 2)
        return 0;
    const uint32_t base = data[0] % 40;
    const int32_t count = data[1] % 33;
    const size_t length = size - 2;
    char *text = static_cast<char *>(std::malloc(length + 1));
    std::memcpy(text, data + 2, length);
    text[length] = 0;
    const char *const text_end = text + std::strlen(text);

    const char *end = nullptr;
    (void)parse_unsigned_number(text, &end, base);
    if (end < text || end > text_end)
        std::abort();
    (void)parse_signed_number(text, &end, base);
    if (end < text || end > text_end)
        std::abort();
    (void)parse_size_with_suffix(text, &end);
    if (end < text || end > text_end)
        std::abort();

    const char *cursor = text;
    int32_t value;
    while (parse_list_integer(&cursor, &value) >= 2) {
        if (cursor > text_end)
            std::abort();
        if (*cursor == '-')
            ++cursor;
    }

    int32_t *integers = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * (count == 0 ? 1 : count)));
    const char *stop = parse_integer_list(text, count, integers);
    if (stop < text || stop > text_end || integers[0] < 0)
        std::abort();
    std::free(integers);
    std::free(text);
    return 0;
}
