#!/usr/bin/env python3
"""Guest instructions of a whole bare-metal boot, from reset to the kernel's first
instruction, split into the start-up flow's steps.

    boot_bench.py --target-dir DIR [--decoder-harness BIN] IMAGE[=RAW]...

Each image is booted as a boot loader would (QEMU's -kernel on virt, Cortex-A15,
256 MiB) under -icount shift=0,sleep=off, where the generic timer counts one tick per
16 guest instructions, the same on every run.  gdb (boot_marks_gdb.py) stops the image
at the flow's boundaries and reads the timer there: boot_flow, recompute_point, the
clean of the moved copy, recompute_point in the copy, run_unpacker and its return, the
clean of the kernel and its return, final_jump and the kernel's entry.  IMAGE names
IMAGE.img.json in DIR (a path below DIR is allowed).

A test kernel then runs to its exit, so that its report confirms the boot.  With =RAW
the packed kernel is the data in the file RAW, which cannot run: at its entry the
unpacked bytes are read back and compared with RAW, and QEMU is ended.  With
--decoder-harness, an image whose manifest names its stream ("payload") also has that
stream decoded by run_unpacker alone in the decoder harness BIN (in parallel with the
boot), and both counts are printed side by side.

Printed per image: the instructions of each step, the self-move, unpack and clean
totals, instructions per unpacked byte, the caches while run_unpacker runs, and whether
the self-move and the cleans stay below 2% of the whole boot.  The verdicts are
reported, not enforced: the exit status is non-zero only when a boot cannot be measured,
or, with --check (for the test of this benchmark), also when a verdict fails.
"""
import argparse
import filecmp
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(HERE, "..", "qemu"))
import qemu_run  # noqa: E402
GDB_SCRIPT = os.path.join(HERE, "boot_marks_gdb.py")
LOAD = 0x40010000            # where -kernel puts a raw file on virt (RAM + 64 KiB)
INSTRUCTIONS_PER_TICK = 16   # 62.5 MHz timer, one instruction per ns under shift=0
SECONDS = 100                # per boot, QEMU and gdb each
MOVE_AND_CLEAN_LIMIT = 2.0   # per cent of the whole boot
SYMBOLS = ("boot_flow", "lowest_bank_or_fallback", "run_enable_method", "recompute_point", "in_place_point",
           "run_unpacker", "run_clean_method", "final_jump", "halt_with_message", "unpacked_size_word")
# The step that starts at each mark of boot_marks_gdb.py: (name, kind).
STEPS = {
    "reset": ("QEMU's loader, to boot_flow", "rest"),
    "boot_flow": ("mode switch", "rest"),
    "bank_lookup": ("lowest_bank_or_fallback, placement test", "rest"),
    "enable": ("run_enable_method (caches on)", "rest"),
    "recompute_point": ("overwrite test, fix-up, clear", "rest"),
    "copy_clean": ("clean of the moved copy", "clean"),
    "copy_clean_return": ("self-move: jump into the copy", "move"),
    "copy_recompute_point": ("overwrite test, fix-up, clear", "rest"),
    "run_unpacker": ("run_unpacker", "unpack"),
    "run_unpacker_return": ("size word", "rest"),
    "kernel_clean": ("clean of the kernel", "clean"),
    "kernel_clean_return": ("run_disable_method (caches off)", "rest"),
    "final_jump": ("final_jump", "rest"),
}
HARNESS_STREAM = 0x42000000       # where tests/bench/decoder_harness.cpp reads the stream
HARNESS_STREAM_SIZE = 0x41fffffc  # and its size in bytes
QEMU = ["qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-m", "256", "-nographic", "-monitor", "none",
        "-semihosting", "-nic", "none", "-icount", "shift=0,sleep=off"]


Failure = qemu_run.Failure


def symbols(elf):
    every = qemu_run.symbols(elf)
    found = {s: every[s] for s in SYMBOLS if s in every}
    missing = [s for s in SYMBOLS if s not in found]
    if missing:
        raise Failure("%s has no symbol %s" % (elf, ", ".join(missing)))
    return found


def start_qemu(image, work):
    """QEMU stopped at reset with its gdb stub up: (process, port, log path)."""
    log_path = os.path.join(work, "qemu.log")
    qemu, port = qemu_run.start_stopped_qemu(lambda gdb: QEMU + ["-kernel", image] + gdb, log_path, SECONDS)
    return qemu, port, log_path


