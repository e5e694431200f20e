// The framebuffer table that the loader leaves for the kernel.  Report keys, when the
// configuration-table entry is the framebuffer table:
//   uefi.framebuffer=the table's 64 bytes in hex, in memory order
//   uefi.framebuffer_drawn=1 when colour bands written over the framebuffer that the
//     table describes (its size bytes from its base) read back unchanged, else 0; only
//     for a 32-bit depth and a word-aligned base below 4 GiB; the picture then stays
//     for 2 seconds (generic timer) before the report goes on
#pragma once

#include <stdint.h>

namespace test_kernel {

// guid: the entry's VendorGuid (16 bytes); table: its VendorTable.  Does nothing for
// any other GUID or a NULL table.
void report_framebuffer_table(const uint8_t *guid, const uint8_t *table);

}  // namespace test_kernel
