// The CPSR/SCTLR configuration table and the long-descriptor check.
#include "uefi_loader/cpsr_sctlr_table.h"

#include "uefi_loader/cpu_registers.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/scope_guard.h"

namespace uefi_loader {

cpsr_sctlr_table *cpsr_sctlr_table_ptr = nullptr;

namespace {

bool in_hyp_mode(uint32_t cpsr) { return (cpsr & cpsr_mode_mask) == cpsr_mode_hyp; }

uint32_t read_control(uint32_t cpsr) { return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr(); }

// VMSAv7 with the long-descriptor format, and its later additions.
bool has_long_descriptors(uint32_t id_mmfr0) {
    const uint32_t vmsa = id_mmfr0 & id_mmfr0_vmsa_mask;
    return vmsa >= 5 && vmsa <= 7;
}

}  // namespace

EFI_STATUS record_start_registers() {
    const uint32_t cpsr = read_cpsr();
    const uint32_t control = read_control(cpsr);
    log_message(LOG_INFO "Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
                (control & sctlr_mmu_enable) ? "en" : "dis");

    EFI_BOOT_SERVICES *bs = boot_services();
    void *block = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(cpsr_sctlr_table), &block);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: allocate_pool() failed\n");
        return status;
    }
    scope_guard free_table([bs, block] { bs->FreePool(block); });
    cpsr_sctlr_table_ptr = static_cast<cpsr_sctlr_table *>(block);
    cpsr_sctlr_table_ptr->start_cpsr = cpsr;
    cpsr_sctlr_table_ptr->start_sctlr = control;

    status = bs->InstallConfigurationTable(&cpsr_sctlr_table_guid, cpsr_sctlr_table_ptr);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: install_configuration_table() failed\n");
        return status;
    }

    if (has_long_descriptors(read_id_mmfr0())) {
        free_table.dismiss();
        return EFI_SUCCESS;
    }

    log_message(LOG_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
    free_table.dismiss();
    withdraw_config_table(cpsr_sctlr_table_guid, block);
    return EFI_UNSUPPORTED;
}

void record_handover_registers() {
    const uint32_t cpsr = read_cpsr();
    cpsr_sctlr_table_ptr->handover_cpsr = cpsr;
    cpsr_sctlr_table_ptr->handover_sctlr = read_control(cpsr);
}

}  // namespace uefi_loader
