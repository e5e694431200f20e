// Cache-method harness: drives run_enable_method, run_clean_method and
// run_disable_method and reports through semihosting what they did.
//
// Two modes, chosen by the last word of the semihosting command line:
//   real   on the core that QEMU models: which row the lookup took, SCTLR before and
//          after, the section map, the register contract, and any instruction that the
//          core rejected (logged and skipped by the harness's vectors).
//   trace  entered in HYP mode: every PL1 access to CP15 CRn 0-3 and 5-8 traps to the
//          harness, which logs it and answers reads from a model core whose MIDR, cache
//          type and feature registers each case chooses.  So every row of the table can
//          be run, and the exact sequence of operations and values is reported.
//   A word before the mode selects one group of trace cases (all groups when absent).
// Output: one fact per line; "end" and exit status 0 when the run completed.
#include <cstddef>
#include <cstdint>

extern "C" {
uint32_t harness_semihost(uint32_t op, const void *arg);
uint32_t harness_read_sctlr();
uint32_t harness_read_midr();
uint32_t harness_read_id_pfr1();
uint32_t harness_read_id_mmfr0();
uint32_t harness_read_ttbcr();
void harness_write_ttbcr(uint32_t value);
void harness_write_vbar(uint32_t base);
void harness_run_enable(uint32_t *block);
void harness_run_disable(uint32_t *block);
void harness_run_clean(uint32_t *block);
uint32_t harness_build_map(uint32_t kernel_address, uint32_t attribute_word);
void harness_enter_trace();
void harness_main(uint32_t entry_cpsr);
uint32_t harness_trace_access(uint32_t *frame, uint32_t hsr, uint32_t spsr);
uint32_t harness_undefined(uint32_t *frame, uint32_t instruction, uint32_t spsr);
void harness_report_fault(uint32_t address, uint32_t status);

extern const uint32_t cache_method_table[];
extern char harness_entry[];
extern char harness_vectors[];
void build_section_map();
void clean_by_reading();
}

// The compiler may call these for aggregate initialisation.
extern "C" void *memset(void *dest, int value, size_t n) {
    volatile unsigned char *d = static_cast<unsigned char *>(dest);
    while (n--) *d++ = static_cast<unsigned char>(value);
    return dest;
}
extern "C" void *memcpy(void *dest, const void *src, size_t n) {
    volatile unsigned char *d = static_cast<unsigned char *>(dest);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    while (n--) *d++ = *s++;
    return dest;
}

namespace methods_harness {

constexpr uint32_t sys_write0 = 0x04;
constexpr uint32_t sys_get_cmdline = 0x15;
constexpr uint32_t sys_exit_extended = 0x20;
constexpr uint32_t table_rows = 19;
constexpr uint32_t row_bytes = 20;

bool tracing;              // trace mode: CP15 accesses go to the model core
uint32_t undef_count;      // real mode: undefined instructions met
uint32_t undef_log[16];

// ---- output ----------------------------------------------------------------------

constexpr uint32_t decimal_powers[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                       10000, 1000, 100, 10, 1};

struct line {
    char text[160];
    size_t used = 0;
    line &add(const char *s) {
        while (*s && used + 1 < sizeof text) text[used++] = *s++;
        return *this;
    }
    line &hex(uint32_t v) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            uint32_t d = (v >> shift) & 0xf;
            if (used + 1 < sizeof text) text[used++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        }
        return *this;
    }
    line &dec(uint32_t v) {
        bool started = false;
        for (uint32_t p : decimal_powers) {
            char d = '0';
            while (v >= p) {
                v -= p;
                ++d;
            }
            if (d != '0' || started || p == 1) {
                started = true;
                if (used + 1 < sizeof text) text[used++] = d;
            }
        }
        return *this;
    }
    void print() {
        text[used++] = '\n';
        text[used] = 0;
        harness_semihost(sys_write0, text);
        used = 0;
    }
};

