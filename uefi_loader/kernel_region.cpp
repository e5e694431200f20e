// The kernel region: 34 MiB at the first fit, trimmed to the 32 MiB that begin 0x3000
// above a 2 MiB boundary; the head and tail go back to the firmware.
#include "uefi_loader/kernel_region.h"

#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_map.h"

namespace uefi_loader {

EFI_STATUS place_kernel_region(UINT32 *kernel_address, UINT32 *reserve_addr, UINT32 *reserve_size) {
    UINT32 start = 0;
    const EFI_STATUS status = allocate_first_fit(kernel_search_bytes, kernel_search_alignment, &start, 0);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
        return status;
    }

    constexpr UINT32 block_mask = kernel_base_alignment - 1;
    UINT32 kernel_base;
    if ((start & block_mask) <= kernel_reserve_offset) {
        kernel_base = start & ~block_mask;
    } else {
        kernel_base = ((start - 1) | block_mask) + 1;
        log_message(LOG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
                    static_cast<unsigned long>(start), static_cast<unsigned long>(kernel_base));
    }

    const UINT32 reserve = kernel_base + kernel_reserve_offset;
    EFI_BOOT_SERVICES *bs = boot_services();
    if (reserve > start) bs->FreePages(start, (reserve - start) / EFI_PAGE_SIZE);
    const UINT32 tail = reserve + kernel_reserve_bytes;
    bs->FreePages(tail, ((start + kernel_search_bytes) - tail) / EFI_PAGE_SIZE);

    *kernel_address = kernel_base + kernel_gap;
    *reserve_addr = reserve;
    *reserve_size = kernel_reserve_bytes;
    log_message(LOG_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
                static_cast<unsigned long>(*kernel_address), static_cast<unsigned long>(reserve));
    return EFI_SUCCESS;
}

}  // namespace uefi_loader
