// The test kernel's report: what the boot code handed over (registers, mode, system
// control state), where the kernel runs, whether its bytes arrived intact, and what r2
// points at.  One "TK key=value" line per item, in this order:
//   begin=test_kernel
//   r0, r1, r2, cpsr (hex); mode (usr fiq irq svc mon abt hyp und sys); irq_masked,
//   fiq_masked, abort_masked (0/1); sctlr; in HYP mode hsctlr and hvbar; mmu, dcache,
//   icache (0/1, from HSCTLR in HYP mode, else SCTLR)
//   address (where the kernel runs), size, checksum, checksum_expected, checksum_ok
//   r2_kind: fdt, fdt_damaged, atags, unknown or none (not word-aligned, or 0)
//     fdt:   fdt_magic, fdt_totalsize, fdt_version, fdt_memreserve_count, every
//            property of /chosen as chosen.NAME, the reg of each /memory node as
//            memory.reg, fdt_chosen, fdt_structure_ok
//     atags: atag.core, atag.mem (start,size), atag.initrd2, atag.cmdline,
//            atag.other (unknown tags), atag_count, atag_list_ok
//   status, then end=test_kernel
// Strings are printed as text (a list joined with ','), cells as hex words joined with
// ','.  The exit status is `status`: 0 when every self-check passed.  An exception in
// the kernel prints fault_vector and fault_return, then end=fault, and exits with
// 0x40 + vector offset / 4.
#include "tests/kernel/boot_data.h"
#include "tests/kernel/report.h"
#include "tests/kernel/stage_report.h"
#include "tests/kernel/uefi_tables.h"

