#!/usr/bin/env python3
"""The loader's optional stages under real firmware: the entropy table from the
firmware's RNG (virtio-rng) and from the "RandomSeed" variable, and the PCI bus-master
stop of "efi=disable_early_pci_dma".

    uefi_stages_test.py --target-dir DIR CASE     run one case (exit 0 = pass)
    uefi_stages_test.py --list                    the case names, one per line

The boots are those of uefi_test.py, with QEMU devices added and, under EDK2, shell
commands before the image's line (the shell's setvar creates "RandomSeed").  The test
kernel reports the entropy table (uefi.entropy, uefi.entropy_tail) and, read from the
ECAM window after the hand-over, every PCI function's command register (pci.fn).
"""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402
import uefi_test  # noqa: E402
from qemu_run import check  # noqa: E402

ENTROPY_GUID = "1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B"
SEED = bytes(range(0x31, 0x41))  # what the shell stores in "RandomSeed"
ENTROPY_WARNINGS = ["Failed to allocate memory for RNG seed.",
                    "Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable",
                    "Retaining bootloader-supplied seed only"]
BUS_MASTER = 0x0004
CLASS_BRIDGE = 0x0604
# A root port with a virtio RNG behind it: EDK2's driver of the RNG turns on bus
# mastering in the device and in the port.
ROOT_PORT_AND_RNG = ["-device", "pcie-root-port,id=rp0,chassis=1", "-device", "virtio-rng-pci,bus=rp0"]


def case_table():
    cases = {}

    def add(name, **c):
        assert name not in cases
        cases[name] = c

    add("edk2_virtio_rng_entropy_table_bus_master_kept", firmware="edk2", route="shell", line="boot.efi",
        devices=ROOT_PORT_AND_RNG, entropy=32, bus_master="on")
    add("edk2_random_seed_variable_without_rng", firmware="edk2", route="shell", line="boot.efi",
        setvar=SEED, entropy=len(SEED), tail=SEED)
    add("edk2_disable_early_pci_dma_stops_bridges", firmware="edk2", route="shell",
        line="boot.efi efi=disable_early_pci_dma", devices=ROOT_PORT_AND_RNG, entropy=32, bus_master="off")
    add("uboot_virtio_rng_entropy_table", firmware="uboot", hyp=False, bootargs="efi=debug",
        devices=["-device", "virtio-rng-device"], entropy=32)
    add("uboot_without_rng_no_entropy_table", firmware="uboot", hyp=False, bootargs="efi=debug",
        entropy=None)
    for c in cases.values():
        if c["firmware"] == "edk2":
            c["bootargs"] = c["line"]
    return cases


class StageBoot(uefi_test.Boot):
    def edk2_command(self):
        cmd = super().edk2_command()
        seed = self.case.get("setvar")
        if seed is not None:
            script = ["fs0:", "setvar RandomSeed -guid %s -bs -rt =%s" % (ENTROPY_GUID, seed.hex()),
                      self.case["line"]]
            with open(os.path.join(self.work, "esp", "startup.nsh"), "w", newline="") as f:
                f.write("\r\n".join(script) + "\r\n")
        return cmd

    def command(self):
        return super().command() + self.case.get("devices", [])

    def check_entropy(self, text, report):
        want = self.case["entropy"]
        got = report.get("uefi.entropy")
        for warning in ENTROPY_WARNINGS:
            check("EFI stub: WARNING: " + warning not in text, "the entropy stage warned: " + warning)
        if want is None:
            check(got is None, "an entropy table without any source: %r" % got)
            return
        check(got is not None, "no entropy table reached the kernel")
        size, distinct = (int(v) for v in got.split(","))
        check(size == want, "entropy table of %d seed bytes, not %d" % (size, want))
        tail = self.case.get("tail")
        if tail is not None:
            check(report.get("uefi.entropy_tail") == tail.hex(),
                  "seed ends in %s, not the variable's %s" % (report.get("uefi.entropy_tail"), tail.hex()))
        else:
            # 32 random bytes hold about 28 distinct values; 16 or fewer has odds below 1e-9.
            check(distinct > 16, "only %d distinct values in %d seed bytes" % (distinct, size))

    def check_bus_master(self, text):
        want = self.case.get("bus_master")
        if want is None:
            return
        functions = []
        for line in text.splitlines():
            line = line.rstrip("\r")
            if line.startswith("TK pci.fn="):
                where, _, class_word, command = line[len("TK pci.fn="):].split(",")
                bus = int(where.split(":")[0])
                functions.append((where, bus, int(class_word, 16), int(command, 16)))
        bridges = [f for f in functions if f[2] == CLASS_BRIDGE]
        behind = [f for f in functions if f[1] != 0]
        check(bridges and behind, "no bridge with a device behind it: %r" % functions)
        on = want == "on"
        for where, _, _, command in bridges + behind:
            check(bool(command & BUS_MASTER) == on,
                  "%s: command 0x%04x, bus mastering should be %s" % (where, command, want))

    def run_stage(self):
        text = self.boot()
        report = self.check_kernel(text)
        self.check_entropy(text, report)
        self.check_bus_master(text)


def run_case(target_dir, name, case, work):
    StageBoot(target_dir, name, case, work).run_stage()


if __name__ == "__main__":
    sys.exit(qemu_run.driver_main("uefi_stages", case_table, run_case))
