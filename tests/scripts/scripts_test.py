#!/usr/bin/env python3
"""The build's own scripts, run as the Makefile runs them, against fakes where they would
reach the network.

    scripts_test.py SOURCE_DIR DEPS_DIR CASE    run one case (exit 0 = pass, 77 = skipped)
    scripts_test.py --list                      the case names

scripts/fetch-deps runs with a PATH whose apt-get and apt-cache are fakes that log their
calls and serve an orig tarball of junk; the pins come from the stamp of DEPS_DIR, which
the build's own fetch wrote.  scripts/quiet-build builds a small CMake project whose one
step succeeds, or fails by running scripts/pack-kernel on a missing kernel.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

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
    if not pins:
        raise Skip("%s records no pins (fetched by an older scripts/fetch-deps)" % stamp)
    return lines, pins


class Skip(Exception):
    pass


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
    p = quiet_build(src, work, "%s %s out.xz 0" % (os.path.join(src, "scripts", "pack-kernel"), missing))
    check(p.returncode != 0, "the failed build succeeded")
    lines = (p.stdout + p.stderr).strip().splitlines()
    check(lines and lines[-1] == "pack-kernel: kernel '%s' not found" % missing,
          "the packer's message is not the last line: %r" % lines[-1:])
    check(not any("scripts/pack-kernel" in line for line in lines), "the failed command line is shown")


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
    except Skip as e:
        print("SKIP: %s" % e)
        return SKIP
    except Failure as e:
        print("FAIL: %s: %s" % (name, e))
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS: %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