def start_harness(harness, stream):
    """The decoder harness on stream, started in the background: (process, log file)."""
    log = tempfile.TemporaryFile()
    cmd = ["qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-m", "256", "-nographic", "-nic", "none",
           "-monitor", "none", "-semihosting", "-icount", "shift=0,sleep=off",
           "-device", "loader,file=%s,addr=0x40200000,force-raw=on,cpu-num=0" % harness,
           "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (stream, HARNESS_STREAM),
           "-device", "loader,addr=0x%x,data=%d,data-len=4" % (HARNESS_STREAM_SIZE, os.path.getsize(stream))]
    return subprocess.Popen(qemu_run.under_timeout(cmd, SECONDS), stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT), log


def harness_count(process, log):
    """The harness's "decoder-arm LABEL INSTRUCTIONS" figure, once it has exited."""
    status = process.wait()
    log.seek(0)
    text = log.read().decode(errors="replace")
    log.close()
    m = re.search(r"^decoder-arm (\S+) (\d+)", text, re.M)
    if status != 0 or not m:
        raise Failure("the decoder harness failed (status %d):\n%s" % (status, text[-2000:]))
    return int(m.group(2))


def configured_flags(target_dir):
    cache = open(os.path.join(target_dir, "CMakeCache.txt")).read()
    m = re.search(r"^XZ_OPT_FLAGS:[A-Z]*=(.*)$", cache, re.M)
    return m.group(1) if m else "?"