namespace test_kernel {

// Built by kernel_entry on the stack, in this order.
struct entry_state {
    uint32_t r0, r1, r2, cpsr, sctlr, hsctlr, base, hvbar;
};

// kernel_header at offset 4 of the kernel (kernel_entry.S), finished after the link.
struct kernel_header {
    uint32_t magic, file_bytes, checksum, stack_bytes;
};
constexpr uint32_t kernel_header_offset = 4;
constexpr uint32_t kernel_header_magic = 0x44484b54;  // "TKHD"
constexpr uint32_t checksum_word_offset = 0x0c;

// Exit statuses (a fault in a vector exits with 0x40 + slot offset / 4).
constexpr uint32_t status_ok = 0;
constexpr uint32_t status_checksum_mismatch = 1;
constexpr uint32_t status_header_damaged = 2;
constexpr uint32_t status_fault_base = 0x40;

constexpr uint32_t mode_mask = 0x1f;
constexpr uint32_t sctlr_m = 1u << 0, sctlr_c = 1u << 2, sctlr_i = 1u << 12;

const char *mode_name(uint32_t mode)
{
    switch (mode) {
    case 0x10: return "usr";
    case 0x11: return "fiq";
    case 0x12: return "irq";
    case 0x13: return "svc";
    case 0x16: return "mon";
    case 0x17: return "abt";
    case 0x1a: return "hyp";
    case 0x1b: return "und";
    case 0x1f: return "sys";
    default: return "unknown";
    }
}

// FNV-1a over the file's little-endian words, the checksum word read as 0.
uint32_t kernel_checksum(const uint8_t *base, uint32_t bytes)
{
    uint32_t hash = 0x811c9dc5u;
    const uint32_t *words = reinterpret_cast<const uint32_t *>(base);
    for (uint32_t i = 0; i < bytes / 4; ++i) {
        uint32_t w = (i == checksum_word_offset / 4) ? 0 : words[i];
        hash = (hash ^ w) * 0x01000193u;
    }
    return hash;
}

void report_system_control(const entry_state &e)
{
    uint32_t mode = e.cpsr & mode_mask;
    report_hex("cpsr", e.cpsr);
    report_text("mode", mode_name(mode));
    report_dec("irq_masked", (e.cpsr >> 7) & 1);
    report_dec("fiq_masked", (e.cpsr >> 6) & 1);
    report_dec("abort_masked", (e.cpsr >> 8) & 1);
    report_hex("sctlr", e.sctlr);
    // The register that governs the current mode: HSCTLR in HYP mode.
    uint32_t control = e.sctlr;
    if (mode == 0x1a) {
        report_hex("hsctlr", e.hsctlr);
        report_hex("hvbar", e.hvbar);
        control = e.hsctlr;
    }
    report_dec("mmu", (control & sctlr_m) ? 1 : 0);
    report_dec("dcache", (control & sctlr_c) ? 1 : 0);
    report_dec("icache", (control & sctlr_i) ? 1 : 0);
}

uint32_t report_self(const entry_state &e)
{
    const uint8_t *base = reinterpret_cast<const uint8_t *>(e.base);
    const auto *header = reinterpret_cast<const kernel_header *>(base + kernel_header_offset);
    report_hex("address", e.base);
    if (header->magic != kernel_header_magic || header->file_bytes < 0x20) {
        report_text("checksum_ok", "0");
        return status_header_damaged;
    }
    report_hex("size", header->file_bytes);
    uint32_t sum = kernel_checksum(base, header->file_bytes);
    report_hex("checksum", sum);
    report_hex("checksum_expected", header->checksum);
    report_dec("checksum_ok", sum == header->checksum ? 1 : 0);
    return sum == header->checksum ? status_ok : status_checksum_mismatch;
}

bool is_printable_string_list(const uint8_t *value, uint32_t length)
{
    if (length == 0 || value[length - 1] != 0 || value[0] == 0)
        return false;
    for (uint32_t i = 0; i + 1 < length; ++i) {
        uint8_t c = value[i];
        if (c == 0 ? value[i + 1] == 0 : (c < 0x20 || c >= 0x7f))
            return false;
    }
    return true;
}

// "node.property=value": strings as text (a list joined with ','), cells as hex words
// joined with ',', anything else as hex bytes.
void report_property(const char *node, const char *name, const uint8_t *value, uint32_t length)
{
    report_line line;
    line_start(line, "");
    line.length -= 1;  // drop the '=' of the empty key
    line_text(line, node);
    line_text(line, ".");
    line_text(line, name);
    line_text(line, "=");
    if (is_printable_string_list(value, length)) {
        for (uint32_t i = 0; i + 1 < length; ++i)
            line_bytes(line, value[i] ? reinterpret_cast<const char *>(value + i) : ",", 1);
    } else if (length % 4 == 0) {
        for (uint32_t i = 0; i < length; i += 4) {
            if (i)
                line_text(line, ",");
            line_hex(line, load_be32(value + i));
        }
    } else {
        for (uint32_t i = 0; i < length; ++i)
            line_bytes(line, &"0123456789abcdef"[value[i] >> 4], 1),
                line_bytes(line, &"0123456789abcdef"[value[i] & 0xf], 1);
    }
    line_end(line);
}

bool names_equal(const char *a, const char *b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// A unit name's node part: "memory@40000000" is a "memory" node.
bool node_is(const char *node, const char *base_name)
{
    while (*base_name && *node == *base_name)
        ++node, ++base_name;
    return *base_name == 0 && (*node == 0 || *node == '@');
}

void report_tree(const uint8_t *tree)
{
    fdt_header_view header;
    if (!read_fdt_header(tree, header)) {
        report_text("r2_kind", "fdt_damaged");
        return;
    }
    report_text("r2_kind", "fdt");
    report_hex("fdt_magic", header.magic);
    report_hex("fdt_totalsize", header.totalsize);
    report_dec("fdt_version", header.version);
    report_dec("fdt_memreserve_count", fdt_memreserve_count(tree, header));
    // /chosen in full, and the reg of each /memory node; later users of the report add
    // their nodes here.
    bool chosen_seen = false;
    bool intact = walk_fdt_properties(tree, header,
        [&](const char *node, int depth, const char *name, const uint8_t *value, uint32_t length) {
            if (depth != 2)
                return;
            if (node_is(node, "chosen")) {
                chosen_seen = true;
                report_property("chosen", name, value, length);
            } else if (node_is(node, "memory") && names_equal(name, "reg")) {
                report_property("memory", name, value, length);
            }
        });
    report_dec("fdt_chosen", chosen_seen ? 1 : 0);
    report_dec("fdt_structure_ok", intact ? 1 : 0);
}

void report_tag_list(const uint8_t *tags)
{
    report_text("r2_kind", "atags");
    constexpr uint32_t most_tags = 64;
    constexpr uint32_t largest_tag_words = 0x1000;
    uint32_t count = 0;
    for (; count < most_tags; ++count) {
        uint32_t words = load_le32(tags), tag = load_le32(tags + 4);
        if (tag == atag_none)
            break;
        if (words < 2 || words > largest_tag_words) {
            report_text("atag_list_ok", "0");
            return;
        }
        const uint8_t *data = tags + 8;
        report_line line;
        if (tag == atag_core) {
            line_start(line, "atag.core");
            if (words >= 5) {
                line_hex(line, load_le32(data));
                line_text(line, ",");
                line_hex(line, load_le32(data + 4));
                line_text(line, ",");
                line_hex(line, load_le32(data + 8));
            }
        } else if (tag == atag_mem && words >= 4) {
            line_start(line, "atag.mem");
            line_hex(line, load_le32(data + 4));
            line_text(line, ",");
            line_hex(line, load_le32(data));
        } else if (tag == atag_initrd2 && words >= 4) {
            line_start(line, "atag.initrd2");
            line_hex(line, load_le32(data));
            line_text(line, ",");
            line_hex(line, load_le32(data + 4));
        } else if (tag == atag_cmdline) {
            line_start(line, "atag.cmdline");
            uint32_t n = 0;
            while (n < (words - 2) * 4 && data[n] != 0)
                ++n;
            line_bytes(line, reinterpret_cast<const char *>(data), n);
        } else {
            line_start(line, "atag.other");
            line_hex(line, tag);
        }
        line_end(line);
        tags += words * 4;
    }
    report_dec("atag_count", count);
    report_text("atag_list_ok", count < most_tags ? "1" : "0");
}

void report_r2(uint32_t r2)
{
    // What lies at a plausible address decides how it is read.
    if (!plausible_boot_data_address(r2)) {
        report_text("r2_kind", "none");
        return;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(r2);
    if (load_be32(p) == fdt_magic)
        report_tree(p);
    else if (load_le32(p + 4) == atag_core)
        report_tag_list(p);
    else
        report_text("r2_kind", "unknown");
}

}  // namespace test_kernel

using namespace test_kernel;

extern "C" [[noreturn]] void kernel_main(const entry_state *e)
{
    report_text("begin", "test_kernel");
    report_hex("r0", e->r0);
    report_hex("r1", e->r1);
    report_hex("r2", e->r2);
    report_system_control(*e);
    uint32_t status = report_self(*e);
    report_r2(e->r2);
    report_uefi_tables(e->r2);
    report_pci_functions(e->r2);
    report_dec("status", status);
    report_text("end", "test_kernel");
    exit_with_status(status);
}

extern "C" [[noreturn]] void kernel_fault(uint32_t vector_offset, uint32_t return_address)
{
    report_hex("fault_vector", vector_offset);
    report_hex("fault_return", return_address);
    report_text("end", "fault");
    exit_with_status(status_fault_base + vector_offset / 4);
}

// The compiler may emit calls to these for structure copies and clears.
extern "C" void *memset(void *d, int c, size_t n)
{
    auto *p = static_cast<volatile uint8_t *>(d);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(c);
    return d;
}

extern "C" void *memcpy(void *d, const void *s, size_t n)
{
    auto *p = static_cast<volatile uint8_t *>(d);
    const auto *q = static_cast<const uint8_t *>(s);
    for (size_t i = 0; i < n; ++i)
        p[i] = q[i];
    return d;
}
