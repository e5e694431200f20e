// The loader's way to the firmware: the system table it was started with, the search of
// the configuration table, and the withdrawal of a table of the loader's own.
#ifndef UEFI_LOADER_FIRMWARE_H
#define UEFI_LOADER_FIRMWARE_H

#include "uefi_loader/efi/efi.h"

namespace uefi_loader {

// The EFI_SYSTEM_TABLE handed to the entry point; 0 at load, written once, first of all.
extern EFI_SYSTEM_TABLE *entry_system_table;

inline EFI_BOOT_SERVICES *boot_services() { return entry_system_table->BootServices; }
inline EFI_RUNTIME_SERVICES *runtime_services() { return entry_system_table->RuntimeServices; }

// VendorTable of the first configuration-table entry with that GUID, or NULL.  The
// table is read afresh on every call.
void *lookup_vendor_table(EFI_GUID guid);

// Removes the configuration-table entry under guid and frees table, the pool block it
// named.  The block is freed only when the removal succeeded or found no entry
// (EFI_NOT_FOUND); after any other answer the entry may still name it, so it stays
// allocated and installed rather than leave a reader of the table freed memory.
void withdraw_config_table(const EFI_GUID &guid, void *table);

}  // namespace uefi_loader

#endif
