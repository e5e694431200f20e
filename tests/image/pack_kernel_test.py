#!/usr/bin/env python3
"""Kernels that cannot be packed are refused with a message and leave nothing behind.

    pack_kernel_test.py SOURCE_DIR               scripts/pack-kernel, case by case
    pack_kernel_test.py SOURCE_DIR --build       the image build: a good kernel makes
                                                 boot.img; then a missing, an empty and
                                                 an oversized one each fail the build
                                                 and remove boot.img and boot.elf
"""
import glob
import os
import subprocess
import sys
import tempfile

REGION_BYTES = 0x2000000 - 0x5000


def run(cmd, text=True):
    return subprocess.run(cmd, capture_output=True, text=text)


def make_file(path, size, sparse=False):
    with open(path, "wb") as f:
        if sparse:
            f.truncate(size)
        else:
            f.write(os.urandom(size))
    return path


def pack_cases(src, tmp):
    pack = os.path.join(src, "scripts", "pack-kernel")
    small = make_file(os.path.join(tmp, "small.bin"), 4096)
    empty = make_file(os.path.join(tmp, "empty.bin"), 0)
    big = make_file(os.path.join(tmp, "big.bin"), REGION_BYTES + 1, sparse=True)
    # (name, kernel, bss, expected message or None for success)
    cases = [
        ("missing kernel", os.path.join(tmp, "none.bin"), "0", "not found"),
        ("empty kernel", empty, "0", "is empty"),
        ("kernel larger than the region", big, "0", "at most"),
        ("zero-initialised space overflows the region", small, str(REGION_BYTES - 4096 + 1), "at most"),
        ("bss not a number", small, "12k", "not a number"),
        ("kernel directory", tmp, "0", "not a regular file"),
        ("kernel and bss exactly fill the region", small, str(REGION_BYTES - 4096), None),
    ]
    failures = []
    for name, kernel, bss, message in cases:
        out = os.path.join(tmp, "out.xz")
        with open(out, "wb") as f:
            f.write(b"stale")                      # an earlier result must not survive
        r = run([pack, kernel, out, bss])
        if message is None:
            decoded = run(["xz", "-dc", out], text=False) if r.returncode == 0 else None
            if r.returncode != 0 or decoded.returncode != 0 or decoded.stdout != open(kernel, "rb").read():
                failures.append(f"{name}: pack failed or does not decode back ({r.stderr.strip()})")
        else:
            if r.returncode == 0:
                failures.append(f"{name}: accepted")
            elif message not in r.stderr:
                failures.append(f"{name}: message {r.stderr.strip()!r} lacks {message!r}")
            if os.path.exists(out) or glob.glob(out + ".*"):
                failures.append(f"{name}: output left behind")
    # The size word: the kernel's length, or a given number, little-endian.
    word = os.path.join(tmp, "size.word")
    for arg, want in ((small, 4096), ("16909060", 0x01020304)):
        r = run([pack, "--size-word", arg, word])
        got = open(word, "rb").read() if r.returncode == 0 else b""
        if got != want.to_bytes(4, "little"):
            failures.append(f"size word of {arg}: {got!r}")
    return len(cases) + 2, failures


def build_cases(src, tmp):
    build = os.path.join(tmp, "build")
    good = make_file(os.path.join(tmp, "good.bin"), 8192)
    empty = make_file(os.path.join(tmp, "empty.bin"), 0)
    big = make_file(os.path.join(tmp, "big.bin"), REGION_BYTES - 8192 + 1, sparse=True)
    img, elf = os.path.join(build, "boot.img"), os.path.join(build, "boot.elf")
    failures = []

    def configure_and_build(kernel, bss="0"):
        c = run(["cmake", "-S", src, "-B", build, "-G", "Ninja",
                 "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(src, "cmake", "arm-none-eabi.cmake"),
                 "-DKERNEL=" + kernel, "-DKERNEL_BSS=" + bss])
        if c.returncode != 0:
            return c
        return run(["cmake", "--build", build, "--target", "boot", "-j", str(os.cpu_count() or 4)])

    r = configure_and_build(good)
    if r.returncode != 0 or not os.path.exists(img):
        return 1, [f"good kernel: build failed: {r.stdout[-2000:]}{r.stderr[-2000:]}"]
    cases = [
        ("missing kernel", os.path.join(tmp, "none.bin"), "0", "not found"),
        ("empty kernel", empty, "0", "is empty"),
        ("kernel with its zero-initialised space too large", big, "8192", "at most"),
    ]
    for name, kernel, bss, message in cases:
        configure_and_build(good)                  # an image exists before each case
        r = configure_and_build(kernel, bss)
        output = r.stdout + r.stderr
        if r.returncode == 0:
            failures.append(f"{name}: build succeeded")
        elif message not in output:
            failures.append(f"{name}: no clear message ({output[-1500:]})")
        for left in (img, elf):
            if os.path.exists(left):
                failures.append(f"{name}: {os.path.basename(left)} left behind")
    return len(cases) + 1, failures


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    src = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="pack_kernel_test.") as tmp:
        if "--build" in sys.argv[2:]:
            total, failures = build_cases(src, tmp)
        else:
            total, failures = pack_cases(src, tmp)
    for f in failures:
        print("FAIL:", f)
    failed = len({f.split(":")[0] for f in failures})
    print(f"{total - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
