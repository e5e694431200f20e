/*
 * Follows the /chosen properties of the device tree at r2 to the UEFI system table and the final
 * memory map, and reports what they hold. The map is summarised first, then used to turn the
 * configuration table's possibly virtual address back into a physical one. Each entry's GUID is
 * printed and the entry is offered to the reporters for known tables. The two TCG tables are only
 * remembered during that loop, because the final events can be parsed only with the digest sizes
 * read from the log's header.
 */
#include "tests/kernel/uefi_tables.h"

#include "tests/kernel/boot_data.h"
#include "tests/kernel/framebuffer_report.h"
#include "tests/kernel/report.h"
#include "tests/kernel/stage_report.h"

namespace test_kernel {

namespace {

// EFI_SYSTEM_TABLE (32-bit): NumberOfTableEntries and ConfigurationTable.
constexpr uint32_t system_table_entries_offset = 0x40;
constexpr uint32_t system_table_configuration_offset = 0x44;
constexpr uint32_t configuration_entry_bytes = 20;
constexpr uint32_t most_tables = 64;

// EFI_MEMORY_DESCRIPTOR fields.
constexpr uint32_t descriptor_physical = 8, descriptor_virtual = 16, descriptor_pages = 24, descriptor_attribute = 32;
// Tested against the upper word of the 64-bit attribute, where bit 63 appears as bit 31.
constexpr uint32_t memory_runtime_high = 0x80000000u;  // EFI_MEMORY_RUNTIME, bit 63

// GUIDs in their byte order.
constexpr uint8_t initrd_guid[16] = {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                     0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68};
constexpr uint8_t tcg_log_guid[16] = {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49,
                                      0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa};
constexpr uint8_t final_events_guid[16] = {0x96, 0xd0, 0x2e, 0x1e, 0xe2, 0x30, 0x54, 0x42,
                                           0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25};

constexpr uint32_t ev_no_action = 3, ev_event_tag = 6;
constexpr uint32_t most_events = 512;
constexpr uint32_t most_algorithms = 8;
constexpr uint32_t largest_digest = 64;

// The defaults stand for properties that /chosen lacks; both users of the map check start and
// descriptor_size before walking it.
struct final_map {
    const uint8_t *start = nullptr;
    uint32_t size = 0, descriptor_size = 0;
};

// The low cell of a two-cell /chosen value, the only cell of a one-cell one.
uint32_t low_cell(const uint8_t *value, uint32_t length)
{
    // Cells are big-endian, so the low half of an 8-byte value is at offset 4; the high half is
    // ignored. Any other length gives 0, which later code treats as a missing property.
    return length == 8 ? load_be32(value + 4) : length == 4 ? load_be32(value) : 0;
}

bool same_name(const char *a, const char *b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

bool same_guid(const uint8_t *a, const uint8_t *b)
{
    for (int i = 0; i < 16; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// A virtual address of the firmware's runtime memory back to its physical one.
uint32_t physical(const final_map &map, uint32_t address)
{
    // The fields read below end at byte 40 of a descriptor. The test also rules out a descriptor
    // size of 0, with which the loop would never advance.
    if (map.start == nullptr || map.descriptor_size < 40)
        return address;
    // The step is the reported descriptor size, since firmware may use descriptors longer than the
    // fields known here.
    for (uint32_t at = 0; at + map.descriptor_size <= map.size; at += map.descriptor_size) {
        const uint8_t *d = map.start + at;
        if ((load_le32(d + descriptor_attribute + 4) & memory_runtime_high) == 0)
            continue;
        const uint32_t virt = load_le32(d + descriptor_virtual), phys = load_le32(d + descriptor_physical);
        const uint32_t bytes = load_le32(d + descriptor_pages) << 12;
        // Comparing the offset avoids computing virt + bytes, which could wrap, and the first test
        // keeps the subtraction from wrapping. With virt 0x80000000, phys 0x40000000 and 16 pages,
        // 0x80001234 becomes 0x40001234.
        if (address >= virt && address - virt < bytes)
            return phys + (address - virt);
    }
    // An address outside every runtime region is taken to be physical already.
    return address;
}

// The runtime descriptors of the final map: how many, how many kept VirtualStart =
// PhysicalStart (no virtual map), and the lowest virtual start below 4 GiB of the others.
void report_runtime_map(const final_map &map)
{
    if (map.start == nullptr || map.descriptor_size < 40)
        return;
    uint32_t regions = 0, identity = 0, lowest = 0xffffffffu;
    for (uint32_t at = 0; at + map.descriptor_size <= map.size; at += map.descriptor_size) {
        const uint8_t *d = map.start + at;
        if ((load_le32(d + descriptor_attribute + 4) & memory_runtime_high) == 0)
            continue;
        ++regions;
        const uint32_t virt = load_le32(d + descriptor_virtual), virt_high = load_le32(d + descriptor_virtual + 4);
        if (virt == load_le32(d + descriptor_physical) && virt_high == load_le32(d + descriptor_physical + 4))
            ++identity;
        else if (virt_high == 0 && virt < lowest)
            lowest = virt;
    }
    report_dec("uefi_runtime_regions", regions);
    report_dec("uefi_runtime_identity", identity);
    // The starting value survives when no region was moved to an address below 4 GiB, and the key
    // is then left out.
    if (lowest != 0xffffffffu)
        report_hex("uefi_runtime_lowest_virtual", lowest);
}

void line_byte_hex(report_line &line, uint8_t b)
{
    const char text[3] = {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 0xf], 0};
    line_text(line, text);
}

void report_guid(const uint8_t *g)
{
    // Little-endian first three fields, then the bytes in order.
    static constexpr uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    report_line line;
    line_start(line, "uefi.table");
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            line_text(line, "-");
        // A GUID stored as 01 02 03 04 05 06 begins 04030201-0605 in the output.
        line_byte_hex(line, g[order[i]]);
    }
    line_end(line);
}

uint16_t load_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The digest sizes listed by a crypto-agile log's first event, its header.
struct algorithms {
    uint32_t count = 0;
    uint16_t id[most_algorithms] = {};
    uint16_t size[most_algorithms] = {};
};

bool read_log_header(const uint8_t *first, algorithms &a)
{
    static constexpr char signature[] = "Spec ID Event03";
    if (load_le32(first) != 0 || load_le32(first + 4) != ev_no_action)
        return false;
    // The signature has 15 characters, so the sixteenth byte compared is its NUL.
    for (int i = 0; i < 16; ++i)
        if (first[0x20 + i] != static_cast<uint8_t>(signature[i]))
            return false;
    a.count = load_le32(first + 0x38);
    // Checked before the loop, because count also bounds the writes to the two fixed arrays.
    if (a.count == 0 || a.count > most_algorithms)
        return false;
    for (uint32_t i = 0; i < a.count; ++i) {
        a.id[i] = load_le16(first + 0x3c + 4 * i);
        a.size[i] = load_le16(first + 0x3c + 4 * i + 2);
        if (a.size[i] > largest_digest)
            return false;
    }
    return true;
}

// Walks the TCG_PCR_EVENT2 records in [events, events + bytes) (or `count` of them when
// count is not 0) and reports each tagged event under key.
void report_tagged_events(const char *key, const uint8_t *events, uint32_t bytes, uint32_t count,
                          const algorithms &a)
{
    uint32_t at = 0;
    // With count 0 the byte length ends the walk, otherwise the number of records does. An empty
    // final-events table arrives with both at 0, so the loop does not start.
    for (uint32_t n = 0; n < most_events && (count == 0 ? at < bytes : n < count); ++n) {
        const uint8_t *e = events + at;
        const uint32_t type = load_le32(e + 4), digests = load_le32(e + 8);
        if (digests != a.count)
            return;
        // The digests follow three 32-bit words: PCR index, event type and digest count.
        uint32_t p = 12;
        for (uint32_t d = 0; d < digests; ++d) {
            const uint16_t alg = load_le16(e + p);
            uint32_t i = 0;
            while (i < a.count && a.id[i] != alg)
                ++i;
            // Without a size for this algorithm neither the event data nor the next record can be
            // located, so the walk ends.
            if (i == a.count)
                return;
            p += 2 + a.size[i];
        }
        const uint32_t event_size = load_le32(e + p);
        // A tagged event starts with a 32-bit ID and a 32-bit data size, so anything under 8 bytes
        // has no complete tag. The ID is the word at p + 4, just after the event size.
        if (type == ev_event_tag && event_size >= 8) {
            report_line line;
            line_start(line, key);
            line_hex(line, load_le32(e + p + 4));
            // Second pass over the same digests, now to print them. The first pass had to come
            // before it to find the event ID that leads the line.
            uint32_t q = 12;
            for (uint32_t d = 0; d < digests; ++d) {
                const uint16_t alg = load_le16(e + q);
                uint32_t i = 0;
                // Needs no bound, as the first pass has already found each of these algorithms in
                // the list.
                while (a.id[i] != alg)
                    ++i;
                line_text(line, ",");
                line_hex(line, alg);
                line_text(line, ":");
                for (uint32_t b = 0; b < a.size[i]; ++b)
                    line_byte_hex(line, e[q + 2 + b]);
                q += 2 + a.size[i];
            }
            line_end(line);
        }
        // One 32-byte digest gives p = 12 + 2 + 32 = 46, so with 16 bytes of event data the next
        // record starts 46 + 4 + 16 = 66 bytes further on.
        at += p + 4 + event_size;
    }
}

void report_tcg(const uint8_t *log_table, const uint8_t *final_events)
{
    algorithms a;
    if (log_table != nullptr) {
        // Two 32-bit sizes and a version byte come before the log itself.
        const uint8_t *log = log_table + 9;
        const uint32_t log_size = load_le32(log_table), final_size = load_le32(log_table + 4);
        report_line line;
        line_start(line, "uefi.tcg_log");
        line_hex(line, log_size);
        line_text(line, ",");
        line_hex(line, final_size);
        line_text(line, ",");
        line_dec(line, log_table[8]);
        line_end(line);
        // Returning here skips the final events as well, because their digest sizes would be
        // unknown.
        if (log_table[8] != 2 || log_size < 32 || !read_log_header(log, a))
            return;
        // The header event uses the older fixed layout: 32 bytes that end with its data size at
        // 0x1c, then the data. A size of 37 puts the first crypto-agile record at offset 69.
        const uint32_t first = 32 + load_le32(log + 0x1c);
        if (first < log_size)
            report_tagged_events("uefi.tcg_log_tagged", log + first, log_size - first, 0, a);
    }
    // The event count is 64 bits wide at offset 8, and the walk takes only 32, so the upper word
    // must be 0. A zero a.count means that no log header was read.
    if (final_events != nullptr && a.count != 0 && load_le32(final_events + 12) == 0)
        report_tagged_events("uefi.final_tagged", final_events + 16, 0, load_le32(final_events + 8), a);
}

}  // namespace

void report_uefi_tables(uint32_t r2)
{
    fdt_header_view header;
    const uint8_t *tree = tree_at(r2, header);
    if (tree == nullptr)
        return;
    uint32_t system_table = 0;
    final_map map;
    walk_fdt_properties(tree, header,
        [&](const char *node, int depth, const char *name, const uint8_t *value, uint32_t length) {
            if (depth != 2 || !(same_name(node, "chosen")))
                return;
            if (same_name(name, "tovix,uefi-system-table"))
                system_table = low_cell(value, length);
            else if (same_name(name, "tovix,uefi-mmap-start"))
                map.start = reinterpret_cast<const uint8_t *>(low_cell(value, length));
            else if (same_name(name, "tovix,uefi-mmap-size"))
                map.size = low_cell(value, length);
            else if (same_name(name, "tovix,uefi-mmap-desc-size"))
                map.descriptor_size = low_cell(value, length);
        });
    // Comes before the system table check, so the map is reported even when that address is
    // missing or misaligned.
    report_runtime_map(map);
    if (system_table == 0 || (system_table & 3) != 0)
        return;
    report_hex("uefi_system_table", system_table);
    const auto *st = reinterpret_cast<const uint8_t *>(system_table);
    uint32_t count = load_le32(st + system_table_entries_offset);
    // Once a virtual address map is set, the firmware may hold this pointer as a virtual address,
    // which cannot be used with the MMU off.
    const auto *entries =
        reinterpret_cast<const uint8_t *>(physical(map, load_le32(st + system_table_configuration_offset)));
    report_dec("uefi_table_count", count);
    // The full count has been printed already; the limit affects only how many entries are
    // visited.
    if (count > most_tables)
        count = most_tables;

    const uint8_t *log_table = nullptr, *final_events = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *entry = entries + i * configuration_entry_bytes;
        const auto *table = reinterpret_cast<const uint8_t *>(load_le32(entry + 16));
        report_guid(entry);
        report_entropy_entry(entry);
        report_framebuffer_table(entry, table);
        if (same_guid(entry, initrd_guid) && table != nullptr) {
            const uint32_t base = load_le32(table), size = load_le32(table + 4);
            report_line line;
            line_start(line, "uefi.initrd");
            line_hex(line, base);
            line_text(line, ",");
            line_hex(line, size);
            line_end(line);
            // FNV-1a over single bytes, unlike the kernel checksum, which takes whole words. An
            // empty initrd reports the starting value 0x811c9dc5.
            uint32_t hash = 0x811c9dc5u;
            const auto *bytes = reinterpret_cast<const uint8_t *>(base);
            for (uint32_t b = 0; b < size; ++b)
                hash = (hash ^ bytes[b]) * 0x01000193u;
            report_hex("uefi.initrd_fnv", hash);
        } else if (same_guid(entry, tcg_log_guid)) {
            log_table = table;
        } else if (same_guid(entry, final_events_guid)) {
            final_events = table;
        }
    }
    // Done after the loop because the log and the final events may be listed in either order.
    if (log_table != nullptr || final_events != nullptr)
        report_tcg(log_table, final_events);
}

}  // namespace test_kernel
