// Fuzzes the command line from the load options: any bytes as LoadOptions (odd sizes,
// no NUL, unpaired surrogates), in an exact heap block.  The text must be terminated
// within its reported size and at most 1023 bytes long; it is then parsed as options,
// and the input's bytes also go through the console writer as UTF-8.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_firmware.h"
#include "tests/host/known_values.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/command_line.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace uefi_loader;
    fuzz_firmware::install();
    log_threshold = known_value::log_threshold_at_load;

    void *options = size != 0 ? std::malloc(size) : nullptr;
    if (options != nullptr)
        std::memcpy(options, data, size);
    EFI_LOADED_IMAGE_PROTOCOL image{};
    image.LoadOptions = options;
    image.LoadOptionsSize = static_cast<UINT32>(size);

    UINT32 text_size = 0;
    char *text = load_options_to_utf8(&image, &text_size);
    if (text == nullptr)
        std::abort();
    if (text_size == 0 || text_size > 1024 || std::memchr(text, 0, text_size) == nullptr)
        std::abort();
    if (options_to_flags(text) != EFI_SUCCESS)
        std::abort();
    entry_system_table->BootServices->FreePool(text);
    std::free(options);
    if (fuzz_firmware::live_pool_blocks() != 0)
        std::abort();

    char *utf8 = static_cast<char *>(std::malloc(size + 1));
    std::memcpy(utf8, data, size);
    utf8[size] = 0;
    console_write_utf8(utf8);
    std::free(utf8);
    return 0;
}