[[noreturn]] void finish(uint32_t status) {
    static uint32_t block[2];
    block[0] = 0x20026;
    block[1] = status;
    harness_semihost(sys_exit_extended, block);
    for (;;) {
    }
}

// ---- the table as the lookup sees it ------------------------------------------------

uint32_t row_address(uint32_t row) {
    return reinterpret_cast<uint32_t>(cache_method_table) + (row - 1) * row_bytes;
}

// Row number for a matching-row address that an entry left in r12 (0: not a row).
uint32_t row_of_address(uint32_t address) {
    for (uint32_t row = 1; row <= table_rows; ++row)
        if (row_address(row) == address) return row;
    return 0;
}

// Methods per row, as letters for the register-contract check of the clean column.
enum clean_kind { clean_none, line_range, whole_unified, whole_data, test_loop, by_reading, by_index, invalidate_only };

clean_kind clean_of_row(uint32_t row) {
    switch (row) {
    case 18: return line_range;
    case 17: return whole_unified;
    case 13: return whole_data;
    case 6: case 11: case 12: case 16: return test_loop;
    case 8: case 9: case 10: case 14: case 15: return by_reading;
    case 5: return by_index;
    case 4: return invalidate_only;
    default: return clean_none;
    }
}

bool row_has_disable(uint32_t row) {
    return !(row == 1 || row == 2 || row == 7 || row == 19);
}

uint32_t reg_bit(int r) { return 1u << r; }

// Registers that the method of a row may change beyond the lookup's own r1, r2, r3,
// r9, r12 (which then hold the lookup's values unless listed here).
uint32_t clean_changes(clean_kind kind) {
    switch (kind) {
    case line_range: return reg_bit(0) | reg_bit(1) | reg_bit(2) | reg_bit(10) | reg_bit(11);
    case by_reading: return reg_bit(1) | reg_bit(2) | reg_bit(3) | reg_bit(11);
    case by_index: return reg_bit(1) | reg_bit(2) | reg_bit(3);
    case whole_unified: case whole_data: case invalidate_only: return reg_bit(1);
    default: return 0;
    }
}

// ---- entry calls with the register contract checked ----------------------------------

enum entry_kind { entry_enable, entry_disable, entry_clean };

struct entry_result {
    uint32_t regs[13];
    uint32_t sp_after;
    uint32_t stack_words_changed;
    uint32_t sp_before;
    uint32_t row;
};

entry_result call_entry(entry_kind kind, uint32_t r0, uint32_t r1, uint32_t r4, uint32_t midr) {
    uint32_t block[19] = {r0, r1, r4};
    switch (kind) {
    case entry_enable: harness_run_enable(block); break;
    case entry_disable: harness_run_disable(block); break;
    case entry_clean: harness_run_clean(block); break;
    }
    entry_result result{};
    for (int i = 0; i < 13; ++i) result.regs[i] = block[3 + i];
    result.sp_after = block[16];
    result.stack_words_changed = block[17];
    result.sp_before = block[18];

    // The row as the lookup found it: walk the table words the same way.
    uint32_t row = 1;
    while (row < table_rows) {
        const uint32_t *words = reinterpret_cast<const uint32_t *>(row_address(row));
        if (((words[0] ^ midr) & words[1]) == 0) break;
        ++row;
    }
    result.row = row;

    uint32_t expect[13];
    for (int i = 0; i < 13; ++i) expect[i] = 0x11111111u * static_cast<uint32_t>(i);
    expect[0] = r0;
    expect[1] = r1;
    expect[4] = r4;
    expect[12] = 0xcccccccc;
    const uint32_t *words = reinterpret_cast<const uint32_t *>(row_address(row));
    expect[1] = words[0] ^ midr;
    expect[2] = words[1];
    expect[9] = midr;
    expect[12] = row_address(row);
    uint32_t may_change = 0;
    const char *what = "";
    switch (kind) {
    case entry_enable:
        what = "enable";
        expect[3] = 8;
        may_change = 0xf | reg_bit(6) | reg_bit(9) | reg_bit(10) | reg_bit(11) | reg_bit(12);
        break;
    case entry_disable:
        what = "disable";
        expect[3] = 12;
        may_change = row_has_disable(row) ? reg_bit(0) : 0;
        break;
    case entry_clean:
        what = "clean";
        expect[3] = 16;
        expect[11] = r1;
        may_change = clean_changes(clean_of_row(row));
        break;
    }
    line out;
    out.add("contract ").add(what);
    bool ok = true;
    for (int i = 0; i < 13; ++i) {
        if (may_change & reg_bit(i)) continue;
        if (result.regs[i] != expect[i]) {
            out.add(" r").dec(static_cast<uint32_t>(i)).add("=").hex(result.regs[i]);
            ok = false;
        }
    }
    if (result.sp_after != result.sp_before) {
        out.add(" sp");
        ok = false;
    }
    if (result.stack_words_changed) {
        out.add(" stack");
        ok = false;
    }
    out.add(ok ? " ok" : " bad");
    out.print();
    return result;
}

