// The system-table pointer and the configuration-table search.
#include "uefi_loader/firmware.h"

namespace uefi_loader {

EFI_SYSTEM_TABLE *entry_system_table = nullptr;

void *lookup_vendor_table(EFI_GUID guid) {
    const EFI_SYSTEM_TABLE *st = entry_system_table;
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
        const EFI_CONFIGURATION_TABLE &entry = st->ConfigurationTable[i];
        if (guid_equal(entry.VendorGuid, guid)) return entry.VendorTable;
    }
    return nullptr;
}

}  // namespace uefi_loader
