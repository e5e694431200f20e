// Report items of the loader's optional stages.  Keys:
//   uefi.entropy=SEED_SIZE,DISTINCT for an entropy table (after its uefi.table line):
//     seed_size, and how many distinct byte values its first (at most 512) seed bytes
//     hold (1 for a seed of zeros, about 28 for 32 random bytes); then
//     uefi.entropy_tail=HEX, its last (at most 16) seed bytes, for a seed of at most 512
//   pci_ecam=BASE,BUSES, then pci.fn=BUS:DEV.FN,ID,CLASS,COMMAND for every function
//     found in the ECAM window of the tree's "pcie@" node (ID: device << 16 | vendor;
//     CLASS: the class word at 0x0a; COMMAND: the command register), read after the
//     hand-over
#pragma once

#include <stdint.h>

namespace test_kernel {

// entry: one 20-byte configuration-table entry (GUID, table pointer).
void report_entropy_entry(const uint8_t *entry);

// Does nothing unless r2 points at a sound tree with a "pcie@" node whose reg lies
// below 4 GiB.
void report_pci_functions(uint32_t r2);

}  // namespace test_kernel
