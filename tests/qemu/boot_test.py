#!/usr/bin/env python3
"""Bare-metal boots of the image in QEMU, each checked against the test kernel's report.

    boot_test.py --target-dir DIR CASE     run one case (exit 0 = pass)
    boot_test.py --list                    the case names, one per line

Every boot runs QEMU under `timeout` with semihosting; the test kernel prints
"TK key=value" lines and exits through SYS_EXIT_EXTENDED.  Each case asserts r0 = 0,
r1 and r2 as handed over, the mode (HYP when entered in HYP, else SVC), MMU and data
cache off at kernel entry, the kernel's own checksum against the kernel file, and the
kernel address (memory start + 0x8000).

The image is started by QEMU's -kernel, by U-Boot's bootz, by scripts/run-qemu, or,
for any other placement and entry mode, by the entry shim (qemu_shim.bin): it is
loaded with -device loader (which starts the processor there), sets r0-r2 and the mode and
jumps to the image, loaded with another -device loader.  On -M virt the first MiB of RAM
holds QEMU's own device tree when there is no -kernel, so images sit at 1 MiB or above
there, and the shim hands over a copy of that tree (dumped, packed, its memory node and
bootargs rewritten) placed high in RAM.  -M none has RAM at address 0 and nothing else,
which makes the image-at-0 cases possible.

The gdb cases stop the image on QEMU's gdb stub (symbols from the image's ELF, loaded
with add-symbol-file -o LOADADDR) to show what the report cannot: the state when
run_unpacker runs, the ranges that the start-up hands to run_clean_method (QEMU models no
cache, so a wrong range shows nowhere else), and the halts on bad payloads.
"""
import os
import re
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402
from qemu_run import Failure, check, parse_report, prefixed_lines, require_built, require_installed, stop  # noqa: E402,F401

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BOOT_SECONDS = 30          # hard bound per QEMU run (boots take well under 10 s)
KERNEL_GAP = 0x8000
MACHINE_NUMBER = 0x00000c1a  # what the shim hands over in r1
BOOTARGS = "console=ttyAMA0 boot_test=1"

VIRT_RAM = 0x40000000
VIRT_KERNEL_LOAD = VIRT_RAM + 0x10000  # where QEMU's -kernel puts the image
VIRT_SHIM = 0x5f000000       # shim and tree of the virt placements, -m 512
VIRT_TREE = 0x5e000000
UBOOT_IMAGE = 0x40200000    # where the U-Boot cases put the image (-device loader)
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
NONE_SHIM = 0x0f000000       # the same on -M none, -m 256 (RAM at 0)
NONE_TREE = 0x0e000000

MODES = {"usr": 0x10, "fiq": 0x11, "irq": 0x12, "svc": 0x13, "abt": 0x17, "und": 0x1b, "sys": 0x1f}

KERNELS = {"small": "test_kernel.bin", "large": "test_kernel_large.bin"}
IMAGES = {"small": "test_small", "large": "test_large"}

# Bad payloads: image name -> the decoder's message that halt_with_message receives.
BAD_PAYLOADS = {
    "bad_flipped_bit": "XZ-compressed data is corrupt",
    "bad_magic": "Input is not in the XZ format (wrong magic bytes)",
    "bad_crc64": "Input was encoded with settings that are not supported by this XZ decoder",
    "bad_x86_bcj": "Input was encoded with settings that are not supported by this XZ decoder",
    "bad_truncated": "XZ-compressed data is corrupt",
}


def virt_kernel(cpu="cortex-a15", hyp=False, smp=1):
    machine = "virt,virtualization=on" if hyp else "virt"
    return ["-M", machine, "-cpu", cpu, "-m", "256", "-smp", str(smp)]


