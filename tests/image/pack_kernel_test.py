#!/usr/bin/env python3
"""Kernels that cannot be packed are refused with a message and leave nothing behind.

    pack_kernel_test.py SOURCE_DIR               scripts/pack-kernel, case by case
    pack_kernel_test.py SOURCE_DIR --build       the image build: a good kernel makes
                                                 boot.img; then each kernel or
                                                 zero-initialised size that is refused
                                                 (at configure or at build time) fails
                                                 the build and removes boot.img and
                                                 boot.elf; and `make target` refuses
                                                 the same way, removing build/boot.img
    pack_kernel_test.py SOURCE_DIR --make-image  `make image` packs the file that KERNEL
                                                 names: through a link, the file the
                                                 link names (refused as that file is);
                                                 a path with characters that make, the
                                                 shell or CMake read is packed as named
                                                 or refused, naming the character
"""
import glob
import os
import re
import struct
import subprocess
import sys
import tempfile

# The region that the UEFI entry reserves and the kernel's offset into it; the build
# hands both to the packer, this test its own copies.
REGION, KERNEL_OFFSET = 0x2000000, 0x5000
REGION_BYTES = REGION - KERNEL_OFFSET


def run(cmd, text=True):
    return subprocess.run(cmd, capture_output=True, text=text)


def make_file(path, size, sparse=False):
    with open(path, "wb") as f:
        if sparse:
            f.truncate(size)
        else:
            f.write(os.urandom(size))
    return path


def link_to(path, name=None):
    """A symbolic link beside path (or at name) that names it."""
    link = name or path + ".link"
    os.symlink(os.path.basename(path) if name is None else path, link)
    return link


def pack_cases(src, tmp):
    pack_script = os.path.join(src, "scripts", "pack-kernel")
    pack = [pack_script, "--region", str(REGION), "--offset", str(KERNEL_OFFSET)]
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
        # Sizes that shell arithmetic would wrap (to -1 and to -2^63), and a leading zero
        # that it would read as octal.
        ("bss that wraps to -1", small, "18446744073709551615", "at most"),
        ("bss of 2^63", small, "9223372036854775808", "at most"),
        ("bss of 31 digits", small, "1" + "0" * 30, "at most"),
        ("bss with a leading zero one byte too large", small, "0" + str(REGION_BYTES - 4096 + 1), "at most"),
        ("bss with leading zeros exactly filling the region", small, "000" + str(REGION_BYTES - 4096), None),
        # A link is the file that it names: measured and packed as that file.
        ("link to a kernel", link_to(small), "0", None),
        ("link to a kernel that with its bss exactly fills the region", link_to(small, os.path.join(tmp, "fill.link")),
         str(REGION_BYTES - 4096), None),
        ("link to an empty kernel", link_to(empty), "0", "is empty"),
        ("link to a kernel larger than the region", link_to(big), "0", "at most"),
        ("link to nothing", link_to(os.path.join(tmp, "gone.bin")), "0", "not found"),
    ]
    failures = []
    for name, kernel, bss, message in cases:
        out = os.path.join(tmp, "out.xz")
        with open(out, "wb") as f:
            f.write(b"stale")                      # an earlier result must not survive
        r = run(pack + [kernel, out, bss])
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
    for arg, want in ((small, 4096), (small + ".link", 4096), ("16909060", 0x01020304), ("010", 10)):
        r = run([pack_script, "--size-word", arg, word])
        got = open(word, "rb").read() if r.returncode == 0 else b""
        if got != want.to_bytes(4, "little"):
            failures.append(f"size word of {arg}: {got!r}")
    for arg in ("4294967296", "18446744073709551616"):
        r = run([pack_script, "--size-word", arg, word])
        if r.returncode == 0 or "does not fit" not in r.stderr:
            failures.append(f"size word of {arg}: accepted or no clear message ({r.stderr.strip()!r})")
    return len(cases) + 6, failures