// ---- section map check ---------------------------------------------------------------

// Checks the 4096 entries at T against the map's rule and prints "map ok" or the first
// differing entry.
void check_map(uint32_t table, uint32_t attribute_word) {
    const uint32_t window = table & ~0x3ffffu;
    const uint32_t window_end = window + 0x10000000u;
    const uint32_t code = reinterpret_cast<uint32_t>(&build_section_map) >> 20;
    const volatile uint32_t *entries = reinterpret_cast<const volatile uint32_t *>(table);
    line out;
    for (uint32_t i = 0; i < 4096; ++i) {
        const uint32_t base = i << 20;
        uint32_t want = (base >= window && base < window_end) ? (base | 0xc00 | attribute_word) : (base | 0xc12);
        if (i == code || i == code + 1) want = base | 0xc00 | 0x4 | attribute_word;
        if (entries[i] != want) {
            out.add("map bad entry ").hex(i).add(" ").hex(entries[i]).add(" want ").hex(want);
            out.print();
            return;
        }
    }
    out.add("map ok t=").hex(table).add(" code_section=").hex(code);
    out.print();
}

void print_entries(uint32_t table, const uint32_t *indices, int count) {
    const volatile uint32_t *entries = reinterpret_cast<const volatile uint32_t *>(table);
    for (int k = 0; k < count; ++k) {
        line out;
        out.add("entry ").hex(indices[k]).add(" ").hex(entries[indices[k]]);
        out.print();
    }
}

// ---- real-core mode --------------------------------------------------------------------

// Address 0, hidden from the compiler's view of object bounds.
volatile uint32_t *low_vectors() {
    uint32_t zero = 0;
    asm("" : "+r"(zero));
    return reinterpret_cast<volatile uint32_t *>(zero);
}

void install_vectors(uint32_t midr) {
    line out;
    const bool cpuid = ((midr >> 16) & 0xf) == 0xf;
    // VBAR comes with the Security Extensions.
    if (cpuid && (harness_read_id_pfr1() & 0xf0) != 0) {
        harness_write_vbar(reinterpret_cast<uint32_t>(harness_vectors));
        out.add("vectors vbar");
    } else if (reinterpret_cast<uint32_t>(harness_entry) < 0x100000 && !(harness_read_sctlr() & 0x2000)) {
        // RAM at 0 and low vectors: undefined-instruction slot loads its handler.
        volatile uint32_t *low = low_vectors();
        low[1] = 0xe59ff018;  // ldr pc, [pc, #24]: the word at 0x24
        low[9] = reinterpret_cast<uint32_t>(harness_vectors) + 4;  // its undefined slot
        out.add("vectors low");
    } else {
        out.add("vectors none");
    }
    out.print();
}

