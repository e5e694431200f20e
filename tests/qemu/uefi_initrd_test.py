#!/usr/bin/env python3
"""The initial RAM disk under EDK2 (and once under U-Boot), checked on the console and on the test kernel's
report of the initial-RAM-disk table (place, length, FNV-1a of the bytes) and, with
swtpm attached, of the tagged events in the TPM log copy and the final-events table.

    uefi_initrd_test.py --target-dir DIR CASE   run one case (exit 0 = pass)
    uefi_initrd_test.py --list                  the case names, one per line

The boots are the shell and bootefi boots of uefi_test.py.  The shell's `initrd FILE` command
installs a LoadFile2 provider on the RAM disk's vendor media path before the image
runs; "initrd=" words name files on the image's own volume.  The RAM disk's own
event is logged after the loader copied the log, so it is found among the final
events; the load options' event, logged before the copy, in the copy itself.
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402
import uefi_test  # noqa: E402
from qemu_run import check, report_list, require_installed  # noqa: E402

INITRD_GUID = "5568e427-68fc-4f3d-ac74-ca555231cc68"
INITRD_EVENT = 0x8f3b22ec
OPTIONS_EVENT = 0x8f3b22ed
TPM_ALG_SHA1, TPM_ALG_SHA256 = 0x4, 0xb
SWTPM = shutil.which("swtpm")
FROM_PATH = "EFI stub: Loaded initrd from TOVIX_EFI_INITRD_MEDIA_GUID device path"
FROM_FILES = "EFI stub: Loaded initrd from command line option"
MEASURED = "EFI stub: Measured initrd data into PCR 9"


def blob(size, seed):
    return random.Random(seed).randbytes(size)


# The volume's files besides the image: the shell's RAM disk and two named files.
FILES = {"rd.img": blob(300000, 1), "a.img": blob(5000, 2), os.path.join("sub", "b.img"): blob(70001, 3)}


def case_table():
    cases = {}

    def add(name, **c):
        assert name not in cases
        c.setdefault("firmware", "edk2")
        c.setdefault("route", "shell")
        c["bootargs"] = c["line"]
        cases[name] = c

    # The provider's RAM disk wins over named files, which are not read.
    add("edk2_shell_initrd_command", shell=["initrd rd.img"], line="boot.efi initrd=a.img",
        disk=FILES["rd.img"], console=[FROM_PATH], absent=[FROM_FILES, MEASURED])
    # Without a provider the named files follow each other; leading and inner slashes
    # name the same file as backslashes.
    add("edk2_shell_initrd_files", shell=[], line="boot.efi initrd=a.img initrd=/sub/b.img",
        disk=FILES["a.img"] + FILES[os.path.join("sub", "b.img")], console=[FROM_FILES], absent=[FROM_PATH])
    add("edk2_shell_noinitrd", shell=["initrd rd.img"], line="boot.efi noinitrd initrd=a.img",
        disk=None, absent=["Loaded initrd"])
    # With a TPM: the provider's RAM disk is measured, named files are not.
    add("edk2_tpm_initrd_command_measured", shell=["initrd rd.img"], line="boot.efi initrd=a.img",
        disk=FILES["rd.img"], tpm=True, measured=True, console=[FROM_PATH, MEASURED])
    add("edk2_tpm_initrd_files_unmeasured", shell=[], line="boot.efi initrd=a.img",
        disk=FILES["a.img"], tpm=True, measured=False, console=[FROM_FILES], absent=[MEASURED])
    # U-Boot runs the image from RAM: no provider, and no file system on the image's
    # device, so the named file cannot be read; the step ends without a table and the boot
    # goes on.
    add("uboot_initrd_files_without_a_volume", firmware="uboot", hyp=False, route=None, line="initrd=a.img",
        disk=None, console=["EFI stub: ERROR: Failed to handle fs_proto"], absent=["Failed to load initrd"])
    return cases


def fnv1a(data):
    h = 0x811c9dc5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xffffffff
    return h


def tagged_events(values):
    """uefi.*_tagged values: {event id: {algorithm: digest}}, first of each id."""
    events = {}
    for v in values:
        parts = v.split(",")
        digests = {}
        for p in parts[1:]:
            alg, digest = p.split(":")
            digests[int(alg, 16)] = digest
        events.setdefault(int(parts[0], 16), digests)
    return events


def check_digests(events, event_id, data, what):
    check(event_id in events, "no %s event 0x%x" % (what, event_id))
    got = events[event_id]
    check(TPM_ALG_SHA256 in got, "the %s event has no SHA-256 digest" % what)
    check(got[TPM_ALG_SHA256] == hashlib.sha256(data).hexdigest(), "SHA-256 of the %s event differs" % what)
    if TPM_ALG_SHA1 in got:
        check(got[TPM_ALG_SHA1] == hashlib.sha1(data).hexdigest(), "SHA-1 of the %s event differs" % what)


class InitrdBoot(uefi_test.Boot):
    def __init__(self, *args):
        super().__init__(*args)
        if self.case.get("tpm"):
            require_installed(SWTPM, "swtpm")

    def edk2_command(self):
        command = super().edk2_command()
        esp = os.path.join(self.work, "esp")
        for name, data in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(esp, name)), exist_ok=True)
            with open(os.path.join(esp, name), "wb") as f:
                f.write(data)
        with open(os.path.join(esp, "startup.nsh"), "w", newline="") as f:
            f.write("\r\n".join(["fs0:"] + self.case["shell"] + [self.case["line"]]) + "\r\n")
        if self.case.get("tpm"):
            state = os.path.join(self.work, "tpm")
            os.makedirs(state)
            sock = os.path.join(state, "sock")
            # One swtpm per boot, its state and control socket in the boot's own
            # directory; Boot.boot ends it after the boot.
            swtpm = subprocess.Popen([SWTPM, "socket", "--tpmstate", "dir=" + state, "--ctrl",
                                      "type=unixio,path=" + sock, "--tpm2"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            self.helpers.append(swtpm)
            for _ in range(100):
                if os.path.exists(sock) or swtpm.poll() is not None:
                    break
                time.sleep(0.05)
            check(os.path.exists(sock), "swtpm did not open its socket %s" % sock)
            command += ["-chardev", "socket,id=chrtpm,path=" + sock, "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                        "-device", "tpm-tis-device,tpmdev=tpm0"]
        return command

    def run(self):
        text = self.boot()
        self.check_console(text)
        r = self.check_kernel(text)
        disk = self.case["disk"]
        tables = report_list(text, "uefi.table")
        if disk is None:
            check(INITRD_GUID not in tables and "uefi.initrd" not in r, "an initial-RAM-disk table exists")
        else:
            check(tables.count(INITRD_GUID) == 1, "%d initial-RAM-disk tables" % tables.count(INITRD_GUID))
            base, size = (int(v, 16) for v in r["uefi.initrd"].split(","))
            check(size == len(disk), "initrd_size %d, not %d" % (size, len(disk)))
            check(int(r["uefi.initrd_fnv"], 16) == fnv1a(disk), "the RAM disk's bytes differ")
            kernel = int(r["address"], 16)
            limit = (kernel & ~0x3fffff) + 0x20000000
            check(base & 0xfff == 0 and base + size <= limit,
                  "RAM disk at 0x%x+0x%x, not in pages below 0x%x" % (base, size, limit))
        if self.case.get("tpm"):
            check("uefi.tcg_log" in r, "no TPM event-log table")
            check(r["uefi.tcg_log"].endswith(",2"), "log format %s, not 2" % r["uefi.tcg_log"])
            options = (self.case["line"] + "\0").encode("utf-16-le")
            check_digests(tagged_events(report_list(text, "uefi.tcg_log_tagged")), OPTIONS_EVENT, options,
                          "load-options")
            final = tagged_events(report_list(text, "uefi.final_tagged"))
            if self.case["measured"]:
                check_digests(final, INITRD_EVENT, disk, "initrd")
            else:
                check(INITRD_EVENT not in final, "named files were measured")


def run_case(target_dir, name, case, work):
    InitrdBoot(target_dir, name, case, work).run()


if __name__ == "__main__":
    sys.exit(qemu_run.driver_main("uefi_initrd_test", case_table, run_case))
