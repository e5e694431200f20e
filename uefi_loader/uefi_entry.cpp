// The PE entry point and the boot sequence up to the device-tree and exit stage.
#include "uefi_loader/uefi_entry.h"

#include "uefi_loader/boot_options.h"
#include "uefi_loader/command_line.h"
#include "uefi_loader/cpsr_sctlr_table.h"
#include "uefi_loader/entropy_table.h"
#include "uefi_loader/exit_boot_services.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/framebuffer_table.h"
#include "uefi_loader/graphics_modes.h"
#include "uefi_loader/handover_tree.h"
#include "uefi_loader/initrd.h"
#include "uefi_loader/kernel_region.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_map.h"
#include "uefi_loader/scope_guard.h"
#include "uefi_loader/tpm_log.h"
#include "uefi_loader/unpack_room.h"

namespace uefi_loader {

namespace {

constexpr EFI_GUID loaded_image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr EFI_GUID rt_properties_guid = EFI_RT_PROPERTIES_TABLE_GUID;
constexpr EFI_GUID memreserve_guid = memreserve_table_guid;

// Parsed before an empty converted command line.
constexpr char builtin_command_line[] = "";

// The firmware's list of the runtime services that still work after the exit; a
// firmware without SetVirtualAddressMap gets no virtual map.
void apply_runtime_properties() {
    const auto *properties = static_cast<const EFI_RT_PROPERTIES_TABLE *>(lookup_vendor_table(rt_properties_guid));
    const UINT32 supported =
        properties != nullptr ? properties->RuntimeServicesSupported : all_runtime_services_supported;
    if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) novamap_flag = 1;
}

// A zeroed memreserve record for the kernel; the boot goes on without it.
void install_memreserve_entry() {
    EFI_BOOT_SERVICES *bs = boot_services();
    void *block = nullptr;
    if (bs->AllocatePool(EfiLoaderData, sizeof(memreserve_entry), &block) != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    auto *entry = static_cast<memreserve_entry *>(block);
    entry->first = 0;
    entry->second = 0;
    entry->third = 0;
    if (bs->InstallConfigurationTable(&memreserve_guid, entry) != EFI_SUCCESS)
        log_message(LOG_ERROR "ERROR: Failed to install memreserve config table!\n");
}

}  // namespace

UINT32 initrd_hard_limit(UINT32 kernel_address) {
    const UINT64 limit = UINT64{kernel_address & ~(initrd_block_alignment - 1)} + initrd_hard_limit_span;
    return limit > 0xffffffffu ? 0xffffffffu : static_cast<UINT32>(limit);
}

EFI_STATUS fetch_command_line(const EFI_LOADED_IMAGE_PROTOCOL *image, char **command_line) {
    UINT32 size = 0;
    char *text = load_options_to_utf8(image, &size);
    if (text == nullptr) {
        log_message(LOG_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
        return EFI_OUT_OF_RESOURCES;
    }

    EFI_STATUS status = EFI_SUCCESS;
    if (text[0] == 0) status = options_to_flags(builtin_command_line);
    if (status == EFI_SUCCESS && size > 0) status = options_to_flags(text);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to parse options\n");
        boot_services()->FreePool(text);
        return status;
    }
    *command_line = text;
    return EFI_SUCCESS;
}

EFI_STATUS boot_from_firmware(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL *image, UINT32 kernel_address,
                              const char *command_line) {
    EFI_STATUS status = record_start_registers();
    if (status != EFI_SUCCESS) return status;

    // Framebuffer table, when at least one Graphics Output handle exists; the boot
    // goes on without one.
    framebuffer_table *framebuffer = nullptr;
    UINTN handle_bytes = 0;
    if (boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &handle_bytes,
                                      nullptr) == EFI_BUFFER_TOO_SMALL) {
        framebuffer = framebuffer_table_forward();
        if (framebuffer != nullptr &&
            choose_and_describe_framebuffer(framebuffer, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handle_bytes) !=
                EFI_SUCCESS) {
            drop_framebuffer_table(framebuffer);
            framebuffer = nullptr;
        }
    }

    install_tcg_log_table();

    // The RAM disk reports its own failures; the boot goes on without one.
    initrd_from_path_or_files(image, 0xffffffffu, initrd_hard_limit(kernel_address), nullptr);

    install_entropy_table();

    apply_runtime_properties();
    install_memreserve_entry();

    status = handover_stage(image_handle, image, kernel_address, command_line);
    // After ExitBootServices the table stays: removing it needs a boot service.
    if (!firmware_exit_attempted) drop_framebuffer_table(framebuffer);
    return status;
}

}  // namespace uefi_loader

using namespace uefi_loader;

extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table) {
    entry_system_table = system_table;
    if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;

    void *interface = nullptr;
    EFI_STATUS status = boot_services()->HandleProtocol(image_handle, &loaded_image_guid, &interface);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to get loaded image protocol\n");
        return status;
    }
    auto *image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface);

    // Before anything else is allocated: the pages that the tail's heap needs.
    unpack_room room{};
    status = reserve_unpack_room(image, &room);
    if (status != EFI_SUCCESS) return status;
    // Given back on every return; FreePages is still allowed once the exit has been
    // attempted.  The kernel region below goes first.
    const scope_guard release_room([&room] { release_unpack_room(room); });

    char *command_line = nullptr;
    status = fetch_command_line(image, &command_line);
    if (status != EFI_SUCCESS) return status;

    log_message(LOG_INFO "Booting Tovix Kernel...\n");

    UINT32 kernel_address = 0;
    UINT32 reserve_addr = 0;
    UINT32 reserve_size = 0;
    status = place_kernel_region(&kernel_address, &reserve_addr, &reserve_size);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to relocate kernel\n");
        return status;
    }
    const scope_guard free_reserve([reserve_size, reserve_addr] { free_pages_span(reserve_size, reserve_addr); });
    log_message(LOG_DEBUG "DEBUG: image base == 0x%lx, unpack heap at 0x%lx, %s\n",
                static_cast<unsigned long>(reinterpret_cast<UINTN>(image->ImageBase)),
                static_cast<unsigned long>(room.stack_top),
                room.beside_image ? "above the image" : "in pages of its own");

    return boot_from_firmware(image_handle, image, kernel_address, command_line);
}
