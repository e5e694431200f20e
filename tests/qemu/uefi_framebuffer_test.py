#!/usr/bin/env python3
"""The framebuffer table under EDK2 with QEMU's ramfb display (modes 640x480, 800x600
and 1024x768, 800x600 current, blue-green-red), checked on the test kernel's report.

    uefi_framebuffer_test.py --target-dir DIR CASE   run one case (exit 0 = pass)
    uefi_framebuffer_test.py --list                  the case names, one per line

The boots are those of uefi_test.py with the display added; the kernel reports the
table's 64 bytes and whether colour bands drawn over the framebuffer read back, and
holds the picture while QEMU's monitor takes a screenshot of the display, which must
show the bands: the table's base is the memory that the display scans out.
"""
import os
import re
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402
import uefi_test  # noqa: E402
from qemu_run import check  # noqa: E402

LISTING = ["Available graphics modes are 0-2",
           "  * = current mode",
           "  - = unusable mode",
           "Mode   0   : Resolution 640x480-bgr",
           "Mode   1 * : Resolution 800x600-bgr",
           "Mode   2   : Resolution 1024x768-bgr",
           "Press any key to continue (or wait 10 seconds)"]


def case_table():
    cases = {}

    def add(name, **c):
        assert name not in cases
        c.setdefault("firmware", "edk2")
        cases[name] = c

    # The boot manager passes no options: the current mode is described.
    add("edk2_ramfb_current_mode", route="bootarm", bootargs=None, size=(800, 600))
    add("edk2_ramfb_resolution", route="shell", line="boot.efi video=efifb:1024x768-bgr",
        bootargs="boot.efi video=efifb:1024x768-bgr", size=(1024, 768))
    add("edk2_ramfb_mode_number", route="shell", line="boot.efi video=efifb:mode=0",
        bootargs="boot.efi video=efifb:mode=0", size=(640, 480))
    add("edk2_ramfb_auto", route="shell", line="boot.efi video=efifb:auto",
        bootargs="boot.efi video=efifb:auto", size=(1024, 768))
    # The listing waits for a key (answered) and keeps the current mode; the
    # request for an absent mode before it is overridden by it.
    add("edk2_ramfb_list_with_key", route="shell", line="boot.efi video=efifb:1600x1200,list",
        bootargs="boot.efi video=efifb:1600x1200,list", size=(800, 600), console=LISTING,
        key_after=b"Press any key to continue", absent=["ERROR"])
    # Without a key the timer ends the wait after 10 s.
    add("edk2_ramfb_list_times_out", route="shell", line="boot.efi video=efifb:list",
        bootargs="boot.efi video=efifb:list", size=(800, 600), console=LISTING, absent=["ERROR"],
        min_seconds=10)
    add("edk2_ramfb_missing_mode", route="shell", line="boot.efi video=efifb:1600x1200",
        bootargs="boot.efi video=efifb:1600x1200", size=(800, 600),
        console=["EFI stub: ERROR: Couldn't find requested mode"])
    return cases


class FramebufferBoot(uefi_test.Boot):
    def monitor_path(self):
        return os.path.join(self.work, "monitor.sock")

    def shot_path(self):
        return os.path.join(self.work, "shot.ppm")

    def edk2_command(self):
        return super().edk2_command() + ["-device", "ramfb",
                                         "-monitor", "unix:%s,server=on,wait=off" % self.monitor_path()]

    def screendump(self):
        """Asks QEMU's monitor for a picture of the display; the kernel holds its
        drawing for 2 seconds after reporting it."""
        with socket.socket(socket.AF_UNIX) as m:
            m.connect(self.monitor_path())
            m.sendall(b"screendump %s\n" % self.shot_path().encode())
            for _ in range(30):
                if os.path.exists(self.shot_path()) and os.path.getsize(self.shot_path()) > 15:
                    break
                time.sleep(0.05)

    def answers(self):
        answers = super().answers()
        if "key_after" in self.case:
            answers.append((self.case["key_after"], b" "))
        return answers

    def boot(self):
        """The console, with the keys that the case types and the screenshot once the
        kernel says that it has drawn."""
        shot_taken = []

        def watch(out):
            if not shot_taken and b"TK uefi.framebuffer_drawn=1" in out:
                shot_taken.append(True)
                self.screendump()

        text = super().boot(watch)
        check(self.elapsed >= self.case.get("min_seconds", 0), "the boot took only %.1f s" % self.elapsed)
        return text

    def check_picture(self):
        """The display shows the kernel's bands: red, green and blue thirds."""
        check(os.path.exists(self.shot_path()), "no screenshot")
        data = open(self.shot_path(), "rb").read()
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
        check(m, "the screenshot is no PPM")
        width, height = int(m.group(1)), int(m.group(2))
        check((width, height) == self.case["size"], "the display shows %dx%d" % (width, height))
        pixels = data[m.end():]
        for row, colour in ((height // 6, (255, 0, 0)), (height // 2, (0, 255, 0)), (height - 1 - height // 6, (0, 0, 255))):
            for x in (0, width // 2, width - 1):
                at = 3 * (row * width + x)
                check(tuple(pixels[at:at + 3]) == colour,
                      "pixel %d,%d is %s, not %s" % (x, row, tuple(pixels[at:at + 3]), colour))

    def check_table(self, report):
        raw = report.get("uefi.framebuffer")
        check(raw is not None and len(raw) == 128, "the kernel found no framebuffer table")
        t = bytes.fromhex(raw)
        width, height = self.case["size"]
        check(t[0x0f] == 0x70, "video kind 0x%02x" % t[0x0f])
        check(struct.unpack_from("<HHH", t, 0x12) == (width, height, 32),
              "mode %dx%d-%d, not %dx%d-32" % (struct.unpack_from("<HHH", t, 0x12) + (width, height)))
        base_low, size = struct.unpack_from("<II", t, 0x18)
        line_length = struct.unpack_from("<H", t, 0x24)[0]
        check(line_length == 4 * width, "line length %d" % line_length)
        check(size == line_length * height, "size 0x%x" % size)
        check(base_low != 0 and base_low % 4096 == 0, "framebuffer base 0x%x" % base_low)
        # blue-green-red: red at 16, green at 8, blue at 0, reserved at 24
        check(tuple(t[0x26:0x2e]) == (8, 16, 8, 8, 8, 0, 8, 24), "colour fields %s" % t[0x26:0x2e].hex())
        check(struct.unpack_from("<H", t, 0x32)[0] == 1, "page count")
        check(struct.unpack_from("<II", t, 0x36) == (1, 0), "capability bits or high base")
        named = {0x0f} | set(range(0x12, 0x20)) | set(range(0x24, 0x2e)) | {0x32, 0x33} | set(range(0x36, 0x3e))
        check(all(t[i] == 0 for i in range(64) if i not in named), "a byte that no field names is not 0")
        check(report.get("uefi.framebuffer_drawn") == "1", "the framebuffer did not keep what was drawn")
        self.check_picture()

    def run_plain(self):
        text = self.boot()
        self.check_console(text)
        report = self.check_kernel(text)
        self.check_table(report)


def run_case(target_dir, name, case, work):
    FramebufferBoot(target_dir, name, case, work).run_plain()


if __name__ == "__main__":
    sys.exit(qemu_run.driver_main("uefi_framebuffer_test", case_table, run_case))
