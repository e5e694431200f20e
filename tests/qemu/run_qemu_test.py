#!/usr/bin/env python3
"""scripts/run-qemu, the runner behind `make run`, as a user meets it.

    run_qemu_test.py --target-dir DIR CASE     run one case (exit 0 = pass)
    run_qemu_test.py --list                    the case names, one per line

Output to a pipe: the run is bounded (RUN_QEMU_TIMEOUT); the test kernel's report ends
with a one-line verdict; an image that never ends QEMU (bad_magic.img halts in the
decoder) is stopped at the bound, which is said, and is no failure.  On a terminal (a
pseudo-terminal here) the runner says how to quit, runs without a bound and ends on
Ctrl-A X.  The verdict itself (tests/kernel/report-verdict) is checked on a table of
reports.
"""
import os
import pty
import select
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402
from qemu_run import Failure, check, require_built  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUN_QEMU = os.path.join(REPO, "scripts", "run-qemu")
VERDICT = os.path.join(REPO, "tests", "kernel", "report-verdict")
SECONDS = 60

# A complete, sound report of the test kernel (the keys the verdict reads).
GOOD = {"begin": "test_kernel", "r0": "0x00000000", "r1": "0xffffffff", "r2": "0x48000000", "mode": "svc",
        "mmu": "0", "dcache": "0", "address": "0x40008000", "size": "0x000037a4", "checksum": "0xeaa6c1bf",
        "checksum_expected": "0xeaa6c1bf", "checksum_ok": "1", "r2_kind": "fdt", "fdt_structure_ok": "1",
        "status": "0", "end": "test_kernel"}

# name -> (changes to GOOD (None drops a key), exit status, words the line must hold).
VERDICTS = {
    "sound": ({}, 0, ["verdict: ok:", "0x40008000", "SVC mode", "r1 = 0xffffffff", "a device tree at 0x48000000",
                      "14,244 bytes intact"]),
    "hyp_and_tag_list": ({"mode": "hyp", "r2_kind": "atags", "fdt_structure_ok": None}, 0,
                         ["verdict: ok:", "HYP mode", "a tag list"]),
    "damaged_kernel": ({"checksum_ok": "0", "checksum": "0x12345678", "status": "1"}, 1,
                       ["verdict: NOT ok:", "damaged", "0x12345678"]),
    "r0_not_zero": ({"r0": "0x00000001"}, 1, ["verdict: NOT ok:", "r0 = 0x00000001"]),
    "mmu_on": ({"mmu": "1"}, 1, ["verdict: NOT ok:", "MMU on"]),
    "damaged_tree": ({"fdt_structure_ok": "0"}, 1, ["verdict: NOT ok:", "device tree in r2 is damaged"]),
    "no_tree": ({"r2_kind": "none"}, 1, ["verdict: NOT ok:", "neither a device tree nor a tag list"]),
    "misplaced": ({"address": "0x40010000"}, 1, ["verdict: NOT ok:", "0x40010000", "0x8000 above a 2 MiB"]),
    "user_mode": ({"mode": "usr"}, 1, ["verdict: NOT ok:", "usr mode"]),
    "bad_status_only": ({"status": "2"}, 1, ["verdict: NOT ok:", "status is 2"]),
    "incomplete": ({"end": None, "status": None}, 1, ["verdict: NOT ok:", "stops before its end"]),
    "fault": ({"end": "fault", "fault_vector": "0x00000010", "fault_return": "0x40008123", "status": None}, 1,
              ["verdict: NOT ok:", "data abort", "0x40008123"]),
    "no_report": ({"begin": None}, 2, []),
}


def case_table():
    return {
        "test_kernel_report_ends_in_ok_verdict": {"kind": "pipe", "image": "test_small"},
        "kernel_that_never_ends_qemu_is_stopped_at_the_bound": {"kind": "bound", "image": "bad_magic"},
        "terminal_runs_until_ctrl_a_x": {"kind": "terminal", "image": "bad_magic"},
        "verdict_table": {"kind": "verdicts"},
    }


