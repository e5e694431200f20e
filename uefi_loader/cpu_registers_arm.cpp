// The register reads on the processor itself: the CPSR, and the CP15 registers through
// their accessors in startup/cp15.h.
#include "uefi_loader/cpu_registers.h"

#include "startup/cp15.h"

namespace uefi_loader {

uint32_t read_cpsr() {
    uint32_t value;
    asm volatile("mrs %0, cpsr" : "=r"(value));
    return value;
}

uint32_t read_sctlr() { return cp15::read_sctlr(); }

uint32_t read_hsctlr() { return cp15::read_hsctlr(); }

uint32_t read_id_mmfr0() { return cp15::read_id_mmfr0(); }

}  // namespace uefi_loader
