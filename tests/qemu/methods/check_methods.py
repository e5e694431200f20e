#!/usr/bin/env python3
"""Runs the cache-method harness in QEMU and checks its report.

  check_methods.py HARNESS real ROW SCTLR_ENABLED SCTLR_DISABLED MAP -- QEMU ARGS...
      On a modelled core: the lookup takes ROW; SCTLR reads SCTLR_ENABLED after the
      enable and SCTLR_DISABLED after the disable; MAP is "map" when the section map is
      in use, else "none"; every entry keeps its register contract; no undefined
      instruction; on a CPUID-scheme core with an MMU, a TTBCR loaded with EAE, PD0 and
      N comes out of the enable with those bits clear.
  check_methods.py HARNESS trace GROUP
      On a model core traced from HYP mode: every CP15 operation that the methods issue,
      in order and with its value, against what is expected here (rows, lookup, line,
      methods, map).
"""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import qemu_run  # noqa: E402

QEMU_TIMEOUT = 20

# ---- the table, independently of the code ---------------------------------------------

ROWS = {  # row: (id, mask, enable, disable, clean)
    1: (0x41000000, 0xff00f000, None, None, None),
    2: (0x41007000, 0xfff8fe00, None, None, None),
    3: (0x41807200, 0xffffff00, "map_basic", "map_basic", None),
    4: (0x41007400, 0xff00ff00, "unified_region", "unified_region", "invalidate_only"),
    5: (0x41009400, 0xff00ff00, "split_region", "split_region", "by_index"),
    6: (0x41069260, 0xff0ffff0, "map_basic", "map_basic", "test_loop"),
    7: (0x00007000, 0x0000f000, None, None, None),
    8: (0x4401a100, 0xffffffe0, "map_basic", "map_basic", "by_reading"),
    9: (0x6901b110, 0xfffffff0, "map_basic", "map_basic", "by_reading"),
    10: (0x56056900, 0xffffff00, "map_basic", "map_basic", "by_reading"),
    11: (0x56158000, 0xfffff000, "map_basic", "map_basic", "test_loop"),
    12: (0x56050000, 0xff0f0000, "map_basic", "map_basic", "test_loop"),
    13: (0x66015261, 0xff01fff1, "map_part526", "map_basic", "whole_data"),
    14: (0x00020000, 0x000f0000, "map_basic", "map_basic", "by_reading"),
    15: (0x00050000, 0x000f0000, "map_basic", "map_basic", "by_reading"),
    16: (0x00060000, 0x000f0000, "map_basic", "map_basic", "test_loop"),
    17: (0x0007b000, 0x000ff000, "map_unaligned_model", "map_basic", "whole_unified"),
    18: (0x000f0000, 0x000f0000, "map_cpuid", "map_cpuid", "by_line_range"),
    19: (0x00000000, 0x00000000, None, None, None),
}


# For every row with a mask: (its id with every bit outside the mask flipped, the row
# that takes it; its id with one bit inside the mask flipped, the later row that takes it).
MASK_CASES = {
    1: (0x41ff0fff, 1, 0x41001000, 19),
    2: (0x410771ff, 2, 0x41007400, 4),
    3: (0x418072ff, 3, 0x41807300, 7),
    4: (0x41ff74ff, 4, 0x41007500, 7),
    5: (0x41ff94ff, 5, 0x41009500, 19),
    6: (0x41f6926f, 6, 0x41029260, 14),
    7: (0xffff7fff, 7, 0x00006000, 19),
    8: (0x4401a11f, 8, 0x4405a100, 15),
    9: (0x6901b11f, 9, 0x6905b110, 15),
    10: (0x560569ff, 10, 0x56056800, 12),
    11: (0x56158fff, 11, 0x56058000, 12),
    12: (0x56f5ffff, 12, 0x57050000, 15),
    13: (0x66ff526f, 13, 0x66005261, 19),
    14: (0xfff2ffff, 14, 0x00060000, 16),
    15: (0xfff5ffff, 15, 0x00040000, 19),
    16: (0xfff6ffff, 16, 0x00070000, 19),
    17: (0xfff7bfff, 17, 0x000fb000, 18),
    18: (0xffffffff, 18, 0x000e0000, 19),
}


def first_row(midr):
    return next(r for r in sorted(ROWS) if ((ROWS[r][0] ^ midr) & ROWS[r][1]) == 0)


