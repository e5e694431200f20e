// Seed bytes for the kernel's random-number generator: the firmware's generator, the
// "RandomSeed" variable and a table that an earlier boot stage left, in one
// configuration table.
#ifndef UEFI_LOADER_ENTROPY_TABLE_H
#define UEFI_LOADER_ENTROPY_TABLE_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

// The configuration table under entropy_table_guid (EfiACPIReclaimMemory pool):
// seed_size bytes of seed follow the header.  The block may be longer; the bytes after
// the seed are not part of the table.
struct entropy_table {
    UINT32 seed_size;
};
static_assert(sizeof(entropy_table) == 4);
constexpr UINT32 entropy_seed_offset = sizeof(entropy_table);

// Bytes asked of EFI_RNG_PROTOCOL.
constexpr UINT32 entropy_rng_bytes = 32;
// An earlier table with more seed bytes than this (or none) is not merged.
constexpr UINT32 entropy_merge_max_bytes = 512;

// Installs a new entropy_table from the RNG protocol's 32 bytes (raw algorithm, the
// default one when the raw one is unsupported), then the "RandomSeed" variable (read,
// then deleted) and then the seed of an earlier table (merged and freed).  Bytes that
// do not reach the kernel are zeroed.  EFI_SUCCESS when the table was installed, else
// the status of the step that failed; without an RNG protocol and a variable, nothing
// happens.  Warns on a failed allocation and when no source gave bytes.
EFI_STATUS install_entropy_table();

// size bytes from the RNG protocol's default algorithm: the LocateProtocol status on
// failure, else the GetRNG status.
EFI_STATUS read_rng_protocol(UINTN size, UINT8 *buffer);

}  // namespace uefi_loader

#endif