def case_table():
    """name -> case.  Keys: image ("small", "large" or a bad-payload image), load (how
    the image gets into memory and is started: "kernel" = QEMU's -kernel, "shim",
    "uboot" = U-Boot's bootz, "script" = scripts/run-qemu), at (the image's address, or
    a rule for Boot.resolve_address), the expected report values (r1, r2, mode,
    address, r2_kind, bootargs or cmdline), and for shim cases board, mem (the memory
    start the tree names) and entry_mode; gdb cases add gdb ("unpack_state" with
    caches "early" or "deferred", or "halt" with the decoder's message)."""
    cases = {}

    def add(name, **c):
        assert name not in cases
        cases[name] = c

    # QEMU's -kernel: the image at RAM + 0x10000, just above the kernel address, so
    # the 24 MiB kernel makes the image move and the small one does not.
    for cpu, smp in (("cortex-a15", 1), ("cortex-a7", 2)):
        tag = cpu.replace("cortex-", "")
        for size in ("small", "large"):
            add("kernel_virt_%s_%s" % (tag, "small_in_place" if size == "small" else "large_moves"),
                image=size, load="kernel", machine=virt_kernel(cpu, smp=smp), at=VIRT_KERNEL_LOAD,
                r1=0xffffffff, r2=0x48000000, mode="svc", address=VIRT_RAM + KERNEL_GAP,
                r2_kind="fdt", bootargs=BOOTARGS)
    # HYP entry: the image works in SVC mode and starts the kernel in HYP mode.
    for size in ("small", "large"):
        add("kernel_hyp_virt_%s" % ("small_in_place" if size == "small" else "large_moves"),
            image=size, load="kernel", machine=virt_kernel(hyp=True), at=VIRT_KERNEL_LOAD,
            r1=0xffffffff, r2=0x48000000, mode="hyp", address=VIRT_RAM + KERNEL_GAP,
            r2_kind="fdt", bootargs=BOOTARGS)
    # A real boot loader: U-Boot's bootz runs the image in place (found by the boot
    # header's magic, start and end words), in SVC mode or, with virtualization=on,
    # in HYP mode; it hands over its own copy of the tree and the machine number from
    # its environment.
    for hyp in (False, True):
        for size in ("small", "large"):
            add("uboot_bootz_%s%s" % ("hyp_" if hyp else "", "small_in_place" if size == "small" else "large_moves"),
                image=size, load="uboot", hyp=hyp, at=UBOOT_IMAGE, r1=MACHINE_NUMBER, r2="uboot",
                mode="hyp" if hyp else "svc", address=VIRT_RAM + KERNEL_GAP, r2_kind="fdt",
                bootargs=BOOTARGS)
    # What `make run` does: scripts/run-qemu with the image.
    add("run_qemu_script_shows_report", image="small", load="script", at=VIRT_KERNEL_LOAD,
        r1=0xffffffff, r2=0x48000000, mode="svc", address=VIRT_RAM + KERNEL_GAP,
        r2_kind="fdt", bootargs="console=ttyAMA0")
    # vexpress-a9: a boot-tag list at 0x60000100 goes through unchanged, and the kernel
    # goes to the 128 MiB-aligned fallback base of the running code.
    for size in ("small", "large"):
        add("kernel_vexpress_a9_tag_list_%s" % ("small_in_place" if size == "small" else "large_moves"),
            image=size, load="kernel", at=0x60010000,
            machine=["-M", "vexpress-a9", "-m", "256"], r1=0x8e0, r2=0x60000100, mode="svc",
            address=0x60000000 + KERNEL_GAP, r2_kind="atags", cmdline=BOOTARGS)
    # ... and with a tree (QEMU rewrites its memory node to the board's RAM).
    add("kernel_vexpress_a9_tree", image="small", load="kernel", at=0x60010000,
        machine=["-M", "vexpress-a9", "-m", "256"], dtb=(0x60000000, 0x10000000),
        r1=0x8e0, r2=0x68000000, mode="svc", address=0x60000000 + KERNEL_GAP,
        r2_kind="fdt", bootargs=BOOTARGS)

    # Placements through the shim on virt (-m 512).  mem = memory start in the tree.
    def place(name, image, mem, at, mode="svc", hyp=False, **extra):
        add(name, image=image, load="shim", board="virt", hyp=hyp, mem=mem, at=at,
            entry_mode=mode, r1=MACHINE_NUMBER, r2=VIRT_TREE,
            mode="hyp" if hyp else "svc", address=mem + KERNEL_GAP, r2_kind="fdt",
            bootargs=BOOTARGS, **extra)

    # Kernel far above the image: no move, caches on at once.
    place("place_kernel_far_above", "small", mem=0x48000000, at=0x40100000, caches="early")
    # Kernel just above the image (within 1 MiB + 16 KiB of its data end): no move,
    # caches deferred to after the clear of the zero-initialised data.
    place("place_kernel_near_above_deferred_caches", "small", mem=0x40200000, at=0x40100000,
          caches="deferred")
    # The two limits of the flow, each met exactly and missed by 8 bytes (the image
    # address is worked out from its symbols; see Boot.resolve_address): a kernel
    # address at the heap end + 16 KiB needs no move, 8 bytes lower it does; a kernel
    # address at the zero-initialised data's end + 0x103ff8 turns the caches on at
    # once, 8 bytes lower defers them.
    mem = 0x40400000
    place("place_kernel_at_move_limit_in_place", "small", mem=mem, at=("move_limit", 0), caches="deferred")
    place("place_kernel_below_move_limit_moves", "small", mem=mem, at=("move_limit", 8), caches="deferred")
    place("place_kernel_at_cache_limit_early", "small", mem=mem, at=("cache_limit", 0), caches="early")
    place("place_kernel_below_cache_limit_deferred", "small", mem=mem, at=("cache_limit", 8), caches="deferred")
    # A kernel address below the image: no move while the kernel ends at or below
    # in_place_point, one move when it ends above (image addresses 32 bytes apart).
    mem = 0x40200000
    place("place_kernel_end_at_code_in_place", "small", mem=mem, at=("code_limit", 0), caches="early")
    place("place_kernel_end_over_code_moves", "small", mem=mem, at=("code_limit", -32), caches="early")
    # Kernel below the image, its end below the code: no move.
    place("place_kernel_below_code", "small", mem=VIRT_RAM, at=0x44000000)
    # The 24 MiB kernel over the image: one move.
    place("place_large_kernel_over_image_moves", "large", mem=VIRT_RAM, at=0x40100000,
          caches="early")
    # A tree whose structure block is not on a 4-byte boundary (libfdt's word loads
    # there would fault on a real core with the MMU off, which QEMU does not model): its
    # bank at 0x48000000 is not used, the kernel goes to the fallback base of the image.
    place("place_tree_struct_block_unaligned_kernel_at_fallback", "small", mem=0x48000000,
          at=0x40100000, struct_gap=2)
    cases["place_tree_struct_block_unaligned_kernel_at_fallback"]["address"] = VIRT_RAM + KERNEL_GAP
    # HYP entry through the shim, kernel far above.
    place("place_hyp_kernel_far_above", "small", mem=0x48000000, at=0x40100000, mode=None, hyp=True)
    # Entry modes: the image is entered in each mode (User under the shim's monitor)
    # and must start the kernel in SVC mode with r1 and r2 as handed over.
    for mode in ("svc", "sys", "abt", "und", "irq", "fiq", "usr"):
        place("entry_mode_%s" % mode, "small", mem=VIRT_RAM, at=0x40100000, mode=mode,
              enter_svc_requests=1 if mode == "usr" else 0)
    place("entry_mode_fiq_large_moves", "large", mem=VIRT_RAM, at=0x40100000, mode="fiq")
    # With the virtualization extensions present but the image entered below HYP mode
    # (the loader left HYP): the kernel starts in SVC mode, and no hypervisor call is
    # made (one would land at the reset HYP vector base and never come back).
    for mode in ("svc", "usr"):
        place("entry_mode_%s_below_hyp" % mode, "small", mem=VIRT_RAM, at=0x40100000, mode=mode,
              enter_svc_requests=1 if mode == "usr" else 0)
        cases["entry_mode_%s_below_hyp" % mode]["hyp"] = True

    # RAM at 0 (-M none): the image at address 0, in place (memory in the tree from
    # 16 MiB) and moved (memory from 0, so the kernel lands over the image).
    for name, mem in (("image_at_zero_in_place", 0x01000000), ("image_at_zero_moves", 0)):
        add(name, image="small", load="shim", board="none", hyp=False, mem=mem, at=0,
            entry_mode="svc", r1=MACHINE_NUMBER, r2=NONE_TREE, mode="svc",
            address=mem + KERNEL_GAP, r2_kind="fdt", bootargs=BOOTARGS, caches="early")

    # gdb: the state when run_unpacker runs (no-move placements, the moved copy, and
    # the image at 0 whose load offset is 0).
    for name in ("place_kernel_far_above", "place_kernel_near_above_deferred_caches",
                 "place_kernel_at_move_limit_in_place", "place_kernel_below_move_limit_moves",
                 "place_kernel_at_cache_limit_early", "place_kernel_below_cache_limit_deferred",
                 "place_kernel_end_at_code_in_place", "place_kernel_end_over_code_moves",
                 "place_large_kernel_over_image_moves", "image_at_zero_in_place",
                 "place_hyp_kernel_far_above", "kernel_hyp_virt_large_moves"):
        c = dict(cases[name])
        c["gdb"] = "unpack_state"
        c.setdefault("caches", "early")
        add("gdb_unpack_state_" + name.replace("place_", ""), **c)
    # gdb: bad payloads halt with the decoder's message and never reach the kernel.
    for image, message in BAD_PAYLOADS.items():
        add("gdb_halt_" + image, image=image, load="kernel", machine=virt_kernel(), at=VIRT_KERNEL_LOAD,
            gdb="halt", message=message, address=VIRT_RAM + KERNEL_GAP)
    return cases