void run_real() {
    const uint32_t midr = harness_read_midr();
    install_vectors(midr);
    line out;
    out.add("midr ").hex(midr).print();
    const uint32_t base = reinterpret_cast<uint32_t>(harness_entry) & ~0xfffffu;
    // Kernel address 32 MiB above the harness's section: the window starts there, so
    // the two code sections lie below it.
    const uint32_t kernel_address = base + 0x2008000;
    out.add("sctlr_before ").hex(harness_read_sctlr()).print();
    // A loader's TTBCR with EAE, PD1, PD0 and N = 7, as far as the core keeps them:
    // the CPUID-scheme enable must translate through TTBR0 with short descriptors.
    const bool cpuid_vmsa = ((midr >> 16) & 0xf) == 0xf && (harness_read_id_mmfr0() & 0xf) != 0;
    if (cpuid_vmsa) {
        harness_write_ttbcr(0x80000037);
        out.add("ttbcr_loaded ").hex(harness_read_ttbcr()).print();
    }

    entry_result enabled = call_entry(entry_enable, 0, 0, kernel_address, midr);
    (void)enabled;
    const uint32_t sctlr_enabled = harness_read_sctlr();
    out.add("sctlr_enabled ").hex(sctlr_enabled).print();
    if (cpuid_vmsa) out.add("ttbcr_enabled ").hex(harness_read_ttbcr()).print();
    const uint32_t row = row_of_address(call_entry(entry_clean, base, base + 0x10000, kernel_address, midr).regs[12]);
    if (sctlr_enabled & 1) {
        const uint32_t table = ((kernel_address - 0x4000) & ~0x3fffu);
        const uint32_t attribute = row == 18 ? 0xe : 0x1e;
        check_map(table, attribute);
    } else {
        out.add("map none").print();
    }
    entry_result disabled = call_entry(entry_disable, 0, 0, kernel_address, midr);
    out.add("row ").dec(row_of_address(disabled.regs[12])).print();
    out.add("sctlr_disabled ").hex(harness_read_sctlr()).print();
    out.add("undef ").dec(undef_count);
    for (uint32_t i = 0; i < undef_count && i < 16; ++i) out.add(" ").hex(undef_log[i]);
    out.print();
}

// ---- trace mode ------------------------------------------------------------------------

struct model_core {
    uint32_t midr, ctr, id_mmfr0, id_mmfr1, id_isar4, sctlr, ttbcr;
    uint32_t test_clean_busy;  // reads of the test-and-clean operation before it reports clean
};

struct traced_access {
    uint32_t key;  // bit 16 read; opc1 [14:12], CRn [11:8], CRm [7:4], opc2 [3:0]
    uint32_t value;
};

constexpr uint32_t trace_capacity = 1200;
model_core model;
traced_access trace_log[trace_capacity];
uint32_t trace_count;
uint32_t trace_other;  // traps that were not CP15 register accesses

constexpr uint32_t key(uint32_t opc1, uint32_t crn, uint32_t crm, uint32_t opc2) {
    return (opc1 << 12) | (crn << 8) | (crm << 4) | opc2;
}

uint32_t model_read(uint32_t k) {
    switch (k) {
    case key(0, 0, 0, 0): return model.midr;
    case key(0, 0, 0, 1): return model.ctr;
    case key(0, 0, 1, 4): return model.id_mmfr0;
    case key(0, 0, 1, 5): return model.id_mmfr1;
    case key(0, 0, 2, 4): return model.id_isar4;
    case key(0, 1, 0, 0): return model.sctlr;
    case key(0, 2, 0, 2): return model.ttbcr;
    case key(0, 7, 14, 3):
        if (model.test_clean_busy) {
            --model.test_clean_busy;
            return 0;
        }
        return 0x40000000;  // Z: clean
    default: return 0;
    }
}

void model_write(uint32_t k, uint32_t value) {
    if (k == key(0, 1, 0, 0)) model.sctlr = value;
    if (k == key(0, 2, 0, 2)) model.ttbcr = value;
}

}  // namespace methods_harness

using namespace methods_harness;

