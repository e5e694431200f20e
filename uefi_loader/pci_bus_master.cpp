// PCI bus-master stop through EFI_PCI_IO_PROTOCOL.
#include "uefi_loader/pci_bus_master.h"

#include "uefi_loader/efi/guids.h"
#include "uefi_loader/efi/pci_io.h"
#include "uefi_loader/efi/system_table.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/scope_guard.h"

namespace uefi_loader {

namespace {

EFI_PCI_IO_PROTOCOL *pci_io_of(EFI_HANDLE handle) {
    void *interface = nullptr;
    if (boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) != EFI_SUCCESS) return nullptr;
    return static_cast<EFI_PCI_IO_PROTOCOL *>(interface);
}

bool read_config16(EFI_PCI_IO_PROTOCOL *pci, UINT32 offset, UINT16 *value) {
    return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

// Drivers of functions behind a bridge stop first, so that none of them is left
// running with its bridge cut off; bus 0 and VGA keep theirs (the console).
void disconnect_drivers_off_bus_zero(EFI_HANDLE handle) {
    EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handle);
    if (pci == nullptr) return;
    UINTN segment = 0, bus = 0, device = 0, function = 0;
    if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) return;
    UINT16 class_word = 0;
    if (!read_config16(pci, pci_class_word_offset, &class_word) || class_word == pci_class_vga) return;
    boot_services()->DisconnectController(handle, nullptr, nullptr);
}

// A bridge without Bus Master Enable forwards no request from the devices behind it.
void stop_bridge_bus_master(EFI_HANDLE handle) {
    EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handle);
    if (pci == nullptr) return;
    UINT16 class_word = 0;
    if (!read_config16(pci, pci_class_word_offset, &class_word) || class_word != pci_class_bridge_pci) return;
    UINT16 command = 0;
    if (!read_config16(pci, pci_command_offset, &command) || (command & pci_command_bus_master) == 0) return;
    command = static_cast<UINT16>(command & ~pci_command_bus_master);
    if (pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_command_offset, 1, &command) != EFI_SUCCESS)
        log_message(LOG_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

}  // namespace

void quiesce_pci_devices() {
    EFI_BOOT_SERVICES *bs = boot_services();
    UINTN size = 0;
    EFI_STATUS status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;  // no PCI function
    if (status != EFI_BUFFER_TOO_SMALL) {
        log_message(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        return;
    }

    void *block = nullptr;
    if (bs->AllocatePool(EfiLoaderData, size, &block) != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
        return;
    }
    auto *pci_handle = static_cast<EFI_HANDLE *>(block);
    const scope_guard free_handles([bs, pci_handle] { bs->FreePool(pci_handle); });
    const UINTN buffer_bytes = size;
    status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, pci_handle);
    // A list longer than the buffer cannot have been written into it.
    if (status != EFI_SUCCESS || size > buffer_bytes) {
        log_message(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        return;
    }

    const UINTN count = size / sizeof(EFI_HANDLE);
    for (UINTN i = 0; i < count; ++i) disconnect_drivers_off_bus_zero(pci_handle[i]);
    for (UINTN i = 0; i < count; ++i) stop_bridge_bus_master(pci_handle[i]);
}

}  // namespace uefi_loader
