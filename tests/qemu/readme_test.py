#!/usr/bin/env python3
"""The commands of README.md, run as written, so that they stay true.

    readme_test.py --target-dir DIR [--host-dir DIR] CASE    run one case
    readme_test.py --list                                    the case names
    readme_test.py --labels                                  "case label" lines

Each block of README.md that follows a line "<!-- readme-test: NAME -->" is the case NAME:
its "$ " lines (with their "\\" continuation lines) are shell commands, and the lines that
begin with a prompt ("=> " U-Boot, "Shell> " and "FS0:\\> " the UEFI shell, "(gdb) ") are
typed, in order, each once its prompt has appeared, into the command before them.  The
countdowns of U-Boot and of the UEFI shell get a key, as a person would give it.

The commands run in a directory of their own laid out like the top of the tree: build/
holds boot.img (the target build's image, around the test kernel), build/target (the
target build itself), build/host (the host build's test lists, so that a ctest run there
writes its logs here), and tests/ and scripts/ of the source tree.  Each case then checks
what the command is there for: the test kernel's report (its verdict, where and how it was
started, its command line), the firmware's lines, gdb's stops, ctest's and the driver's
results.  A case of the table that README.md lacks, or a README block the table does not
know, fails.
"""
import argparse
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402
from qemu_run import Failure, Skip, check, parse_report, require_built, stop  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = os.path.join(REPO, "README.md")
VERDICT = os.path.join(REPO, "tests", "kernel", "report-verdict")
SECONDS = 60
MARKER = re.compile(r"^<!-- readme-test: (\w+) -->$")
# Prompt -> the line end that is typed after the text.
PROMPTS = {"=> ": "\r", "Shell> ": "\r", "FS0:\\> ": "\r", "(gdb) ": "\n"}
# What a person presses at a countdown.
COUNTDOWN_KEYS = [(b"Hit any key to stop autoboot", b" "), (b"any other key to continue", b" ")]
# Now and then EDK2 hangs in its own start-up before its boot manager starts anything; such
# a boot is made again (uefi_test.py does the same).
EDK2_STARTED = b"BdsDxe: starting "
STARTUP_SECONDS = 30
BOOT_ATTEMPTS = 3
GDB_PORT = 1234            # QEMU's -s

# name -> what the case checks and its label.
CASES = {
    "qemu_kernel": {"label": "qemu", "kernel": {"address": "0x40008000", "r1": "0xffffffff",
                                                 "chosen.bootargs": "console=ttyAMA0"}},
    "uboot_bootz": {"label": "qemu", "kernel": {"address": "0x40008000"}, "absent": ["EFI stub:"],
                    "console": ["Starting kernel ..."]},
    "uboot_bootefi": {"label": "uefi", "kernel": {"chosen.bootargs": "efi=debug", "r1": "0xffffffff"},
                      "console": ["EFI stub: Booting Tovix Kernel...", "EFI stub: DEBUG: image base == "],
                      "uefi": True},
    "edk2_boot_manager": {"label": "uefi", "kernel": {"chosen.bootargs": None, "r1": "0xffffffff"},
                          "console": ["BdsDxe: starting", "EFI stub: Booting Tovix Kernel...",
                                      "EFI stub: Exiting boot services..."], "uefi": True, "edk2": True},
    "edk2_shell": {"label": "uefi", "kernel": {"chosen.bootargs": "boot.efi efi=debug console=ttyAMA0"},
                   "console": ["EFI Internal Shell", "EFI stub: DEBUG: image addr == "], "uefi": True,
                   "edk2": True},
    "debug_ctest": {"label": "qemu", "kind": "ctest"},
    "debug_driver": {"label": "qemu", "kind": "driver"},
    "debug_gdb": {"label": "qemu", "kind": "gdb", "background": "debug_gdb_qemu"},
}


def readme_blocks(path=README):
    """name -> the lines of the indented block after its marker."""
    blocks = {}
    lines = open(path).read().splitlines()
    for i, line in enumerate(lines):
        m = MARKER.match(line)
        if not m:
            continue
        block = []
        for following in lines[i + 1:]:
            if not following.startswith("    "):
                break
            block.append(following[4:])
        blocks[m.group(1)] = block
    return blocks


def steps_of(block):
    """[(command, [(prompt, typed text)...])...] of a README block."""
    steps = []
    pending = None
    for line in block:
        if pending is not None:
            pending += "\n" + line
            if not line.endswith("\\"):
                steps.append((pending, []))
                pending = None
            continue
        if line.startswith("$ "):
            command = line[2:]
            if command.endswith("\\"):
                pending = command
            else:
                steps.append((command, []))
            continue
        prompt = next((p for p in PROMPTS if line.startswith(p)), None)
        if prompt is None:
            raise Failure("README line %r is neither a command nor a prompt's line" % line)
        if not steps:
            raise Failure("README line %r comes before any command" % line)
        steps[-1][1].append((prompt, line[len(prompt):]))
    if pending is not None:
        raise Failure("README command %r ends in a continuation" % pending)
    return steps


