// Fuzzes the hand-over tree built from an outside tree.  Every input is tried twice:
// as the bytes of a "dtb=" file (an exact heap block of the input's size) with an empty
// command line, and as the firmware's configuration-table tree (an exact block of its
// header's totalsize, which is set to the input's size: the firmware says how long its
// tree is) with a command line.  Either the tree is refused, or the result is a sound
// tree within the 2 MiB with no reservations and the "/chosen" properties at their
// lengths; a firmware tree that the open leaves unsound gives a generated tree.  Nothing is read past the source or written past the 2 MiB (the address
// sanitizer), and the source is left as it was.
// libfdt's header and the C library's <cstring> declare the string routines
// differently; this file uses only the former.
#include <cstdint>
#include <cstdlib>

#include <libfdt.h>

#include "fuzz_firmware.h"
#include "tests/host/known_values.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/tree_assembly.h"

namespace {

using namespace uefi_loader;

constexpr size_t tree_bytes = 0x200000;  // the hand-over tree's 2 MiB
constexpr size_t totalsize_offset = 4;
constexpr EFI_GUID dtb_table = {0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
const char firmware_command_line[] = "console=ttyAMA0 root=/dev/vda";

void check_property(const void *tree, int node, const char *name, int length)
{
    int found = -1;
    if (fdt_getprop(tree, node, name, &found) == nullptr || found != length)
        std::abort();
}

// What the kernel is handed must hold whatever the source was.
void check_result(const void *tree, const char *command_line)
{
    if (fdt_check_full(tree, tree_bytes) != 0 || fdt_totalsize(tree) > tree_bytes)
        std::abort();
    if (fdt_num_mem_rsv(tree) != 0)
        std::abort();
    const int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen < 0)
        std::abort();
    check_property(tree, chosen, "tovix,uefi-system-table", 8);
    check_property(tree, chosen, "tovix,uefi-mmap-start", 8);
    check_property(tree, chosen, "tovix,uefi-mmap-size", 4);
    check_property(tree, chosen, "tovix,uefi-mmap-desc-size", 4);
    check_property(tree, chosen, "tovix,uefi-mmap-desc-ver", 4);
    if (command_line[0] != 0) {
        const int length = static_cast<int>(strlen(command_line)) + 1;
        int found = -1;
        const void *bootargs = fdt_getprop(tree, chosen, "bootargs", &found);
        if (bootargs == nullptr || found != length || memcmp(bootargs, command_line, length) != 0)
            std::abort();
    }
}

// Whether the open alone leaves the tree unsound, tried in a buffer of its own.
bool unsound_once_opened(const void *source)
{
    static uint8_t *const scratch = static_cast<uint8_t *>(std::malloc(tree_bytes));
    return fdt_open_into(source, scratch, tree_bytes) == 0 && fdt_check_full(scratch, tree_bytes) != 0;
}

// A generated tree: the root holds its two cell counts and the node "chosen", nothing
// else.
bool generated(const void *tree)
{
    const int chosen = fdt_first_subnode(tree, 0);
    if (chosen < 0 || fdt_next_subnode(tree, chosen) >= 0)
        return false;
    int length = 0;
    if (strcmp(fdt_get_name(tree, chosen, &length), "chosen") != 0)
        return false;
    int properties = 0;
    int property = 0;
    fdt_for_each_property_offset(property, tree, 0) ++properties;
    const void *address_cells = fdt_getprop(tree, 0, "#address-cells", &length);
    const void *size_cells = fdt_getprop(tree, 0, "#size-cells", &length);
    const fdt32_t two = cpu_to_fdt32(2);
    return properties == 2 && address_cells != nullptr && size_cells != nullptr &&
           memcmp(address_cells, &two, 4) == 0 && memcmp(size_cells, &two, 4) == 0;
}

uint8_t *copy_of(const uint8_t *data, size_t size)
{
    uint8_t *block = static_cast<uint8_t *>(std::malloc(size));
    memcpy(block, data, size);
    return block;
}

void as_dtb_file(uint8_t *tree, const uint8_t *data, size_t size)
{
    if (size == 0)  // the stage takes no source from files of no bytes
        return;
    uint8_t *file = copy_of(data, size);
    if (build_handover_tree(tree, file, static_cast<UINT32>(size), source_origin::dtb_files, ""))
        check_result(tree, "");
    if (memcmp(file, data, size) != 0)
        std::abort();
    std::free(file);
}

void as_firmware_tree(uint8_t *tree, const uint8_t *data, size_t size)
{
    if (size < sizeof(fdt_header))  // a firmware's table holds at least a header
        return;
    uint8_t *table = copy_of(data, size);
    for (int i = 0; i < 4; ++i)
        table[totalsize_offset + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    uint8_t *original = copy_of(table, size);

    EFI_CONFIGURATION_TABLE entry{dtb_table, table};
    entry_system_table->NumberOfTableEntries = 1;
    entry_system_table->ConfigurationTable = &entry;
    UINT32 source_size = 0;
    const void *source = tree_from_config_table(&source_size);
    if (source != nullptr && (source != table || source_size != size))
        std::abort();
    // A firmware tree that the open leaves unsound is ignored like one that fails before
    // it: the kernel gets a generated tree.
    const bool ignored_once_opened = source != nullptr && unsound_once_opened(source);
    const bool built = build_handover_tree(tree, source, source_size, source_origin::firmware, firmware_command_line);
    if (ignored_once_opened && !(built && generated(tree)))
        std::abort();
    if (built)
        check_result(tree, firmware_command_line);
    entry_system_table->NumberOfTableEntries = 0;
    entry_system_table->ConfigurationTable = nullptr;

    if (memcmp(table, original, size) != 0)
        std::abort();
    std::free(original);
    std::free(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_firmware::install();
    log_threshold = known_value::log_threshold_at_load;
    // The 2 MiB the stage allocates, as one exact block.
    static uint8_t *const tree = static_cast<uint8_t *>(std::malloc(tree_bytes));

    as_dtb_file(tree, data, size);
    as_firmware_tree(tree, data, size);
    if (fuzz_firmware::live_pool_blocks() != 0)
        std::abort();
    return 0;
}
