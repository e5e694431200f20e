// The command line from the load options: the raw UTF-16 options measured into the
// TPM, then converted into NUL-terminated UTF-8 of at most 1023 bytes.
#ifndef UEFI_LOADER_COMMAND_LINE_H
#define UEFI_LOADER_COMMAND_LINE_H

#include "uefi_loader/efi/efi.h"

namespace uefi_loader {

constexpr UINT32 command_line_limit_bytes = 1024;  // the UTF-8 count may not reach this

// Returns the command line in EfiLoaderData pool (the caller owns it) and its
// allocation size (length + 1) through size, or NULL when no pool could be had (size
// is then not written).  Options of 1024 bytes or more are cut at the last blank
// outside double quotes.
char *load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL *image, UINT32 *size);

// The hook through which the file loader passes its copies of the load-options
// pointer and size; it changes neither.
void options_passthrough(void **options, UINT32 *options_size);

}  // namespace uefi_loader

#endif
