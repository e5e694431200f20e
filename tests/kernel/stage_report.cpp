/*
 * Prints two unrelated items: a summary of the entropy seed in a configuration-table entry, and
 * the PCI functions that answer in the ECAM window. The entropy part works on one entry at a time
 * and ignores other GUIDs. The PCI part takes the window from the device tree at r2, then probes
 * it by direct configuration reads.
 */
#include "tests/kernel/stage_report.h"

#include "tests/kernel/boot_data.h"
#include "tests/kernel/report.h"

namespace test_kernel {

namespace {

constexpr uint8_t entropy_guid[16] = {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42,
                                      0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b};
constexpr uint32_t most_seed_bytes = 512;
constexpr uint32_t tail_bytes = 16;

constexpr uint32_t ecam_bus_bytes = 1u << 20;
constexpr uint32_t most_buses = 32;
constexpr uint32_t pci_vendor_none = 0xffff;
constexpr uint32_t pci_header_multifunction = 0x80;

bool starts_with(const char *s, const char *prefix)
{
    // A string shorter than the prefix fails at its NUL, so nothing beyond its end is read.
    while (*prefix)
        if (*s++ != *prefix++)
            return false;
    return true;
}

// One configuration word; the window is device memory (the MMU is off).
uint32_t config32(uint32_t ecam, uint32_t bus, uint32_t device, uint32_t function, uint32_t offset)
{
    // Each function has 4 KiB, each device 32 KiB and each bus 1 MiB. With a window at 0x10000000,
    // bus 1, device 2, function 3, offset 8 gives 0x10113008.
    const uint32_t address = ecam + bus * ecam_bus_bytes + (device << 15) + (function << 12) + offset;
    return *reinterpret_cast<const volatile uint32_t *>(address);
}

void report_function(uint32_t ecam, uint32_t bus, uint32_t device, uint32_t function, uint32_t id)
{
    report_line line;
    line_start(line, "pci.fn");
    line_dec(line, bus);
    line_text(line, ":");
    line_dec(line, device);
    line_text(line, ".");
    line_dec(line, function);
    line_text(line, ",");
    line_hex(line, id);
    line_text(line, ",");
    // The upper half holds class and subclass; the shift drops the programming interface and
    // revision.
    line_hex(line, config32(ecam, bus, device, function, 0x08) >> 16);
    line_text(line, ",");
    line_hex(line, config32(ecam, bus, device, function, 0x04) & 0xffff);
    line_end(line);
}

}  // namespace

void report_entropy_entry(const uint8_t *entry)
{
    for (int i = 0; i < 16; ++i)
        if (entry[i] != entropy_guid[i])
            return;
    const auto *table = reinterpret_cast<const uint8_t *>(load_le32(entry + 16));
    if (table == nullptr)
        return;
    const uint32_t seed_size = load_le32(table);
    bool seen[256] = {};
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < seed_size && i < most_seed_bytes; ++i)
        if (!seen[table[4 + i]]) {
            seen[table[4 + i]] = true;
            ++distinct;
        }
    report_line line;
    line_start(line, "uefi.entropy");
    line_dec(line, seed_size);
    line_text(line, ",");
    line_dec(line, distinct);
    line_end(line);
    // The tail lies at the end of the seed, so a size beyond the 512 bytes examined above is not
    // followed there.
    if (seed_size > most_seed_bytes)
        return;
    line_start(line, "uefi.entropy_tail");
    for (uint32_t i = seed_size > tail_bytes ? seed_size - tail_bytes : 0; i < seed_size; ++i) {
        const char text[3] = {"0123456789abcdef"[table[4 + i] >> 4], "0123456789abcdef"[table[4 + i] & 0xf], 0};
        line_text(line, text);
    }
    line_end(line);
}

void report_pci_functions(uint32_t r2)
{
    fdt_header_view header;
    const uint8_t *tree = tree_at(r2, header);
    if (tree == nullptr)
        return;
    uint32_t ecam = 0, buses = 0;
    walk_fdt_properties(tree, header,
        [&](const char *node, int depth, const char *name, const uint8_t *value, uint32_t length) {
            // The prefix test on "reg" must precede name[3], which could lie past the end of a
            // shorter name. The 16 bytes are a two-cell address and a two-cell size, and both high
            // cells must be 0 for 32-bit pointers to reach the window.
            if (depth != 2 || !starts_with(node, "pcie@") || !starts_with(name, "reg") || name[3] != 0 ||
                length != 16 || load_be32(value) != 0 || load_be32(value + 8) != 0)
                return;
            ecam = load_be32(value + 4);
            // A window of 0x10000000 bytes gives 256 buses, which the limit below cuts to 32.
            buses = load_be32(value + 12) / ecam_bus_bytes;
        });
    if (ecam == 0 || buses == 0)
        return;
    if (buses > most_buses)
        buses = most_buses;
    report_line line;
    line_start(line, "pci_ecam");
    line_hex(line, ecam);
    line_text(line, ",");
    line_dec(line, buses);
    line_end(line);
    for (uint32_t bus = 0; bus < buses; ++bus)
        for (uint32_t device = 0; device < 32; ++device)
            for (uint32_t function = 0; function < 8; ++function) {
                const uint32_t id = config32(ecam, bus, device, function, 0);
                if ((id & 0xffff) == pci_vendor_none) {
                    // A device without function 0 is absent, so its other functions are not
                    // probed. Gaps among the higher functions are legal and are only skipped.
                    if (function == 0)
                        break;
                    continue;
                }
                report_function(ecam, bus, device, function, id);
                // The header type is bits 16 to 23 of this word, so the shift brings its
                // multifunction flag down to bit 7. Single-function devices may answer for all
                // eight numbers, and going on would list them repeatedly.
                if (function == 0 && (config32(ecam, bus, device, 0, 0x0c) >> 16 & pci_header_multifunction) == 0)
                    break;
            }
}

}  // namespace test_kernel
