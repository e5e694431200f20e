// The loader's access to the firmware's memory: the memory-map record (also the final
// map handed to the kernel), page allocation below a limit or at the first fitting
// place of the map, and the release of page spans.  Addresses and sizes are 32-bit.
#ifndef UEFI_LOADER_MEMORY_MAP_H
#define UEFI_LOADER_MEMORY_MAP_H

#include <type_traits>

#include "uefi_loader/efi/efi.h"

namespace uefi_loader {

// One pool block: this 24-byte header, then descriptor_area_size bytes of
// descriptors, DescriptorSize bytes apart.  The layout is handed to the kernel.
struct mmap_snapshot {
    UINTN MemoryMapSize;         // bytes of descriptors that the last GetMemoryMap wrote
    UINTN DescriptorSize;
    UINT32 DescriptorVersion;
    UINTN MapKey;
    UINT32 descriptor_area_size;  // capacity of the descriptor area
    UINT32 unused;                // never written; descriptors begin 8-byte aligned

    EFI_MEMORY_DESCRIPTOR *descriptors() {
        return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<UINT8 *>(this) + sizeof(*this));
    }
    EFI_MEMORY_DESCRIPTOR *descriptor(UINT32 index) {
        return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<UINT8 *>(descriptors()) +
                                                         index * DescriptorSize);
    }
};
static_assert(sizeof(mmap_snapshot) == 0x18);
static_assert(offsetof(mmap_snapshot, DescriptorSize) == 0x04);
static_assert(offsetof(mmap_snapshot, DescriptorVersion) == 0x08);
static_assert(offsetof(mmap_snapshot, MapKey) == 0x0c);
static_assert(offsetof(mmap_snapshot, descriptor_area_size) == 0x10);

// A map whose descriptors are closer together than the structure is long cannot be
// walked: each descriptor would run into the next, the last one past the map.  Nor can
// one whose stride leaves the descriptors' 64-bit fields off their natural 8-byte
// boundaries: the doubleword loads and stores that reach them fault.
constexpr bool walkable_descriptor_size(UINTN descriptor_size) {
    return descriptor_size >= sizeof(EFI_MEMORY_DESCRIPTOR) && descriptor_size % alignof(EFI_MEMORY_DESCRIPTOR) == 0;
}

// Whether a map read into the record can be walked: a walkable stride, and no more
// bytes of descriptors than the record holds (a larger answer would lead every walk
// past the record).
constexpr bool readable_map(const mmap_snapshot &record) {
    return walkable_descriptor_size(record.DescriptorSize) && record.MemoryMapSize <= record.descriptor_area_size;
}

// Room for this many more descriptors than the map held at the size query.
constexpr UINT32 mmap_spare_descriptors = 32;
// The largest size whose 32-bit page count does not wrap.
constexpr UINT32 largest_page_span_bytes = 0xfffff000u;
constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;

// A size (or address) rounded up to whole pages in its own width: 0 stays 0, and a
// value within a page of the width's end wraps to 0 (above largest_page_span_bytes for
// 32 bits), so callers refuse such values first.
template <typename T>
constexpr T rounded_to_pages(T size) {
    static_assert(std::is_unsigned_v<T>);
    return size == 0 ? 0 : ((size - 1) | T{EFI_PAGE_SIZE - 1}) + 1;
}

// Whether a descriptor's end (PhysicalStart plus its pages) would pass 2^64: such a
// descriptor wraps address arithmetic and describes nothing usable.
constexpr bool descriptor_end_wraps(const EFI_MEMORY_DESCRIPTOR &d) {
    return d.NumberOfPages > (~UINT64{0} - d.PhysicalStart) / EFI_PAGE_SIZE;
}

// Reads the memory map into a new record (EfiLoaderData pool; EfiACPIReclaimMemory and
// installed as final_map_table with install set).  The caller owns the record.  A map
// whose descriptor size is not walkable, at the size query or at the read, or that the
// read says is larger than the record, is refused like a size query that fails:
// EFI_LOAD_ERROR, nothing left allocated or installed (but an installed record whose
// removal fails, withdraw_config_table).  A map too large for a 32-bit record, with its
// spare room, gives EFI_OUT_OF_RESOURCES before anything is allocated.
EFI_STATUS snapshot_memory_map(mmap_snapshot **out, bool install);

// EfiLoaderData pages for size bytes that lie wholly at or below limit.
EFI_STATUS allocate_below_limit(UINT32 size, UINT32 *address, UINT32 limit);

// Frees the pages that an allocation of size bytes at address took; nothing for 0.
void free_pages_span(UINT32 size, UINT32 address);

// EfiLoaderData pages for size bytes at the first place, in map order, of conventional
// memory that lies at or above minimum, aligned (a power of two, at least 4 KiB) and
// wholly below 4 GiB.  Whole descriptors only; one whose end or aligned start would
// pass 2^64 is skipped.
EFI_STATUS allocate_first_fit(UINT32 size, UINT32 alignment, UINT32 *address, UINT32 minimum);

// Copies an image into new pages: at the preferred address, else at the first fit.
// The old pages stay allocated.
EFI_STATUS move_image_to_new_pages(UINT32 *image_address, UINT32 image_size, UINT32 allocation_size,
                                   UINT32 preferred_address, UINT32 alignment, UINT32 minimum);

}  // namespace uefi_loader

#endif
