// The device-tree and exit stage: source choice, the hand-over tree, the exit from boot
// services and the jump into the start-up code.
#include "uefi_loader/handover_tree.h"

#include "common/string_routines.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/cpsr_sctlr_table.h"
#include "uefi_loader/exit_boot_services.h"
#include "uefi_loader/file_loading.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_map.h"
#include "uefi_loader/runtime_map.h"
#include "uefi_loader/secure_boot.h"
#include "uefi_loader/tree_assembly.h"
#include "uefi_loader/unpack_room.h"

namespace uefi_loader {

namespace {

constexpr CHAR16 dtb_word[] = {'d', 't', 'b', '='};
constexpr UINT32 no_limit = 0xffffffffu;

void *as_pointer(UINT32 address) { return reinterpret_cast<void *>(static_cast<UINTN>(address)); }

// What the stage holds; each is released (in this order) only when it exists.
struct stage_memory {
    UINT32 tree = 0;                 // handover_tree
    UINT32 source_files_address = 0; // a source loaded from "dtb=" files
    UINT32 source_files_size = 0;
    void *remap_list = nullptr;
};

void release(const stage_memory &held) {
    if (held.tree != 0) free_pages_span(handover_tree_bytes, held.tree);
    free_pages_span(held.source_files_size, held.source_files_address);
    if (held.remap_list != nullptr) boot_services()->FreePool(held.remap_list);
}

// Releases what the stage holds and reports the failure; once ExitBootServices has been
// called nothing is printed (the console belongs to boot services).
EFI_STATUS fail_stage(const stage_memory &held) {
    release(held);
    if (!firmware_exit_attempted) log_message(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
    return EFI_LOAD_ERROR;
}

EFI_STATUS fail_construction(const stage_memory &held) {
    log_message(LOG_ERROR "ERROR: Unable to construct new device tree.\n");
    return fail_stage(held);
}

}  // namespace

EFI_STATUS handover_stage(EFI_HANDLE image_handle, const EFI_LOADED_IMAGE_PROTOCOL *image, UINT32 kernel_address,
                          const char *command_line) {
    stage_memory held;
    exit_context context{};
    UINTN descriptor_size = 0;
    UINT32 descriptor_version = 0;

    if (!novamap_flag) {
        const EFI_STATUS status =
            prepare_remap_list(&context.remap_list, &context.remap_list_size, &descriptor_size, &descriptor_version);
        if (status != EFI_SUCCESS) {
            log_message(LOG_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
            log_message(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
            return status;
        }
        held.remap_list = context.remap_list;
    }

    // "dtb=" files only while Secure Boot is off: a tree changes what the kernel trusts.
    if (classify_secure_boot() == secure_boot_disabled) {
        UINT32 address = 0;
        UINT32 size = 0;
        const EFI_STATUS status =
            load_files_named_by_option(image, dtb_word, sizeof(dtb_word), no_limit, no_limit, &address, &size);
        if (status != EFI_SUCCESS && status != EFI_NOT_READY) {
            log_message(LOG_ERROR "ERROR: Failed to load device tree!\n");
            return fail_stage(held);
        }
        if (status == EFI_SUCCESS) {
            held.source_files_address = address;
            held.source_files_size = size;
        }
    } else if (command_line != nullptr && strstr(command_line, "dtb=") != nullptr) {
        log_message(LOG_ERROR "ERROR: Ignoring DTB from command line.\n");
    }

    const void *source = nullptr;
    UINT32 source_size = 0;
    if (held.source_files_size != 0) {
        source = as_pointer(held.source_files_address);
        source_size = held.source_files_size;
        log_message(LOG_INFO "Using DTB from command line\n");
    } else {
        source = tree_from_config_table(&source_size);
        if (source != nullptr)
            log_message(LOG_INFO "Using DTB from configuration table\n");
        else
            announce_generated_tree();
    }

    log_message(LOG_INFO "Exiting boot services...\n");

    UINT32 tree_address = 0;
    if (allocate_below_limit(handover_tree_bytes, &tree_address, no_limit) != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
        return fail_stage(held);
    }
    held.tree = tree_address;
    void *tree = as_pointer(tree_address);

    const source_origin origin = held.source_files_size != 0 ? source_origin::dtb_files : source_origin::firmware;
    if (!build_handover_tree(tree, source, source_size, origin, command_line)) return fail_construction(held);

    context.handover_tree = tree;
    if (exit_firmware_with_memmap(image_handle, &context, on_final_memory_map) != EFI_SUCCESS) {
        if (!firmware_exit_attempted) log_message(LOG_ERROR "ERROR: Exit boot services failed.\n");
        return fail_stage(held);
    }

    // Boot services are gone: no output, no allocation from here on.
    set_runtime_virtual_map(context, descriptor_size, descriptor_version);
    record_handover_registers();
    handoff_from_uefi(kernel_address, tree, read_be32(static_cast<const UINT8 *>(tree) + fdt_totalsize_offset),
                      handover_stack_top);
}

}  // namespace uefi_loader