# The model cores of the harness (harness_main.cpp core_v7 / core_old).
CORE_V7 = dict(ctr=0x8444c004, mmfr0=0x10201105, mmfr1=0x20000000, isar4=0x10011142,
               sctlr=0x00c50078, ttbcr=0, busy=0)
CORE_OLD = dict(ctr=0x1d152152, mmfr0=0, mmfr1=0, isar4=0, sctlr=0x00050078, ttbcr=0, busy=2)

# ---- expected operation sequences ------------------------------------------------------


def R(crn, crm, opc2, value):
    return f"r 0 c{crn} c{crm} {opc2} {value:08x}"


def W(crn, crm, opc2, value=None):
    # value None: an operation that takes no address (the register's value is meaningless)
    return f"w 0 c{crn} c{crm} {opc2} " + ("*" if value is None else f"{value:08x}")


def MIDR(v): return R(0, 0, 0, v)


class Core:
    """SCTLR and TTBCR of the model core as the expected operations change them."""

    def __init__(self, midr, base):
        self.midr = midr
        self.__dict__.update(base)

    def barriers(self):
        return self.isar4 & 0xf0000 != 0

    def dsb(self):
        return [] if self.barriers() else [W(7, 10, 4)]

    def isb(self):
        return [] if self.barriers() else [W(7, 5, 4)]

    def read_sctlr(self):
        return R(1, 0, 0, self.sctlr)

    def write_sctlr(self, v):
        self.sctlr = v
        return W(1, 0, 0, v)


def enable_ops(core, kind, table):
    ops = []
    if kind == "map_unaligned_model":
        ops += [core.read_sctlr(), core.write_sctlr((core.sctlr & ~0x2) | 0x400000)]
        kind = "map_basic"
    if kind in ("map_basic", "map_part526"):
        if kind == "map_basic":
            ops += [W(7, 10, 4), W(8, 7, 0), core.read_sctlr()]
            value = core.sctlr | 0x5030 | 0xd
        else:
            ops += [W(7, 7, 0), W(7, 10, 4), W(8, 7, 0), core.read_sctlr()]
            value = core.sctlr | 0x1000 | 0xd
        ops += [W(2, 0, 0, table), W(3, 0, 0, 0xffffffff), core.write_sctlr(value),
                core.read_sctlr(), W(8, 7, 0)]
    elif kind == "map_cpuid":
        ops += [R(0, 2, 4, core.isar4), core.read_sctlr()]
        if not core.sctlr & 0x20:
            ops += [core.write_sctlr(core.sctlr | 0x20)] + core.isb()
        vmsa = core.mmfr0 & 0xf != 0
        ops += [R(0, 1, 4, core.mmfr0)] + core.dsb()
        if vmsa:
            ops += [W(8, 7, 0)]
        ops += [core.read_sctlr()]
        value = ((core.sctlr & ~0x10000000) | 0x503c | 0x400000) & ~0x2
        if vmsa:
            value |= 1
            ttbcr = core.ttbcr & ~0x80000017
            ops += [R(2, 0, 2, core.ttbcr), W(2, 0, 0, table), W(3, 0, 0, 0xfffffffd), W(2, 0, 2, ttbcr)]
            core.ttbcr = ttbcr
        ops += core.isb() + [core.write_sctlr(value), core.read_sctlr()] + core.isb()
    elif kind == "split_region":
        ops += [W(6, 7, 0, 0x3f), W(6, 7, 1, 0x3f), W(2, 0, 0, 0x80), W(2, 0, 1, 0x80), W(3, 0, 0, 0x80),
                W(5, 0, 1, 0xc000), W(5, 0, 0, 0xc000), W(7, 10, 4), W(7, 5, 0), W(7, 6, 0),
                core.read_sctlr(), core.write_sctlr(core.sctlr | 0x102d), W(7, 5, 0), W(7, 6, 0)]
    elif kind == "unified_region":
        ops += [W(6, 7, 0, 0x3f), W(2, 0, 0, 0x80), W(3, 0, 0, 0x80), W(5, 0, 0, 0xc000), W(7, 0, 0),
                core.read_sctlr(), core.write_sctlr(core.sctlr | 0xd), W(7, 0, 0)]
    return ops


def disable_ops(core, kind):
    if kind is None:
        return []
    ops = [core.read_sctlr()]
    if kind == "map_basic":
        return ops + [core.write_sctlr(core.sctlr & ~0xd), W(7, 7, 0), W(8, 7, 0)]
    if kind == "map_cpuid":
        return ops + [core.write_sctlr(core.sctlr & ~0x5), W(8, 7, 0), W(7, 5, 6),
                      R(0, 2, 4, core.isar4)] + core.dsb() + core.isb()
    if kind == "split_region":
        return ops + [core.write_sctlr(core.sctlr & ~0xd), W(7, 10, 4), W(7, 6, 0), W(7, 5, 0)]
    if kind == "unified_region":
        return ops + [core.write_sctlr(core.sctlr & ~0xd), W(7, 0, 0)]
    raise ValueError(kind)


