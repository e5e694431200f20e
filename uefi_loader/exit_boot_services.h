// Exit from boot services: the final memory map, published for the kernel, finished by
// a callback and handed to ExitBootServices, with one retry on a stale map key.
#ifndef UEFI_LOADER_EXIT_BOOT_SERVICES_H
#define UEFI_LOADER_EXIT_BOOT_SERVICES_H

#include "uefi_loader/efi/types.h"
#include "uefi_loader/memory_map.h"

namespace uefi_loader {

// Passed through the exit step to its callback; lives on the caller's stack.
struct exit_context {
    mmap_snapshot *final_map;   // written by the callback: the record of the last attempt
    void *remap_list;           // runtime descriptors for SetVirtualAddressMap; null under novamap
    UINT32 runtime_count;       // entries of remap_list, written by the callback
    void *handover_tree;        // the packed tree whose "/chosen" map properties are rewritten
    UINT32 remap_list_size;     // capacity of remap_list in bytes
    UINT32 remap_list_overflow; // 1 when the last map's runtime descriptors did not fit
};
static_assert(offsetof(exit_context, final_map) == 0);
static_assert(offsetof(exit_context, remap_list) == 4);
static_assert(offsetof(exit_context, runtime_count) == 8);
static_assert(offsetof(exit_context, handover_tree) == 12);
static_assert(sizeof(exit_context) == 24);

// Runs right after the map has been read into the record and right before each
// ExitBootServices attempt (at most twice).  It calls no boot service, allocates and
// frees nothing, and redoes at each call all that it derives from the map.  Anything
// but EFI_SUCCESS abandons the exit.
using exit_callback = EFI_STATUS (*)(mmap_snapshot *record, exit_context *context);

// 1 from just before the first ExitBootServices call on, whatever its answer: from then
// on the loader prints nothing and calls no boot service but FreePages and FreePool.
extern UINT8 firmware_exit_attempted;

// Takes the final memory map (installed as final_map_table), runs the callback and
// calls ExitBootServices with the map's key; on EFI_INVALID_PARAMETER re-reads the map
// into the same record, runs the callback again and makes a second, last attempt.
// EFI_SUCCESS: boot services are gone and the record holds the accepted map.
EFI_STATUS exit_firmware_with_memmap(EFI_HANDLE image_handle, exit_context *context, exit_callback callback);

// The loader's callback: gives the runtime descriptors their virtual addresses (and
// fills remap_list), then writes the record's descriptor address, map size, descriptor
// size and version over the "/chosen" placeholders of the hand-over tree, in place.
// EFI_SUCCESS, or EFI_LOAD_ERROR when "/chosen" or one of the properties is missing or
// has another length.
EFI_STATUS on_final_memory_map(mmap_snapshot *record, exit_context *context);

}  // namespace uefi_loader

#endif