def case_table():
    blocks = readme_blocks()
    backgrounds = {c["background"] for c in CASES.values() if "background" in c}
    table = {}
    for name in sorted(set(blocks) | set(CASES)):
        if name in backgrounds:
            continue
        table[name] = dict(CASES.get(name, {"label": "qemu", "unknown": True}))
    return table


# ---- the directory the commands run in -------------------------------------------------

def top_directory(work, target_dir, host_dir):
    top = os.path.join(work, "top")
    build = os.path.join(top, "build")
    os.makedirs(build)
    image = os.path.join(target_dir, "boot.img")
    require_built(image)
    shutil.copy(image, os.path.join(build, "boot.img"))
    os.symlink(os.path.abspath(target_dir), os.path.join(build, "target"))
    for d in ("tests", "scripts"):
        os.symlink(os.path.join(REPO, d), os.path.join(top, d))
    if host_dir:
        # The test lists of the host build, not its Testing/ logs: a ctest run here
        # writes its own.
        for root, _, files in os.walk(host_dir):
            if "CTestTestfile.cmake" in files:
                dest = os.path.join(build, "host", os.path.relpath(root, host_dir))
                os.makedirs(dest, exist_ok=True)
                shutil.copy(os.path.join(root, "CTestTestfile.cmake"), dest)
    return top


# ---- running the commands -------------------------------------------------------------

