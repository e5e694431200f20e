// Fuzzes the boot options: options_to_flags on any command line, and parse_efifb_items
// on the same text.  Each flag starts from the value that its words change it away from
// (nokaslr 0, efi_cleared 1, nochunk 1, the others 0), so that a change shows: a flag,
// the threshold or the graphics request may only change when the line (its double
// quotes left out) holds the word or item that changes it.  The working copy must be
// freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_firmware.h"
#include "tests/host/known_values.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/graphics_options.h"
#include "uefi_loader/log.h"

namespace {

// Dies unless `changed` is false or the text holds `word`.
void require(bool changed, const std::string &text, const char *word)
{
    if (changed && text.find(word) == std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace uefi_loader;
    fuzz_firmware::install();
    nokaslr_flag = 0;
    efi_cleared_flag = 1;
    nochunk_flag = 1;
    noinitrd_flag = novamap_flag = disable_early_pci_dma_flag = 0;
    log_threshold = known_value::log_threshold_at_load;
    gfx_request = {};

    char *line = static_cast<char *>(std::malloc(size + 1));
    std::memcpy(line, data, size);
    line[size] = 0;
    // The line up to its first NUL without its double quotes: every word the parser can
    // act on is a run of bytes in it.
    std::string text;
    for (const char *p = line; *p != 0; ++p)
        if (*p != '"')
            text.push_back(*p);

    if (options_to_flags(line) != EFI_SUCCESS)
        std::abort();
    parse_efifb_items(line);
    std::free(line);

    require(nokaslr_flag != 0, text, "nokaslr");
    require(noinitrd_flag != 0, text, "noinitrd");
    require(novamap_flag != 0, text, "novamap");
    require(disable_early_pci_dma_flag != 0, text, "disable_early_pci_dma");
    require(efi_cleared_flag != 1, text, "efi");
    require(nochunk_flag != 1, text, "efi");
    // An "efi" list ran (the cleared flag fell): nochunk then tells whether the last one
    // held the item.
    require(efi_cleared_flag == 0 && nochunk_flag != 0, text, "nochunk");
    require(log_threshold == known_value::log_threshold_quiet, text, "quiet");
    require(log_threshold == known_value::log_threshold_debug, text, "debug");
    if (log_threshold != known_value::log_threshold_at_load && log_threshold != known_value::log_threshold_quiet &&
        log_threshold != known_value::log_threshold_debug)
        std::abort();
    require(gfx_request.kind == known_value::gfx_mode, text, "mode=");
    require(gfx_request.kind == known_value::gfx_auto, text, "auto");
    require(gfx_request.kind == known_value::gfx_list, text, "list");
    require(gfx_request.kind == known_value::gfx_resolution, text, "x");
    if (fuzz_firmware::live_pool_blocks() != 0)
        std::abort();
    return 0;
}
