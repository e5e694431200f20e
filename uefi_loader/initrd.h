// The initial RAM disk on the UEFI entry: taken from a LoadFile2 provider on a fixed
// vendor media device path, else from the files that "initrd=" words name, placed in
// pages below a hard limit and published as a configuration table for the kernel.
#ifndef UEFI_LOADER_INITRD_H
#define UEFI_LOADER_INITRD_H

#include "uefi_loader/efi/efi.h"

namespace uefi_loader {

// The device path whose provider hands over the RAM disk: one vendor media node with
// TOVIX_EFI_INITRD_MEDIA_GUID, then the end node.
struct initrd_device_path {
    VENDOR_DEVICE_PATH vendor;
    EFI_DEVICE_PATH_PROTOCOL end;
} __attribute__((packed));
static_assert(sizeof(initrd_device_path) == 24);
static_assert(offsetof(initrd_device_path, end) == 20);

extern const initrd_device_path initrd_locator;

// Installed under TOVIX_EFI_INITRD_MEDIA_GUID: where the RAM disk lies and its length.
struct initrd_table {
    UINT32 initrd_base;
    UINT32 initrd_size;
};
static_assert(sizeof(initrd_table) == 8);
static_assert(offsetof(initrd_table, initrd_size) == 4);

// The option word of the file route, without a terminator.
constexpr CHAR16 initrd_option_word[] = {'i', 'n', 'i', 't', 'r', 'd', '='};
static_assert(sizeof(initrd_option_word) == 14);

// Loads and publishes the RAM disk, unless "noinitrd" was given.  The device path comes
// first (its pages below hard_limit, the bytes measured into PCR 9); only when that
// route finds nothing (EFI_NOT_FOUND) are the "initrd=" files read, with both limits
// (and only when image is not NULL).  EFI_SUCCESS when a table was installed (its
// address then goes to *table_place when given) or when there is nothing to load;
// otherwise the failing status, after "ERROR: Failed to load initrd", with everything
// that was allocated given back.  Once installed, table and pages belong to the kernel.
EFI_STATUS initrd_from_path_or_files(const EFI_LOADED_IMAGE_PROTOCOL *image, UINT32 soft_limit, UINT32 hard_limit,
                                     initrd_table **table_place);

}  // namespace uefi_loader

#endif
