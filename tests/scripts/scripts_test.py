#!/usr/bin/env python3
"""The build's own scripts, run as the Makefile runs them, against fakes where they would
reach the network.

    scripts_test.py SOURCE_DIR DEPS_DIR CASE    run one case (exit 0 = pass)
    scripts_test.py --list                      the case names

scripts/fetch-deps runs with a PATH whose apt-get and apt-cache are fakes that log their
calls and serve an orig tarball of junk; the pins come from the stamp of DEPS_DIR, which
the build's own fetch wrote.  scripts/quiet-build builds a small CMake project whose one
step succeeds, or fails by running scripts/pack-kernel on a missing kernel; its
--configure form configures small projects that succeed, are refused by
image/image.cmake's own rule, or fail otherwise.  The
Makefile's run and image targets run in a tree of their own with a fake cmake (whose
"image" names the kernel it was configured with) and a run-qemu that prints the image;
make help is checked against the Makefile's list of targets.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

FAKE_APT_GET = """#!/bin/sh
echo "apt-get $*" >>"$FAKE_APT_LOG"
case " $* " in
  *" source "*)
    for a in "$@"; do spec=$a; done
    pkg=${spec%%=*}; version=${spec#*=}; version=${version#*:}; version=${version%-*}
    printf 'junk of %s\\n' "$spec" >"${pkg}_${version}.orig.tar.xz" ;;
esac
exit 0
"""
FAKE_APT_CACHE = """#!/bin/sh
echo "apt-cache $*" >>"$FAKE_APT_LOG"
exit 0
"""


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def fetch_deps(src, deps, work, stamp_lines):
    """Runs scripts/fetch-deps into work/deps with the fake apt and the given stamp:
    (status, output, the fake's log)."""
    out = os.path.join(work, "deps")
    os.makedirs(out)
    with open(os.path.join(out, ".complete"), "w") as f:
        f.write("\n".join(stamp_lines) + "\n")
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    for name, body in (("apt-get", FAKE_APT_GET), ("apt-cache", FAKE_APT_CACHE)):
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write(body)
        os.chmod(path, 0o755)
    log = os.path.join(work, "apt.log")
    open(log, "w").close()
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], FAKE_APT_LOG=log)
    p = subprocess.run(["timeout", "60", os.path.join(src, "scripts", "fetch-deps"), out], env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
    print(p.stdout + p.stderr)
    return p.returncode, p.stdout + p.stderr, open(log).read()


def current_pins(deps):
    stamp = os.path.join(deps, ".complete")
    lines = open(stamp).read().splitlines() if os.path.exists(stamp) else []
    pins = [line for line in lines if line.startswith("pin ")]
    # make test runs scripts/fetch-deps first, which writes the pins into its stamp.
    check(pins, "%s records no pins: scripts/fetch-deps did not write its stamp (the build's fetch is broken)"
          % stamp)
    return lines, pins


def case_fetch_deps_stamp_with_current_pins_fetches_nothing(src, deps, work):
    lines, _ = current_pins(deps)
    status, out, calls = fetch_deps(src, deps, work, lines)
    check(status == 0, "fetch-deps failed with a stamp of the current pins")
    check(calls == "", "fetch-deps called apt although its stamp holds the current pins:\n" + calls)


def case_fetch_deps_changed_pin_fetches_again_and_mismatch_names_both_hashes(src, deps, work):
    lines, pins = current_pins(deps)
    dtc = [p for p in pins if p.startswith("pin device-tree-compiler ")]
    check(dtc, "the stamp records no pin of device-tree-compiler")
    expected = dtc[0].split()[-1]
    # The stamp of an older pin: another hash for the same upstream version.
    older = [p.replace(expected, "0" * 64) if p == dtc[0] else p for p in lines]
    status, out, calls = fetch_deps(src, deps, work, older)
    check("source --download-only device-tree-compiler=" in calls,
          "a changed pin did not make fetch-deps fetch again:\n" + calls)
    check(status != 0, "fetch-deps accepted a tarball whose hash is not the pinned one")
    check(not os.path.exists(os.path.join(work, "deps", ".complete")),
          "a failed fetch left a stamp behind")
    # The fake served "junk of device-tree-compiler=VERSION\n" for each version tried.
    mismatches = [line for line in out.splitlines() if "checksum mismatch" in line]
    check(mismatches, "no checksum-mismatch message:\n" + out)
    for line in mismatches:
        version = line.split("device-tree-compiler ", 1)[1].split(":", 1)[0]
        actual = hashlib.sha256(b"junk of device-tree-compiler=%s\n" % version.encode()).hexdigest()
        check("expected sha256 %s" % expected in line and "actual %s" % actual in line,
              "the mismatch message lacks the expected %s or the actual %s: %r" % (expected, actual, line))


QUIET_PROJECT = """cmake_minimum_required(VERSION 3.20)
project(quiet NONE)
add_custom_command(OUTPUT out.xz COMMAND {command} VERBATIM)
add_custom_target(all_out ALL DEPENDS out.xz)
"""


def quiet_build(src, work, command):
    proj = os.path.join(work, "proj")
    os.makedirs(proj)
    with open(os.path.join(proj, "CMakeLists.txt"), "w") as f:
        f.write(QUIET_PROJECT.format(command=command))
    build = os.path.join(work, "build")
    subprocess.run(["cmake", "-S", proj, "-B", build, "-G", "Ninja"], check=True, capture_output=True)
    p = subprocess.run([os.path.join(src, "scripts", "quiet-build"), "quiet: done", build],
                       capture_output=True, text=True)
    print(p.stdout + p.stderr)
    return p


def case_quiet_build_prints_one_line_on_success(src, deps, work):
    p = quiet_build(src, work, "${CMAKE_COMMAND} -E touch out.xz")
    check(p.returncode == 0, "the build failed")
    check(p.stdout == "quiet: done\n" and p.stderr == "", "more than the summary line: %r %r" % (p.stdout, p.stderr))


def case_quiet_build_leaves_the_packer_message_last(src, deps, work):
    missing = os.path.join(work, "no-such-kernel.bin")
    p = quiet_build(src, work, "%s --region 33554432 --offset 20480 %s out.xz 0"
                    % (os.path.join(src, "scripts", "pack-kernel"), missing))
    check(p.returncode != 0, "the failed build succeeded")
    lines = (p.stdout + p.stderr).strip().splitlines()
    check(lines and lines[-1] == "pack-kernel: kernel '%s' not found" % missing,
          "the packer's message is not the last line: %r" % lines[-1:])
    check(not any("scripts/pack-kernel" in line for line in lines), "the failed command line is shown")


def quiet_configure(src, work, body, *options):
    """quiet-build --configure on a small project of the given CMakeLists.txt body."""
    proj = os.path.join(work, "proj")
    os.makedirs(proj)
    with open(os.path.join(proj, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.20)\nproject(quiet NONE)\n" + body)
    build = os.path.join(work, "build")
    p = subprocess.run([os.path.join(src, "scripts", "quiet-build"), "--configure", build, "-S", proj, "-G", "Ninja"]
                       + list(options), capture_output=True, text=True)
    print(p.stdout + p.stderr)
    return p, build


# (case, CMakeLists.txt body, options, last line or None for success, what the output
# must hold, what it must not)
QUIET_CONFIGURE_CASES = [
    ("success prints nothing", 'message(STATUS "configuring")\n', [], None, [], ["configuring"]),
    ("the image's own refusal stands alone, last",
     "include(%(src)s/image/image.cmake)\n", ["-DKERNEL=/k.bin", "-DKERNEL_BSS=abc"],
     "add_boot_image(boot): BSS must be a number of bytes, not 'abc'",
     ["configure of %(build)s failed (log: %(build)s/configure.log):"], ["CMake Error", "Call Stack"]),
    ("another failure shows the whole output",
     'message(STATUS "configuring")\nmessage(FATAL_ERROR "something else is wrong")\n', [],
     "configure of %(build)s failed (log: %(build)s/configure.log)",
     ["configuring", "CMake Error at CMakeLists.txt:4 (message):", "something else is wrong"], []),
]


def case_quiet_configure_is_silent_on_success_and_leaves_a_refusal_alone_last(src, deps, work):
    failures = []
    for i, (name, body, options, last, present, absent) in enumerate(QUIET_CONFIGURE_CASES):
        case_work = os.path.join(work, str(i))
        p, build = quiet_configure(src, case_work, body % {"src": src}, *options)
        words = {"src": src, "build": build}
        lines = (p.stdout + p.stderr).strip().splitlines()
        if last is None:
            if p.returncode != 0 or p.stdout or p.stderr:
                failures.append("%s: status %d, output %r" % (name, p.returncode, p.stdout + p.stderr))
        elif p.returncode == 0:
            failures.append("%s: the configure succeeded" % name)
        elif lines[-1:] != [last % words]:
            failures.append("%s: the last line is %r, not %r" % (name, lines[-1:], last % words))
        failures += ["%s: %r is missing" % (name, t % words) for t in present if t % words not in p.stdout + p.stderr]
        failures += ["%s: %r is shown" % (name, t) for t in absent if t in p.stdout + p.stderr]
        if not os.path.exists(os.path.join(build, "configure.log")):
            failures.append("%s: no configure.log" % name)
    check(not failures, "\n".join(failures))


FAKE_CMAKE = """#!/bin/sh
# Configure records KERNEL and KERNEL_BSS in the build directory; a build makes its
# boot.img name them.
if [ "$1" = --build ]; then
  printf 'image of [%s] bss %s\\n' "$(sed -n 1p "$2/kernel")" "$(sed -n 2p "$2/kernel")" >"$2/boot.img"
  exit 0
fi
dir= kernel= bss=
while [ $# -gt 0 ]; do
  case $1 in
    -B) dir=$2; shift ;;
    -DKERNEL_BSS=*) bss=${1#-DKERNEL_BSS=} ;;
    -DKERNEL=*|-DKERNEL:*=*) kernel=${1#-DKERNEL*=} ;;
  esac
  shift
done
mkdir -p "$dir"
printf '%s\\n%s\\n' "$kernel" "$bss" >"$dir/kernel"
"""


def make_tree(src, work):
    """work/tree: the Makefile and scripts/quiet-build of the source, stubs for the other
    scripts it calls (run-qemu prints what the image holds) and a PATH with a fake cmake;
    returns (tree, run) where run(*args) runs make there and returns its output."""
    tree = os.path.join(work, "tree")
    os.makedirs(os.path.join(tree, "scripts"))
    shutil.copy(os.path.join(src, "Makefile"), tree)
    shutil.copy(os.path.join(src, "scripts", "quiet-build"), os.path.join(tree, "scripts"))
    stubs = {"setup": "exit 0", "fetch-deps": "exit 0", "run-qemu": 'echo "booted: $(cat "$1")"'}
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    for path, body in [(os.path.join(tree, "scripts", n), b) for n, b in stubs.items()] + \
            [(os.path.join(bin_dir, "cmake"), FAKE_CMAKE)]:
        with open(path, "w") as f:
            f.write(body if body.startswith("#!") else "#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "KERNEL",
                                                             "KERNEL_BSS")}
    env["PATH"] = bin_dir + os.pathsep + env["PATH"]

    def run(*args):
        p = subprocess.run(["make", "--no-print-directory"] + list(args), cwd=tree, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        print("$ make %s\n%s%s" % (" ".join(args), p.stdout, p.stderr))
        check(p.returncode == 0, "make %s failed" % " ".join(args))
        return p.stdout
    return tree, run


def booted(out, kernel, bss, said):
    check(said in out, "make run did not say %r" % said)
    check("booted: image of [%s] bss %s" % (kernel, bss) in out,
          "make run did not boot the image of %r with bss %s" % (kernel, bss))


def case_make_run_boots_the_kernel_the_last_make_image_packed(src, deps, work):
    tree, make = make_tree(src, work)
    mine, other = os.path.join(tree, "my.bin"), os.path.join(tree, "other.bin")
    make("image", "KERNEL=my.bin")
    booted(make("run"), mine, 0, "run: kernel %s (KERNEL_BSS=0)" % mine)
    # make test configures the image build around the test kernel again.
    make("target")
    booted(make("run"), mine, 0, "run: kernel %s" % mine)
    booted(make("run", "KERNEL=other.bin", "KERNEL_BSS=64"), other, 64, "run: kernel %s (KERNEL_BSS=64)" % other)
    booted(make("run"), other, 64, "run: kernel %s (KERNEL_BSS=64)" % other)
    booted(make("run", "KERNEL_BSS=128"), other, 128, "run: kernel %s (KERNEL_BSS=128)" % other)
    make("image")
    booted(make("run"), "", 0, "run: the test kernel")


def case_make_run_boots_the_file_a_link_named_and_a_dollar_path_as_given(src, deps, work):
    tree, make = make_tree(src, work)
    first, second, dollar = (os.path.join(tree, n) for n in ("first.bin", "second.bin", "k$x.bin"))
    for path in (first, second, dollar, os.path.join(tree, "k.bin")):
        open(path, "w").close()
    link = os.path.join(tree, "current.bin")
    os.symlink("first.bin", link)
    make("image", "KERNEL=current.bin")
    booted(make("run"), first, 0, "run: kernel %s (KERNEL_BSS=0)" % first)
    # A link moved since make image: make run keeps the kernel that make image packed;
    # naming the link again takes the file it names now.
    os.remove(link)
    os.symlink("second.bin", link)
    booted(make("run"), first, 0, "run: kernel %s" % first)
    booted(make("run", "KERNEL=current.bin"), second, 0, "run: kernel %s" % second)
    # A '$' is the file name's own, for make image and for the make run after it.
    make("image", "KERNEL=k$x.bin", "KERNEL_BSS=8")
    booted(make("run"), dollar, 8, "run: kernel %s (KERNEL_BSS=8)" % dollar)


def case_make_help_lists_every_target_once(src, deps, work):
    makefile = open(os.path.join(src, "Makefile")).read()
    phony = [line.split(":", 1)[1].split() for line in makefile.splitlines() if line.startswith(".PHONY:")]
    check(phony, "the Makefile declares no targets")
    p = subprocess.run(["make", "--no-print-directory", "-s", "-C", src, "help"], capture_output=True, text=True,
                       env={k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")})
    print(p.stdout)
    check(p.returncode == 0, "make help failed")
    lines = p.stdout.splitlines()
    for target in phony[0]:
        mine = [line for line in lines if line.split()[:2] == ["make", target]]
        check(len(mine) == 1, "make help has %d lines for %s" % (len(mine), target))
        check(len(mine[0].split()) > 2, "make help does not say what %s does" % target)
    check(len(lines) == len(phony[0]), "make help has %d lines for %d targets" % (len(lines), len(phony[0])))


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
        return 0
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        sys.exit("usage: scripts_test.py SOURCE_DIR DEPS_DIR CASE | --list")
    src, deps, name = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="scripts-test-%s-" % name)
    try:
        CASES[name](src, deps, work)
    except Failure as e:
        print("FAIL: %s: %s" % (name, e))
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS: %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
