// The status and control registers at start and at hand-over, published for the kernel
// as a configuration table; and the refusal of processors without the long-descriptor
// translation format.
#ifndef UEFI_LOADER_CPSR_SCTLR_TABLE_H
#define UEFI_LOADER_CPSR_SCTLR_TABLE_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

struct cpsr_sctlr_table {
    UINT32 start_cpsr;
    UINT32 start_sctlr;     // HSCTLR in HYP mode, else SCTLR
    UINT32 handover_cpsr;
    UINT32 handover_sctlr;  // HSCTLR in HYP mode, else SCTLR
};
static_assert(sizeof(cpsr_sctlr_table) == 16);
static_assert(offsetof(cpsr_sctlr_table, handover_cpsr) == 8);

// The table, once record_start_registers has allocated it; 0 at load.
extern cpsr_sctlr_table *cpsr_sctlr_table_ptr;

// Prints the entry mode and MMU state, allocates and installs the table with the
// registers at start, then checks for the long-descriptor format (without it:
// EFI_UNSUPPORTED, the table withdrawn with withdraw_config_table).
EFI_STATUS record_start_registers();

// Fills the second half of the table; makes no firmware call.
void record_handover_registers();

}  // namespace uefi_loader

#endif
