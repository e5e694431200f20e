#!/usr/bin/env python3
"""The minimal hypervisor on QEMU's virt board with virtualization=on, seen through gdb.

    hypervisor_test.py --target-dir DIR CASE      run one case
    hypervisor_test.py --list                     the case names

Cases:
  prepared_registers     from HYP registers and SCTLR that a boot loader left far from
                         the reset values (loaded by a stub before boot_flow), after
                         hyp_prepare and the exception return into SVC mode: each register
                         as hyp_prepare sets it, SVC with I, F, A masked
  unknown_call_answer    hvc #0 with call number 2 from SVC mode answers 0x0badca11 and
                         leaves HVBAR alone
  gic_system_registers   on a GIC with the system-register interface (gic-version=3),
                         hyp_prepare takes its GIC branch: ICC_HSRE reads back with SRE
                         and Enable, and it goes on to clear ICH_HCR (QEMU holds both bits
                         at one, so what the image writes there is not seen)
  launch_calls_in_place  an image that does not move makes exactly two hypervisor calls,
                         served by service_hyp_table and then launch_hyp_table
  launch_calls_moved     an image that moves rebases HVBAR to its copy's table before
                         copying (served by the original table), and the launch's two
                         calls are served by the copy's tables

The image is loaded by QEMU's -kernel (RAM + 0x10000), the kernel address is RAM + 0x8000.
A case whose image is not built fails: make test builds every image.
"""
import argparse
import json
import os
import re
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402
from qemu_run import symbols  # noqa: E402

RAM = 0x40000000
LOAD = RAM + 0x10000
KERNEL = RAM + 0x8000
MODE_SVC, MODE_HYP = 0x13, 0x1a
SECONDS = 60

# HYP-level state that a boot loader might leave, far from QEMU's reset values and from
# what hyp_prepare makes of it: (name in QEMU's stub, (opc1, CRn, CRm, opc2), value).
# Nothing here changes how the image runs in HYP mode before hyp_prepare (no HYP MMU,
# no trap of HYP mode itself).
LOADER_HYP_STATE = [
    ("hcr", (4, 1, 1, 0), 0x07ffe03e),       # interrupts routed to HYP, PL1 operations trapped
    ("cptr_el2", (4, 1, 1, 2), 0x80100c00),  # HCPTR: CPACR, trace, CP10 and CP11 trapped
    ("hstr_el2", (4, 1, 1, 3), 0x00009fef),  # HSTR: CP15 CRn 0-3, 5-12, 15 trapped
    ("sctlr_el2", (4, 1, 0, 0), 0x40081006), # HSCTLR: TE, WXN, I, C, A
    ("mdcr_el2", (4, 1, 1, 1), 0x00000ff2),  # HDCR: HPMN 0x12, trap and enable bits above it
    ("vpidr", (4, 0, 0, 0), 0x4100c0f0),     # not the MIDR
    ("vmpidr", (4, 0, 0, 5), 0x80000102),    # not the MPIDR
    ("sctlr", (0, 1, 0, 0), 0x00dd59d8),     # ITD, SED, WXN, UWXN, Z, I, RR set, CP15BEN clear
]
ISB = 0xf57ff06f
LDR_PC_NEXT_WORD = 0xe51ff004  # ldr pc, [pc, #-4]


def movw(rd, imm16):
    return 0xe3000000 | (imm16 >> 12) << 16 | rd << 12 | (imm16 & 0xfff)


def movt(rd, imm16):
    return 0xe3400000 | (imm16 >> 12) << 16 | rd << 12 | (imm16 & 0xfff)


def mcr(opc1, crn, crm, opc2, rt):
    return 0xee000f10 | opc1 << 21 | crn << 16 | rt << 12 | opc2 << 5 | crm


CASES = {
    "prepared_registers": "boot",
    "unknown_call_answer": "boot",
    "gic_system_registers": "boot",
    "launch_calls_in_place": "test_small",
    "launch_calls_moved": "test_large",
}


