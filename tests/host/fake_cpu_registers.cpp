// Host seam of the processor register reads: the values of fake_fw::fake_cpu.
#include "fake_firmware.h"
#include "uefi_loader/cpu_registers.h"

namespace uefi_loader {

uint32_t read_cpsr() { return fake_fw::fake_cpu.cpsr; }

uint32_t read_sctlr() {
    ++fake_fw::fake_cpu.sctlr_reads;
    return fake_fw::fake_cpu.sctlr;
}

uint32_t read_hsctlr() {
    ++fake_fw::fake_cpu.hsctlr_reads;
    return fake_fw::fake_cpu.hsctlr;
}

uint32_t read_id_mmfr0() { return fake_fw::fake_cpu.id_mmfr0; }

}  // namespace uefi_loader
