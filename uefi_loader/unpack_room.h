// Room for the start-up tail after the hand-over: its 4 KiB stack and the 64 KiB unpack
// heap above it.  In the image's layout the heap lies beyond SizeOfImage, so the
// firmware has not allocated it, and firmware data may live there (U-Boot puts its own
// allocations right above a loaded image).  The room is reserved before the loader
// allocates anything: directly above the image where those pages are free, else as a
// block of its own anywhere below 4 GiB, whose top then serves as the tail's stack top.
#ifndef UEFI_LOADER_UNPACK_ROOM_H
#define UEFI_LOADER_UNPACK_ROOM_H

#include "common/image_layout.h"
#include "uefi_loader/efi/efi.h"

namespace uefi_loader {

constexpr UINT32 tail_stack_bytes = STARTUP_STACK_BYTES;
constexpr UINT32 tail_heap_bytes = UNPACK_HEAP_BYTES;

struct unpack_room {
    UINT32 reserve_addr;  // pages reserved for the room, 0 when none were needed
    UINT32 reserve_size;  // bytes reserved (whole pages)
    UINT32 stack_top;     // the tail's stack top; the heap is [stack_top, stack_top + 64 KiB)
    bool beside_image;    // the image's own startup_stack, the heap directly above it
};

// The stack top that handoff_from_uefi gives the tail; 0 at load, set by
// reserve_unpack_room.
extern UINT32 handover_stack_top;

// Run-time address of the image's own startup_stack top (link-time layout).
UINT32 image_stack_top();

// Reserves the room and sets handover_stack_top.  On failure prints the error and
// reserves nothing.
EFI_STATUS reserve_unpack_room(const EFI_LOADED_IMAGE_PROTOCOL *image, unpack_room *room);

// Gives the pages back (FreePages only, allowed after the exit was attempted).
void release_unpack_room(const unpack_room &room);

}  // namespace uefi_loader

#endif