namespace methods_harness {

// One CP15 register access of the code under trace: logged, reads answered by the
// model core (into the condition flags for Rt = 15).
uint32_t record_access(uint32_t *frame, uint32_t k, uint32_t rt, bool is_read, uint32_t spsr) {
    uint32_t value;
    if (is_read) {
        value = model_read(k);
        if (rt == 15)
            spsr = (spsr & 0x0fffffff) | (value & 0xf0000000);
        else if (rt < 14)
            frame[rt] = value;
    } else {
        value = rt < 14 ? frame[rt] : 0;
        model_write(k, value);
    }
    if (trace_count < trace_capacity) trace_log[trace_count] = {k | (is_read ? 0x10000u : 0u), value};
    ++trace_count;
    return spsr;
}

}  // namespace methods_harness

// Trapped to HYP mode (trace mode): HSR syndrome of an MCR or MRC to CP15.
extern "C" uint32_t harness_trace_access(uint32_t *frame, uint32_t hsr, uint32_t spsr) {
    if ((hsr >> 26) != 0x03) {
        ++trace_other;
        return spsr;
    }
    const uint32_t opc2 = (hsr >> 17) & 7, opc1 = (hsr >> 14) & 7, crn = (hsr >> 10) & 0xf;
    const uint32_t rt = (hsr >> 5) & 0xf, crm = (hsr >> 1) & 0xf;
    return record_access(frame, key(opc1, crn, crm, opc2), rt, hsr & 1, spsr);
}

// Undefined instruction at PL1.  Under trace, a CP15 access that this core lacks is
// treated like a trapped one.  Otherwise it is logged for the report; an MRC to the
// condition flags is answered with Z set, so that a test-and-clean loop ends.
extern "C" uint32_t harness_undefined(uint32_t *frame, uint32_t instruction, uint32_t spsr) {
    const bool cp15_transfer = (instruction & 0x0f000f10) == 0x0e000f10;
    const uint32_t rt = (instruction >> 12) & 0xf;
    const bool is_read = instruction & 0x100000;
    if (tracing && cp15_transfer) {
        const uint32_t k = key((instruction >> 21) & 7, (instruction >> 16) & 0xf, instruction & 0xf,
                               (instruction >> 5) & 7);
        return record_access(frame, k, rt, is_read, spsr);
    }
    if (undef_count < 16) undef_log[undef_count] = instruction;
    ++undef_count;
    if (cp15_transfer && is_read && rt == 15) spsr |= 0x40000000;
    return spsr;
}

extern "C" void harness_report_fault(uint32_t address, uint32_t status) {
    line out;
    out.add("fault at ").hex(address).add(" status ").hex(status);
    out.print();
    finish(2);
}

