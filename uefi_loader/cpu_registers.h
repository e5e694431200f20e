// Reads of the processor's status and control registers.  The ARM build reads the
// registers themselves (cpu_registers_arm.cpp); host tests supply their own values.
#ifndef UEFI_LOADER_CPU_REGISTERS_H
#define UEFI_LOADER_CPU_REGISTERS_H

#include <stdint.h>

#include "common/arm_bits.h"

namespace uefi_loader {

constexpr uint32_t cpsr_mode_mask = PSR_MODE_MASK;
constexpr uint32_t cpsr_mode_hyp = PSR_MODE_HYP;
constexpr uint32_t sctlr_mmu_enable = SCTLR_M;
constexpr uint32_t id_mmfr0_vmsa_mask = ID_MMFR0_VMSA_MASK;

uint32_t read_cpsr();
// CP15 registers, read through their accessors in startup/cp15.h.
uint32_t read_sctlr();
uint32_t read_hsctlr();  // only in HYP mode
uint32_t read_id_mmfr0();

}  // namespace uefi_loader

#endif