def measure(image, syms, work, dump=None):
    """Boots image under gdb: (marks, facts, kernel report lines).  dump = (file,
    length): the kernel is data; its unpacked bytes go to file and QEMU is ended at
    its entry."""
    qemu, port, log_path = start_qemu(image, work)
    result_path = os.path.join(work, "marks.json")
    settings = {"port": port, "load": LOAD, "symbols": syms, "result": result_path}
    if dump:
        settings["dump"] = {"file": dump[0], "length": dump[1]}
    try:
        env = dict(os.environ, BOOT_MARKS=json.dumps(settings))
        gdb = subprocess.run(qemu_run.under_timeout(["gdb-multiarch", "-q", "-nx", "-batch", "-x", GDB_SCRIPT],
                                                    SECONDS),
                             env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        try:
            qemu.wait(10)
        except subprocess.TimeoutExpired:
            pass
    finally:
        qemu_run.stop(qemu)
    log = open(log_path, errors="replace").read()
    if not os.path.exists(result_path):
        raise Failure("gdb gave no marks (status %d):\n%s%s" % (gdb.returncode, gdb.stdout[-2000:], gdb.stderr[-2000:]))
    result = json.load(open(result_path))
    if "error" in result:
        raise Failure("%s\nQEMU:\n%s" % (result["error"], log[-2000:]))
    report = {k.strip(): v.strip() for k, v in qemu_run.parse_report(log).items()}
    return result["marks"], result["facts"], report


def bench(target_dir, name, raw=None, harness=None):
    manifest = json.load(open(os.path.join(target_dir, name + ".img.json")))
    image, elf = manifest["image"], manifest["elf"]
    syms = symbols(elf)
    data = open(image, "rb").read()
    unpacked = int.from_bytes(data[syms["unpacked_size_word"]:syms["unpacked_size_word"] + 4], "little")
    if raw is not None and os.path.getsize(raw) != unpacked:
        raise Failure("%s holds %d bytes, the image's size word says %d" % (raw, os.path.getsize(raw), unpacked))
    alone = start_harness(harness, manifest["payload"]) if harness and "payload" in manifest else None
    try:
        with tempfile.TemporaryDirectory(prefix="bench-boot-%s-" % os.path.basename(name)) as work:
            dump = (os.path.join(work, "kernel.bin"), unpacked) if raw is not None else None
            marks, facts, report = measure(image, syms, work, dump)
            arrived = dump is not None and os.path.exists(dump[0]) and filecmp.cmp(dump[0], raw, shallow=False)
        alone_count = harness_count(*alone) if alone else None
    finally:
        if alone:
            qemu_run.stop(alone[0])

    # Each step runs from one mark to the next and is named by the mark it starts at.
    rows = []  # (step, kind, instructions); kind: move, clean, unpack or rest
    for here, following in zip(marks, marks[1:]):
        step, kind = STEPS[here["name"]]
        if here["name"] == "recompute_point" and following["name"] == "copy_clean":
            step, kind = "overwrite test, self-move: copy", "move"
        rows.append((step, kind, (following["ticks"] - here["ticks"]) * INSTRUCTIONS_PER_TICK))
    names = [m["name"] for m in marks]
    moved = "copy_clean" in names
    total = (marks[-1]["ticks"] - marks[0]["ticks"]) * INSTRUCTIONS_PER_TICK
    kinds = {k: sum(n for _, kind, n in rows if kind == k) for k in ("move", "clean", "unpack", "rest")}
    assert sum(kinds.values()) == total

    def pct(n):
        return 100.0 * n / total if total else 0.0

    kernel = facts["kernel_address"]
    print("%s: %s of %s bytes unpacked at 0x%08x; %s" % (
        os.path.basename(image), "data of %s" % os.path.basename(raw) if raw else "kernel", format(unpacked, ","),
        kernel, "image moved by 0x%x (copy cleaned over 0x%x-0x%x)" % (
            (facts["run_at"] - LOAD) & 0xffffffff, *facts["copy_clean"]) if moved else "no self-move"))
    print("  %-40s %6s %14s %8s" % ("step", "kind", "instructions", "share"))
    for step, kind, n in rows:
        print("  %-40s %6s %14s %7.3f%%" % (step, kind, format(n, ","), pct(n)))
    print("  %-40s %6s %14s %7.3f%%" % ("total, reset to kernel entry", "", format(total, ","), 100.0))
    print("  totals: self-move %s (%.3f%%), unpack %s (%.3f%%), cleans %s (%.3f%%), rest %s (%.3f%%)" % tuple(
        v for k in ("move", "unpack", "clean", "rest") for v in (format(kinds[k], ","), pct(kinds[k]))))
    print("  unpack: %.2f instructions per unpacked byte (%s / %s)" % (
        kinds["unpack"] / unpacked, format(kinds["unpack"], ","), format(unpacked, ",")))
    if alone_count is not None:
        print("  decoder alone, same stream (run_unpacker in the decoder harness, %s): %s instructions,"
              " %.2f per unpacked byte; the boot's unpack is %.4fx that" % (
                  configured_flags(target_dir), format(alone_count, ","), alone_count / unpacked,
                  kinds["unpack"] / alone_count))

    verdicts = []
    sctlr = facts["sctlr"]
    caches = sctlr & 1 and sctlr & 4
    print("  caches during the unpack: SCTLR 0x%08x, MMU %s, data cache %s, instruction cache %s: %s" % (
        sctlr, "on" if sctlr & 1 else "off", "on" if sctlr & 4 else "off", "on" if sctlr & 0x1000 else "off",
        "PASS" if caches else "FAIL (the unpack must run with the caches on)"))
    verdicts.append(bool(caches))
    share = pct(kinds["move"] + kinds["clean"])
    ok = share < MOVE_AND_CLEAN_LIMIT
    print("  self-move + cleans: %s instructions, %.3f%% of the total: %s (limit %g%%)" % (
        format(kinds["move"] + kinds["clean"], ","), share, "PASS" if ok else "FAIL", MOVE_AND_CLEAN_LIMIT))
    verdicts.append(ok)
    if raw is not None:
        # Data that cannot run: the bytes at the kernel's entry are those of the file.
        print("  kernel at its entry: %s bytes at 0x%08x %s %s: %s" % (
            format(unpacked, ","), kernel, "equal to" if arrived else "differ from", os.path.basename(raw),
            "PASS" if arrived else "FAIL"))
        verdicts.append(arrived)
    else:
        # The kernel's own report: it started where expected and its padding arrived intact.
        booted = (report.get("status") == "0" and report.get("checksum_ok") == "1"
                  and report.get("address") == "0x%08x" % kernel)
        print("  kernel report: status %s, address %s, padding checksum %s: %s" % (
            report.get("status", "missing"), report.get("address", "missing"),
            "ok" if report.get("checksum_ok") == "1" else "wrong or missing", "PASS" if booted else "FAIL"))
        verdicts.append(booted)
    clean = facts["kernel_clean"]
    if clean != [kernel, kernel + unpacked]:
        print("  note: the kernel clean covered 0x%x-0x%x, not the kernel's 0x%x-0x%x"
              % (clean[0], clean[1], kernel, kernel + unpacked))
    return all(verdicts)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--target-dir", required=True)
    ap.add_argument("--decoder-harness", help="the decoder harness binary, for the decoder-alone count")
    ap.add_argument("--check", action="store_true", help="exit non-zero when a verdict fails")
    ap.add_argument("images", nargs="+", metavar="IMAGE[=RAW]",
                    help="image name (IMAGE.img.json in the target directory); =RAW: its kernel is that file's data")
    args = ap.parse_args()
    print("guest instructions, qemu-system-arm -M virt -cpu cortex-a15 -m 256 -icount shift=0,sleep=off;"
          " generic timer read at gdb stops, %d instructions per tick (each step to within one tick)"
          % INSTRUCTIONS_PER_TICK)
    verdicts = True
    for arg in args.images:
        name, _, raw = arg.partition("=")
        try:
            verdicts = bench(args.target_dir, name, raw or None, args.decoder_harness) and verdicts
        except Failure as e:
            print("bench-boot: %s: %s" % (name, e), file=sys.stderr)
            return 1
    return 1 if args.check and not verdicts else 0


if __name__ == "__main__":
    sys.exit(main())
