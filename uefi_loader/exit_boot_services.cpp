// Exit from boot services with the final memory map.
#include "uefi_loader/exit_boot_services.h"

#include <libfdt.h>

#include "uefi_loader/boot_options.h"
#include "uefi_loader/efi/guids.h"
#include "uefi_loader/efi/system_table.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/pci_bus_master.h"
#include "uefi_loader/runtime_map.h"

namespace uefi_loader {

UINT8 firmware_exit_attempted = 0;

EFI_STATUS exit_firmware_with_memmap(EFI_HANDLE image_handle, exit_context *context, exit_callback callback) {
    // Taken before the first attempt: a firmware may clear the system table's
    // BootServices field when it starts shutting its services down.
    EFI_BOOT_SERVICES *bs = boot_services();

    // Before the map is read: the stop disconnects drivers, which changes the map.
    if (disable_early_pci_dma_flag != 0) quiesce_pci_devices();

    mmap_snapshot *record = nullptr;
    EFI_STATUS status = snapshot_memory_map(&record, true);
    if (status != EFI_SUCCESS) return status;

    status = callback(record, context);
    if (status != EFI_SUCCESS) {
        withdraw_config_table(final_map_table_guid, record);
        return status;
    }

    // From here on nothing is printed, allocated or freed, whatever the outcome.
    firmware_exit_attempted = 1;
    status = bs->ExitBootServices(image_handle, record->MapKey);
    if (status != EFI_INVALID_PARAMETER) return status;

    // A stale key: the map changed after it was read.  Read it again into the same
    // record (final_map_table keeps pointing at it) and make one last attempt.
    record->MemoryMapSize = record->descriptor_area_size;
    status = bs->GetMemoryMap(&record->MemoryMapSize, record->descriptors(), &record->MapKey,
                              &record->DescriptorSize, &record->DescriptorVersion);
    if (status != EFI_SUCCESS) return status;
    if (!readable_map(*record)) return EFI_LOAD_ERROR;

    status = callback(record, context);
    if (status != EFI_SUCCESS) return status;

    return bs->ExitBootServices(image_handle, record->MapKey);
}

namespace {

// Overwrites an existing property of exactly that length.
bool rewrite_be32(void *tree, int node, const char *name, UINT32 value) {
    const fdt32_t be = cpu_to_fdt32(value);
    return fdt_setprop_inplace(tree, node, name, &be, sizeof(be)) == 0;
}

}  // namespace

EFI_STATUS on_final_memory_map(mmap_snapshot *record, exit_context *context) {
    context->final_map = record;
    const bool fits = assign_runtime_addresses(record->descriptors(), record->MemoryMapSize, record->DescriptorSize,
                                               context->remap_list, context->remap_list_size,
                                               &context->runtime_count);
    context->remap_list_overflow = fits ? 0 : 1;

    void *tree = context->handover_tree;
    const int node = fdt_path_offset(tree, "/chosen");
    if (node < 0) return EFI_LOAD_ERROR;

    const fdt64_t start = cpu_to_fdt64(static_cast<UINT64>(reinterpret_cast<UINTN>(record->descriptors())));
    if (fdt_setprop_inplace(tree, node, "tovix,uefi-mmap-start", &start, sizeof(start)) != 0) return EFI_LOAD_ERROR;
    if (!rewrite_be32(tree, node, "tovix,uefi-mmap-size", record->MemoryMapSize)) return EFI_LOAD_ERROR;
    if (!rewrite_be32(tree, node, "tovix,uefi-mmap-desc-size", record->DescriptorSize)) return EFI_LOAD_ERROR;
    if (!rewrite_be32(tree, node, "tovix,uefi-mmap-desc-ver", record->DescriptorVersion)) return EFI_LOAD_ERROR;
    return EFI_SUCCESS;
}

}  // namespace uefi_loader
