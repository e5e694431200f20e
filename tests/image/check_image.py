#!/usr/bin/env python3
"""Checks one built image file against its ELF and the kernel (or stream) it packs.

    check_image.py MANIFEST.img.json

The manifest (written by the image build) names the image, its ELF, and either the raw
kernel with its zero-initialised size ("kernel", "bss") or the XZ stream and size word
that the image was built around ("payload", "size").  Every field of the boot header and
the PE/COFF headers, every position rule of the layout and the payload itself are
checked; all failures are listed, and the exit status is 1 when there is any.
"""
import json
import os
import struct
import subprocess
import sys

NM = os.environ.get("NM", "arm-none-eabi-nm")
XZ = os.environ.get("XZ", "xz")

ADDRESS_TABLE_OBJECTS = [
    "payload_end", "heap_cursor", "payload_start", "heap_live_count", "xz_crc32_table",
    "heap_end", "halt_with_message", "saved_output_address", "saved_machine_number",
    "heap_start",
]
# The zero-initialised data, in order, with sizes.
ZERO_INIT_OBJECTS = [
    ("heap_end", 4), ("heap_start", 4), ("saved_output_address", 4),
    ("saved_machine_number", 4), ("xz_crc32_table", 1024), ("heap_live_count", 4),
    ("heap_cursor", 4),
]
# Start-up code in the order that the hand-over entry's code window relies on.
STARTUP_ORDER = [
    "boot_flow", "recompute_point", "in_place_point", "run_enable_method",
    "midr_method_lookup", "cache_method_table", "run_disable_method", "run_clean_method",
    "launch_hyp_table", "final_jump", "hyp_mmu_off_launch", "handoff_from_uefi",
]
REGION_BYTES = 0x2000000 - 0x5000
# sctlr_commit's last three instructions: mcr p15, 0, r0, c1, c0, 0 (SCTLR write);
# mrc p15, 0, r0, c1, c0, 0 (read-back); sub pc, lr, r0, lsr #32 (return after the read).
SCTLR_COMMIT_BLOCK = [0xee010f10, 0xee110f10, 0xe04ef020]
ARM_NOPS = {0xe1a00000, 0xe320f000}  # mov r0, r0; nop


def align(value, to):
    return (value + to - 1) // to * to


def branch_target(insn, at):
    """Target of an unconditional ARM branch (B) at position at, or None."""
    if insn >> 24 != 0xea:
        return None
    offset = insn & 0xffffff
    return at + 8 + (offset - (1 << 24) if offset & 0x800000 else offset) * 4


