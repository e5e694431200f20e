// The display for the kernel: which Graphics Output instance, which of its modes (as
// the "video=efifb:" request asks), and the framebuffer table that describes it.
#ifndef UEFI_LOADER_GRAPHICS_MODES_H
#define UEFI_LOADER_GRAPHICS_MODES_H

#include "uefi_loader/efi/types.h"
#include "uefi_loader/framebuffer_table.h"

namespace uefi_loader {

// How long the mode listing waits for a key.
constexpr UINT32 mode_list_wait_microseconds = 10000000;

// Picks the instance (the first handle marked as console-out device whose current mode
// is usable, else the first handle whose current mode is usable), applies gfx_request,
// sets the chosen mode and fills the installed table from the mode that the firmware
// then reports as current.  `protocol` serves LocateHandle and HandleProtocol;
// `handle_buffer_bytes` is what a LocateHandle size query for it reported.
// EFI_SUCCESS exactly when the table was filled, also when the requested mode could
// not be had (each such failure prints its message); any other status leaves the table
// untouched: the handle buffer's allocation or read failed, or EFI_NOT_FOUND when no
// instance has a usable current mode.
EFI_STATUS choose_and_describe_framebuffer(framebuffer_table *table, const EFI_GUID *protocol,
                                           UINTN handle_buffer_bytes);

}  // namespace uefi_loader

#endif
