// The numbers that the tests and the fakes expect, written out here as the UEFI
// specification and this system's interfaces give them.  Nothing here comes from the
// loader's constants, so a wrong value in one of those makes a test fail instead of
// moving the test's expectation with it.  Only the types come from the loader's headers.
#ifndef TESTS_HOST_KNOWN_VALUES_H
#define TESTS_HOST_KNOWN_VALUES_H

#include <cstdint>

#include "uefi_loader/efi/efi.h"

namespace known_value {

using namespace uefi_loader;

// ---- UEFI ----------------------------------------------------------------------------

constexpr UINT32 page_bytes = 4096;

// EFI_MEMORY_TYPE.
constexpr EFI_MEMORY_TYPE loader_code = static_cast<EFI_MEMORY_TYPE>(1);
constexpr EFI_MEMORY_TYPE loader_data = static_cast<EFI_MEMORY_TYPE>(2);
constexpr EFI_MEMORY_TYPE boot_services_data = static_cast<EFI_MEMORY_TYPE>(4);
constexpr EFI_MEMORY_TYPE runtime_services_code = static_cast<EFI_MEMORY_TYPE>(5);
constexpr EFI_MEMORY_TYPE runtime_services_data = static_cast<EFI_MEMORY_TYPE>(6);
constexpr EFI_MEMORY_TYPE conventional_memory = static_cast<EFI_MEMORY_TYPE>(7);
constexpr EFI_MEMORY_TYPE acpi_reclaim_memory = static_cast<EFI_MEMORY_TYPE>(9);

// EFI_ALLOCATE_TYPE.
constexpr EFI_ALLOCATE_TYPE allocate_any_pages = static_cast<EFI_ALLOCATE_TYPE>(0);
constexpr EFI_ALLOCATE_TYPE allocate_max_address = static_cast<EFI_ALLOCATE_TYPE>(1);
constexpr EFI_ALLOCATE_TYPE allocate_address = static_cast<EFI_ALLOCATE_TYPE>(2);

// Memory attributes of a descriptor.
constexpr UINT64 memory_wb = 0x8;
constexpr UINT64 memory_xp = 0x4000;
constexpr UINT64 memory_ro = 0x20000;
constexpr UINT64 memory_hot_pluggable = 0x100000;
constexpr UINT64 memory_runtime = 0x8000000000000000ull;

// Variable attributes.
constexpr UINT32 variable_non_volatile = 0x1;
constexpr UINT32 variable_bootservice_access = 0x2;
constexpr UINT32 variable_runtime_access = 0x4;

// Device-path node types and subtypes.
constexpr UINT8 hardware_device_path = 0x01;
constexpr UINT8 media_device_path = 0x04;
constexpr UINT8 media_filepath_dp = 0x04;
constexpr UINT8 end_device_path_type = 0x7f;
constexpr UINT8 end_entire_device_path_subtype = 0xff;

// Events, timers, task priority, handle search.
constexpr UINT32 evt_timer = 0x80000000;
constexpr EFI_TIMER_DELAY timer_relative = static_cast<EFI_TIMER_DELAY>(2);
constexpr EFI_TPL tpl_application = 4;
constexpr EFI_LOCATE_SEARCH_TYPE by_protocol = static_cast<EFI_LOCATE_SEARCH_TYPE>(2);

// EFI_GRAPHICS_PIXEL_FORMAT.
constexpr EFI_GRAPHICS_PIXEL_FORMAT pixel_rgb_8bit = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(0);
constexpr EFI_GRAPHICS_PIXEL_FORMAT pixel_bgr_8bit = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(1);
constexpr EFI_GRAPHICS_PIXEL_FORMAT pixel_bit_mask = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(2);
constexpr EFI_GRAPHICS_PIXEL_FORMAT pixel_blt_only = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(3);

constexpr EFI_PCI_IO_PROTOCOL_WIDTH pci_io_width_uint16 = static_cast<EFI_PCI_IO_PROTOCOL_WIDTH>(1);
constexpr UINT64 file_mode_read = 0x1;
constexpr UINT32 file_info_name_offset = 80;  // EFI_FILE_INFO's FileName
constexpr UINT64 system_table_signature = 0x5453595320494249ull;  // "IBI SYST"
constexpr UINT32 loaded_image_revision = 0x1000;
constexpr UINT32 ev_no_action = 3;

// ---- The loader's own interfaces -----------------------------------------------------

// Log thresholds: at load, after "quiet", after the "efi" item "debug".
constexpr INT32 log_threshold_at_load = 7;
constexpr INT32 log_threshold_quiet = 4;
constexpr INT32 log_threshold_debug = 10;

// The lowest virtual address given to a runtime region.
constexpr UINT64 runtime_virtual_base = 0x20000000;

// The entropy table: a 32-bit size, then the seed bytes.
constexpr UINT32 entropy_seed_offset = 4;

// PCI configuration space as the bus-master stop reads it.
constexpr UINT32 pci_command_offset = 0x04;
constexpr UINT32 pci_class_word_offset = 0x0a;
constexpr UINT16 pci_class_vga = 0x0300;
constexpr UINT16 pci_class_bridge = 0x0604;

// gfx_request's kinds.
constexpr UINT32 gfx_none = 0;
constexpr UINT32 gfx_mode = 1;
constexpr UINT32 gfx_resolution = 2;
constexpr UINT32 gfx_auto = 3;
constexpr UINT32 gfx_list = 4;

}  // namespace known_value

#endif
