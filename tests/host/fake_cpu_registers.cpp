// Host seam of the processor register reads: the values of fake_fw::fake_cpu.
#include "fake_firmware.h"
#include "uefi_loader/cpu_registers.h"

namespace {

// Register reads go into the firmware's trace (not its `calls`: they are no firmware
// service), so that tests see when they happen among the firmware calls.
void note(const char *name) {
    if (fake_fw::FakeFirmware *f = fake_fw::FakeFirmware::current_or_null()) f->trace.push_back(name);
}

}  // namespace

namespace uefi_loader {

uint32_t read_cpsr() {
    note("CPU.CPSR");
    return fake_fw::fake_cpu.cpsr;
}

uint32_t read_sctlr() {
    note("CPU.SCTLR");
    ++fake_fw::fake_cpu.sctlr_reads;
    return fake_fw::fake_cpu.sctlr;
}

uint32_t read_hsctlr() {
    note("CPU.HSCTLR");
    ++fake_fw::fake_cpu.hsctlr_reads;
    return fake_fw::fake_cpu.hsctlr;
}

uint32_t read_id_mmfr0() {
    note("CPU.ID_MMFR0");
    return fake_fw::fake_cpu.id_mmfr0;
}

}  // namespace uefi_loader