def run_gdb(image, script_lines, work, machine="virt,virtualization=on"):
    """Boots image under gdb with script_lines after the connection; returns the
    values printed as '@key=hex' lines, in order, as a list of (key, value)."""
    qemu, port = qemu_run.start_stopped_qemu(
        lambda gdb: ["qemu-system-arm", "-M", machine, "-cpu", "cortex-a15", "-m", "256",
                     "-nographic", "-semihosting", "-nic", "none", "-kernel", image] + gdb,
        os.path.join(work, "qemu.log"), SECONDS)
    try:
        log = qemu_run.run_gdb(port, list(script_lines) + ["kill"], work, SECONDS, architecture=None)
    finally:
        qemu_run.stop(qemu)
    values = []
    for line in log.splitlines():
        m = re.match(r"@(\w+)=([0-9a-f]+)$", line)
        if m:
            values.append((m.group(1), int(m.group(2), 16)))
    return values, log


def printf(key, expr):
    return 'printf "@%s=%%x\\n", %s' % (key, expr)


class Case:
    def __init__(self, target_dir, name):
        self.name = name
        base = CASES[name]
        self.image = os.path.join(target_dir, base + ".img")
        self.elf = os.path.join(target_dir, base + ".elf")
        self.manifest = os.path.join(target_dir, base + ".img.json")
        self.failures = []

    def check(self, cond, what):
        if not cond:
            self.failures.append(what)

    def run(self, work):
        for f in (self.image, self.elf, self.manifest):
            if not os.path.exists(f):
                print("%s: %s is not built (make test builds it: the build is broken)" % (self.name, f))
                return 1
        self.sym = symbols(self.elf)
        getattr(self, self.name)(work)
        for f in self.failures:
            print("%s: %s" % (self.name, f))
        print("%s: %s" % (self.name, "FAIL" if self.failures else "ok"))
        return 1 if self.failures else 0

    def at(self, name, delta=0):
        return LOAD + self.sym[name] + delta

    # The state right after the exception return from HYP into SVC mode, from HYP
    # registers that a boot loader left far from QEMU's reset values: a few
    # instructions written into the kernel region (QEMU's stub cannot write these
    # registers) load them and go back to boot_flow.
    def prepared_registers(self, work):
        # QEMU's stub names HVBAR, HCPTR, HSTR, HSCTLR and HDCR by their 64-bit names
        # and does not offer MPIDR.
        regs = ["VBAR_EL2", "HCR", "CPTR_EL2", "HSTR_EL2", "SCTLR_EL2", "MDCR_EL2", "VPIDR",
                "MIDR", "VMPIDR", "SCTLR", "cpsr"]
        entry = self.at("boot_flow")
        stub = []
        for _, (opc1, crn, crm, opc2), value in LOADER_HYP_STATE:
            stub += [movw(12, value & 0xffff), movt(12, value >> 16), mcr(opc1, crn, crm, opc2, 12)]
        stub += [ISB, LDR_PC_NEXT_WORD, entry]
        lines = ["break *0x%x" % entry, "continue", "delete"]
        lines += ["set *(unsigned int *)0x%x = 0x%x" % (KERNEL + 4 * i, w) for i, w in enumerate(stub)]
        lines += ["set $pc = 0x%x" % KERNEL, "break *0x%x" % entry, "continue"]
        lines += [printf("before_" + r.lower(), "$" + r) for r in regs]
        lines += ["delete", "break *0x%x" % self.at("svc_mode_reached"), "continue"]
        lines += [printf(r.lower(), "$" + r) for r in regs]
        values, log = run_gdb(self.image, lines, work)
        v = dict(values)
        self.check(set(v) >= {p + r.lower() for r in regs for p in ("before_", "")},
                   "registers not read: " + log[-1500:])
        if self.failures:
            return
        before = {k[len("before_"):]: x for k, x in v.items() if k.startswith("before_")}
        # The loader's values took hold.
        for r, _, want in LOADER_HYP_STATE:
            self.check(before[r] == want, "%s 0x%x before hyp_prepare, the stub wrote 0x%x" % (r, before[r], want))

        self.check(v["vbar_el2"] == self.at("service_hyp_table"),
                   "HVBAR 0x%x, not service_hyp_table 0x%x" % (v["vbar_el2"], self.at("service_hyp_table")))
        for r in ("hcr", "cptr_el2", "hstr_el2", "sctlr_el2"):
            self.check(v[r] == 0, "%s = 0x%x, not 0" % (r, v[r]))
        self.check(v["mdcr_el2"] == 0x12, "HDCR 0x%x from 0x%x: not bits [4:0] alone, kept" % (v["mdcr_el2"], before["mdcr_el2"]))
        # MIDR as HYP mode reads it (in SVC mode the stub shows VPIDR under that name).
        self.check(v["vpidr"] == before["midr"], "VPIDR 0x%x, MIDR 0x%x" % (v["vpidr"], before["midr"]))
        # MPIDR of QEMU's only cortex-a15: the multiprocessor-format bit, affinity 0.
        self.check(v["vmpidr"] == 0x80000000, "VMPIDR 0x%x, MPIDR 0x80000000" % v["vmpidr"])
        want_sctlr = (before["sctlr"] | 0x20) & ~0x180180
        self.check(v["sctlr"] == want_sctlr,
                   "SCTLR 0x%x from 0x%x, not 0x%x: CP15BEN set, ITD, SED, WXN, UWXN cleared, the rest kept"
                   % (v["sctlr"], before["sctlr"], want_sctlr))
        self.check(v["cpsr"] & 0x1ff == 0x1c0 | MODE_SVC,
                   "CPSR 0x%x: not SVC with A, I and F masked" % v["cpsr"])

    # hvc #0 with an unknown call number, issued at the hvc inside hyp_call_rebase.
    def unknown_call_answer(self, work):
        hvc = self.at("hyp_call_rebase") + 8
        lines = ["break *0x%x" % self.at("svc_mode_reached"), "continue",
                 printf("hvbar_before", "$VBAR_EL2"), printf("insn", "*(unsigned int *)0x%x" % hvc),
                 "set $r0 = 2", "set $r1 = 0x%x" % (LOAD + 0x100), "set $pc = 0x%x" % hvc,
                 "delete", "break *0x%x" % (hvc + 4), "continue",
                 printf("r0", "$r0"), printf("r1", "$r1"), printf("pc", "$pc"),
                 printf("hvbar_after", "$VBAR_EL2"), printf("cpsr", "$cpsr")]
        values, log = run_gdb(self.image, lines, work)
        v = dict(values)
        self.check("cpsr" in v, "gdb did not reach the instruction after the hvc: " + log[-1500:])
        if self.failures:
            return
        self.check(v["insn"] & 0x0ff000f0 == 0x01400070, "0x%x is not an hvc" % v["insn"])
        self.check(v["r0"] == 0x0badca11, "r0 = 0x%x, not 0x0badca11" % v["r0"])
        self.check(v["r1"] == LOAD + 0x100, "r1 changed to 0x%x" % v["r1"])
        self.check(v["pc"] == hvc + 4, "resumed at 0x%x" % v["pc"])
        self.check(v["hvbar_after"] == v["hvbar_before"], "HVBAR changed to 0x%x" % v["hvbar_after"])
        self.check(v["cpsr"] & 0x1f == MODE_SVC, "returned in mode 0x%x" % (v["cpsr"] & 0x1f))

    # The GIC system-register branch of hyp_prepare.  QEMU's stub shows neither ICC_HSRE
    # nor ICH_HCR, so the value read back lands in r7, and reaching the ICH_HCR write
    # shows that SRE stuck.
    def gic_system_registers(self, work):
        read_hsre, write_hcr = 0xee9c7fb9, 0xee8c7f1b  # mrc p15, 4, r7, c12, c9, 5; mcr p15, 4, r7, c12, c11, 0
        data = open(self.image, "rb").read()
        start = self.sym["hyp_prepare"]
        words = [int.from_bytes(data[start + 4 * i:start + 4 * i + 4], "little") for i in range(64)]
        reads = [i for i, w in enumerate(words) if w == read_hsre]
        self.check(len(reads) == 2 and write_hcr in words,
                   "hyp_prepare has %d ICC_HSRE reads and %s ICH_HCR write" % (len(reads), "an" if write_hcr in words else "no"))
        if self.failures:
            return
        after_read = LOAD + start + 4 * reads[1] + 4
        hcr_write = LOAD + start + 4 * words.index(write_hcr)
        lines = ["break *0x%x" % after_read, "break *0x%x" % hcr_write, "break *0x%x" % self.at("svc_mode_reached")]
        for _ in range(3):
            lines += ["continue", printf("pc", "$pc"), printf("r7", "$r7")]
        values, log = run_gdb(self.image, lines, work, "virt,virtualization=on,gic-version=3")
        stops = [v for k, v in values if k == "pc"]
        self.check(stops == [after_read, hcr_write, self.at("svc_mode_reached")],
                   "stops %s, not after the read-back, the ICH_HCR write, SVC mode; %s"
                   % ([hex(a) for a in stops], log[-800:]))
        if not self.failures:
            hsre = [v for k, v in values if k == "r7"][0]
            self.check(hsre & 0x9 == 0x9, "ICC_HSRE read back 0x%x: SRE or Enable clear" % hsre)

    # The order in which the HYP slots and the kernel entry are reached.
    def launch_calls(self, work, delta):
        stops = {
            "service": self.at("service_hyp_table", 0x14),
            "service_copy": self.at("service_hyp_table", 0x14 + delta),
            "launch_copy": self.at("launch_hyp_table", 0x14 + delta),
            "kernel": KERNEL,
        }
        if delta == 0:
            del stops["service_copy"]
        lines = ["break *0x%x" % a for a in stops.values()]
        for _ in range(6):
            lines += ["continue", printf("pc", "$pc"), printf("r0", "$r0"), printf("r1", "$r1"),
                      printf("hvbar", "$VBAR_EL2"), printf("cpsr", "$cpsr")]
        values, log = run_gdb(self.image, lines, work)
        names = {a: n for n, a in stops.items()}
        hits = []
        for key, value in values:
            if key == "pc":
                hits.append({"at": names.get(value, hex(value))})
            elif hits:
                hits[-1][key] = value
        # The kernel exits through semihosting, so the walk ends at the kernel entry.
        seen = []
        for h in hits:
            seen.append(h["at"])
            if h["at"] == "kernel":
                break
        return seen, hits, log

    def launch_calls_in_place(self, work):
        seen, hits, log = self.launch_calls(work, 0)
        self.check(seen == ["service", "launch_copy", "kernel"],
                   "stops %s, expected service, launch, kernel; %s" % (seen, log[-800:]))
        if not self.failures:
            self.check(hits[0]["r0"] == 0 and hits[0]["r1"] == self.at("launch_hyp_table"),
                       "first call: r0 0x%x r1 0x%x, not call 0 to launch_hyp_table" % (hits[0]["r0"], hits[0]["r1"]))
            self.check(hits[2]["cpsr"] & 0x1f == MODE_HYP, "kernel entered in mode 0x%x" % (hits[2]["cpsr"] & 0x1f))
            self.check(hits[2]["hvbar"] == self.at("launch_hyp_table"), "HVBAR at kernel entry 0x%x" % hits[2]["hvbar"])

    def launch_calls_moved(self, work):
        kernel_size = os.path.getsize(json.load(open(self.manifest))["kernel"])
        destination = (KERNEL + kernel_size + 0x900) & ~0xff
        source = self.at("recompute_point") & ~31
        delta = destination - source
        seen, hits, log = self.launch_calls(work, delta)
        self.check(seen == ["service", "service_copy", "launch_copy", "kernel"],
                   "stops %s, expected service, service_copy, launch_copy, kernel; %s" % (seen, log[-800:]))
        if not self.failures:
            self.check(hits[0]["r1"] == self.at("service_hyp_table", delta),
                       "the move rebased HVBAR to 0x%x, not the copy's table 0x%x"
                       % (hits[0]["r1"], self.at("service_hyp_table", delta)))
            self.check(hits[1]["r1"] == self.at("launch_hyp_table", delta),
                       "the launch rebased HVBAR to 0x%x" % hits[1]["r1"])
            self.check(hits[3]["hvbar"] == self.at("launch_hyp_table", delta),
                       "HVBAR at kernel entry 0x%x" % hits[3]["hvbar"])
            self.check(hits[3]["cpsr"] & 0x1f == MODE_HYP, "kernel entered in mode 0x%x" % (hits[3]["cpsr"] & 0x1f))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--target-dir")
    p.add_argument("--list", action="store_true")
    p.add_argument("case", nargs="?")
    a = p.parse_args()
    if a.list:
        print("\n".join(CASES))
        return 0
    if a.case not in CASES or not a.target_dir:
        p.error("need --target-dir and one of: " + ", ".join(CASES))
    with tempfile.TemporaryDirectory(prefix="hypervisor_test.") as work:
        return Case(a.target_dir, a.case).run(work)


if __name__ == "__main__":
    sys.exit(main())
