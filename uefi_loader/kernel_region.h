// Placement of the kernel region: 32 MiB on a 2 MiB-aligned base found in the
// firmware's memory map, the kernel at kernel_gap above the base.
#ifndef UEFI_LOADER_KERNEL_REGION_H
#define UEFI_LOADER_KERNEL_REGION_H

#include "common/image_layout.h"
#include "uefi_loader/efi/types.h"

namespace uefi_loader {

constexpr UINT32 kernel_search_bytes = 0x2200000;   // 34 MiB taken first
constexpr UINT32 kernel_search_alignment = 0x1000;
constexpr UINT32 kernel_base_alignment = 0x200000;  // 2 MiB
constexpr UINT32 kernel_reserve_offset = KERNEL_RESERVE_OFFSET;  // reserve_addr - kernel_base
constexpr UINT32 kernel_reserve_bytes = KERNEL_RESERVE_BYTES;    // 32 MiB kept
constexpr UINT32 kernel_gap = KERNEL_GAP;           // kernel_address - kernel_base

// On success writes all three outputs and keeps [reserve_addr, + reserve_size)
// allocated; on failure writes none and keeps nothing.
EFI_STATUS place_kernel_region(UINT32 *kernel_address, UINT32 *reserve_addr, UINT32 *reserve_size);

}  // namespace uefi_loader

#endif
