// The firmware's TPM 2.0 services: a copy of the event log for the kernel, and the
// measurement of memory blocks into a PCR with a tagged event.
#ifndef UEFI_LOADER_TPM_LOG_H
#define UEFI_LOADER_TPM_LOG_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

// The description of a measured block.
struct tpm_event_preset {
    UINT32 pcr_index;
    UINT32 tagged_event_id;
    UINT32 description_size;  // counts the terminating NUL
    char description[52];
};
static_assert(sizeof(tpm_event_preset) == 64);

constexpr UINT32 tpm_event_initrd = 0;
constexpr UINT32 tpm_event_load_options = 1;
extern const tpm_event_preset tpm_event_presets[2];

// The header of tcg_log_table; log_size bytes of the log and 3 zero bytes follow.
struct tcg_log_table_header {
    UINT32 log_size;
    UINT32 final_events_size;
    UINT8 log_format;
} __attribute__((packed));
static_assert(sizeof(tcg_log_table_header) == 9);

// Copies the firmware's event log into a new configuration table.  Silent but for a
// table it cannot have (a failed allocation, or a log whose records would wrap a 32-bit
// size or reach past the end of the address space); does nothing without
// EFI_TCG2_PROTOCOL.
void install_tcg_log_table();

// Hashes size bytes at data into the preset's PCR and logs its tagged event.
// EFI_UNSUPPORTED (silently) without EFI_TCG2_PROTOCOL.
EFI_STATUS tpm_measure_block(UINT32 data, UINT32 size, UINT32 event_index);

}  // namespace uefi_loader

#endif
