#!/usr/bin/env python3
"""The image as an EFI application under real firmware, checked on the console and on
the test kernel's report.

    uefi_test.py --target-dir DIR CASE     run one case (exit 0 = pass)
    uefi_test.py --list                    the case names, one per line

EDK2 (AAVMF32) starts \\EFI\\BOOT\\BOOTARM.EFI from a virtual FAT volume with no load
options, or, when the volume holds only startup.nsh, its shell runs the image with the
line that the case gives (program name included); the countdown before startup.nsh is
skipped with a key press.  U-Boot's bootefi runs the image from RAM with its bootargs
variable as the load options, in SVC mode or, with virtualization=on, in HYP mode with
the HYP MMU on.  Every QEMU runs under `timeout`.  A boot in which the firmware started
nothing (no boot manager line, nothing from the loader or the kernel) within
STARTUP_SECONDS is made again, and the console says so with a "RETRY:" line; a boot in
which the image or the shell was started is never made again.

No firmware here hands over with the MMU off (SVC) or the HYP MMU off (HYP).  The gdb
cases reach those states: U-Boot runs the image once to report where it placed it
(U-Boot places it the same way every time), then again stopped on QEMU's gdb stub at
handoff_from_uefi, where a few instructions written into the kernel region clear
SCTLR.M or HSCTLR.M (QEMU's stub cannot write those registers) and return to the entry.
The ranges handed to run_clean_method on the way (the code window, the tree), the state
at in_place_point and the kernel's report show the path that was taken.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402
from qemu_run import Failure, check, parse_report, report_list, require_built, require_installed, stop  # noqa: E402,F401

SECONDS = 60
# Now and then EDK2 hangs in its own start-up, before its boot manager starts anything.
# A boot whose console shows none of these within STARTUP_SECONDS is given up and made
# again (at most BOOT_ATTEMPTS boots in all); a boot in which the image or the shell
# that runs it was started is never repeated.
STARTUP_SECONDS = 30
BOOT_ATTEMPTS = 3
STARTED = {"edk2": (b"BdsDxe: starting ", b"EFI stub:", b"TK "),
           "uboot": (b"Booting /", b"EFI stub:", b"TK ")}
EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
UBOOT_IMAGE = 0x41000000   # where the image file is put for bootefi
KERNEL_GAP = 0x8000
PLACEHOLDER32 = "0xffffffff"
FIXTURE_DTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "uefi_board.dts")

# A command line of exactly 1023 bytes (the longest the loader keeps), program name
# included as the shell passes it.  Its last word, "quiet", silences the loader only
# when the whole line reached the option parser.  (The test kernel's report shows the
# first 300 or so bytes of "bootargs".)
def long_line():
    head, tail = "boot.efi", " quiet"
    words = []
    while len(head) + sum(len(w) + 1 for w in words) + len(tail) < 1023 - 20:
        words.append("w%03d=%s" % (len(words), "x" * 12))
    line = head + "".join(" " + w for w in words)
    line += " pad=" + "p" * (1023 - len(line) - len(" pad=") - len(tail)) + tail
    assert len(line) == 1023
    return line


LONG_LINE = long_line()


def unterminated_reservations_tree():
    """200 bytes: a sound header, an empty root node at 40, no strings, and from 56 to
    the end nine 4 KiB memory reservations without the terminating entry of size 0."""
    header = struct.pack(">10I", 0xd00dfeed, 200, 40, 56, 56, 17, 16, 0, 0, 16)
    root = struct.pack(">4I", 1, 0, 2, 9)
    reservations = b"".join(struct.pack(">QQ", 0x48000000 + 0x1000 * i, 0x1000) for i in range(9))
    tree = header + root + reservations
    assert len(tree) == 200
    return tree


def case_table():
    cases = {}

    def add(name, **c):
        assert name not in cases
        cases[name] = c

    # vamap: whether the runtime regions of the kernel's map carry the virtual addresses
    # handed to SetVirtualAddressMap (True) or kept their physical ones (False).
    add("edk2_boot_manager_no_options", firmware="edk2", route="bootarm", bootargs=None, vamap=True,
        console=["EFI stub: Booting Tovix Kernel...", "EFI stub: Entering in SVC mode with MMU enabled",
                 "EFI stub: Using DTB from configuration table", "EFI stub: Exiting boot services..."])
    add("edk2_shell_debug_and_dtb_file", firmware="edk2", route="shell",
        line="boot.efi efi=debug dtb=board.dtb", files={"board.dtb": "fixture"},
        bootargs="boot.efi efi=debug dtb=board.dtb", origin="board-file",
        # EDK2 leaves the pages above the image free: the heap goes there.
        console=["EFI stub: Using DTB from command line", "EFI stub: DEBUG: image addr == ", ", above the image"])
    add("edk2_shell_quiet_novamap", firmware="edk2", route="shell", line="boot.efi quiet efi=novamap",
        bootargs="boot.efi quiet efi=novamap", silent=True, vamap=False)
    add("edk2_shell_command_line_of_1023_bytes", firmware="edk2", route="shell", line=LONG_LINE,
        bootargs=LONG_LINE, silent=True)
    add("edk2_shell_missing_dtb_returns_load_error", firmware="edk2", route="shell",
        line="boot.efi dtb=missing.dtb", returns="0x80000001",
        console=["EFI stub: ERROR: Failed to open file: missing.dtb", "EFI stub: ERROR: Failed to load device tree!",
                 "EFI stub: ERROR: Failed to update FDT and exit boot services"])
    # A tree whose header is sound but whose reservation list has no end inside it: refused
    # before it is opened, on the bad-header path, with the status back to the shell.
    add("edk2_shell_dtb_with_unterminated_reservations_returns_load_error", firmware="edk2", route="shell",
        line="boot.efi dtb=bad.dtb", files={"bad.dtb": "unterminated_reservations"}, returns="0x80000001",
        console=["EFI stub: Using DTB from command line", "EFI stub: Exiting boot services...",
                 "EFI stub: ERROR: Device Tree header not valid!", "EFI stub: ERROR: Unable to construct new device tree.",
                 "EFI stub: ERROR: Failed to update FDT and exit boot services"])
    # U-Boot keeps its own data right above the image: the heap gets pages of its own.
    add("uboot_bootefi_svc", firmware="uboot", hyp=False, bootargs="efi=debug", mode="svc", vamap=True,
        console=["EFI stub: Entering in SVC mode with MMU enabled", "EFI stub: DEBUG: image base == ",
                 ", in pages of its own"])
    add("uboot_bootefi_hyp_mmu_on", firmware="uboot", hyp=True, bootargs="efi=debug", mode="hyp",
        console=["EFI stub: Entering in HYP mode with MMU enabled"])
    add("gdb_uboot_svc_mmu_off_at_handoff", firmware="uboot", hyp=False, bootargs="efi=debug", mode="svc",
        gdb="svc")
    add("gdb_uboot_hyp_mmu_off_at_handoff", firmware="uboot", hyp=True, bootargs="efi=debug", mode="hyp",
        gdb="hyp")
    return cases


# Configuration tables that the loader installs on every boot: the processor state, the
# memreserve entry and the final memory map.
LOADER_TABLES = ["ef79e4aa-3c3d-4989-b902-07a943e550d2", "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2",
                 "800f683f-d08b-423a-a293-965c3c6fe2b4"]


class Boot:
    def __init__(self, target_dir, name, case, work):
        self.case = case
        self.name = name
        self.root = work
        self.work = work
        self.helpers = []   # processes that serve one boot (swtpm), ended after it
        self.elapsed = 0.0
        self.image = os.path.join(target_dir, "boot.img")
        self.elf = os.path.join(target_dir, "boot.elf")
        for f in (self.image, self.elf):
            require_built(f)
        if case["firmware"] == "edk2":
            for f in (EDK2_CODE, EDK2_VARS):
                require_installed(f, "qemu-efi-arm")
        else:
            require_installed(UBOOT, "u-boot-qemu")

    # ---- the firmware ------------------------------------------------------------

    def edk2_command(self):
        esp = os.path.join(self.work, "esp")
        c = self.case
        if c["route"] == "bootarm":
            os.makedirs(os.path.join(esp, "EFI", "BOOT"))
            shutil.copy(self.image, os.path.join(esp, "EFI", "BOOT", "BOOTARM.EFI"))
        else:
            os.makedirs(esp)
            shutil.copy(self.image, os.path.join(esp, "boot.efi"))
            script = ["fs0:", c["line"]]
            if "returns" in c:
                script += ['echo "RESULT=%lasterror%"', "reset -s"]
            with open(os.path.join(esp, "startup.nsh"), "w", newline="") as f:
                f.write("\r\n".join(script) + "\r\n")
        for name, what in c.get("files", {}).items():
            if what == "unterminated_reservations":
                with open(os.path.join(esp, name), "wb") as f:
                    f.write(unterminated_reservations_tree())
                continue
            assert what == "fixture"
            subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", os.path.join(esp, name), FIXTURE_DTS],
                           check=True)
        vars_copy = os.path.join(self.work, "vars.fd")
        shutil.copy(EDK2_VARS, vars_copy)
        return ["qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-m", "512", "-nographic",
                "-semihosting", "-nic", "none",
                "-drive", "if=pflash,format=raw,readonly=on,file=" + EDK2_CODE,
                "-drive", "if=pflash,format=raw,file=" + vars_copy,
                "-drive", "if=none,id=esp,format=raw,file=fat:rw:" + esp,
                "-device", "virtio-blk-device,drive=esp"]

    def uboot_command(self):
        env = os.path.join(self.work, "env.img")
        size = os.path.getsize(self.image)
        qemu_run.uboot_environment(env, ["bootdelay=0", "bootargs=" + self.case["bootargs"],
                                "bootcmd=bootefi 0x%x:0x%x ${fdtcontroladdr}" % (UBOOT_IMAGE, size)])
        machine = "virt,virtualization=on" if self.case["hyp"] else "virt"
        return ["qemu-system-arm", "-M", machine, "-cpu", "cortex-a15", "-m", "512", "-nographic",
                "-semihosting", "-nic", "none", "-bios", UBOOT,
                "-drive", "if=pflash,index=1,format=raw,file=" + env,
                "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (self.image, UBOOT_IMAGE)]

    def command(self):
        return self.edk2_command() if self.case["firmware"] == "edk2" else self.uboot_command()

    def answers(self):
        """(trigger, reply) pairs typed on the console: a key skips the shell's countdown."""
        return [(b"any other key to continue", b" ")] if self.case.get("route") == "shell" else []

    def boot(self, watch=None):
        """One boot on the console, each in a new directory below the case's; made
        again only when the firmware never started anything (see STARTED)."""
        firmware = self.case["firmware"]
        for attempt in range(1, BOOT_ATTEMPTS + 1):
            self.work = tempfile.mkdtemp(prefix="boot%d-" % attempt, dir=self.root)
            began = time.time()
            try:
                text, started = qemu_run.run_console(self.command(), SECONDS, self.answers(), watch,
                                                     STARTED[firmware], STARTUP_SECONDS)
            finally:
                for helper in self.helpers:
                    stop(helper)
                self.helpers = []
            self.elapsed = time.time() - began
            print(text)
            print("boot took %.1f s" % self.elapsed)
            if started:
                return text
            stall = ("in %d s the firmware started neither the image nor its shell (no boot manager line,"
                     " no output of the loader or the kernel)" % STARTUP_SECONDS)
            if attempt == BOOT_ATTEMPTS:
                raise Failure("boot %d of %d: %s" % (attempt, BOOT_ATTEMPTS, stall))
            print("RETRY: boot %d of %d: %s; booting again" % (attempt, BOOT_ATTEMPTS, stall))

    # ---- checks -----------------------------------------------------------------------

    def check_console(self, text):
        for line in self.case.get("console", []):
            check(line in text, "console lacks %r" % line)
        for part in self.case.get("absent", []):
            check(part not in text, "console shows %r" % part)
        if self.case.get("silent"):
            check("EFI stub:" not in text, "quiet, yet the loader printed")

    def check_kernel(self, text):
        r = parse_report(text)
        c = self.case
        check(r.get("begin") == "test_kernel" and r.get("end") == "test_kernel", "no complete kernel report")
        check(r.get("status") == "0", "kernel status %s" % r.get("status"))
        check(r.get("checksum_ok") == "1", "the unpacked kernel is damaged")
        check(r.get("r0") == "0x00000000" and r.get("r1") == "0xffffffff", "r0 %s, r1 %s" % (r.get("r0"), r.get("r1")))
        check(r.get("r2_kind") == "fdt" and r.get("fdt_structure_ok") == "1", "r2 is no sound tree")
        check(r.get("mode") == c.get("mode", "svc"), "kernel entered in %s mode" % r.get("mode"))
        check(r.get("mmu") == "0" and r.get("dcache") == "0", "MMU or data cache on at kernel entry")
        if r.get("mode") == "hyp":
            check(int(r["hsctlr"], 16) & 5 == 0, "HSCTLR %s: HYP MMU or data cache on" % r["hsctlr"])
            # Started through the launch vectors of the image in place (the UEFI route never moves it).
            m = re.search(r"DEBUG: image base == 0x([0-9a-f]+)", text)
            if m:
                launch = int(m.group(1), 16) + qemu_run.symbols(self.elf)["launch_hyp_table"]
                check(int(r.get("hvbar", "0"), 16) == launch,
                      "HVBAR %s at kernel entry, not launch_hyp_table at 0x%08x" % (r.get("hvbar"), launch))
        address = int(r["address"], 16)
        check(address & 0x1fffff == KERNEL_GAP, "kernel at 0x%x, not 0x8000 above a 2 MiB boundary" % address)
        m = re.search(r"DEBUG: image addr == 0x([0-9a-f]+)", text)
        if m:
            check(address == int(m.group(1), 16), "kernel at 0x%x, the loader said 0x%s" % (address, m.group(1)))
        check(r.get("fdt_memreserve_count") == "0", "%s memory reservations handed over" % r.get("fdt_memreserve_count"))
        # "/chosen": the system table, and the final memory map in place of the placeholders.
        table = r.get("chosen.tovix,uefi-system-table", "")
        check(re.fullmatch(r"0x00000000,0x[0-9a-f]{8}", table) and table != "0x00000000,0x00000000",
              "tovix,uefi-system-table %r" % table)
        start = r.get("chosen.tovix,uefi-mmap-start", "")
        check(re.fullmatch(r"0x00000000,0x[0-9a-f]{8}", start), "tovix,uefi-mmap-start %r" % start)
        for prop in ("size", "desc-size", "desc-ver"):
            v = r.get("chosen.tovix,uefi-mmap-" + prop)
            check(v is not None and v != PLACEHOLDER32, "tovix,uefi-mmap-%s is %r" % (prop, v))
        stride = "0x00000030" if c["firmware"] == "edk2" else "0x00000028"
        check(r.get("chosen.tovix,uefi-mmap-desc-size") == stride, "descriptor size %s" % r.get("chosen.tovix,uefi-mmap-desc-size"))
        check(r.get("chosen.tovix,uefi-mmap-desc-ver") == "0x00000001", "descriptor version")
        check(int(r["chosen.tovix,uefi-mmap-size"], 16) % int(stride, 16) == 0, "map size not whole descriptors")
        if c.get("vamap") is not None:
            regions = int(r.get("uefi_runtime_regions", "0"))
            identity = int(r.get("uefi_runtime_identity", "-1"))
            check(regions > 0, "the kernel's map has no runtime regions")
            if c["vamap"]:
                lowest = int(r.get("uefi_runtime_lowest_virtual", "0"), 16)
                check(identity == 0 and lowest & 0xffff0000 == 0x20000000,
                      "runtime regions not at their virtual addresses from 0x20000000 (%d of %d kept their physical"
                      " ones, lowest virtual 0x%x)" % (identity, regions, lowest))
            else:
                check(identity == regions, "novamap, yet %d of %d runtime regions moved" % (regions - identity, regions))
        got = r.get("chosen.bootargs")
        if c["bootargs"] is not None and len(c["bootargs"]) > 250:
            check(got is not None and len(got) >= 250 and c["bootargs"].startswith(got),
                  "bootargs %r, not the start of %r" % (got, c["bootargs"]))
        else:
            check(got == c["bootargs"], "bootargs %r, not %r" % (got, c["bootargs"]))
        # The tables, found by the kernel through "tovix,uefi-system-table".
        check(r.get("uefi_system_table") == "0x" + table[-8:], "the kernel found no system table at %s" % table)
        tables = report_list(text, "uefi.table")
        for guid in LOADER_TABLES:
            check(guid in tables, "configuration table %s missing (kernel saw %s)" % (guid, tables))
        if "origin" in c:
            check(r.get("chosen.test,origin") == c["origin"], "the tree is not the dtb= file")
        return r

    def run_plain(self):
        text = self.boot()
        self.check_console(text)
        if "returns" in self.case:
            check("TK begin" not in text, "the kernel was started")
            check("RESULT=%s" % self.case["returns"] in text, "the shell saw no status %s" % self.case["returns"])
            return
        self.check_kernel(text)

    # ---- gdb ----------------------------------------------------------------------------

    def run_gdb_case(self):
        # Where U-Boot puts the image, the kernel and the tail's stack: the first run says.
        text = self.boot()
        self.check_kernel(text)
        m = re.search(r"DEBUG: image base == 0x([0-9a-f]+), unpack heap at 0x([0-9a-f]+)", text)
        check(m, "the loader did not report its image base")
        base, stack_top = int(m.group(1), 16), int(m.group(2), 16)
        kernel = int(parse_report(text)["address"], 16)
        syms = qemu_run.symbols(self.elf)
        handoff = base + syms["handoff_from_uefi"]
        tail = base + syms["in_place_point"]
        hyp = self.case["gdb"] == "hyp"
        # mrc p15, {0|4}, r12, c1, c0, 0; bic r12, r12, #1 (M); mcr; isb; ldr pc, =handoff
        stub = [0xee91cf10 if hyp else 0xee11cf10, 0xe3ccc001, 0xee81cf10 if hyp else 0xee01cf10,
                0xf57ff06f, 0xe51ff004, handoff]
        clean = base + syms["run_clean_method"]
        lines = ["break *0x%x" % handoff, "continue", "delete",
                 # The hand-over arguments, and the totalsize word of the tree's header.
                 'printf "@entry_r0=%x\\n", $r0', 'printf "@entry_r1=%x\\n", $r1', 'printf "@entry_r2=%x\\n", $r2',
                 'printf "@tree_totalsize=%x\\n", *(unsigned int *)($r1 + 4)']
        lines += ["set *(unsigned int *)0x%x = 0x%x" % (kernel + 4 * i, w) for i, w in enumerate(stub)]
        # Every call of run_clean_method up to in_place_point, with its range and r4.
        lines += ["set $pc = 0x%x" % kernel, "break *0x%x" % tail, "break *0x%x" % clean,
                  "set $cleans = 0", "continue",
                  "while $pc == 0x%x\n  set $cleans = $cleans + 1\n"
                  '  printf "@clean%%d=%%x,%%x,%%x\\n", $cleans, $r0, $r1, $r4\n  continue\nend' % clean,
                  'printf "@cleans=%d\\n", $cleans',
                  'printf "@pc=%x\\n", $pc', 'printf "@r4=%x\\n", $r4', 'printf "@r7=%x\\n", $r7',
                  'printf "@sp=%x\\n", $sp', 'printf "@cpsr=%x\\n", $cpsr', "delete", "detach"]

        # The run under gdb: U-Boot directly (no start-up stall to guard against).
        self.work = tempfile.mkdtemp(prefix="gdb-", dir=self.root)
        log_path = os.path.join(self.work, "qemu.log")
        qemu, port = qemu_run.start_stopped_qemu(lambda gdb: self.command() + gdb, log_path, SECONDS)
        try:
            output = qemu_run.run_gdb(port, lines, self.work, SECONDS)
            print(output)
            qemu.wait(SECONDS)
        finally:
            stop(qemu)
        text = open(log_path, errors="replace").read()
        print(text)
        values = qemu_run.gdb_values(output)
        v = {k: int(val, 16) for k, val in values.items() if "," not in val}
        check(v.get("pc") == tail, "in_place_point was not reached")
        # What must reach memory before the tail runs: the code window (the method
        # lookup up to the end of the hand-over entry's own instructions), then the whole
        # tree as its header sizes it, with deferred_cache_bit set (the MMU was off).
        # QEMU models no cache, so only the range handed to the clean shows a wrong one.
        totalsize = int.from_bytes(v["tree_totalsize"].to_bytes(4, "little"), "big")
        check(v["entry_r0"] == kernel and v["entry_r2"] == totalsize,
              "hand-over arguments r0 0x%x, r2 0x%x: not the kernel 0x%x and the tree's totalsize 0x%x"
              % (v["entry_r0"], v["entry_r2"], kernel, totalsize))
        window_end = base + syms["handoff_from_uefi"] + qemu_run.symbol_sizes(self.elf)["handoff_from_uefi"]
        want = ["%x,%x,%x" % (base + syms["midr_method_lookup"], window_end, kernel),
                "%x,%x,%x" % (v["entry_r1"], v["entry_r1"] + totalsize, kernel | 1)]
        got = [values.get("clean%d" % (i + 1)) for i in range(int(values.get("cleans", "0")))]
        check(got == want, "run_clean_method given (r0, r1, r4) %s, not the code window and the tree %s" % (got, want))
        check(v["r4"] == kernel | 1, "r4 0x%x: not the kernel address with deferred_cache_bit" % v["r4"])
        check(v["r7"] == 0xffffffff, "r7 0x%x: not 0xffffffff" % v["r7"])
        check(v["sp"] == stack_top, "sp 0x%x, not the reserved stack top 0x%x" % (v["sp"], stack_top))
        check(v["cpsr"] & 0x1f == 0x13, "the tail runs in mode 0x%x, not SVC" % (v["cpsr"] & 0x1f))
        if hyp:
            check(v["cpsr"] & 0x1c0 == 0x1c0, "IRQ, FIQ or asynchronous aborts not masked after leaving HYP mode")
        self.check_kernel(text)


def run_case(target_dir, name, case, work):
    boot = Boot(target_dir, name, case, work)
    if case.get("gdb"):
        boot.run_gdb_case()
    else:
        boot.run_plain()


if __name__ == "__main__":
    sys.exit(qemu_run.driver_main("uefi_test", case_table, run_case))