def struct_block_moved(tree, gap):
    """The tree with gap zero bytes inserted in front of its structure block (dtc and
    fdtput write the memory-reservation, structure and strings blocks in that order)."""
    totalsize, off_struct, off_strings, off_rsvmap = struct.unpack_from(">4I", tree, 4)
    size_struct = struct.unpack_from(">I", tree, 36)[0]
    check(off_rsvmap < off_struct and off_struct + size_struct <= off_strings <= totalsize,
          "unexpected block order in the tree")
    moved = bytearray(tree[:off_struct] + bytes(gap) + tree[off_struct:totalsize])
    struct.pack_into(">4I", moved, 4, totalsize + gap, off_struct + gap, off_strings + gap, off_rsvmap)
    return bytes(moved)


def run(cmd, seconds=BOOT_SECONDS):
    return qemu_run.run(cmd, seconds)


class Boot:
    def __init__(self, target_dir, name, case, work):
        self.dir = target_dir
        self.name = name
        self.case = case
        self.work = work
        self.kernel_file = os.path.join(target_dir, KERNELS.get(case["image"], KERNELS["small"]))
        base = IMAGES.get(case["image"], case["image"])
        self.image = os.path.join(target_dir, base + ".img")
        self.elf = os.path.join(target_dir, base + ".elf")
        for f in (self.image, self.kernel_file, os.path.join(target_dir, "qemu_shim.bin")):
            require_built(f)
        if isinstance(case.get("at"), tuple):
            self.case = dict(case, at=self.resolve_address(*case["at"]))

    def resolve_address(self, rule, offset):
        """An image address that puts the kernel address exactly on one of the flow's
        limits, plus offset: "move_limit" (stack top + heap + 16 KiB), "cache_limit"
        (end of the zero-initialised data + 0x103ff8), or "code_limit" (the lowest
        32-byte aligned address at which the kernel ends at or below in_place_point)."""
        syms = qemu_run.symbols(self.elf)
        kernel = self.case["address"]
        if rule == "code_limit":
            lowest = kernel + self.kernel_facts()[0] - syms["in_place_point"]
            return ((lowest + 31) & ~31) + offset
        if rule == "move_limit":
            return kernel - (syms["startup_stack_top"] + 0x10000 + 0x4000) + offset
        return kernel - (syms["zero_init_end"] + 0x103ff8) + offset

    # ---- QEMU command lines --------------------------------------------------------

    def tree_for_shim(self):
        """A device tree for the shim placements: QEMU's own for virt, rewritten; a
        small one for -M none."""
        c = self.case
        out = os.path.join(self.work, "tree.dtb")
        if c["board"] == "virt":
            raw = os.path.join(self.work, "qemu.dtb")
            r = run(["qemu-system-arm", "-display", "none", "-nic", "none"] + self.virt_machine() +
                    ["-machine", "dumpdtb=" + raw], 20)
            check(os.path.exists(raw), "dumpdtb failed: " + r.stdout)
            subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dtb", "-o", out, raw], check=True)
            size = 0x60000000 - c["mem"]
            subprocess.run(["fdtput", "-t", "x", out, "/memory@40000000", "reg",
                            "0", "%x" % c["mem"], "0", "%x" % size], check=True)
            subprocess.run(["fdtput", "-t", "s", out, "/chosen", "bootargs", BOOTARGS], check=True)
        else:
            self.compile_tree(out, c["mem"], 0x10000000 - c["mem"])
        if c.get("struct_gap"):
            with open(out, "rb") as f:
                tree = f.read()
            with open(out, "wb") as f:
                f.write(struct_block_moved(tree, c["struct_gap"]))
        return out

    def compile_tree(self, out, mem, size):
        dts = os.path.join(self.work, "tree.dts")
        with open(dts, "w") as f:
            f.write("/dts-v1/;\n/ {\n\t#address-cells = <1>;\n\t#size-cells = <1>;\n"
                    "\tmodel = \"boot test\";\n\tcompatible = \"arm,vexpress\";\n"
                    "\tmemory@%x {\n\t\tdevice_type = \"memory\";\n\t\treg = <0x%x 0x%x>;\n\t};\n"
                    "\tchosen {\n\t\tbootargs = \"%s\";\n\t};\n};\n" % (mem, mem, size, BOOTARGS))
        subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", out, dts], check=True)

    def uboot_environment(self):
        """U-Boot's environment in flash bank 1: CRC-32, then NUL-separated name=value
        pairs, zero-padded to 0x40000 bytes, in a 64 MiB flash image."""
        return qemu_run.uboot_environment(os.path.join(self.work, "env.img"), [
            "bootdelay=0", "machid=%x" % MACHINE_NUMBER, "bootargs=" + BOOTARGS,
            "bootcmd=bootz 0x%x - ${fdtcontroladdr}" % self.case["at"]])

    def virt_machine(self):
        return ["-M", "virt,virtualization=on" if self.case.get("hyp") else "virt",
                "-cpu", "cortex-a15", "-m", "512"]

    def shim_file(self, tree_addr):
        c = self.case
        data = bytearray(open(os.path.join(self.dir, "qemu_shim.bin"), "rb").read())
        check(data[4:8] == b"SHIM", "qemu_shim.bin has no parameter block")
        mode = MODES[c["entry_mode"]] if c["entry_mode"] else 0
        struct.pack_into("<5I", data, 8, c["at"], 0x5a5a0000, c["r1"], tree_addr, mode)
        path = os.path.join(self.work, "shim.bin")
        open(path, "wb").write(data)
        return path

    def command(self, extra=()):
        c = self.case
        base = ["qemu-system-arm", "-nographic", "-nic", "none", "-semihosting",
                "-audiodev", "none,id=snd0"]
        if c["load"] == "uboot":
            require_installed(UBOOT, "u-boot-qemu")
            return base + self.virt_machine() + [
                "-bios", UBOOT, "-drive", "if=pflash,index=1,format=raw,file=" + self.uboot_environment(),
                "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (self.image, c["at"])] + list(extra)
        if c["load"] == "script":
            return [os.path.join(REPO, "scripts", "run-qemu"), self.image] + list(extra)
        if c["load"] == "kernel":
            cmd = base + c["machine"] + ["-kernel", self.image, "-append", BOOTARGS]
            if "dtb" in c:
                dtb = os.path.join(self.work, "fixture.dtb")
                self.compile_tree(dtb, *c["dtb"])
                cmd += ["-dtb", dtb]
            return cmd + list(extra)
        tree = self.tree_for_shim()
        if c["board"] == "virt":
            cmd = base + self.virt_machine()
            shim_addr, tree_addr = VIRT_SHIM, VIRT_TREE
        else:
            cmd = [x for x in base if x not in ("-nic", "none")] + \
                ["-M", "none", "-cpu", "cortex-a15", "-m", "256", "-monitor", "none"]
            shim_addr, tree_addr = NONE_SHIM, NONE_TREE
        cmd += ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (tree, tree_addr),
                "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (self.image, c["at"])]
        cmd += list(extra)
        # Last: the loader that sets the pc.
        cmd += ["-device", "loader,file=%s,addr=0x%x,force-raw=on,cpu-num=0" %
                (self.shim_file(tree_addr), shim_addr)]
        return cmd

    # ---- the report ----------------------------------------------------------------

    def kernel_facts(self):
        data = open(self.kernel_file, "rb").read()
        magic, size, checksum = struct.unpack_from("<4sII", data, 4)
        check(magic == b"TKHD" and size == len(data), "%s is not a finished test kernel" % self.kernel_file)
        return size, checksum

    def check_report(self, result):
        c = self.case
        out = result.stdout
        report, shim = parse_report(out), prefixed_lines(out, "SHIM ")
        check(report.get("end") == "test_kernel", "the kernel did not finish its report (exit %d)" % result.returncode)
        check(result.returncode == 0, "QEMU exit status %d, not 0" % result.returncode)

        def hexval(key):
            check(key in report, "no %s in the report" % key)
            return int(report[key], 16)

        check(hexval("r0") == 0, "r0 = %s, not 0" % report["r0"])
        check(hexval("r1") == c["r1"], "r1 = %s, not 0x%08x" % (report["r1"], c["r1"]))
        r2 = c["r2"]
        if r2 == "uboot":  # the tree U-Boot made for the kernel
            m = re.search(r"Loading Device Tree to ([0-9a-f]+)", out)
            check(m, "U-Boot did not say where it put the tree")
            r2 = int(m.group(1), 16)
        check(hexval("r2") == r2, "r2 = %s, not 0x%08x" % (report["r2"], r2))
        check(report.get("mode") == c["mode"], "kernel entered in mode %s, not %s" % (report.get("mode"), c["mode"]))
        check(report.get("irq_masked") == "1" and report.get("fiq_masked") == "1", "IRQ and FIQ not masked at kernel entry")
        check(report.get("mmu") == "0", "MMU on at kernel entry")
        check(report.get("dcache") == "0", "data cache on at kernel entry")
        check(hexval("sctlr") & 0x5 == 0, "SCTLR 0x%08x: MMU or data cache on at kernel entry" % hexval("sctlr"))
        if c["mode"] == "hyp":
            check(hexval("hsctlr") & 0x5 == 0, "HSCTLR 0x%08x: HYP MMU or data cache on" % hexval("hsctlr"))
            # Started through launch_hyp_table of the copy that ran, asynchronous
            # aborts masked as the hypervisor call left them.
            syms = qemu_run.symbols(self.elf)
            launch = self.placement()[1] + syms["launch_hyp_table"]
            check(hexval("hvbar") == launch, "HVBAR %s at kernel entry, not launch_hyp_table at 0x%08x"
                  % (report["hvbar"], launch))
            check(report.get("abort_masked") == "1", "asynchronous aborts not masked at the HYP kernel entry")
        size, checksum = self.kernel_facts()
        check(hexval("size") == size, "kernel size %s, not 0x%x" % (report.get("size"), size))
        check(hexval("checksum") == checksum and report.get("checksum_ok") == "1",
              "kernel checksum %s, not 0x%08x: the unpacked kernel is not the packed one"
              % (report.get("checksum"), checksum))
        check(hexval("address") == c["address"], "kernel at %s, not 0x%08x" % (report["address"], c["address"]))
        check(report.get("r2_kind") == c["r2_kind"], "r2 points at %s, not %s" % (report.get("r2_kind"), c["r2_kind"]))
        if c["r2_kind"] == "fdt":
            check(hexval("fdt_magic") == 0xd00dfeed and report.get("fdt_structure_ok") == "1", "the tree is damaged")
            check(report.get("chosen.bootargs") == c["bootargs"],
                  "bootargs %r, not %r" % (report.get("chosen.bootargs"), c["bootargs"]))
        if c["r2_kind"] == "atags":
            check(report.get("atag_list_ok") == "1", "the tag list is damaged")
            check(report.get("atag.cmdline") == c["cmdline"], "tag-list command line %r" % report.get("atag.cmdline"))
        check(report.get("status") == "0", "kernel status %s" % report.get("status"))
        check(not any(s.startswith("fault") for s in shim), "exception at the shim: %s" % shim)
        if c.get("load") == "shim":
            requests = [s for s in shim if s.startswith("enter_svc_request=")]
            want = c.get("enter_svc_requests", 0)
            check(len(requests) == want and (want == 0 or requests[-1] == "enter_svc_request=%d" % want),
                  "%d enter-supervisor requests answered, not %d" % (len(requests), want))
        return out

    def boot(self):
        started = time.time()
        result = run(self.command())
        elapsed = time.time() - started
        print(result.stdout)
        print("boot took %.1f s" % elapsed)
        self.check_report(result)

    # ---- gdb ------------------------------------------------------------------------

    def sections(self):
        out = subprocess.run(["arm-none-eabi-readelf", "-SW", self.elf], check=True,
                             capture_output=True, text=True).stdout
        secs = {}
        for line in out.splitlines():
            parts = line.replace("[ ", "[").split()
            if len(parts) > 6 and parts[0].startswith("["):
                secs[parts[1]] = (int(parts[3], 16), int(parts[5], 16))
        return secs

    def run_gdb(self, script_lines, qemu_extra=()):
        """Runs the gdb commands against QEMU stopped at reset; returns the "@key=value"
        lines that they print."""
        qemu, port = qemu_run.start_stopped_qemu(lambda gdb: self.command(gdb + list(qemu_extra)),
                                                 os.path.join(self.work, "qemu.log"), BOOT_SECONDS)
        try:
            output = qemu_run.run_gdb(port, list(script_lines) + ["kill"], self.work, BOOT_SECONDS)
        finally:
            stop(qemu)
        print(output)
        return qemu_run.gdb_values(output)

    def placement(self):
        """(load address, run-time offset of the copy that calls run_unpacker, moved)."""
        c = self.case
        at = c["at"]
        syms = qemu_run.symbols(self.elf)
        size = self.kernel_facts()[0]
        kernel = c["address"]
        # The overwrite test of the start-up flow.
        limit = at + syms["startup_stack_top"] + 0x10000 + 0x4000
        if kernel >= limit or kernel + size <= at + syms["in_place_point"]:
            return at, at, False
        destination = (kernel + size + 0x900) & ~0xff
        source = (at + syms["recompute_point"]) & ~31
        return at, at + destination - source, True

    def check_unpack_state(self):
        syms = qemu_run.symbols(self.elf)
        for s in ("run_unpacker", "run_enable_method", "run_clean_method", "image_address_table", "zero_init_start",
                  "zero_init_end", "startup_stack", "startup_stack_top", "in_place_point", "recompute_point"):
            check(s in syms, "%s has no symbol %s" % (self.elf, s))
        at, run_at, moved = self.placement()
        image = open(self.image, "rb").read()
        table_link = struct.unpack_from("<10I", image, syms["image_address_table"])
        zero_start, zero_end, stack = syms["zero_init_start"], syms["zero_init_end"], syms["startup_stack"]
        check(zero_start == len(image), "the zero-initialised data does not follow the file")
        extra = []
        if not moved:
            # Junk over the zero-initialised data and the lowest 16 bytes of the stack:
            # the clear must remove the first and keep the second.
            junk = os.path.join(self.work, "junk.bin")
            open(junk, "wb").write(bytes([0xa5]) * (stack + 16 - zero_start))
            extra = ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (junk, at + zero_start)]
        unpacker = run_at + syms["run_unpacker"]
        enables = sorted({at + syms["run_enable_method"], run_at + syms["run_enable_method"]})
        cleans = sorted({at + syms["run_clean_method"], run_at + syms["run_clean_method"]})
        lines = ["add-symbol-file %s -o 0x%x" % (self.elf, run_at)]
        lines += ["break *0x%x" % a for a in enables + cleans + [unpacker]]
        # Every call of run_enable_method before run_unpacker, with its return address,
        # and of run_clean_method, with the range and r4 that it is given.
        # A moved copy overlaps the image, so a breakpoint address of one may hold
        # other code of the other: a stop counts only where the routine's own first
        # words are in memory.
        def is_routine(name):
            words = struct.unpack_from("<3I", image, syms[name])
            return " && ".join("*(unsigned int *)($pc + %d) == 0x%x" % (4 * i, w) for i, w in enumerate(words))
        lines += ["set $enables = 0",
                  "set $cleans = 0",
                  "set $done = 0",
                  "continue",
                  "while !$done\n"
                  "  if $pc == 0x%x && %s\n    set $done = 1\n  else\n"
                  "    if %s\n      set $enables = $enables + 1\n"
                  '      printf "@enable_lr%%d=%%x\\n", $enables, $lr\n    end\n'
                  "    if %s\n      set $cleans = $cleans + 1\n"
                  '      printf "@clean%%d=%%x,%%x,%%x\\n", $cleans, $r0, $r1, $r4\n    end\n'
                  "    continue\n  end\nend" % (unpacker, is_routine("run_unpacker"), is_routine("run_enable_method"),
                                                 is_routine("run_clean_method")),
                  'printf "@enables=%d\\n", $enables',
                  'printf "@cleans=%d\\n", $cleans',
                  'printf "@pc=%x\\n", $pc',
                 # -M none runs the processor in the Secure state: its banked SCTLR.
                 'printf "@sctlr=%%x\\n", $%s' % ("SCTLR_S" if self.case.get("board") == "none" else "SCTLR"),
                 'printf "@r0=%x\\n", $r0',
                 'printf "@cpsr=%x\\n", $cpsr']
        if self.case["mode"] == "hyp":
            lines += ['printf "@hvbar=%x\\n", $VBAR_EL2', 'printf "@hsctlr=%x\\n", $SCTLR_EL2',
                      'printf "@hcr=%x\\n", $HCR']
        for i in range(10):
            lines.append('printf "@table%d=%%x\\n", *(unsigned int *)0x%x'
                         % (i, run_at + syms["image_address_table"] + 4 * i))
        if not moved:
            lines += ['set $p = (unsigned char *)0x%x' % (at + zero_start),
                      'set $nonzero = 0',
                      'while $p < (unsigned char *)0x%x\n  if *$p != 0\n    set $nonzero = $nonzero + 1\n'
                      '  end\n  set $p = $p + 1\nend' % (at + zero_end),
                      'printf "@zero_nonzero=%d\\n", $nonzero',
                      'printf "@stack_low=%%x\\n", *(unsigned int *)0x%x' % (at + stack)]
        # The next call after run_unpacker: the clean of the unpacked kernel.
        lines += ["continue",
                  'printf "@kernel_clean=%x,%x,%x,%x\\n", $pc, $r0, $r1, $r4']
        if self.case["mode"] == "hyp":
            # From run_unpacker to the kernel: the launch's two hypervisor calls, call 0
            # at the service table's trap slot and the jump at the launch table's.
            service = run_at + syms["service_hyp_table"] + 0x14
            launch = run_at + syms["launch_hyp_table"] + 0x14
            kernel = self.case["address"]
            lines += ["delete",
                      "break *0x%x" % service, "break *0x%x" % launch, "break *0x%x" % kernel,
                      "set $service = 0", "set $launch = 0", "continue",
                      "while $pc != 0x%x\n  if $pc == 0x%x\n    set $service = $service + 1\n  end\n"
                      "  if $pc == 0x%x\n    set $launch = $launch + 1\n  end\n  continue\nend"
                      % (kernel, service, launch),
                      'printf "@service_calls=%d\\n", $service',
                      'printf "@launch_calls=%d\\n", $launch',
                      'printf "@kernel_cpsr=%x\\n", $cpsr']
        v = self.run_gdb(lines, extra)
        check(v.get("pc") == "%x" % unpacker, "run_unpacker was not reached at 0x%x" % unpacker)
        # The caches go on once: before the self-move and the fix-up, or (deferred)
        # after the clear of the zero-initialised data, from in_place_point on.
        check(v.get("enables") == "1", "run_enable_method called %s times, not once" % v.get("enables"))
        lr = int(v["enable_lr1"], 16)
        if self.case["caches"] == "deferred":
            check(lr > run_at + syms["in_place_point"], "caches not deferred: run_enable_method returns to 0x%x" % lr)
        else:
            check(lr < at + syms["recompute_point"], "caches deferred: run_enable_method returns to 0x%x" % lr)
        # What must reach memory before it runs: the moved copy, from its first byte
        # to its stack top (the copy's own zero-initialised data and stack included),
        # with deferred_cache_bit as the placement left it; then the unpacked kernel,
        # with the caches on (the bit clear).  QEMU models no cache, so only the range
        # that the start-up hands to the clean shows a wrong one.
        kernel, size = self.case["address"], self.kernel_facts()[0]
        deferred = 1 if self.case["caches"] == "deferred" else 0
        want = []
        if moved:
            destination = (kernel + size + 0x900) & ~0xff
            want.append("%x,%x,%x" % (destination, run_at + syms["startup_stack_top"], kernel | deferred))
        got = [v.get("clean%d" % (i + 1)) for i in range(int(v.get("cleans", "0")))]
        check(got == want, "run_clean_method before run_unpacker given (r0, r1, r4) %s, not %s" % (got, want))
        want = "%x,%x,%x,%x" % (run_at + syms["run_clean_method"], kernel, kernel + size, kernel)
        check(v.get("kernel_clean") == want,
              "after run_unpacker (pc, r0, r1, r4) = %s, not run_clean_method over the kernel %s"
              % (v.get("kernel_clean"), want))
        sctlr = int(v["sctlr"], 16)
        check(sctlr & 1, "MMU off while run_unpacker runs (SCTLR 0x%x)" % sctlr)
        check(sctlr & 4, "data cache off while run_unpacker runs (SCTLR 0x%x)" % sctlr)
        check(int(v["r0"], 16) == self.case["address"], "run_unpacker's output is %s, not the kernel address" % v["r0"])
        for i in range(10):
            got = int(v["table%d" % i], 16)
            check(got == (table_link[i] + run_at) & 0xffffffff,
                  "image_address_table word %d = 0x%x, not 0x%x + 0x%x" % (i, got, table_link[i], run_at))
        cpsr = int(v["cpsr"], 16)
        check(cpsr & 0x1f == 0x13, "run_unpacker runs in mode 0x%x, not SVC" % (cpsr & 0x1f))
        check(cpsr & 0xc0 == 0xc0, "IRQ or FIQ not masked while run_unpacker runs")
        if self.case["mode"] == "hyp":
            # The minimal hypervisor of the copy that runs serves the launch.
            service = run_at + syms["service_hyp_table"]
            check(int(v["hvbar"], 16) == service, "HVBAR 0x%s, not service_hyp_table at 0x%x" % (v["hvbar"], service))
            check(int(v["hsctlr"], 16) == 0 and int(v["hcr"], 16) == 0,
                  "HSCTLR %s, HCR %s: not cleared by the hypervisor set-up" % (v["hsctlr"], v["hcr"]))
            check(cpsr & 0x100, "asynchronous aborts not masked after leaving HYP mode")
            check(v.get("service_calls") == "1" and v.get("launch_calls") == "1",
                  "the HYP launch made %s calls at service_hyp_table and %s at launch_hyp_table, not 1 and 1"
                  % (v.get("service_calls"), v.get("launch_calls")))
            check(int(v["kernel_cpsr"], 16) & 0x1f == 0x1a, "kernel entered in mode 0x%s, not HYP" % v["kernel_cpsr"])
        if not moved:
            check(v.get("zero_nonzero") == "0", "%s bytes of the zero-initialised data not cleared" % v.get("zero_nonzero"))
            check(v.get("stack_low") == "a5a5a5a5", "the lowest stack bytes changed to %s" % v.get("stack_low"))

    def check_halt(self):
        syms = qemu_run.symbols(self.elf)
        load = self.case["at"]
        kernel = self.case["address"]
        lines = ["add-symbol-file %s -o 0x%x" % (self.elf, load),
                 "break *0x%x" % (load + syms["halt_with_message"]),
                 "break *0x%x" % kernel,
                 "continue",
                 'printf "@stop=%x\\n", $pc',
                 'printf "@message=%s\\n", (char *)$r0',
                 "break *0x%x" % (load + syms["halt_spin"]),
                 "continue",
                 'printf "@spin=%x\\n", $pc',
                 "stepi 4",
                 'printf "@spin_after=%x\\n", $pc']
        v = self.run_gdb(lines)
        check(v.get("stop") != "%x" % kernel, "the kernel was entered")
        check(v.get("stop") == "%x" % (load + syms["halt_with_message"]), "halt_with_message not reached (stop at %s)" % v.get("stop"))
        check(v.get("message") == self.case["message"], "message %r, not %r" % (v.get("message"), self.case["message"]))
        check(v.get("spin") is not None and v.get("spin") == v.get("spin_after"),
              "the halt does not spin (%s, then %s)" % (v.get("spin"), v.get("spin_after")))


def run_case(target_dir, name, case, work):
    boot = Boot(target_dir, name, case, work)
    mode = case.get("gdb")
    if mode == "unpack_state":
        boot.check_unpack_state()
    elif mode == "halt":
        boot.check_halt()
    else:
        boot.boot()


if __name__ == "__main__":
    sys.exit(qemu_run.driver_main("boot_test", case_table, run_case))