def check_sctlr_commit(c, img, sym):
    """The SCTLR write, its read-back and the return open a 32-byte block, which the
    code before it reaches by a branch over no-ops only."""
    start = sym["sctlr_commit"]
    words = [struct.unpack_from("<I", img, start + 4 * i)[0] for i in range(16)]
    if SCTLR_COMMIT_BLOCK[0] not in words:
        c.true("sctlr_commit has no SCTLR write from r0", False)
        return
    block = start + 4 * words.index(SCTLR_COMMIT_BLOCK[0])
    c.eq("sctlr_commit: SCTLR write at a 32-byte boundary", block % 32, 0)
    c.eq("sctlr_commit: write, read-back, return",
         [f"{w:08x}" for w in words[(block - start) // 4:(block - start) // 4 + 3]],
         [f"{w:08x}" for w in SCTLR_COMMIT_BLOCK])
    before = words[:(block - start) // 4]
    branches = [i for i, w in enumerate(before) if branch_target(w, start + 4 * i) is not None]
    c.true("sctlr_commit: one branch to the block, then only no-ops",
           len(branches) == 1 and branch_target(before[branches[0]], start + 4 * branches[0]) == block
           and all(w in ARM_NOPS for w in before[branches[0] + 1:]))


class Checker:
    def __init__(self, name):
        self.name = name
        self.failures = []

    def eq(self, what, got, want):
        if got != want:
            fmt = (lambda v: hex(v) if isinstance(v, int) else repr(v)) if isinstance(want, int) else repr
            self.failures.append(f"{what}: {fmt(got)}, expected {fmt(want)}")

    def true(self, what, cond):
        if not cond:
            self.failures.append(what)


def elf_symbols(elf):
    out = subprocess.run([NM, elf], check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    return symbols


def code_symbol_spans(elf):
    """(address, size, name) of every code symbol that has a size, by address."""
    out = subprocess.run([NM, "-S", elf], check=True, capture_output=True, text=True).stdout
    spans = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in ("t", "T"):
            spans.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
    return sorted(spans)


def check_code_symbol_sizes(c, elf, sym):
    """Each routine's and code table's symbol covers its own bytes only (gdb and objdump
    show what its size says); the hand-over entry's size ends its code window."""
    spans = code_symbol_spans(elf)
    sizes = {name: size for _, size, name in spans}
    c.true(f"start-up symbols without a size: {[n for n in STARTUP_ORDER if not sizes.get(n)]}",
           all(sizes.get(n) for n in STARTUP_ORDER))
    # Two names for the same bytes (the compiler folds identical functions) are no overlap.
    overlaps = [(a[2], b[2]) for a, b in zip(spans, spans[1:])
                if a[0] + a[1] > b[0] and a[:2] != b[:2]]
    c.eq("code symbols whose size reaches into the next", overlaps, [])
    if "handoff_from_uefi" in sizes:
        c.eq("handoff_from_uefi's size ends at handoff_from_uefi_end",
             sym["handoff_from_uefi"] + sizes["handoff_from_uefi"], sym["handoff_from_uefi_end"])


def elf_sections(path):
    """Name -> (address, size, type) of every section of a 32-bit little-endian ELF."""
    data = open(path, "rb").read()
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2e)
    headers = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    strtab_off = headers[shstrndx][4]
    sections = {}
    for h in headers:
        name = data[strtab_off + h[0]:data.index(b"\0", strtab_off + h[0])].decode()
        sections[name] = (h[3], h[5], h[1])
    return sections


def read_varint(buf, pos):
    value, shift = 0, 0
    while True:
        byte = buf[pos]
        pos += 1
        value |= (byte & 0x7f) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def stream_length(stream):
    """Length that the stream's own index and footer give for a stream ending where
    stream ends: header + blocks (from the index's unpadded sizes) + index + footer."""
    if stream[:6] != b"\xfd7zXZ\0" or stream[-2:] != b"YZ" or stream[6:8] != stream[-4:-2]:
        return None
    backward, = struct.unpack_from("<I", stream, len(stream) - 8)
    index_size = (backward + 1) * 4
    index = stream[len(stream) - 12 - index_size:len(stream) - 12]
    if not index or index[0] != 0:
        return None
    count, p = read_varint(index, 1)
    blocks = 0
    for _ in range(count):
        unpadded, p = read_varint(index, p)
        _, p = read_varint(index, p)
        blocks += align(unpadded, 4)
    return 12 + blocks + index_size + 12


def check_stream_format(c, stream, unpacked_size):
    """The packing the image build uses: CRC32, ARM BCJ + LZMA2 (32 MiB), one block."""
    c.eq("stream flags (check type CRC32)", stream[6:8], b"\x00\x01")
    header_size = (stream[12] + 1) * 4
    block = stream[12:12 + header_size]
    flags = block[1]
    c.eq("block filter count", (flags & 3) + 1, 2)
    p = 2
    if flags & 0x40:
        _, p = read_varint(block, p)
    if flags & 0x80:
        _, p = read_varint(block, p)
    filters = []
    for _ in range((flags & 3) + 1):
        fid, p = read_varint(block, p)
        size, p = read_varint(block, p)
        filters.append((fid, bytes(block[p:p + size])))
        p += size
    c.eq("filter chain", filters, [(0x07, b""), (0x21, b"\x1a")])
    # The index sits just before the footer; backward size gives its length.
    backward, = struct.unpack_from("<I", stream, len(stream) - 8)
    index = stream[len(stream) - 12 - (backward + 1) * 4:len(stream) - 12]
    c.eq("index indicator", index[0], 0)
    count, p = read_varint(index, 1)
    c.eq("index records", count, 1)
    _, p = read_varint(index, p)
    uncompressed, p = read_varint(index, p)
    c.eq("index uncompressed size", uncompressed, unpacked_size)
    c.eq("stream footer magic", stream[-2:], b"YZ")


def check(manifest):
    c = Checker(manifest["name"])
    img = open(manifest["image"], "rb").read()
    sym = elf_symbols(manifest["elf"])
    sec = elf_sections(manifest["elf"])
    word = lambda off: struct.unpack_from("<I", img, off)[0]
    half = lambda off: struct.unpack_from("<H", img, off)[0]

    data_start = sym["pe_data_start"]
    file_end = len(img)
    stack_top = sym["startup_stack_top"]
    data_vsize = align(stack_top - data_start, 0x200)
    code_size = data_start - 0x1000

    # boot_header
    c.eq("DOS signature", img[:2], b"MZ")
    c.eq("entry words 0x00, 0x04", (word(0), word(4)), (0xe2255a4d, 0xe2255a4d))
    c.eq("entry no-ops 0x08..0x1f", [word(o) for o in range(8, 0x20, 4)], [0xe1a00000] * 6)
    branch = word(0x20)
    c.eq("0x20 is an unconditional branch", branch >> 24, 0xea)
    c.eq("branch target", branch_target(branch, 0x20), sym["boot_flow"])
    c.eq("boot_flow position", sym["boot_flow"], 0x1000)
    c.eq("magic 0x24", word(0x24), 0x016f2818)
    c.eq("start address 0x28", word(0x28), 0)
    c.eq("end address 0x2c = file length", word(0x2c), file_end)
    c.eq("end address = image_file_end", word(0x2c), sym["image_file_end"])
    c.eq("endianness flag 0x30", word(0x30), 0x04030201)
    c.eq("info-table marker 0x34", word(0x34), 0x45454545)
    c.eq("info table offset 0x38", word(0x38), sym["image_info_table"])
    c.eq("PE signature offset 0x3c", word(0x3c), 0x40)

    # PE/COFF headers
    c.eq("PE signature", img[0x40:0x44], b"PE\0\0")
    coff = struct.unpack_from("<HHIIIHH", img, 0x44)
    c.eq("COFF file header", coff, (0x01c2, 2, 0, 0, 0, 0x90, 0x0306))
    c.eq("optional header magic", half(0x58), 0x010b)
    c.eq("linker version", (img[0x5a], img[0x5b]), (2, 0x14))
    c.eq("SizeOfCode", word(0x5c), code_size)
    c.eq("SizeOfInitializedData", word(0x60), data_vsize)
    c.eq("SizeOfUninitializedData", word(0x64), 0)
    c.eq("AddressOfEntryPoint", word(0x68), sym["uefi_image_entry"])
    c.eq("BaseOfCode", word(0x6c), 0x1000)
    c.eq("BaseOfData", word(0x70), data_start)
    c.eq("ImageBase", word(0x74), 0)
    c.eq("SectionAlignment", word(0x78), 0x1000)
    c.eq("FileAlignment", word(0x7c), 0x200)
    c.eq("OS, image, subsystem versions", struct.unpack_from("<6H", img, 0x80), (0, 0, 3, 0, 0, 0))
    c.eq("Win32VersionValue", word(0x8c), 0)
    c.eq("SizeOfImage", word(0x90), data_start + data_vsize)
    c.eq("SizeOfHeaders", word(0x94), 0x1000)
    c.eq("CheckSum", word(0x98), 0)
    c.eq("Subsystem, DllCharacteristics", (half(0x9c), half(0x9e)), (0x000a, 0))
    c.eq("stack and heap sizes, LoaderFlags", struct.unpack_from("<5I", img, 0xa0), (0,) * 5)
    c.eq("NumberOfRvaAndSizes", word(0xb4), 6)
    c.eq("data directories", img[0xb8:0xe8], bytes(48))
    text = struct.unpack_from("<8sIIIIIIHHI", img, 0xe8)
    c.eq(".text section header", text,
         (b".text\0\0\0", code_size, 0x1000, code_size, 0x1000, 0, 0, 0, 0, 0x60000020))
    data = struct.unpack_from("<8sIIIIIIHHI", img, 0x110)
    c.eq(".data section header", data,
         (b".data\0\0\0", data_vsize, data_start, file_end - data_start, data_start,
          0, 0, 0, 0, 0xc0000040))
    c.eq("no-op words 0x138", (word(0x138), word(0x13c)), (0xe320f000, 0xe320f000))
    c.true("bytes 0x140..0xfff are zero", img[0x140:0x1000] == bytes(0x1000 - 0x140))

    # Code order and alignment
    positions = [sym.get(n) for n in STARTUP_ORDER]
    c.true(f"start-up routines missing: {[n for n, p in zip(STARTUP_ORDER, positions) if p is None]}",
           None not in positions)
    if None not in positions:
        c.true("start-up routines out of order", positions == sorted(positions))
    c.eq("launch_hyp_table alignment", sym["launch_hyp_table"] % 32, 0)
    c.eq("service_hyp_table alignment", sym["service_hyp_table"] % 32, 0)
    check_sctlr_commit(c, img, sym)
    check_code_symbol_sizes(c, manifest["elf"], sym)
    text_addr, text_size, _ = sec[".text"]
    c.eq(".text output section start", text_addr, 0x1000)

    # Info table, read-only data, payload, size word
    info = sym["image_info_table"]
    c.eq("info table follows the code, 4-byte aligned", info, align(text_addr + text_size, 4))
    stream_at = sym["payload_start"]
    size_word_at = sym["unpacked_size_word"]
    info_words = struct.unpack_from("<7I", img, info)
    c.eq("info table", info_words,
         (6, 0x58545751, size_word_at, manifest["bss"], 0x8000, 0x10000, 0))
    rodata_addr, rodata_size, _ = sec[".rodata"]
    c.eq("read-only data follows the info table", rodata_addr, align(info + 28, 4))
    c.eq("payload follows the read-only data", stream_at, align(rodata_addr + rodata_size, 4))
    c.eq("payload_end", sym["payload_end"], size_word_at + 4)
    size_word = struct.unpack_from("<I", img, size_word_at)[0]
    stream = img[stream_at:size_word_at]

    if "kernel" in manifest:
        kernel = open(manifest["kernel"], "rb").read()
        c.eq("unpacked-size word = kernel length", size_word, len(kernel))
        c.true("kernel and zero-initialised space fit the reserved region",
               len(kernel) + manifest["bss"] <= REGION_BYTES)
        c.eq("stream length from its own headers", stream_length(stream), len(stream))
        c.eq("stream length multiple of 4", len(stream) % 4, 0)
        check_stream_format(c, stream, size_word)
        decoded = subprocess.run([XZ, "-dc", "--single-stream"], input=img[stream_at:sym["payload_end"]],
                                 capture_output=True)
        c.eq("xz decodes the payload", decoded.returncode, 0)
        c.true(f"payload decodes to the kernel ({len(decoded.stdout)} bytes, kernel {len(kernel)})",
               decoded.stdout == kernel)
    else:
        c.eq("payload = the given stream", stream, open(manifest["payload"], "rb").read())
        c.eq("unpacked-size word", size_word, manifest["size"])

    # Writable data, file end, run-time layout
    c.eq(".data at the first 4 KiB boundary after the size word", data_start,
         align(sym["payload_end"], 0x1000))
    c.true("zero bytes between the size word and .data",
           img[sym["payload_end"]:data_start] == bytes(data_start - sym["payload_end"]))
    c.eq("image_address_table opens .data", sym["image_address_table"], data_start)
    table = struct.unpack_from("<10I", img, data_start)
    c.eq("image_address_table words", list(table), [sym[n] for n in ADDRESS_TABLE_OBJECTS])
    c.eq("stored .data: initialised bytes rounded up to 512", file_end, align(sym["image_data_end"], 0x200))
    c.eq("file length multiple of 512", file_end % 0x200, 0)
    c.eq("zero-initialised data starts at the file end", sym["zero_init_start"], file_end)
    at = file_end
    for name, size in ZERO_INIT_OBJECTS:
        c.eq(f"{name} position", sym[name], at)
        at += size
    c.eq("zero-initialised data end (8-byte aligned)", sym["zero_init_end"], align(at, 8))
    c.eq("startup_stack follows", sym["startup_stack"], sym["zero_init_end"])
    c.eq("startup_stack is 4 KiB", stack_top - sym["startup_stack"], 0x1000)
    c.eq("unpack_heap above the stack top", sym["unpack_heap"], stack_top)
    c.eq("unpack_heap is 64 KiB", sym["unpack_heap_end"] - sym["unpack_heap"], 0x10000)
    c.true("SizeOfImage covers the stack", word(0x90) >= stack_top)
    c.true("SizeOfImage leaves out the heap", word(0x90) < sym["unpack_heap_end"])
    return c


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    failed = 0
    for path in sys.argv[1:]:
        manifest = json.load(open(path))
        c = check(manifest)
        for f in c.failures:
            print(f"{c.name}: {f}")
        print(f"{c.name}: {'FAIL' if c.failures else 'ok'} ({manifest['image']})")
        failed += bool(c.failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