def image_of(target_dir, name):
    path = os.path.join(target_dir, name + ".img")
    require_built(path)
    return path


def run_pipe(image, bound):
    env = dict(os.environ)
    env.pop("RUN_QEMU_TIMEOUT", None)
    if bound is not None:
        env["RUN_QEMU_TIMEOUT"] = str(bound)
    began = time.monotonic()
    p = subprocess.run(qemu_run.under_timeout([RUN_QEMU, image], SECONDS), env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    print(p.stdout)
    return p.returncode, p.stdout, time.monotonic() - began


def check_pipe(image):
    status, out, _ = run_pipe(image, None)
    check(status == 0, "run-qemu exited with %d" % status)
    lines = out.rstrip().splitlines()
    check("TK end=test_kernel" in lines, "no complete report")
    check(lines[-1].startswith("verdict: ok: the test kernel ran at 0x40008000 in SVC mode"),
          "the last line is not the verdict: %r" % lines[-1])


def check_bound(image):
    status, out, elapsed = run_pipe(image, 2)
    check(status == 0, "a kernel that runs on counted as a failure (status %d)" % status)
    check("run-qemu: stopped after 2 s (RUN_QEMU_TIMEOUT)" in out, "the stop at the bound is not said")
    check("Ctrl-A X" in out, "the stop does not say how to quit on a terminal")
    check(elapsed < 15, "the bound of 2 s took %.1f s" % elapsed)
    check("verdict:" not in out, "a verdict without a test kernel's report")


def check_terminal(image):
    env = dict(os.environ)
    env.pop("RUN_QEMU_TIMEOUT", None)
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvpe("timeout", ["timeout", "-k", "5", str(SECONDS), RUN_QEMU, image], env)
        finally:
            os._exit(127)
    out = b""
    sent_at = None
    began = time.monotonic()
    try:
        while time.monotonic() - began < SECONDS:
            if select.select([fd], [], [], 0.2)[0]:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                out += chunk
            # Still running well after the start: no bound of its own; then the user quits.
            if sent_at is None and b"quit with Ctrl-A X" in out and time.monotonic() - began > 3:
                os.write(fd, b"\x01x")
                sent_at = time.monotonic()
    finally:
        _, wait_status = os.waitpid(pid, 0)
        os.close(fd)
    text = out.decode(errors="replace")
    print(text)
    status = os.waitstatus_to_exitcode(wait_status)
    check(b"quit with Ctrl-A X" in out, "run-qemu did not say how to quit")
    check(sent_at is not None, "QEMU ended before the user quit")
    check(time.monotonic() - sent_at < 10, "QEMU did not end on Ctrl-A X")
    check(status == 0, "run-qemu exited with %d after Ctrl-A X" % status)
    check("stopped after" not in text, "the terminal run was bounded")


def check_verdicts(work):
    wrong = []
    for name, (changes, status, words) in VERDICTS.items():
        report = dict(GOOD)
        for k, v in changes.items():
            if v is None:
                report.pop(k, None)
            else:
                report[k] = v
        log = os.path.join(work, name + ".log")
        with open(log, "w") as f:
            f.write("console noise\n" + "".join("TK %s=%s\r\n" % kv for kv in report.items()))
        p = subprocess.run([VERDICT, log], capture_output=True, text=True)
        line = p.stdout.strip()
        print("%s: %d %s" % (name, p.returncode, line))
        if p.returncode != status or any(w not in line for w in words) or (status == 2 and line):
            wrong.append("%s: exit %d, %r" % (name, p.returncode, line))
        elif status != 2 and "\n" in line:
            wrong.append("%s: more than one line" % name)
    check(not wrong, "; ".join(wrong))


def run_case(target_dir, name, case, work):
    kind = case["kind"]
    if kind == "verdicts":
        check_verdicts(work)
        return
    image = image_of(target_dir, case["image"])
    {"pipe": check_pipe, "bound": check_bound, "terminal": check_terminal}[kind](image)


if __name__ == "__main__":
    sys.exit(qemu_run.driver_main("run_qemu_test", case_table, run_case))
