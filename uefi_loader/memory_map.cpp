// Memory map snapshots and page allocation through the boot services.
#include "uefi_loader/memory_map.h"

#include "common/string_routines.h"

#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/scope_guard.h"

namespace uefi_loader {

EFI_STATUS snapshot_memory_map(mmap_snapshot **out, bool install) {
    EFI_BOOT_SERVICES *bs = boot_services();
    const EFI_MEMORY_TYPE pool_type = install ? EfiACPIReclaimMemory : EfiLoaderData;

    UINTN map_size = 0;
    UINTN map_key = 0;
    UINTN descriptor_size = 0;
    UINT32 descriptor_version = 0;
    EFI_STATUS status = bs->GetMemoryMap(&map_size, nullptr, &map_key, &descriptor_size, &descriptor_version);
    if (status != EFI_BUFFER_TOO_SMALL || !walkable_descriptor_size(descriptor_size)) return EFI_LOAD_ERROR;

    // Summed in 64 bits: a map that, with its spare room and the record's header, passes
    // 32 bits cannot be held (the wrapped sum would give a block too small for the header).
    const UINT64 record_bytes =
        sizeof(mmap_snapshot) + UINT64{map_size} + UINT64{mmap_spare_descriptors} * descriptor_size;
    if (record_bytes > ~UINT32{0}) return EFI_OUT_OF_RESOURCES;
    const UINT32 area_size = static_cast<UINT32>(record_bytes - sizeof(mmap_snapshot));
    void *block = nullptr;
    status = bs->AllocatePool(pool_type, record_bytes, &block);
    if (status != EFI_SUCCESS) return status;
    mmap_snapshot *record = static_cast<mmap_snapshot *>(block);
    bool installed = false;
    // On a failure: an installed record is withdrawn first, and freed only once no
    // entry names it.
    scope_guard release_record([bs, record, &installed] {
        if (installed)
            withdraw_config_table(final_map_table_guid, record);
        else
            bs->FreePool(record);
    });

    if (install) {
        status = bs->InstallConfigurationTable(&final_map_table_guid, record);
        if (status != EFI_SUCCESS) return status;
        installed = true;
    }

    record->MemoryMapSize = area_size;
    record->descriptor_area_size = area_size;
    status = bs->GetMemoryMap(&record->MemoryMapSize, record->descriptors(), &record->MapKey,
                              &record->DescriptorSize, &record->DescriptorVersion);
    if (status == EFI_SUCCESS && !readable_map(*record)) status = EFI_LOAD_ERROR;
    if (status != EFI_SUCCESS) return status;
    release_record.dismiss();
    *out = record;
    return EFI_SUCCESS;
}

EFI_STATUS allocate_below_limit(UINT32 size, UINT32 *address, UINT32 limit) {
    // A larger size would wrap the page count and under-allocate.
    if (size > largest_page_span_bytes) return EFI_OUT_OF_RESOURCES;
    const UINT32 pages = rounded_to_pages(size) / EFI_PAGE_SIZE;
    const UINT32 highest = ((limit + 1) & ~(EFI_PAGE_SIZE - 1)) - 1;
    EFI_PHYSICAL_ADDRESS memory = highest;
    const EFI_STATUS status = boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages, &memory);
    if (status == EFI_SUCCESS) *address = static_cast<UINT32>(memory);
    return status;
}

void free_pages_span(UINT32 size, UINT32 address) {
    // No allocation of a larger size can exist (their page count would wrap).
    if (size == 0 || size > largest_page_span_bytes) return;
    boot_services()->FreePages(address, rounded_to_pages(size) / EFI_PAGE_SIZE);
}

EFI_STATUS allocate_first_fit(UINT32 size, UINT32 alignment, UINT32 *address, UINT32 minimum) {
    // A larger size would wrap the rounded size to 0: no place can hold it.
    if (size > largest_page_span_bytes) return EFI_NOT_FOUND;

    mmap_snapshot *map = nullptr;
    EFI_STATUS status = snapshot_memory_map(&map, false);
    if (status != EFI_SUCCESS) return status;

    if (alignment < EFI_PAGE_SIZE) alignment = EFI_PAGE_SIZE;
    const UINT64 align_mask = alignment - 1;
    const UINT32 rounded_size = rounded_to_pages(size);
    const UINT32 pages = rounded_size / EFI_PAGE_SIZE;
    constexpr UINT64 four_gib = 0x100000000ull;

    status = EFI_NOT_FOUND;
    // Whole descriptors only: the division drops a trailing part.
    const UINT32 count = map->MemoryMapSize / map->DescriptorSize;
    for (UINT32 i = 0; i < count; ++i) {
        const EFI_MEMORY_DESCRIPTOR *d = map->descriptor(i);
        if (d->Type != EfiConventionalMemory) continue;
        if (d->Attribute & EFI_MEMORY_HOT_PLUGGABLE) continue;
        if (d->NumberOfPages < pages) continue;
        // A descriptor whose end or aligned start would pass 2^64 wraps the arithmetic
        // below (to a request at address 0, say): it describes nothing usable.
        if (descriptor_end_wraps(*d)) continue;
        const UINT64 end = d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE;
        const UINT64 start = d->PhysicalStart > minimum ? d->PhysicalStart : UINT64{minimum};
        const UINT64 candidate = ((start - 1) | align_mask) + 1;  // a start of 0 stays 0
        if (candidate < start) continue;
        if (candidate > end || end - candidate < rounded_size) continue;
        // The loader holds addresses in 32 bits: the block must end at or below 4 GiB.
        if (candidate + rounded_size > four_gib) continue;
        EFI_PHYSICAL_ADDRESS memory = candidate;
        if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory) == EFI_SUCCESS) {
            *address = static_cast<UINT32>(candidate);
            status = EFI_SUCCESS;
            break;
        }
    }
    boot_services()->FreePool(map);
    return status;
}

EFI_STATUS move_image_to_new_pages(UINT32 *image_address, UINT32 image_size, UINT32 allocation_size,
                                   UINT32 preferred_address, UINT32 alignment, UINT32 minimum) {
    if (image_address == nullptr || image_size == 0 || image_size > allocation_size) return EFI_INVALID_PARAMETER;

    UINT32 new_address = preferred_address;
    EFI_STATUS status = EFI_OUT_OF_RESOURCES;
    if (allocation_size <= largest_page_span_bytes) {
        EFI_PHYSICAL_ADDRESS memory = preferred_address;
        status = boot_services()->AllocatePages(AllocateAddress, EfiLoaderData,
                                                rounded_to_pages(allocation_size) / EFI_PAGE_SIZE, &memory);
    }
    if (status != EFI_SUCCESS) {
        status = allocate_first_fit(allocation_size, alignment, &new_address, minimum);
        if (status != EFI_SUCCESS) {
            log_message(LOG_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
            return status;
        }
    }
    memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(new_address)),
           reinterpret_cast<const void *>(static_cast<uintptr_t>(*image_address)), image_size);
    *image_address = new_address;
    return EFI_SUCCESS;
}

}  // namespace uefi_loader
