// Files named in the load options by an option word ("dtb=", "initrd="), read one after
// the other into one block of EfiLoaderData pages.
#ifndef UEFI_LOADER_FILE_LOADING_H
#define UEFI_LOADER_FILE_LOADING_H

#include "uefi_loader/efi/efi.h"

namespace uefi_loader {

constexpr UINT32 file_name_units = 256;        // 255 units of name and a NUL
constexpr UINT32 file_info_buffer_bytes = 592;  // EFI_FILE_INFO with a 256-unit name

// The firmware's text-to-device-path converter: NULL at load, looked up when a name
// needs it (again for every name while the firmware has none), then kept.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *cached_path_parser;

// Searches the raw UTF-16 load options for every occurrence of word (word_bytes bytes,
// no terminator), opens the name after it (a device-path text, else a path on the
// image's own volume) and appends the file's bytes to the block.  The block is
// allocated below soft_limit first when that lies below hard_limit.
//   EFI_SUCCESS:           *address, *size = the block and the total length (> 0)
//   EFI_NOT_READY:         nothing named, or only empty files; *address = *size = 0
//   EFI_INVALID_PARAMETER: address or size missing
//   anything else:         the failure's status; outputs untouched, nothing kept
EFI_STATUS load_files_named_by_option(const EFI_LOADED_IMAGE_PROTOCOL *image, const CHAR16 *word, UINT32 word_bytes,
                                      UINT32 soft_limit, UINT32 hard_limit, UINT32 *address, UINT32 *size);

}  // namespace uefi_loader

#endif