def session(command, typed, cwd, started=None):
    """Runs one shell command under timeout; types each (prompt, text) once its prompt
    has appeared after the text typed before, and presses a key at a countdown.  With
    started, the run is given up when it has not appeared within STARTUP_SECONDS.
    Returns (status, output, whether started appeared)."""
    p = subprocess.Popen(qemu_run.under_timeout(["bash", "-c", command], SECONDS), cwd=cwd,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = b""
    position = 0
    pending = list(typed)
    keys = list(COUNTDOWN_KEYS)
    began = time.monotonic()
    seen = started is None
    try:
        while True:
            if not seen and time.monotonic() - began > STARTUP_SECONDS:
                break
            if not select.select([p.stdout], [], [], 1.0)[0]:
                continue
            chunk = os.read(p.stdout.fileno(), 65536)
            if not chunk:
                break
            out += chunk
            seen = seen or started in out
            for key in list(keys):
                if key[0] in out:
                    p.stdin.write(key[1])
                    p.stdin.flush()
                    keys.remove(key)
            while pending:
                prompt, text = pending[0]
                at = out.find(prompt.encode(), position)
                if at < 0:
                    break
                position = at + len(prompt)
                p.stdin.write((text + PROMPTS[prompt]).encode())
                p.stdin.flush()
                pending.pop(0)
            if not pending and typed and typed[-1][0] == "(gdb) " and not p.stdin.closed:
                # gdb quits at the end of its input, once the last line has run.
                p.stdin.close()
    finally:
        stop(p)
    text = out.decode(errors="replace")
    if pending:
        text += "\n[readme_test: never saw the prompt %r for %r]\n" % pending[0]
    return p.returncode, text, seen


def run_block(name, cwd, edk2=False):
    """Runs every command of README block name; returns the output of the last."""
    steps = steps_of(readme_blocks()[name])
    check(steps, "README block %s holds no command" % name)
    for i, (command, typed) in enumerate(steps):
        print("$ " + command)
        for attempt in range(1, BOOT_ATTEMPTS + 1):
            status, text, seen = session(command, typed, cwd, EDK2_STARTED if edk2 and "qemu" in command else None)
            print(text)
            if seen:
                break
            print("RETRY: boot %d of %d: EDK2 started nothing in %d s" % (attempt, BOOT_ATTEMPTS, STARTUP_SECONDS))
        else:
            raise Failure("EDK2 started nothing in %d boots" % BOOT_ATTEMPTS)
        if i < len(steps) - 1:
            check(status == 0, "%r exited with %d" % (command, status))
    return status, text


def check_kernel(text, expected):
    log = tempfile.NamedTemporaryFile("w", suffix=".log", delete=False)
    log.write(text)
    log.close()
    try:
        p = subprocess.run([VERDICT, log.name], capture_output=True, text=True)
    finally:
        os.unlink(log.name)
    check(p.returncode == 0, "the test kernel's verdict: %s" % (p.stdout.strip() or "no report"))
    r = parse_report(text)
    for key, value in expected.items():
        check(r.get(key) == value, "report %s = %r, not %r" % (key, r.get(key), value))
    return r


# ---- the cases ------------------------------------------------------------------------

def run_boot(name, case, top):
    status, text = run_block(name, top, case.get("edk2", False))
    check(status == 0, "QEMU exited with %d" % status)
    for line in case.get("console", []):
        check(line in text, "console lacks %r" % line)
    for part in case.get("absent", []):
        check(part not in text, "console shows %r" % part)
    r = check_kernel(text, case.get("kernel", {}))
    if case.get("uefi"):
        check(r.get("uefi_system_table", "0x00000000") != "0x00000000", "the kernel found no UEFI system table")


def run_ctest(name, top):
    status, text = run_block(name, top)
    check(status == 0, "ctest exited with %d" % status)
    check("100% tests passed, 0 tests failed out of 1" in text, "ctest did not run exactly one passing test")


def run_driver(name, top):
    status, text = run_block(name, top)
    command = steps_of(readme_blocks()[name])[-1][0]
    case = command.split()[-1]
    check(status == 0, "the driver exited with %d" % status)
    check("PASS: %s" % case in text, "the case did not pass")
    kept = re.findall(r"^work directory: (\S+)$", text, re.M)
    check(kept and os.path.isdir(kept[-1]), "--keep did not keep the work directory")
    shutil.rmtree(kept[-1], ignore_errors=True)
    # The listing (the first command) named the case that was run.
    listing = subprocess.run(["bash", "-c", steps_of(readme_blocks()[name])[0][0]], cwd=top,
                             capture_output=True, text=True)
    check(case in listing.stdout.split(), "--list does not name %s" % case)


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def run_gdb(name, case, top):
    # QEMU's -s is a fixed port: wait for another run to let it go.
    for _ in range(60):
        if port_free(GDB_PORT):
            break
        time.sleep(0.5)
    else:
        # The one skip: the port is QEMU's fixed -s port, and a program outside the
        # project holds it (the lock in readme.cmake keeps this suite's own runs apart).
        raise Skip("TCP port %d stays taken" % GDB_PORT)
    (qemu_command, typed), = steps_of(readme_blocks()[case["background"]])
    check(not typed, "the QEMU block types nothing")
    print("$ " + qemu_command)
    log_path = os.path.join(top, "..", "qemu.log")
    with open(log_path, "wb") as log:
        qemu = subprocess.Popen(qemu_run.under_timeout(["bash", "-c", qemu_command], SECONDS), cwd=top,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        for _ in range(100):
            check(qemu.poll() is None, "QEMU ended before gdb came: " + open(log_path, errors="replace").read())
            try:
                socket.create_connection(("127.0.0.1", GDB_PORT), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        status, text = run_block(name, top)
        qemu.wait(SECONDS)
    finally:
        stop(qemu)
    console = open(log_path, errors="replace").read()
    print(console)
    check(status == 0, "gdb exited with %d" % status)
    m = re.search(r"Breakpoint 1, (0x[0-9a-f]+) in run_unpacker \(\)", text)
    check(m, "gdb did not stop in run_unpacker")
    regs = dict(re.findall(r"^(?:\(gdb\) )?(r[0-3]) +(0x[0-9a-f]+)", text, re.M))
    check(regs.get("r0") == "0x40008000", "r0 at run_unpacker is %s, not the kernel address" % regs.get("r0"))
    check(regs.get("r3") == "0xffffffff", "r3 at run_unpacker is %s, not the machine number" % regs.get("r3"))
    check("Breakpoint 2 at" in text, "no breakpoint on halt_with_message")
    check_kernel(console, {"address": "0x40008000"})


def run_case(target_dir, name, case, work, host_dir=None):
    if case.get("unknown"):
        raise Failure("README block %s has no checks in readme_test.py" % name)
    needed = [name] + ([case["background"]] if "background" in case else [])
    blocks = readme_blocks()
    for n in needed:
        check(n in blocks, "README.md has no block marked readme-test: %s" % n)
    kind = case.get("kind", "boot")
    check(kind != "ctest" or host_dir, "the ctest block needs --host-dir (the host build's directory)")
    top = top_directory(work, target_dir, host_dir)
    if kind == "boot":
        run_boot(name, case, top)
    elif kind == "ctest":
        run_ctest(name, top)
    elif kind == "driver":
        run_driver(name, top)
    else:
        run_gdb(name, case, top)


def main():
    if "--labels" in sys.argv[1:]:
        for name, case in case_table().items():
            print("%s %s" % (name, case["label"]))
        return 0
    # --host-dir is this driver's own; the rest is the drivers' common command line.
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--host-dir")
    known, rest = ap.parse_known_args()
    sys.argv[1:] = rest
    return qemu_run.driver_main("readme_test", case_table,
                                lambda t, n, c, w: run_case(t, n, c, w, known.host_dir))


if __name__ == "__main__":
    sys.exit(main())
