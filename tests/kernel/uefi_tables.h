// The UEFI configuration tables that the loader leaves for the kernel, found through the
// system table named in the tree's /chosen.  Report keys, after the tree's:
//   uefi_system_table (hex), uefi_table_count, then one uefi.table=GUID per entry
//   uefi.initrd=base,size and uefi.initrd_fnv (FNV-1a over its bytes), when present
//   uefi.tcg_log=log_size,final_events_size,log_format, when the TPM log table is
//     present; for every tagged event (EV_EVENT_TAG) of its copied log
//     uefi.tcg_log_tagged=ID,ALG:DIGEST[,ALG:DIGEST...] (format 2 only), and of the
//     firmware's final-events table uefi.final_tagged=ID,ALG:DIGEST...
//   uefi_runtime_regions, uefi_runtime_identity (those with VirtualStart = PhysicalStart)
//     and uefi_runtime_lowest_virtual (hex, of the others below 4 GiB), from the final
//     memory map's runtime descriptors, before the tables
// Pointers of the system table that SetVirtualAddressMap changed are taken back to
// physical addresses through the runtime descriptors of the final memory map.
#pragma once

#include <stdint.h>

namespace test_kernel {

// Does nothing unless r2 points at a sound device tree whose /chosen names a system table.
void report_uefi_tables(uint32_t r2);

}  // namespace test_kernel
