// The loader's option state from the command line: six one-byte flags, the log
// threshold (log.h) and, through the "video=efifb:" items, the graphics request.
#ifndef UEFI_LOADER_BOOT_OPTIONS_H
#define UEFI_LOADER_BOOT_OPTIONS_H

#include <stdint.h>

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

// Stored data with these values at load; nothing resets them.  Readers test for zero.
extern UINT8 nokaslr_flag;                // 1 at load; "nokaslr" sets 1
extern UINT8 efi_cleared_flag;            // every "efi" word with a value stores 0
extern UINT8 noinitrd_flag;               // "noinitrd": no initial RAM disk is loaded
extern UINT8 nochunk_flag;                // every "efi" list: 1 when it holds "nochunk"
extern UINT8 novamap_flag;                // "efi" item "novamap": no virtual address map
extern UINT8 disable_early_pci_dma_flag;  // "efi" items disable_/no_disable_early_pci_dma

// Longest command line that is parsed, in bytes.
constexpr uint32_t options_max_bytes = 1023;

// Applies the words of a NUL-terminated UTF-8 command line (NULL allowed) to the option
// state, in order: "nokaslr", "quiet", "noinitrd", "efi=" items, "video=efifb:" items;
// "--" without a value ends the parse; anything else is ignored.  The line is parsed in
// a pool copy of at most 1023 bytes.  EFI_SUCCESS, or the status of a failed AllocatePool
// (then nothing changes).
EFI_STATUS options_to_flags(const char *command_line);

// efi_cleared_flag XOR 1.
int query_cleared_option_flag();

}  // namespace uefi_loader

#endif