namespace methods_harness {

void print_trace() {
    for (uint32_t i = 0; i < trace_count && i < trace_capacity; ++i) {
        const uint32_t k = trace_log[i].key;
        line out;
        out.add(k & 0x10000 ? "r " : "w ").dec((k >> 12) & 7).add(" c").dec((k >> 8) & 0xf);
        out.add(" c").dec((k >> 4) & 0xf).add(" ").dec(k & 0xf).add(" ").hex(trace_log[i].value);
        out.print();
    }
    if (trace_count > trace_capacity) line().add("trace overflow ").dec(trace_count).print();
    if (trace_other) line().add("other traps ").dec(trace_other).print();
    trace_count = 0;
    trace_other = 0;
}

// A model core: the values that its CP15 reads return.
model_core core_v7(uint32_t midr) {
    // Cortex-A15-like: 64-byte lines, VMSA with long descriptors, barrier instructions.
    return {midr, 0x8444c004, 0x10201105, 0x20000000, 0x10011142, 0x00c50078, 0, 0};
}

model_core core_old(uint32_t midr) {
    // An ARMv4-ARMv6 core with a cache type register of 16 KiB, 32-byte lines.
    return {midr, 0x1d152152, 0, 0, 0, 0x00050078, 0, 2};
}

void begin_case(const char *name, const model_core &core) {
    model = core;
    trace_count = 0;
    trace_other = 0;
    line().add("case ").add(name).print();
}

void end_case() { line().add("end case").print(); }

void traced_entry(const char *label, entry_kind kind, uint32_t r0, uint32_t r1, uint32_t r4) {
    line().add("call ").add(label).print();
    entry_result result = call_entry(kind, r0, r1, r4, model.midr);
    line out;
    out.add("row ").dec(result.row);
    if (kind != entry_enable) out.add(" r12row ").dec(row_of_address(result.regs[12]));
    out.print();
    if (kind == entry_clean && clean_of_row(result.row) == by_reading) {
        // r1 = end of the read area, r2 = the step, r3 = where the reads stopped.
        const uint32_t start = reinterpret_cast<uint32_t>(&clean_by_reading) & ~0x3fu;
        line read;
        read.add("read_area span=").hex(result.regs[1] - start).add(" step=").hex(result.regs[2]);
        read.add(" stop=").add(result.regs[3] == result.regs[1] ? "end" : "elsewhere");
        read.print();
    }
    print_trace();
}

// The RAM that trace cases use for the section map (QEMU virt, -m 512 or more).
constexpr uint32_t trace_ram = 0x40000000;

bool group_selected(const char *selected, const char *group) {
    if (!selected) return true;
    for (; *selected && *group; ++selected, ++group)
        if (*selected != *group) return false;
    return *selected == *group;
}

// Every row, with a MIDR equal to its id: enable, clean, disable in boot order.
void cases_rows() {
    const uint32_t kernel_address = trace_ram + 0x2008000;
    for (uint32_t row = 1; row <= table_rows; ++row) {
        const uint32_t midr = reinterpret_cast<const uint32_t *>(row_address(row))[0];
        line name;
        name.add("row_").dec(row);
        name.text[name.used] = 0;
        begin_case(name.text, row == 18 ? core_v7(midr) : core_old(midr));
        // A map left by an earlier case must not pass for this one's.
        const uint32_t table = (kernel_address - 0x4000) & ~0x3fffu;
        volatile uint32_t *entries = reinterpret_cast<volatile uint32_t *>(table);
        for (uint32_t i = 0; i < 4096; ++i) entries[i] = 0;
        traced_entry("enable", entry_enable, 0, 0, kernel_address);
        const bool mmu_row = row == 3 || row == 6 || (row >= 8 && row <= 18);
        if (mmu_row) check_map(table, row == 18 ? 0xe : 0x1e);
        traced_entry("clean", entry_clean, kernel_address, kernel_address + 0x100, kernel_address);
        traced_entry("disable", entry_disable, 0, 0, kernel_address);
        end_case();
    }
}

// MIDR values that several rows take: the first row wins.  Then, for every row with a
// mask, its id with every bit outside the mask flipped (the row still takes it) and with
// one bit inside the mask flipped (a later row takes it).
void cases_lookup() {
    const uint32_t values[] = {0x56050000, 0x41029400, 0x66055261, 0x66015261, 0x66015260,
                               0x560f0000, 0x000f0000, 0x00000000, 0x410fc0f1, 0x41069265,
                               0x4117b363, 0x41059461, 0x4401a11b, 0x69052100, 0x4106a262,
                               // rows 1 to 18: outside the mask, inside it
                               0x41ff0fff, 0x41001000, 0x410771ff, 0x41007400, 0x418072ff, 0x41807300,
                               0x41ff74ff, 0x41007500, 0x41ff94ff, 0x41009500, 0x41f6926f, 0x41029260,
                               0xffff7fff, 0x00006000, 0x4401a11f, 0x4405a100, 0x6901b11f, 0x6905b110,
                               0x560569ff, 0x56056800, 0x56158fff, 0x56058000, 0x56f5ffff, 0x57050000,
                               0x66ff526f, 0x66005261, 0xfff2ffff, 0x00060000, 0xfff5ffff, 0x00040000,
                               0xfff6ffff, 0x00070000, 0xfff7bfff, 0x000fb000, 0xffffffff, 0x000e0000};
    for (uint32_t midr : values) {
        begin_case("lookup", core_old(midr));
        line().add("midr ").hex(midr).print();
        traced_entry("disable", entry_disable, 0, 0, 0);
        end_case();
    }
}

// clean_by_line_range over chosen ranges, line sizes and core features.
void cases_line_range() {
    const uint32_t midr = 0x410fc0f1;
    const uint32_t L = 0x40000000;
    struct range {
        uint32_t start, end;
    };
    const range ranges[] = {{L + 0x10, L + 0x50}, {0x7fffffc0, 0x80000040}, {L, L},
                            {0xffffff80, 0}, {L + 0x3f, L + 0x41}, {0, 0}, {L + 0x10, L + 0x10}};
    for (const range &r : ranges) {
        begin_case("line_range", core_v7(midr));
        line().add("range ").hex(r.start).add(" ").hex(r.end).print();
        traced_entry("clean", entry_clean, r.start, r.end, L);
        end_case();
    }
    model_core deferred = core_v7(midr);
    begin_case("line_deferred", deferred);
    traced_entry("clean", entry_clean, L, L + 0x1000, L | 1);
    end_case();

    model_core whole = core_v7(midr);
    whole.id_mmfr1 = 0x00010000;
    begin_case("line_whole_cache", whole);
    traced_entry("clean", entry_clean, L, L + 0x1000, L);
    end_case();

    model_core lines32 = core_v7(midr);
    lines32.ctr = 0x83338003;  // DminLine 3: 32-byte lines
    begin_case("line_32", lines32);
    traced_entry("clean", entry_clean, L + 0x1c, L + 0x41, L);
    end_case();

    model_core no_barriers = core_v7(0x410fb767);  // ARMv6 core with the CPUID scheme
    no_barriers.id_isar4 = 0x00000141;
    no_barriers.sctlr = 0x00050078 & ~0x20u;
    no_barriers.ctr = 0x1d152152;
    begin_case("line_cp15_barriers", no_barriers);
    traced_entry("clean", entry_clean, L, L + 0x20, L);
    traced_entry("disable", entry_disable, 0, 0, L);
    end_case();
}

// Methods whose work depends on the core's registers or on deferred_cache_bit.
void cases_methods() {
    const uint32_t L = trace_ram;
    model_core no_vmsa = core_v7(0x411fc153);  // CPUID scheme with a protection unit
    no_vmsa.id_mmfr0 = 0x00000030;
    begin_case("cpuid_no_vmsa", no_vmsa);
    traced_entry("enable", entry_enable, 0, 0, L + 0x2008000);
    end_case();

    model_core cp15ben = core_v7(0x410fc0f1);
    cp15ben.sctlr = 0x00c50078 | 0x20;
    begin_case("cpuid_cp15ben_set", cp15ben);
    traced_entry("enable", entry_enable, 0, 0, L + 0x2008000);
    end_case();

    // A loader's TTBCR with EAE, PD1, PD0, N = 7 and bits [13:8] set: the method keeps
    // short descriptors through TTBR0 alone (EAE, PD0 and N cleared, the rest kept).
    model_core ttbcr_set = core_v7(0x410fc0f1);
    ttbcr_set.ttbcr = 0x80003f37;
    begin_case("cpuid_ttbcr_set", ttbcr_set);
    traced_entry("enable", entry_enable, 0, 0, L + 0x2008000);
    end_case();

    model_core v6 = core_v7(0x410fb767);  // ARMv6 with the CPUID scheme: CP15 barriers
    v6.id_isar4 = 0x00000141;
    v6.sctlr = 0x00050078;
    begin_case("cpuid_cp15_barriers", v6);
    traced_entry("enable", entry_enable, 0, 0, L + 0x2008000);
    end_case();

    // clean_by_reading: no cache type register (reads as MIDR), then two Dsize values.
    model_core no_ctr = core_old(0x4401a11b);
    no_ctr.ctr = no_ctr.midr;
    begin_case("reading_no_ctr", no_ctr);
    traced_entry("clean", entry_clean, 0, 0, L);
    end_case();
    model_core size5 = core_old(0x4401a11b);
    size5.ctr = (5u << 18 | 2u << 12) | (5u << 6 | 2u);  // Dsize: size 5, M 0, len 2
    begin_case("reading_size5_len2", size5);
    traced_entry("clean", entry_clean, 0, 0, L);
    end_case();
    model_core size7 = core_old(0x4401a11b);
    size7.ctr = (7u << 18 | 1u << 14 | 3u << 12);  // size 7, M 1, len 3
    begin_case("reading_size7_m_len3", size7);
    traced_entry("clean", entry_clean, 0, 0, L);
    end_case();

    // deferred_cache_bit set: what each clean method still does.
    const uint32_t deferred_midrs[] = {0x0007b000, 0x66015261, 0x41069260, 0x4401a100,
                                       0x41009400, 0x41007400};
    for (uint32_t midr : deferred_midrs) {
        begin_case("deferred", core_old(midr));
        line().add("midr ").hex(midr).print();
        traced_entry("clean", entry_clean, L, L + 0x100, L | 1);
        end_case();
    }
}

// build_section_map alone, over kernel addresses that place the window differently.
void cases_map() {
    struct map_case {
        uint32_t kernel_address, attribute_word;
    };
    const map_case maps[] = {
        {0x50008000, 0x1e},  // B + 0x8000, B on a 256 MiB boundary
        {0x50208000, 0x0e},  // B + 2 MiB + 0x8000
        {0x45048000, 0x1e},  // S + 288 KiB: window base not on 1 MiB
        {0x40008000, 0x1e},  // window from the harness's own section
    };
    for (const map_case &m : maps) {
        begin_case("map", core_v7(0x410fc0f1));
        const uint32_t table = harness_build_map(m.kernel_address, m.attribute_word);
        line().add("kernel_address ").hex(m.kernel_address).add(" attribute ").hex(m.attribute_word).add(" t ").hex(table).print();
        check_map(table, m.attribute_word);
        const uint32_t n = m.kernel_address >> 20;
        const uint32_t code = reinterpret_cast<uint32_t>(&build_section_map) >> 20;
        const uint32_t indices[] = {0, n - 1, n, n + 1, n + 0xff, n + 0x100, n + 0x101, n + 0x102, code, code + 1, 4095};
        print_entries(table, indices, sizeof indices / sizeof indices[0]);
        print_trace();
        end_case();
    }
}

void run_trace(const char *group) {
    harness_enter_trace();
    tracing = true;
    if (group_selected(group, "rows")) cases_rows();
    if (group_selected(group, "lookup")) cases_lookup();
    if (group_selected(group, "line")) cases_line_range();
    if (group_selected(group, "methods")) cases_methods();
    if (group_selected(group, "map")) cases_map();
}

// The command line's words: the last is the mode, the one before it (if any, and not
// the program name) the group.
char command_line[128];

}  // namespace methods_harness

extern "C" void harness_main(uint32_t entry_cpsr) {
    uint32_t block[2] = {reinterpret_cast<uint32_t>(command_line), sizeof command_line - 1};
    const char *words[4] = {};
    int count = 0;
    if (harness_semihost(sys_get_cmdline, block) == 0) {
        char *p = command_line;
        while (*p && count < 4) {
            while (*p == ' ') *p++ = 0;
            if (!*p) break;
            words[count++] = p;
            while (*p && *p != ' ') ++p;
        }
    }
    const char *mode = count ? words[count - 1] : "real";
    const char *group = count >= 3 ? words[count - 2] : nullptr;
    line().add("mode ").add(mode).add(" cpsr ").hex(entry_cpsr).print();
    if (group_selected(mode, "trace")) {
        if ((entry_cpsr & 0x1f) != 0x1a) {
            line().add("trace mode needs HYP mode").print();
            finish(3);
        }
        run_trace(group);
    } else {
        run_real();
    }
    line().add("end").print();
    finish(0);
}