def zero_extent(img):
    """The info table's unpacked_zero_extent (its record's word 3) in an image file."""
    with open(img, "rb") as f:
        data = f.read()
    table = struct.unpack_from("<I", data, 0x38)[0]
    return struct.unpack_from("<I", data, table + 12)[0]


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
        ("bss that wraps to -1", good, "18446744073709551615", "at most"),
        # Refused when the build is configured, before anything is built: the image of the
        # earlier configuration can stand in as a copy.
        ("bss not a number", good, "abc", "must be a number of bytes"),
        ("negative bss", good, "-5", "must be a number of bytes"),
        ("hexadecimal bss", good, "0x1000", "must be a number of bytes"),
        ("bss that cmake takes for false", good, "no", "must be a number of bytes"),
    ]
    for name, kernel, bss, message in cases:
        if message == "must be a number of bytes":
            for earlier in (img, elf):
                with open(earlier, "wb") as f:
                    f.write(b"an earlier image")
        else:
            configure_and_build(good)              # an image exists before each case
        r = configure_and_build(kernel, bss)
        output = r.stdout + r.stderr
        if r.returncode == 0:
            failures.append(f"{name}: build succeeded")
        elif message not in output:
            failures.append(f"{name}: no clear message ({output[-1500:]})")
        for left in (img, elf):
            if os.path.exists(left):
                failures.append(f"{name}: {os.path.basename(left)} left behind")

    # A path with spaces is one path, and a zero-initialised size with a leading zero is
    # decimal (the linker would read 010 as 8).
    spaced = os.path.join(tmp, "dir with spaces")
    os.mkdir(spaced)
    spaced_good = make_file(os.path.join(spaced, "good kernel.bin"), 8192)
    r = configure_and_build(spaced_good, "010")
    if r.returncode != 0 or not os.path.exists(img):
        failures.append(f"kernel path with spaces: build failed ({(r.stdout + r.stderr)[-1500:]})")
    elif zero_extent(img) != 10:
        failures.append(f"bss 010: info table says {zero_extent(img)}, not 10")

    # The room is the build's own, from the layout header: a kernel whose zero-initialised
    # space fills it to the last byte is packed (one byte more is refused above).
    r = configure_and_build(good, str(REGION_BYTES - 8192))
    if r.returncode != 0 or not os.path.exists(img):
        failures.append(f"kernel that fills the region exactly: build failed ({(r.stdout + r.stderr)[-1500:]})")

    make_total, make_failures = make_cases(src, tmp, build, good, spaced)
    return len(cases) + 3 + make_total, failures + make_failures


def make_cases(src, tmp, target_dir, good, spaced):
    """`make target` with its build directory in tmp and the image build in target_dir
    (configured and built already, so that little is left to build): a refusal at
    configure time and one at build time each remove the earlier image and end in the
    refusal's own message (no CMake call stack, no failed command line; only make's own
    error line follows); the kernel's path reaches the packer whole, spaces and all."""
    build = os.path.join(tmp, "make-build")
    img, target_img = os.path.join(build, "boot.img"), os.path.join(target_dir, "boot.img")
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    spaced_big = make_file(os.path.join(spaced, "big kernel.bin"), 8192)
    # (name, kernel, bss, the start of the last line before make's own error line)
    cases = [
        ("make with bss not a number", good, "abc", "add_boot_image(boot): BSS must be a number of bytes, not 'abc'"),
        ("make with a kernel path with spaces", spaced_big, str(REGION_BYTES),
         f"pack-kernel: kernel '{spaced_big}' needs 8192 bytes plus {REGION_BYTES} zero-initialised"),
    ]
    failures = []
    for name, kernel, bss, message in cases:
        for stale in (img, target_img):
            os.makedirs(os.path.dirname(stale), exist_ok=True)
            with open(stale, "wb") as f:
                f.write(b"an earlier image")
        r = subprocess.run(["make", "--no-print-directory", "-C", src, "target", "BUILD=" + build,
                            "TARGET_DIR=" + target_dir, "JOBS=2",
                            "KERNEL=" + kernel, "KERNEL_BSS=" + bss],
                           capture_output=True, text=True, env=env)
        output = r.stdout + r.stderr
        ours = [line for line in output.splitlines() if not re.match(r"make(\[\d+\])?: \*\*\* ", line)]
        if r.returncode == 0:
            failures.append(f"{name}: accepted")
        elif not ours or not ours[-1].startswith(message):
            failures.append(f"{name}: the refusal's message is not the last line ({output[-1500:]})")
        for buried in ("CMake Error", "Call Stack", "scripts/pack-kernel"):
            if buried in output:
                failures.append(f"{name}: {buried!r} is shown ({output[-1500:]})")
        for left in (img, target_img):
            if os.path.exists(left):
                failures.append(f"{name}: {left} left behind")
    return len(cases), failures


def info_word(data, index):
    """Word index of the info table's record in an image's bytes."""
    table = struct.unpack_from("<I", data, 0x38)[0]
    return struct.unpack_from("<I", data, table + 4 * index)[0]


