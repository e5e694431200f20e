// Runtime virtual map: virtual addresses for the firmware's runtime regions.
#include "uefi_loader/runtime_map.h"

#include "common/string_routines.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/efi/system_table.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/memory_map.h"

namespace uefi_loader {

namespace {

constexpr UINT64 no_virtual_address = 0xffffffffffffffffull;
constexpr UINT64 highest_address = 0xffffffffffffffffull;

EFI_MEMORY_DESCRIPTOR *descriptor_at(EFI_MEMORY_DESCRIPTOR *first, UINTN offset) {
    return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<UINT8 *>(first) + offset);
}

// Whether a whole descriptor begins at offset: a map size that is not a whole number
// of descriptors leaves a trailing part that is none (and may end past the pool block).
bool whole_descriptor_at(UINTN offset, UINTN map_size, UINTN descriptor_size) {
    return offset <= map_size && map_size - offset >= descriptor_size;
}

bool is_runtime(const EFI_MEMORY_DESCRIPTOR *d) { return (d->Attribute & EFI_MEMORY_RUNTIME) != 0; }

// Gives every runtime descriptor of the map the same VirtualStart: its physical start
// (identity), or no_virtual_address.
void set_runtime_virtual_starts(EFI_MEMORY_DESCRIPTOR *descriptors, UINTN map_size, UINTN descriptor_size,
                                bool identity) {
    for (UINTN offset = 0; whole_descriptor_at(offset, map_size, descriptor_size); offset += descriptor_size) {
        EFI_MEMORY_DESCRIPTOR *d = descriptor_at(descriptors, offset);
        if (is_runtime(d)) d->VirtualStart = identity ? d->PhysicalStart : no_virtual_address;
    }
}

// The virtual place of one runtime region after `next`: its VirtualStart and the next
// free virtual address.  false when its physical end or its virtual span would pass
// 2^64, where the layout would wrap onto the regions placed before it.
bool place_region(const EFI_MEMORY_DESCRIPTOR *d, UINT64 next, UINT64 *virtual_start, UINT64 *after) {
    if (descriptor_end_wraps(*d)) return false;
    const UINT64 block_start = d->PhysicalStart & ~(runtime_small_align_bytes - 1);
    const UINT64 span = d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE - block_start;
    const UINT64 align =
        ((d->PhysicalStart & (runtime_large_align_bytes - 1)) == 0 && span >= runtime_large_align_bytes)
            ? runtime_large_align_bytes
            : runtime_small_align_bytes;
    if (((next - 1) | (align - 1)) == highest_address) return false;
    const UINT64 aligned = ((next - 1) | (align - 1)) + 1;
    if (span > highest_address - aligned) return false;
    *virtual_start = aligned + (d->PhysicalStart & (runtime_small_align_bytes - 1));
    *after = aligned + span;
    return true;
}

// No virtual map at all: the runtime regions stay where they are, as under novamap.
bool no_virtual_map(EFI_MEMORY_DESCRIPTOR *descriptors, UINTN map_size, UINTN descriptor_size, UINT32 *count) {
    *count = 0;
    set_runtime_virtual_starts(descriptors, map_size, descriptor_size, true);
    return false;
}

}  // namespace

EFI_STATUS prepare_remap_list(void **list, UINTN *list_size, UINTN *descriptor_size, UINT32 *descriptor_version) {
    UINTN map_size = 0;
    UINTN map_key = 0;
    EFI_BOOT_SERVICES *bs = boot_services();
    if (bs->GetMemoryMap(&map_size, nullptr, &map_key, descriptor_size, descriptor_version) != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, map_size, list);
    if (status == EFI_SUCCESS) *list_size = map_size;
    return status;
}

bool assign_runtime_addresses(EFI_MEMORY_DESCRIPTOR *descriptors, UINTN map_size, UINTN descriptor_size,
                              void *list, UINTN list_size, UINT32 *count) {
    *count = 0;
    if (!walkable_descriptor_size(descriptor_size)) return false;

    UINT8 *entry = static_cast<UINT8 *>(list);
    UINTN used = 0;
    UINT64 next = runtime_virtual_base;
    for (UINTN offset = 0; whole_descriptor_at(offset, map_size, descriptor_size); offset += descriptor_size) {
        EFI_MEMORY_DESCRIPTOR *d = descriptor_at(descriptors, offset);
        if (!is_runtime(d)) continue;
        d->VirtualStart = d->PhysicalStart;
        if (novamap_flag) continue;

        // The list was sized by an earlier size query; the final map may hold more
        // runtime descriptors than fit.  Then no virtual map is made at all, and
        // neither when a region's span would wrap the layout past 2^64.
        if (list_size - used < descriptor_size) return no_virtual_map(descriptors, map_size, descriptor_size, count);
        UINT64 virtual_start = 0;
        if (!place_region(d, next, &virtual_start, &next))
            return no_virtual_map(descriptors, map_size, descriptor_size, count);
        d->VirtualStart = virtual_start;

        memcpy(entry + used, d, descriptor_size);
        used += descriptor_size;
        *count += 1;
    }
    return true;
}

EFI_STATUS set_runtime_virtual_map(const exit_context &context, UINTN descriptor_size, UINT32 descriptor_version) {
    if (novamap_flag) return EFI_SUCCESS;

    mmap_snapshot *map = context.final_map;
    if (!walkable_descriptor_size(map->DescriptorSize)) return EFI_UNSUPPORTED;
    if (context.remap_list_overflow || map->DescriptorSize != descriptor_size) {
        set_runtime_virtual_starts(map->descriptors(), map->MemoryMapSize, map->DescriptorSize, true);
        return EFI_UNSUPPORTED;
    }

    EFI_STATUS status = runtime_services()->SetVirtualAddressMap(
        context.runtime_count * descriptor_size, descriptor_size, descriptor_version,
        static_cast<EFI_MEMORY_DESCRIPTOR *>(context.remap_list));
    if (status != EFI_SUCCESS)
        set_runtime_virtual_starts(map->descriptors(), map->MemoryMapSize, map->DescriptorSize, false);
    return status;
}

}  // namespace uefi_loader
