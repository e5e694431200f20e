// Fuzzes the boot options: options_to_flags on any command line, and parse_efifb_items
// on the same text.  The flags must stay 0 or 1, the threshold one of the three values
// the words set, the request kind one of the five, and the working copy must be freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz_firmware.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/graphics_options.h"
#include "uefi_loader/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace uefi_loader;
    fuzz_firmware::install();
    nokaslr_flag = 1;
    efi_cleared_flag = noinitrd_flag = nochunk_flag = novamap_flag = disable_early_pci_dma_flag = 0;
    log_threshold = log_threshold_at_load;
    gfx_request = {};

    char *line = static_cast<char *>(std::malloc(size + 1));
    std::memcpy(line, data, size);
    line[size] = 0;
    if (options_to_flags(line) != EFI_SUCCESS)
        std::abort();
    parse_efifb_items(line);
    std::free(line);

    for (uint8_t flag : {nokaslr_flag, efi_cleared_flag, noinitrd_flag, nochunk_flag, novamap_flag,
                         disable_early_pci_dma_flag})
        if (flag > 1)
            std::abort();
    if (nokaslr_flag != 1 || efi_cleared_flag != 0)
        std::abort();
    if (log_threshold != log_threshold_at_load && log_threshold != log_threshold_quiet &&
        log_threshold != log_threshold_debug)
        std::abort();
    if (gfx_request.kind > gfx_list)
        std::abort();
    if (fuzz_firmware::live_pool_blocks() != 0)
        std::abort();
    return 0;
}