def lines_of(start, end, line):
    if start == end:
        return []
    first, last = start & ~(line - 1), ((end - 1) & 0xffffffff) & ~(line - 1)
    return list(range(first, last + 1, line)) if first <= last else []


def clean_ops(core, kind, start, end, deferred):
    if kind is None:
        return []
    if kind == "by_line_range":
        ops = [R(0, 2, 4, core.isar4), core.read_sctlr()]
        if not core.sctlr & 0x20:
            ops += [core.write_sctlr(core.sctlr | 0x20)] + core.isb()
        if not deferred:
            ops += [R(0, 1, 5, core.mmfr1)]
            if core.mmfr1 & 0xf0000:
                ops += [W(7, 14, 0)]
            elif start != end:
                ops += [R(0, 0, 1, core.ctr)]
                ops += [W(7, 14, 1, a) for a in lines_of(start, end, 4 << ((core.ctr >> 16) & 0xf))]
        return ops + core.dsb() + [W(7, 5, 0)] + core.dsb() + core.isb()
    if kind == "whole_unified":
        return ([] if deferred else [W(7, 14, 0)]) + [W(7, 5, 0)] + ([] if deferred else [W(7, 15, 0)]) + [W(7, 10, 4)]
    if deferred:
        return []
    if kind == "whole_data":
        return [W(7, 14, 0), W(7, 5, 0), W(7, 10, 4)]
    if kind == "test_loop":
        return [R(7, 14, 3, 0)] * core.busy + [R(7, 14, 3, 0x40000000), W(7, 5, 0), W(7, 10, 4)]
    if kind == "by_reading":
        return [R(0, 0, 1, core.ctr), W(7, 5, 0), W(7, 6, 0), W(7, 10, 4)]
    if kind == "by_index":
        return [W(7, 14, 2, (n << 26) | (s << 5)) for s in range(7, -1, -1) for n in range(63, -1, -1)] + \
               [W(7, 5, 0), W(7, 10, 4)]
    if kind == "invalidate_only":
        return [W(7, 0, 0)]
    raise ValueError(kind)


# ---- running and parsing ----------------------------------------------------------------


def run_qemu(args):
    done = qemu_run.run(args, QEMU_TIMEOUT)
    if done.returncode in (124, 137):  # ended by timeout (TERM, or KILL after it)
        print(done.stdout)
        sys.exit("harness did not finish within %d s" % QEMU_TIMEOUT)
    return done.stdout


def harness_args(harness, mode_words):
    args = ["-semihosting-config", "enable=on,target=native,arg=methods_harness" +
            "".join(",arg=" + w for w in mode_words), "-kernel", harness]
    return args


def parse_cases(text):
    cases, case, call = [], None, None
    for raw in text.splitlines():
        ln = raw.strip()
        if ln.startswith("case "):
            case = {"name": ln[5:], "calls": [], "info": []}
            cases.append(case)
            call = None
        elif ln == "end case":
            case = call = None
        elif case is None:
            continue
        elif ln.startswith("call "):
            call = {"entry": ln[5:], "ops": [], "info": []}
            case["calls"].append(call)
        elif ln[:2] in ("r ", "w ") and call is not None:
            call["ops"].append(ln)
        else:
            (call["info"] if call is not None else case["info"]).append(ln)
    return cases


class Checker:
    def __init__(self):
        self.failures = 0

    def expect(self, cond, what):
        if not cond:
            self.failures += 1
            print("FAIL:", what)

    def ops(self, got, want, what):
        def same(g, w):
            return g == w or (w.endswith("*") and g.rsplit(" ", 1)[0] == w.rsplit(" ", 1)[0])
        ok = len(got) == len(want) and all(same(g, w) for g, w in zip(got, want))
        if not ok:
            self.failures += 1
            print(f"FAIL: {what}: operations differ")
            for i in range(max(len(got), len(want))):
                g = got[i] if i < len(got) else "-"
                w = want[i] if i < len(want) else "-"
                print(("   " if i < len(got) and i < len(want) and same(g, w) else " ! ") + f"{g:28} want {w}")

    def call(self, call, entry, row, want_ops, what):
        self.expect(call["entry"] == entry, f"{what}: call {call['entry']} is not {entry}")
        info = call["info"]
        self.expect(f"contract {entry} ok" in info, f"{what}: register contract: {info}")
        rows = [i for i in info if i.startswith("row ")]
        want_row = f"row {row}" if entry == "enable" else f"row {row} r12row {row}"
        self.expect(rows == [want_row], f"{what}: {rows} instead of {want_row}")
        self.ops(call["ops"], want_ops, what)


