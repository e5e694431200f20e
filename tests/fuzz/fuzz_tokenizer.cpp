// Fuzzes the tokeniser: split_off_token over a whole line (each call must advance and
// stay inside the line), after_blanks, and has_comma_option with a list and a word
// taken from the input (split at its first 0 byte), whose answer must be whether one of
// the list's comma-separated items (but a last empty one) equals the word.  Every text
// is an exact heap block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "uefi_loader/tokenizer.h"

namespace {

char *heap_text(const uint8_t *data, size_t size)
{
    char *text = static_cast<char *>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = 0;
    return text;
}

bool inside(const char *p, const char *begin, const char *end) { return p >= begin && p <= end; }

// The list's items one by one: the text between commas, with no item after a last comma
// and none in an empty list.
bool list_holds(const char *list, const char *word)
{
    const std::string all(list);
    size_t start = 0;
    while (start < all.size()) {
        const size_t comma = all.find(',', start);
        const std::string item = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item == word)
            return true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace uefi_loader;
    char *line = heap_text(data, size);
    const size_t length = std::strlen(line);
    char *const end = line + length;

    char *cursor = after_blanks(line);
    if (!inside(cursor, line, end))
        std::abort();
    while (*cursor != 0) {
        char *name = nullptr;
        char *value = nullptr;
        char *rest = split_off_token(cursor, &name, &value);
        if (rest <= cursor || !inside(rest, line, end) || !inside(name, line, end))
            std::abort();
        if (value != nullptr && (!inside(value, line, end) || value <= name))
            std::abort();
        (void)std::strlen(name);
        if (value != nullptr)
            (void)std::strlen(value);
        cursor = rest;
    }
    std::free(line);

    const uint8_t *zero = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t list_size = zero != nullptr ? static_cast<size_t>(zero - data) : size;
    char *list = heap_text(data, list_size);
    char *word = zero != nullptr ? heap_text(zero + 1, size - list_size - 1) : heap_text(data, 0);
    // A word with a comma spans items; the item rule says nothing of it.
    const int found = has_comma_option(list, word);
    if (std::strchr(word, ',') == nullptr && found != (list_holds(list, word) ? 1 : 0))
        std::abort();
    std::free(list);
    std::free(word);
    return 0;
}
