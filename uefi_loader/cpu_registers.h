// Reads of the processor's status and control registers.  The ARM build reads the
// registers themselves (cpu_registers_arm.cpp); host tests supply their own values.
#ifndef UEFI_LOADER_CPU_REGISTERS_H
#define UEFI_LOADER_CPU_REGISTERS_H

#include <stdint.h>

namespace uefi_loader {

constexpr uint32_t cpsr_mode_mask = 0x1f;
constexpr uint32_t cpsr_mode_hyp = 0x1a;
constexpr uint32_t sctlr_mmu_enable = 0x1;  // M
constexpr uint32_t id_mmfr0_vmsa_mask = 0xf;

uint32_t read_cpsr();
uint32_t read_sctlr();     // SCTLR (0, c1, c0, 0)
uint32_t read_hsctlr();    // HSCTLR (4, c1, c0, 0); only in HYP mode
uint32_t read_id_mmfr0();  // ID_MMFR0 (0, c0, c1, 4)

}  // namespace uefi_loader

#endif