def check_trace(harness, group):
    out = run_qemu(["qemu-system-arm", "-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-m", "1024",
                    "-nographic", "-nic", "none"] + harness_args(harness, [group, "trace"]))
    c = Checker()
    c.expect(out.rstrip().endswith("end"), "harness did not finish:\n" + out[-2000:])
    cases = parse_cases(out)
    by_name = {}
    for case in cases:
        by_name.setdefault(case["name"], []).append(case)
    T = 0x42004000  # section map of the row cases: kernel address 0x42008000
    if group == "rows":
        c.expect(len(cases) == 19, f"{len(cases)} row cases")
        for row in range(1, 20):
            (case,) = by_name[f"row_{row}"]
            ident, _, en, dis, cl = ROWS[row]
            core = Core(ident, CORE_V7 if row == 18 else CORE_OLD)
            enable, clean, disable = case["calls"]
            want = [MIDR(ident)] + enable_ops(core, en, T)
            c.call(enable, "enable", row, want, f"row {row} enable")
            if en and en.startswith("map"):
                c.expect(any(i.startswith("map ok") for i in enable["info"]), f"row {row}: section map")
            want = [MIDR(ident)] + clean_ops(core, cl, 0x42008000, 0x42008100, False)
            c.call(clean, "clean", row, want, f"row {row} clean")
            want = [MIDR(ident)] + disable_ops(core, dis)
            c.call(disable, "disable", row, want, f"row {row} disable")
    elif group == "lookup":
        # Values that several rows take: the first row in table order wins.
        literal = {0x56050000: 12, 0x41029400: 5, 0x66055261: 13, 0x66015261: 13, 0x66015260: 19,
                   0x560f0000: 18, 0x000f0000: 18, 0x00000000: 19}
        # The match rule per row: the mask, not the id, decides.
        for row, (outside, outside_row, inside, inside_row) in MASK_CASES.items():
            ident, mask = ROWS[row][:2]
            c.expect(outside != ident and (outside ^ ident) & mask == 0 and outside_row == row,
                     f"row {row}: 0x{outside:08x} differs from the id only outside the mask")
            c.expect(bin((inside ^ ident) & mask).count("1") == 1 and inside_row > row,
                     f"row {row}: 0x{inside:08x} differs in one bit inside the mask, a later row takes it")
            literal[outside], literal[inside] = outside_row, inside_row
        c.expect(set(MASK_CASES) == {r for r in ROWS if ROWS[r][1]}, "a row with a mask has no match-rule case")
        c.expect(all(first_row(v) == r for v, r in literal.items()), "expected rows disagree with the table")
        seen = set()
        for case in by_name["lookup"]:
            midr = int(case["info"][0].split()[1], 16)
            seen.add(midr)
            row = literal.get(midr, first_row(midr))
            core = Core(midr, CORE_OLD)
            c.call(case["calls"][0], "disable", row, [MIDR(midr)] + disable_ops(core, ROWS[row][3]),
                   f"lookup {midr:08x}")
        c.expect(set(literal) <= seen, "lookup values missing")
    elif group == "line":
        L = 0x40000000
        literal = {(L + 0x10, L + 0x50): [L, L + 0x40],
                   (0x7fffffc0, 0x80000040): [0x7fffffc0, 0x80000000],
                   (L, L): [],
                   (0xffffff80, 0): [0xffffff80, 0xffffffc0],
                   (L + 0x3f, L + 0x41): [L, L + 0x40],
                   (0, 0): [],
                   (L + 0x10, L + 0x10): []}
        for case in by_name["line_range"]:
            start, end = (int(v, 16) for v in case["info"][0].split()[1:])
            core = Core(0x410fc0f1, CORE_V7)
            want = [MIDR(0x410fc0f1)] + clean_ops(core, "by_line_range", start, end, False)
            c.expect(lines_of(start, end, 64) == literal[(start, end)], "line rule")
            c.call(case["calls"][0], "clean", 18, want, f"lines over [{start:08x}, {end:08x})")
        (case,) = by_name["line_deferred"]
        core = Core(0x410fc0f1, CORE_V7)
        c.call(case["calls"][0], "clean", 18, [MIDR(0x410fc0f1)] + clean_ops(core, "by_line_range", L, L + 0x1000, True),
               "lines with deferred_cache_bit")
        (case,) = by_name["line_whole_cache"]
        core = Core(0x410fc0f1, dict(CORE_V7, mmfr1=0x00010000))
        c.call(case["calls"][0], "clean", 18, [MIDR(0x410fc0f1)] + clean_ops(core, "by_line_range", L, L + 0x1000, False),
               "whole-cache operations offered")
        (case,) = by_name["line_32"]
        core = Core(0x410fc0f1, dict(CORE_V7, ctr=0x83338003))
        want = [MIDR(0x410fc0f1)] + clean_ops(core, "by_line_range", L + 0x1c, L + 0x41, False)
        c.expect([o for o in want if o.startswith("w 0 c7 c14 1")] ==
                 [W(7, 14, 1, a) for a in (L, L + 0x20, L + 0x40)], "32-byte lines")
        c.call(case["calls"][0], "clean", 18, want, "32-byte lines")
        (case,) = by_name["line_cp15_barriers"]
        core = Core(0x410fb767, dict(CORE_V7, isar4=0x141, sctlr=0x00050058, ctr=0x1d152152))
        c.call(case["calls"][0], "clean", 18, [MIDR(0x410fb767)] + clean_ops(core, "by_line_range", L, L + 0x20, False),
               "CP15 barriers without the barrier instructions")
        c.call(case["calls"][1], "disable", 18, [MIDR(0x410fb767)] + disable_ops(core, "map_cpuid"),
               "disable with CP15 barriers")
    elif group == "methods":
        for name, midr, base in (("cpuid_no_vmsa", 0x411fc153, dict(CORE_V7, mmfr0=0x30)),
                                 ("cpuid_cp15ben_set", 0x410fc0f1, dict(CORE_V7, sctlr=0x00c50078 | 0x20)),
                                 ("cpuid_cp15_barriers", 0x410fb767, dict(CORE_V7, isar4=0x141, sctlr=0x00050078)),
                                 ("cpuid_ttbcr_set", 0x410fc0f1, dict(CORE_V7, ttbcr=0x80003f37))):
            (case,) = by_name[name]
            core = Core(midr, base)
            want = [MIDR(midr)] + enable_ops(core, "map_cpuid", T)
            c.call(case["calls"][0], "enable", 18, want, name)
        # EAE, PD0 and N cleared, PD1 and bits [13:8] kept.
        (case,) = by_name["cpuid_ttbcr_set"]
        c.expect(W(2, 0, 2, 0x00003f20) in case["calls"][0]["ops"], "TTBCR from 0x80003f37 not written as 0x00003f20")
        spans = {"reading_no_ctr": (0x10000, 0x20), "reading_size5_len2": (0x8000, 0x20),
                 "reading_size7_m_len3": (0x30000, 0x40)}
        ctrs = {"reading_no_ctr": 0x4401a11b, "reading_size5_len2": (5 << 18 | 2 << 12) | (5 << 6 | 2),
                "reading_size7_m_len3": 7 << 18 | 1 << 14 | 3 << 12}
        for name, (span, step) in spans.items():
            (case,) = by_name[name]
            core = Core(0x4401a11b, dict(CORE_OLD, ctr=ctrs[name]))
            call = case["calls"][0]
            c.call(call, "clean", 8, [MIDR(0x4401a11b)] + clean_ops(core, "by_reading", 0, 0, False), name)
            c.expect(f"read_area span={span:08x} step={step:08x} stop=end" in call["info"],
                     f"{name}: {call['info']}")
        for case in by_name["deferred"]:
            midr = int(case["info"][0].split()[1], 16)
            row = first_row(midr)
            core = Core(midr, CORE_OLD)
            c.call(case["calls"][0], "clean", row,
                   [MIDR(midr)] + clean_ops(core, ROWS[row][4], T, T + 0x100, True),
                   f"deferred_cache_bit, row {row}")
    elif group == "map":
        def sec(i, low):
            return (i << 20) | low
        literal = {
            # kernel address: {entry: value}
            0x50008000: {0: 0xc12, 0x4ff: sec(0x4ff, 0xc12), 0x500: sec(0x500, 0xc1e), 0x5ff: sec(0x5ff, 0xc1e),
                         0x600: sec(0x600, 0xc12), 0x400: sec(0x400, 0xc1e), 0x401: sec(0x401, 0xc1e)},
            0x50208000: {0x501: sec(0x501, 0xc12), 0x502: sec(0x502, 0xc0e), 0x601: sec(0x601, 0xc0e),
                         0x602: sec(0x602, 0xc12), 0x400: sec(0x400, 0xc0e)},
            0x45048000: {0x450: sec(0x450, 0xc12), 0x451: sec(0x451, 0xc1e), 0x550: sec(0x550, 0xc1e),
                         0x551: sec(0x551, 0xc12)},
            0x40008000: {0x3ff: sec(0x3ff, 0xc12), 0x400: sec(0x400, 0xc1e), 0x4ff: sec(0x4ff, 0xc1e),
                         0x500: sec(0x500, 0xc12)},
        }
        tables = {0x50008000: 0x50004000, 0x50208000: 0x50204000, 0x45048000: 0x45044000, 0x40008000: 0x40004000}
        seen = set()
        for case in by_name["map"]:
            info = case["info"]
            words = info[0].split()
            ka, table = int(words[1], 16), int(words[5], 16)
            seen.add(ka)
            c.expect(table == tables[ka], f"map {ka:08x}: T {table:08x}")
            c.expect(any(i.startswith("map ok") for i in info), f"map {ka:08x}: {info}")
            entries = {int(i.split()[1], 16): int(i.split()[2], 16) for i in info if i.startswith("entry ")}
            c.expect(entries.get(4095) == 0xfff00c12, f"map {ka:08x}: last entry")
            for idx, value in literal[ka].items():
                if idx in entries:
                    c.expect(entries[idx] == value, f"map {ka:08x}: entry {idx:03x} = {entries[idx]:08x}, want {value:08x}")
            c.expect(not any(i[:2] in ("r ", "w ") for i in info), "map: no CP15 access")
        c.expect(seen == set(literal), "map cases missing")
    else:
        sys.exit("unknown group " + group)
    return c


