// The initial RAM disk: a LoadFile2 provider on initrd_locator first, the "initrd="
// files when there is no provider, then the table that tells the kernel where it lies.
#include "uefi_loader/initrd.h"

#include "uefi_loader/boot_options.h"
#include "uefi_loader/file_loading.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_map.h"
#include "uefi_loader/scope_guard.h"
#include "uefi_loader/tpm_log.h"

namespace uefi_loader {

const initrd_device_path initrd_locator = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, TOVIX_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

namespace {

// Local copies, reached pc-relative.
constexpr EFI_GUID load_file2_guid = EFI_LOAD_FILE2_PROTOCOL_GUID;
constexpr EFI_GUID initrd_table_guid = TOVIX_EFI_INITRD_MEDIA_GUID;

// The RAM disk's pages: where they lie, how many bytes the data fills, and the size
// that the pages were allocated for (what a release must name: a provider may load
// fewer bytes than it announced).
struct ram_disk {
    UINT32 base = 0;
    UINT32 size = 0;
    UINT32 allocated = 0;
};

void *at(UINT32 address) { return reinterpret_cast<void *>(static_cast<UINTN>(address)); }

// Reads the RAM disk from the provider of initrd_locator into pages below hard_limit.
// EFI_NOT_FOUND from the lookup or the allocation means "no RAM disk here".
EFI_STATUS load_from_device_path(UINT32 hard_limit, ram_disk *disk) {
    EFI_BOOT_SERVICES *bs = boot_services();
    // The firmware only reads the path; it moves the pointer past what its handle covers,
    // and that rest is the path the provider is asked for.
    auto *remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(&initrd_locator.vendor.Header);
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = bs->LocateDevicePath(&load_file2_guid, &remaining, &handle);
    if (status != EFI_SUCCESS) return status;
    void *interface = nullptr;
    status = bs->HandleProtocol(handle, &load_file2_guid, &interface);
    if (status != EFI_SUCCESS) return status;
    auto *provider = static_cast<EFI_LOAD_FILE2_PROTOCOL *>(interface);

    UINTN size = 0;
    if (provider->LoadFile(provider, remaining, 0, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
    UINT32 base = 0;
    status = allocate_below_limit(size, &base, hard_limit);
    if (status != EFI_SUCCESS) return status;
    const UINT32 allocated = size;
    // A load that claims more bytes than the pages hold would publish (and measure)
    // memory that is not reserved for the RAM disk: it counts as a failed load.
    if (provider->LoadFile(provider, remaining, 0, &size, at(base)) != EFI_SUCCESS || size > allocated) {
        free_pages_span(allocated, base);
        return EFI_LOAD_ERROR;
    }
    log_message(LOG_INFO "Loaded initrd from TOVIX_EFI_INITRD_MEDIA_GUID device path\n");

    if (size != 0 && tpm_measure_block(base, size, tpm_event_initrd) == EFI_SUCCESS)
        log_message(LOG_INFO "Measured initrd data into PCR 9\n");
    disk->base = base;
    disk->size = size;
    disk->allocated = allocated;
    return EFI_SUCCESS;
}

// Installs the table for the disk; on failure gives back the table and the pages.
EFI_STATUS publish(const ram_disk &disk, initrd_table **table_place) {
    scope_guard free_disk([&disk] { free_pages_span(disk.allocated, disk.base); });
    EFI_BOOT_SERVICES *bs = boot_services();
    void *block = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(initrd_table), &block);
    if (status != EFI_SUCCESS) return status;
    auto *table = static_cast<initrd_table *>(block);
    table->initrd_base = disk.base;
    table->initrd_size = disk.size;
    status = bs->InstallConfigurationTable(&initrd_table_guid, table);
    if (status != EFI_SUCCESS) {
        bs->FreePool(table);
        return status;
    }
    free_disk.dismiss();
    if (table_place != nullptr) *table_place = table;
    return EFI_SUCCESS;
}

EFI_STATUS failed(EFI_STATUS status) {
    log_message(LOG_ERROR "ERROR: Failed to load initrd: 0x%lx\n", static_cast<unsigned long>(status));
    return status;
}

}  // namespace

EFI_STATUS initrd_from_path_or_files(const EFI_LOADED_IMAGE_PROTOCOL *image, UINT32 soft_limit, UINT32 hard_limit,
                                     initrd_table **table_place) {
    if (noinitrd_flag != 0) return EFI_SUCCESS;

    ram_disk disk;
    EFI_STATUS status = load_from_device_path(hard_limit, &disk);
    if (status == EFI_NOT_FOUND) {
        if (image == nullptr) return EFI_SUCCESS;
        status = load_files_named_by_option(image, initrd_option_word, sizeof(initrd_option_word), soft_limit,
                                            hard_limit, &disk.base, &disk.size);
        // No file named, only empty ones, or no volume to read them from.
        if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED) return EFI_SUCCESS;
        if (status != EFI_SUCCESS) return failed(status);
        disk.allocated = disk.size;
        log_message(LOG_INFO "Loaded initrd from command line option\n");
    } else if (status != EFI_SUCCESS) {
        return failed(status);
    }

    status = publish(disk, table_place);
    return status == EFI_SUCCESS ? EFI_SUCCESS : failed(status);
}

}  // namespace uefi_loader
