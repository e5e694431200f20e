#include "fuzz_firmware.h"

#include <cstdlib>
#include <cstring>

#include "uefi_loader/firmware.h"

namespace fuzz_firmware {
namespace {

using namespace uefi_loader;

EFI_SYSTEM_TABLE system_table;
EFI_BOOT_SERVICES boot_services_table;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
size_t live_blocks = 0;

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, void **buffer)
{
    // malloc(0) may return NULL; keep one byte so that success always gives a block.
    *buffer = std::malloc(size != 0 ? size : 1);
    if (*buffer == nullptr)
        return EFI_OUT_OF_RESOURCES;
    ++live_blocks;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void *buffer)
{
    std::free(buffer);
    --live_blocks;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI locate_protocol(const EFI_GUID *, void *, void **interface)
{
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *string)
{
    // Reads up to the NUL unit: a missing terminator shows as an out-of-bounds read.
    volatile CHAR16 sink = 0;
    while (*string != 0)
        sink = sink + *string++;
    return EFI_SUCCESS;
}

}  // namespace

void install()
{
    boot_services_table.AllocatePool = allocate_pool;
    boot_services_table.FreePool = free_pool;
    boot_services_table.LocateProtocol = locate_protocol;
    con_out.OutputString = output_string;
    system_table.Hdr.Signature = 0x5453595320494249ull;
    system_table.BootServices = &boot_services_table;
    system_table.ConOut = &con_out;
    entry_system_table = &system_table;
}

size_t live_pool_blocks() { return live_blocks; }

}  // namespace fuzz_firmware