def check_real(harness, row, sctlr_enabled, sctlr_disabled, map_use, qemu):
    out = run_qemu(qemu + ["-nographic", "-nic", "none"] + harness_args(harness, ["real"]))
    c = Checker()
    lines = [ln.strip() for ln in out.splitlines()]
    c.expect("end" in lines, "harness did not finish:\n" + out[-2000:])
    c.expect(f"row {row}" in lines, f"row {row}: {[ln for ln in lines if ln.startswith('row')]}")
    c.expect(f"sctlr_enabled {sctlr_enabled:08x}" in lines, f"SCTLR after enable {sctlr_enabled:08x}")
    c.expect(f"sctlr_disabled {sctlr_disabled:08x}" in lines, f"SCTLR after disable {sctlr_disabled:08x}")
    for entry in ("enable", "clean", "disable"):
        c.expect(f"contract {entry} ok" in lines, f"contract {entry}")
    c.expect("undef 0" in lines, "undefined instructions: " + str([ln for ln in lines if ln.startswith("undef")]))
    # TTBCR loaded with EAE, PD0 and N (as far as the core keeps them): cleared, the
    # rest kept.
    loaded = [int(ln.split()[1], 16) for ln in lines if ln.startswith("ttbcr_loaded ")]
    if row == 18 and map_use == "map":
        c.expect(len(loaded) == 1 and loaded[0] & 0x80000017, f"TTBCR not loaded: {loaded}")
    for value in loaded:
        c.expect(f"ttbcr_enabled {value & 0x7fffffe8:08x}" in lines,
                 f"TTBCR after enable, from 0x{value:08x}: {[ln for ln in lines if ln.startswith('ttbcr')]}")
    if map_use == "map":
        c.expect(any(ln.startswith("map ok") for ln in lines), "section map")
    else:
        c.expect("map none" in lines, "no section map")
    if c.failures:
        print(out)
    return c


def main():
    harness, mode = sys.argv[1], sys.argv[2]
    if mode == "trace":
        c = check_trace(harness, sys.argv[3])
    elif mode == "real":
        row, en, dis, map_use = int(sys.argv[3]), int(sys.argv[4], 16), int(sys.argv[5], 16), sys.argv[6]
        assert sys.argv[7] == "--"
        c = check_real(harness, row, en, dis, map_use, sys.argv[8:])
    else:
        sys.exit(__doc__)
    if c.failures:
        sys.exit(f"{c.failures} check(s) failed")
    print("ok")


if __name__ == "__main__":
    main()
