// The system-table pointer, the configuration-table search and withdrawal.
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

void withdraw_config_table(const EFI_GUID &guid, void *table) {
    EFI_BOOT_SERVICES *bs = boot_services();
    const EFI_STATUS status = bs->InstallConfigurationTable(&guid, nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) bs->FreePool(table);
}

}  // namespace uefi_loader