def make_image_cases(src, tmp):
    """`make image` with BUILD and TARGET_DIR in tmp (the first run builds the whole
    target tree there, the test images too; later ones repack the kernel only)."""
    build, target = os.path.join(tmp, "build"), os.path.join(tmp, "target")
    os.mkdir(build)
    img, record = os.path.join(build, "boot.img"), os.path.join(build, "boot.img.kernel")
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "KERNEL",
                                                             "KERNEL_BSS")}
    failures = []

    def make_image(kernel, bss="0"):
        """(exit status, output, the last line that is not make's own error line)"""
        for stale in (img, record):
            if os.path.exists(stale):
                os.remove(stale)
        r = subprocess.run(["make", "--no-print-directory", "-C", src, "image", "BUILD=" + build,
                            "TARGET_DIR=" + target, "JOBS=%d" % min(os.cpu_count() or 4, 6),
                            "KERNEL=" + kernel, "KERNEL_BSS=" + bss],
                           capture_output=True, text=True, env=env)
        output = r.stdout + r.stderr
        ours = [line for line in output.splitlines() if not re.match(r"make(\[\d+\])?: \*\*\* ", line)]
        return r.returncode, output, ours[-1] if ours else ""

    def packed(name, kernel, bss="0"):
        """Checks that make image packed exactly the file kernel (a path as given) and
        recorded it for make run; returns the image's bytes or None."""
        status, output, _ = make_image(kernel, bss)
        if status != 0 or not os.path.exists(img):
            failures.append(f"{name}: make image failed ({output[-1500:]})")
            return None
        data = open(img, "rb").read()
        want = open(kernel, "rb").read()
        stream = run(["xz", "-dc", os.path.join(target, "boot.payload", "payload.xz")], text=False)
        if stream.stdout != want:
            failures.append(f"{name}: the image does not pack the file named")
        if info_word(data, 2) + 4 > len(data) or \
                struct.unpack_from("<I", data, info_word(data, 2))[0] != len(want):
            failures.append(f"{name}: the unpacked-size word is not the file's length {len(want)}")
        first = open(record).read().split("\n")[0] if os.path.exists(record) else None
        if first != os.path.realpath(kernel):
            failures.append(f"{name}: boot.img.kernel names {first!r}, not {os.path.realpath(kernel)!r}")
        return data

    # A link is the file it names.  The first make builds the test images too: the link
    # to the 24 MiB test kernel must give the same image as the test kernel itself did.
    good = make_file(os.path.join(tmp, "good.bin"), 8192)
    packed("link to a kernel", link_to(good))
    large, large_img = os.path.join(target, "test_kernel_large.bin"), os.path.join(target, "test_large.img")
    if os.path.exists(large_img):
        data = packed("link to the 24 MiB test kernel", link_to(large, os.path.join(tmp, "large.link")),
                      str(zero_extent(large_img)))
        if data is not None and data != open(large_img, "rb").read():
            failures.append("link to the 24 MiB test kernel: the image differs from the test kernel's own")
    else:
        failures.append(f"link to the 24 MiB test kernel: the build made no {large_img}")

    # A link to a kernel that is refused is refused as the kernel itself is, with the
    # same message (which names the file), and leaves no image.
    empty = make_file(os.path.join(tmp, "empty.bin"), 0)
    big = make_file(os.path.join(tmp, "big.bin"), 40 * 1024 * 1024, sparse=True)
    for name, kernel, message in (("link to an empty kernel", empty, "is empty"),
                                  ("link to a 40 MiB kernel", big, "at most")):
        _, _, own = make_image(kernel)
        status, output, through_link = make_image(link_to(kernel))
        if status == 0 or message not in through_link or through_link != own:
            failures.append(f"{name}: refused as {through_link!r}, the file itself as {own!r}")
        if os.path.exists(img):
            failures.append(f"{name}: build/boot.img left behind")

    # Paths with characters that make, the shell or CMake read: each is packed as named,
    # or refused with a message that names the character; never is another file packed
    # (each case's directory holds the file that a reader of the character would take).
    # (file name, the other file, None or what the refusal names)
    cases = [
        ("k$x.bin", "k.bin", None),
        ("k${x}.bin", "k.bin", None),
        ("k$$x.bin", "k$x.bin", None),
        ("k$x).bin", "k.bin", None),
        ("k\"x.bin", "kx.bin", None),
        ("k'x.bin", "kx.bin", None),
        ("k x.bin", "k", None),
        ("k-NOTFOUND", "k", None),                 # a value that CMake's if() takes for false
        ("k$(x).bin", "k.bin", "holds '$('"),
        ("k$(x.bin", "k", "holds '$('"),
        ("k$<1:y>.bin", "ky.bin", "holds '$<'"),
        ("k;x.bin", "k", "holds ';'"),
        ("k\\x.bin", "k/x.bin", "holds '\\'"),
        ("k\nx.bin", "k", "holds a newline"),
    ]
    for i, (file_name, other, refusal) in enumerate(cases):
        name = "kernel path %r" % file_name
        d = os.path.join(tmp, "chars%d" % i)
        os.makedirs(os.path.dirname(os.path.join(d, other)), exist_ok=True)
        make_file(os.path.join(d, other), 4096)
        kernel = make_file(os.path.join(d, file_name), 4096)
        if refusal is None:
            packed(name, kernel)
            continue
        status, output, last = make_image(kernel)
        if status == 0:
            failures.append(f"{name}: accepted")
        elif refusal not in output:
            failures.append(f"{name}: the refusal does not name the character ({output[-1500:]})")
        if os.path.exists(img):
            failures.append(f"{name}: build/boot.img left behind")
    return 4 + len(cases), failures


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    src = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="pack_kernel_test.") as tmp:
        if "--build" in sys.argv[2:]:
            total, failures = build_cases(src, tmp)
        elif "--make-image" in sys.argv[2:]:
            total, failures = make_image_cases(src, tmp)
        else:
            total, failures = pack_cases(src, tmp)
    for f in failures:
        print("FAIL:", f)
    failed = len({f.split(":")[0] for f in failures})
    print(f"{total - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
