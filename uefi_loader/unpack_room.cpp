// The tail's stack and heap: above the image when free, else a block of their own.
#include "uefi_loader/unpack_room.h"

#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_map.h"

namespace uefi_loader {

UINT32 handover_stack_top = 0;

EFI_STATUS reserve_unpack_room(const EFI_LOADED_IMAGE_PROTOCOL *image, unpack_room *room) {
    const UINT32 stack_top = image_stack_top();
    const UINT64 image_end = rounded_to_pages(reinterpret_cast<UINTN>(image->ImageBase) + image->ImageSize);
    const UINT64 room_end = rounded_to_pages(UINT64{stack_top} + tail_heap_bytes);

    // The firmware's allocation already covers the heap (a firmware that allocates more
    // than SizeOfImage): nothing to reserve.
    if (image_end >= room_end) {
        *room = {0, 0, stack_top, true};
        handover_stack_top = stack_top;
        return EFI_SUCCESS;
    }

    // The pages directly above the image, when nothing holds them.
    EFI_BOOT_SERVICES *bs = boot_services();
    if (room_end <= 0x100000000ull) {
        const UINT32 pages = static_cast<UINT32>((room_end - image_end) / EFI_PAGE_SIZE);
        EFI_PHYSICAL_ADDRESS memory = image_end;
        if (bs->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory) == EFI_SUCCESS) {
            *room = {static_cast<UINT32>(image_end), pages * EFI_PAGE_SIZE, stack_top, true};
            handover_stack_top = stack_top;
            return EFI_SUCCESS;
        }
    }

    // Taken: a block of its own for the stack and the heap.
    UINT32 block = 0;
    const EFI_STATUS status = allocate_below_limit(tail_stack_bytes + tail_heap_bytes, &block, 0xffffffffu);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Unable to reserve memory for the unpack heap.\n");
        return status;
    }
    *room = {block, tail_stack_bytes + tail_heap_bytes, block + tail_stack_bytes, false};
    handover_stack_top = room->stack_top;
    return EFI_SUCCESS;
}

void release_unpack_room(const unpack_room &room) { free_pages_span(room.reserve_size, room.reserve_addr); }

}  // namespace uefi_loader
