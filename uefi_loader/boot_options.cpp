#include "uefi_loader/boot_options.h"

#include "common/string_routines.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/graphics_options.h"
#include "uefi_loader/log.h"
#include "uefi_loader/tokenizer.h"

namespace uefi_loader {

UINT8 nokaslr_flag = 1;
UINT8 efi_cleared_flag = 0;
UINT8 noinitrd_flag = 0;
UINT8 nochunk_flag = 0;
UINT8 novamap_flag = 0;
UINT8 disable_early_pci_dma_flag = 0;

namespace {

constexpr char efifb_prefix[] = "efifb:";

// One "efi" word's comma list.  no_disable_early_pci_dma is applied after
// disable_early_pci_dma, so it wins within one list whatever the order.
void apply_efi_items(const char *list)
{
    nochunk_flag = has_comma_option(list, "nochunk") ? 1 : 0;
    novamap_flag |= has_comma_option(list, "novamap") ? 1 : 0;
    efi_cleared_flag = 0;
    if (has_comma_option(list, "disable_early_pci_dma"))
        disable_early_pci_dma_flag = 1;
    if (has_comma_option(list, "no_disable_early_pci_dma"))
        disable_early_pci_dma_flag = 0;
    if (has_comma_option(list, "debug"))
        log_threshold = log_threshold_debug;
}

}  // namespace

EFI_STATUS options_to_flags(const char *command_line)
{
    if (command_line == nullptr)
        return EFI_SUCCESS;
    const size_t n = strnlen(command_line, options_max_bytes);
    void *pool = nullptr;
    const EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, n + 1, &pool);
    if (status != EFI_SUCCESS)
        return status;
    char *copy = static_cast<char *>(pool);
    memcpy(copy, command_line, n);
    copy[n] = 0;

    char *cursor = after_blanks(copy);
    while (*cursor != 0) {
        char *name;
        char *value;
        cursor = split_off_token(cursor, &name, &value);
        if (value == nullptr && strcmp(name, "--") == 0)
            break;
        if (strcmp(name, "nokaslr") == 0) {
            nokaslr_flag = 1;
        } else if (strcmp(name, "quiet") == 0) {
            log_threshold = log_threshold_quiet;
        } else if (strcmp(name, "noinitrd") == 0) {
            noinitrd_flag = 1;
        } else if (strcmp(name, "efi") == 0 && value != nullptr) {
            apply_efi_items(value);
        } else if (strcmp(name, "video") == 0 && value != nullptr &&
                   strncmp(value, efifb_prefix, strlen(efifb_prefix)) == 0) {
            parse_efifb_items(value + strlen(efifb_prefix));
        }
    }

    boot_services()->FreePool(pool);
    return EFI_SUCCESS;
}

int query_cleared_option_flag() { return efi_cleared_flag ^ 1; }

}  // namespace uefi_loader
