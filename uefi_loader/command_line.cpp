// Load options to the UTF-8 command line.
#include "uefi_loader/command_line.h"

#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/text_format.h"
#include "uefi_loader/tokenizer.h"
#include "uefi_loader/tpm_log.h"

namespace uefi_loader {

namespace {

constexpr bool is_high_surrogate(CHAR16 u) { return u >= 0xd800 && u <= 0xdbff; }
constexpr bool is_low_surrogate(CHAR16 u) { return u >= 0xdc00 && u <= 0xdfff; }

// The UTF-8 length of the units up to a NUL or line feed; when that reaches the limit,
// the length before the last blank met outside double quotes (after a message).  It
// counts as the "%ls" conversion writes: a surrogate pair takes 4 bytes, a lone
// surrogate 3 (U+FFFD), a high surrogate as the very last unit nothing.
UINT32 utf8_length(const CHAR16 *units, UINT32 count_of_units) {
    UINT32 count = 0;
    UINT32 cut = 0;
    bool quoted = false;
    for (UINT32 i = 0; i < count_of_units; ++i) {
        const CHAR16 u = units[i];
        if (u == 0 || u == '\n') return count;
        if (u < 0x80) {
            if (u == '"')
                quoted = !quoted;
            else if (!quoted && is_blank_byte(static_cast<unsigned char>(u)))
                cut = count;
            count += 1;
        } else {
            count += u < 0x800 ? 2 : 3;
            if (is_high_surrogate(u)) {
                if (i + 1 == count_of_units) {
                    count -= 3;
                } else if (is_low_surrogate(units[i + 1])) {
                    count += 1;
                    ++i;
                }
            }
        }
        if (count >= command_line_limit_bytes) {
            log_message(LOG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", static_cast<int>(cut));
            return cut;
        }
    }
    return count;
}

}  // namespace

char *load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL *image, UINT32 *size) {
    const CHAR16 *options = static_cast<const CHAR16 *>(image->LoadOptions);
    const UINT32 options_size = image->LoadOptionsSize;
    if (options_size != 0 && options != nullptr)
        tpm_measure_block(static_cast<UINT32>(reinterpret_cast<uintptr_t>(options)), options_size,
                          tpm_event_load_options);

    const UINT32 units = options_size / sizeof(CHAR16);
    const UINT32 length = (options == nullptr || units == 0) ? 0 : utf8_length(options, units);

    void *block = nullptr;
    if (boot_services()->AllocatePool(EfiLoaderData, length + 1, &block) != EFI_SUCCESS) return nullptr;
    char *text = static_cast<char *>(block);
    // %ls takes UTF-16 units, not printf's wchar_t text: no format check here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    text_format(text, length + 1, "%.*ls", static_cast<int>(length), options);
#pragma GCC diagnostic pop
    *size = length + 1;
    return text;
}

void options_passthrough(void **options, UINT32 *options_size) {
    (void)options;
    (void)options_size;
}

}  // namespace uefi_loader
