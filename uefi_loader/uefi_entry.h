// The loader's entry and boot sequence: the PE entry point checks the system table,
// takes its loaded image, applies the command line, places the kernel and hands over to
// boot_from_firmware, which publishes what the kernel needs and ends in the device-tree
// and exit stage.  Each returns only on failure; the status goes back to the firmware.
#ifndef UEFI_LOADER_UEFI_ENTRY_H
#define UEFI_LOADER_UEFI_ENTRY_H

#include "uefi_loader/efi/efi.h"

namespace uefi_loader {

// The initial-RAM-disk search may use memory up to this far above the kernel's 4 MiB
// block.
constexpr UINT32 initrd_block_alignment = 0x400000;
constexpr UINT32 initrd_hard_limit_span = 0x20000000;
// RuntimeServicesSupported when the firmware has no EFI_RT_PROPERTIES_TABLE.
constexpr UINT32 all_runtime_services_supported = 0x3fff;
constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;

// The first part of EFI_RT_PROPERTIES_TABLE, as far as it is read.
struct EFI_RT_PROPERTIES_TABLE {
    UINT16 Version;
    UINT16 Length;
    UINT32 RuntimeServicesSupported;
};
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);

// The record installed under memreserve_table_guid: all zero (no reservation list).
struct memreserve_entry {
    UINT32 first;
    UINT32 second;
    UINT64 third;
};
static_assert(sizeof(memreserve_entry) == 16);
static_assert(offsetof(memreserve_entry, third) == 8);

// Converts the load options and applies them (an empty line: the built-in, empty line
// first).  On success stores the command line (EfiLoaderData pool, kept for good); on
// failure stores nothing and frees what it made.
EFI_STATUS fetch_command_line(const EFI_LOADED_IMAGE_PROTOCOL *image, char **command_line);

// Publishes the processor state, the TPM event log, the memreserve entry (and, where
// they exist, the framebuffer, initial RAM disk and entropy tables), applies the
// runtime-properties table to novamap_flag and runs handover_stage.
EFI_STATUS boot_from_firmware(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL *image, UINT32 kernel_address,
                              const char *command_line);

// The hard limit of the initial-RAM-disk search for a kernel at kernel_address: its
// 4 MiB block plus 512 MiB, or 4 GiB - 1 where that sum does not fit in 32 bits.
UINT32 initrd_hard_limit(UINT32 kernel_address);

}  // namespace uefi_loader

// The PE/COFF entry point.
extern "C" uefi_loader::EFI_STATUS uefi_image_entry(uefi_loader::EFI_HANDLE image_handle,
                                                    uefi_loader::EFI_SYSTEM_TABLE *system_table);

#endif
