// Runtime virtual map: the virtual addresses given to the firmware's runtime regions,
// the list handed to SetVirtualAddressMap, and the call itself.
#ifndef UEFI_LOADER_RUNTIME_MAP_H
#define UEFI_LOADER_RUNTIME_MAP_H

#include "uefi_loader/efi/types.h"
#include "uefi_loader/exit_boot_services.h"

namespace uefi_loader {

// The lowest virtual address given to a runtime region.
constexpr UINT64 runtime_virtual_base = 0x20000000;
// A region's virtual start is aligned to 2 MiB when it starts on a 2 MiB boundary and
// spans at least 2 MiB, else to 64 KiB, keeping its offset within 64 KiB.
constexpr UINT64 runtime_large_align_bytes = 0x200000;
constexpr UINT64 runtime_small_align_bytes = 0x10000;

// Sets aside the pool for the runtime descriptors: exactly the MemoryMapSize of a size
// query (stored through list_size), and reports that query's descriptor size and
// version.  EFI_LOAD_ERROR when the query does not answer EFI_BUFFER_TOO_SMALL, else
// AllocatePool's status.
EFI_STATUS prepare_remap_list(void **list, UINTN *list_size, UINTN *descriptor_size, UINT32 *descriptor_version);

// Walks the map (the whole descriptors, descriptor_size apart, in map_size bytes) and
// gives every EFI_MEMORY_RUNTIME descriptor its VirtualStart, packed upward from
// runtime_virtual_base in map order, copying each into list.  Starts afresh at every
// call.  Under novamap_flag every runtime descriptor keeps VirtualStart = PhysicalStart
// and nothing is copied.  Returns false when the runtime descriptors do not all fit in
// list_size bytes, or when a region's physical end or virtual span would pass 2^64:
// then none is counted, and every runtime descriptor is given VirtualStart =
// PhysicalStart, as under novamap_flag.  Also false, touching nothing, for a
// descriptor size that is not walkable.
bool assign_runtime_addresses(EFI_MEMORY_DESCRIPTOR *descriptors, UINTN map_size, UINTN descriptor_size,
                              void *list, UINTN list_size, UINT32 *count);

// After a successful exit: SetVirtualAddressMap with the runtime_count entries of
// remap_list, unless novamap_flag is set.  When it fails, every runtime descriptor of
// the final map gets VirtualStart 0xffffffffffffffff.  When the list overflowed, or the
// final map's descriptor size is not the one the list is described with, the call is
// not made and the runtime descriptors keep VirtualStart = PhysicalStart.  Prints
// nothing; the hand-over goes on whatever the result.
EFI_STATUS set_runtime_virtual_map(const exit_context &context, UINTN descriptor_size, UINT32 descriptor_version);

}  // namespace uefi_loader

#endif
