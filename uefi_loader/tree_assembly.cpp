// Device-tree assembly: the hand-over tree from a source tree or from nothing.
#include "uefi_loader/tree_assembly.h"

#include <libfdt.h>

#include "common/string_routines.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"

namespace uefi_loader {

namespace {

constexpr EFI_GUID dtb_table_guid = EFI_DTB_TABLE_GUID;
constexpr UINT32 root_cells = 2;

int set_be32(void *tree, int node, const char *name, UINT32 value) {
    const fdt32_t be = cpu_to_fdt32(value);
    return fdt_setprop(tree, node, name, &be, sizeof(be));
}

int set_be64(void *tree, int node, const char *name, UINT64 value) {
    const fdt64_t be = cpu_to_fdt64(value);
    return fdt_setprop(tree, node, name, &be, sizeof(be));
}

// libfdt's check of every block of a tree whose header passed, within its totalsize.
// First the blocks' boundaries, which that check takes for granted: libfdt reads the
// reservation list with doubleword loads and the structure block with word loads
// (which fault when misaligned), and the tree format places them on 8- and 4-byte
// boundaries.
bool whole_tree_sound(const void *tree, UINT32 totalsize) {
    if (fdt_off_mem_rsvmap(tree) % 8 != 0 || fdt_off_dt_struct(tree) % 4 != 0) return false;
    return fdt_check_full(tree, totalsize) == 0;
}

void ignore_firmware_tree() {
    log_message(LOG_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
}

enum class open_result : UINT8 { opened, refused, unsound_once_opened };

// The source checks and the open into the hand-over tree's bytes.
open_result open_source(void *tree, const void *source, UINT32 source_size) {
    // A file shorter than a header: the header check would read past it.
    if ((source_size != 0 && source_size < sizeof(fdt_header)) || fdt_check_header(source) != 0) {
        log_message(LOG_ERROR "ERROR: Device Tree header not valid!\n");
        return open_result::refused;
    }
    const UINT32 totalsize = read_be32(static_cast<const UINT8 *>(source) + fdt_totalsize_offset);
    if (source_size != 0 && source_size < totalsize) {
        log_message(LOG_ERROR "ERROR: Truncated device tree! foo!\n");
        return open_result::refused;
    }
    // The header check leaves the blocks unread; opening a tree whose blocks are
    // unsound (a reservation list without its end, say) would copy a negative size.
    if (!whole_tree_sound(source, totalsize)) {
        log_message(LOG_ERROR "ERROR: Device Tree header not valid!\n");
        return open_result::refused;
    }
    if (fdt_open_into(source, tree, handover_tree_bytes) != 0) return open_result::refused;
    // The open also brings an older tree to the current version, under whose rules
    // the result must be sound too (an old tree may name strings past its strings
    // block, say): the kernel gets nothing that fails the full check.
    if (fdt_check_full(tree, handover_tree_bytes) != 0) return open_result::unsound_once_opened;
    return open_result::opened;
}

bool generate_tree(void *tree) {
    if (fdt_create_empty_tree(tree, handover_tree_bytes) != 0) return false;
    const int root = fdt_path_offset(tree, "/");
    set_be32(tree, root, "#address-cells", root_cells);
    set_be32(tree, root, "#size-cells", root_cells);
    return true;
}

}  // namespace

UINT32 read_be32(const void *p) {
    const UINT8 *b = static_cast<const UINT8 *>(p);
    return (UINT32{b[0]} << 24) | (UINT32{b[1]} << 16) | (UINT32{b[2]} << 8) | b[3];
}

void *tree_from_config_table(UINT32 *size) {
    void *tree = lookup_vendor_table(dtb_table_guid);
    if (tree == nullptr) return nullptr;
    if (fdt_check_header(tree) != 0 ||
        !whole_tree_sound(tree, read_be32(static_cast<const UINT8 *>(tree) + fdt_totalsize_offset))) {
        ignore_firmware_tree();
        return nullptr;
    }
    *size = read_be32(static_cast<const UINT8 *>(tree) + fdt_totalsize_offset);
    return tree;
}

void announce_generated_tree() { log_message(LOG_INFO "Generating empty DTB\n"); }

bool build_handover_tree(void *tree, const void *source, UINT32 source_size, source_origin origin,
                         const char *command_line) {
    if (source == nullptr) {
        if (!generate_tree(tree)) return false;
    } else {
        const open_result result = open_source(tree, source, source_size);
        if (result == open_result::refused) return false;
        if (result == open_result::unsound_once_opened) {
            // A firmware tree is ignored whichever check it fails; the generated tree
            // takes the same bytes, so nothing of the failed open is left over.
            if (origin != source_origin::firmware) return false;
            ignore_firmware_tree();
            announce_generated_tree();
            if (!generate_tree(tree)) return false;
        }
    }

    // The kernel gets no memory reservations from the source.
    const int reservations = fdt_num_mem_rsv(tree);
    for (int i = reservations - 1; i >= 0; --i) fdt_del_mem_rsv(tree, i);

    int node = fdt_subnode_offset(tree, 0, "chosen");
    if (node < 0) node = fdt_add_subnode(tree, 0, "chosen");
    if (node < 0) return false;

    if (command_line != nullptr) {
        const size_t length = strlen(command_line);
        if (length > 0 && fdt_setprop(tree, node, "bootargs", command_line, length + 1) != 0) return false;
    }

    // The memory-map properties get their final lengths now; the exit step writes
    // their values in place, without growing the tree.
    node = fdt_subnode_offset(tree, 0, "chosen");
    constexpr UINT64 placeholder64 = 0xffffffffffffffffull;
    constexpr UINT32 placeholder32 = 0xffffffffu;
    if (set_be64(tree, node, "tovix,uefi-system-table", reinterpret_cast<UINTN>(entry_system_table)) != 0 ||
        set_be64(tree, node, "tovix,uefi-mmap-start", placeholder64) != 0 ||
        set_be32(tree, node, "tovix,uefi-mmap-size", placeholder32) != 0 ||
        set_be32(tree, node, "tovix,uefi-mmap-desc-size", placeholder32) != 0 ||
        set_be32(tree, node, "tovix,uefi-mmap-desc-ver", placeholder32) != 0)
        return false;

    fdt_pack(tree);
    return true;
}

}  // namespace uefi_loader
