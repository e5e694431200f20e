"""What the emulator test drivers and the boot benchmark share: QEMU and gdb under
`timeout`, the end of a process this program started, the test kernel's report, a
QEMU stopped at reset on a gdb port of its own, symbols, U-Boot's environment image and
the command-line main of a driver with a case table.

Every child runs under `timeout -k 5 SECONDS`, so a hung QEMU or gdb ends by itself;
stop() ends one early by its own process id (timeout passes SIGTERM on to its child).
"""
import argparse
import os
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import zlib

SKIP = 77                 # the exit status of a skip (counted so only where a test sets it)
NM = os.environ.get("NM", "arm-none-eabi-nm")


class Failure(Exception):
    pass


class Skip(Exception):
    """A cause outside the project (another program holds a fixed port); nothing that
    make test builds or scripts/setup installs may be missing for a skip."""


def check(cond, what):
    if not cond:
        raise Failure(what)


def require_built(path):
    """A file that make test builds: without it the build is broken, and the test fails."""
    check(os.path.exists(path), "%s is not built (make test builds it: the build is broken)" % path)


def require_installed(path, package):
    """A file that scripts/setup installs: without it the setup is broken, and the test fails."""
    check(path and os.path.exists(path),
          "%s is not installed (scripts/setup installs %s: the setup is broken)" % (path or package, package))


def under_timeout(cmd, seconds):
    return ["timeout", "-k", "5", str(seconds)] + list(cmd)


def stop(process):
    """Ends a process this program started (and waits for it)."""
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run(cmd, seconds):
    """cmd under timeout; stdout and stderr together (QEMU writes semihosting output
    to stderr when stdout is not a terminal)."""
    return subprocess.run(under_timeout(cmd, seconds), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")


def run_console(cmd, seconds, answers=(), watch=None, started=(), startup_seconds=None):
    """Runs QEMU under timeout with its console on pipes; each (trigger, reply) pair
    types reply once trigger has appeared, and watch(output so far) runs after every
    read.  With startup_seconds, the run is given up when none of the byte strings in
    started has appeared by then.  Returns (console text, whether one of started
    appeared); without started the second is always True."""
    p = subprocess.Popen(under_timeout(cmd, seconds), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    out = b""
    pending = list(answers)
    seen = not started
    deadline = time.monotonic() + startup_seconds if startup_seconds is not None else None
    try:
        while True:
            if not seen and deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([p.stdout], [], [], left)[0]:
                    if not any(s in out for s in started):
                        break
            chunk = os.read(p.stdout.fileno(), 65536)
            if not chunk:
                break
            out += chunk
            seen = seen or any(s in out for s in started)
            if pending and pending[0][0] in out:
                p.stdin.write(pending[0][1])
                p.stdin.flush()
                pending.pop(0)
            if watch is not None:
                watch(out)
    finally:
        stop(p)
    return out.decode(errors="replace"), seen or any(s in out for s in started)


def parse_report(text):
    """The test kernel's "TK key=value" lines as a dict (a repeated key keeps its first
    value)."""
    report = {}
    for line in text.splitlines():
        line = line.rstrip("\r")
        if line.startswith("TK ") and "=" in line:
            key, value = line[3:].split("=", 1)
            report.setdefault(key, value)
    return report


def report_list(text, key):
    """Every value of a key that the report repeats, in order."""
    prefix = "TK %s=" % key
    return [line.rstrip("\r")[len(prefix):] for line in text.splitlines() if line.startswith(prefix)]


def prefixed_lines(text, prefix):
    """The rest of every line that starts with prefix, in order."""
    return [line.rstrip("\r")[len(prefix):] for line in text.splitlines() if line.startswith(prefix)]


def symbols(elf):
    """Symbol -> value from nm (a repeated name keeps its first value)."""
    out = subprocess.run([NM, elf], check=True, capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms.setdefault(parts[2], int(parts[0], 16))
    return syms


def symbol_sizes(elf):
    """Symbol -> size from nm, for the symbols that have one."""
    out = subprocess.run([NM, "-S", elf], check=True, capture_output=True, text=True).stdout
    sizes = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4:
            sizes.setdefault(parts[3], int(parts[1], 16))
    return sizes


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_stopped_qemu(command, log_path, seconds):
    """QEMU halted at reset with its gdb stub on a free port: (process, port).
    command(gdb_args) is the QEMU command line with gdb_args placed in it.  Another
    program may take the chosen port before QEMU binds it, which makes QEMU exit; then
    another port is tried.  QEMU's console goes to log_path."""
    for _ in range(5):
        port = free_port()
        with open(log_path, "wb") as log:
            qemu = subprocess.Popen(under_timeout(command(["-gdb", "tcp:127.0.0.1:%d" % port, "-S"]), seconds),
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        for _ in range(100):
            if qemu.poll() is not None:
                break
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                return qemu, port
            except OSError:
                time.sleep(0.05)
        stop(qemu)
    raise Failure("QEMU's gdb stub did not come up: " + open(log_path, errors="replace").read()[-2000:])


def run_gdb(port, lines, work, seconds, architecture="arm"):
    """Runs the gdb commands against the stub on port (after "target remote"); returns
    gdb's output, stdout and stderr together."""
    script = os.path.join(work, "check.gdb")
    with open(script, "w") as f:
        f.write("set pagination off\nset confirm off\n")
        if architecture:
            f.write("set architecture %s\n" % architecture)
        f.write("target remote 127.0.0.1:%d\n" % port)
        f.write("\n".join(lines) + "\n")
    return run(["gdb-multiarch", "-q", "-nx", "-batch", "-x", script], seconds).stdout


def gdb_values(output):
    """The "@key=value" lines that gdb printed, as a dict of strings."""
    values = {}
    for line in output.splitlines():
        if line.startswith("@") and "=" in line:
            key, value = line[1:].split("=", 1)
            values[key] = value.strip()
    return values


def uboot_environment(path, pairs):
    """U-Boot's environment in flash bank 1: CRC-32, then NUL-separated name=value
    pairs, zero-padded to 0x40000 bytes, in a 64 MiB flash image."""
    data = b"".join(p.encode() + b"\0" for p in pairs) + b"\0"
    data = data.ljust(0x40000 - 4, b"\0")
    with open(path, "wb") as f:
        f.write(struct.pack("<I", zlib.crc32(data) & 0xffffffff) + data)
        f.truncate(64 << 20)
    return path


def driver_main(prog, case_table, run_case):
    """The command line of a test driver:
        PROG --target-dir DIR [--keep] CASE    run one case (exit 0 = pass, 77 = skipped)
                                               (a skip only for a cause outside the project)
        PROG --list                            the case names, one per line
    run_case(target_dir, name, case, work) runs a case in a temporary directory of its
    own (kept after a failure or with --keep) and raises Failure or Skip."""
    ap = argparse.ArgumentParser(prog=prog)
    ap.add_argument("--target-dir")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("case", nargs="?")
    args = ap.parse_args()
    cases = case_table()
    if args.list:
        print("\n".join(cases))
        return 0
    if args.case not in cases or not args.target_dir:
        ap.error("give --target-dir and one of: " + ", ".join(cases))
    work = tempfile.mkdtemp(prefix="%s-%s-" % (prog, args.case))
    keep = args.keep
    try:
        run_case(args.target_dir, args.case, cases[args.case], work)
    except Skip as e:
        print("SKIP: %s" % e)
        return SKIP
    except Failure as e:
        keep = True
        print("FAIL: %s: %s" % (args.case, e))
        return 1
    finally:
        if keep:
            print("work directory: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("PASS: %s" % args.case)
    return 0
