// Image memory attributes.
#include "uefi_loader/memory_attributes.h"

#include "uefi_loader/efi/guids.h"
#include "uefi_loader/efi/memory_attribute.h"
#include "uefi_loader/efi/system_table.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"

namespace uefi_loader {

void apply_image_memory_attributes(UINT32 base, UINT32 size, UINT32 code_size) {
    void *interface = nullptr;
    if (boot_services()->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS ||
        interface == nullptr)
        return;
    auto *protocol = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL *>(interface);

    const EFI_PHYSICAL_ADDRESS code_start = base;
    const EFI_PHYSICAL_ADDRESS data_start = static_cast<UINT32>(base + code_size);
    const UINT64 data_size = size - code_size;

    UINT64 attributes = 0;
    const EFI_STATUS status = protocol->GetMemoryAttributes(protocol, code_start, size, &attributes);
    if (status != EFI_SUCCESS) {
        log_message(LOG_WARNING "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
                    static_cast<unsigned long>(status));
        return;
    }
    if (protocol->SetMemoryAttributes(protocol, code_start, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
        log_message(LOG_WARNING "WARNING: Failed to remap code region read-only\n");
        return;
    }
    // One change only: a non-executable region keeps its data part so, an executable
    // one keeps its code part so.
    if ((attributes & EFI_MEMORY_XP) != 0) {
        if (protocol->ClearMemoryAttributes(protocol, code_start, code_size, EFI_MEMORY_XP) != EFI_SUCCESS)
            log_message(LOG_WARNING "WARNING: Failed to remap code region executable\n");
    } else if (protocol->SetMemoryAttributes(protocol, data_start, data_size, EFI_MEMORY_XP) != EFI_SUCCESS) {
        log_message(LOG_WARNING "WARNING: Failed to remap data region non-executable\n");
    }
}

}  // namespace uefi_loader
