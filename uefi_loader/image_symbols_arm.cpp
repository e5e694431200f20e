// Addresses from the image's link-time layout (image/image.ld.S), at run time: every
// symbol is hidden, so the compiler reaches it relative to the program counter.
#include "uefi_loader/unpack_room.h"

extern "C" char startup_stack_top[];

namespace uefi_loader {

UINT32 image_stack_top() { return reinterpret_cast<UINTN>(startup_stack_top); }

}  // namespace uefi_loader
