// Fuzzes the memory-map walkers over what a firmware may report: any descriptor size
// (0 included) at the size query and at every read, a map size that need not be a
// whole number of descriptors, descriptors of any type, start, page count and
// attributes, a map that grows or changes its stride between the calls, and any answer
// to AllocatePages, ExitBootServices and SetVirtualAddressMap.  The firmware writes
// only the buffer it is given (all of it, so every byte there is known).
//
// The walks are first-fit and the exit from boot services with the loader's callback
// and the runtime virtual map.  What must hold: every page request of first-fit lies,
// aligned, at or above the minimum and below 4 GiB, inside a whole conventional,
// not hot-pluggable descriptor of a walkable map that holds it; the loader writes
// nothing in the final map but the VirtualStart of whole runtime descriptors; the
// hand-over tree describes the final map; the list handed to SetVirtualAddressMap
// holds the runtime descriptors counted, inside its pool block.  Pool blocks are exact
// heap blocks (a read or write past one shows under the address sanitizer), and none
// is left behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_firmware.h"
#include "tests/host/known_values.h"
#include "uefi_exit_tree.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/exit_boot_services.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_map.h"
#include "uefi_loader/runtime_map.h"

namespace {

using namespace uefi_loader;

constexpr UINT32 conventional = known_value::conventional_memory;
constexpr UINT64 runtime_bit = known_value::memory_runtime;
constexpr UINT64 hot_pluggable_bit = known_value::memory_hot_pluggable;
constexpr UINT64 write_back = known_value::memory_wb;
constexpr UINT64 first_virtual = known_value::runtime_virtual_base;
constexpr UINT64 four_gib = 0x100000000ull;
constexpr size_t descriptor_bytes = 40;
constexpr size_t virtual_start_offset = 16;
constexpr size_t record_header_bytes = 0x18;

struct Descriptor {
    UINT32 type;
    UINT64 start;
    UINT64 pages;
    UINT64 attribute;
};

UINT64 get64(const UINT8 *p)
{
    UINT64 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

UINT32 get32(const UINT8 *p)
{
    UINT32 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// The firmware's state, driven by the fuzzer's bytes.
struct Firmware {
    FuzzedDataProvider *in = nullptr;
    std::vector<Descriptor> map;
    UINTN descriptor_size = 48;
    UINTN trim = 0;  // bytes the reported size falls short of whole descriptors
    UINTN key = 0x100;

    // The buffer of the last successful read, as the firmware left it.
    const UINT8 *read_at = nullptr;
    std::vector<UINT8> read_bytes;  // the whole buffer it was given
    UINTN read_size = 0;            // the map size it reported
    UINTN read_descriptor_size = 0;

    void *installed = nullptr;  // the final map table's record
    const exit_context *context = nullptr;

    // What first-fit was asked for, and what it was granted.
    UINT32 fit_pages = 0;
    UINT64 fit_alignment = 0;
    UINT32 fit_minimum = 0;
    bool granted = false;
    UINT64 granted_address = 0;
};
Firmware fw;

UINTN pick_descriptor_size()
{
    switch (fw.in->ConsumeIntegralInRange(0, 3)) {
    case 0:
        return 48;
    case 1:
        return 40;
    case 2:
        return fw.in->ConsumeIntegralInRange<UINTN>(0, 64);
    default:
        return fw.in->ConsumeIntegralInRange<UINTN>(0, 256);
    }
}

UINT64 pick_start()
{
    switch (fw.in->ConsumeIntegralInRange(0, 3)) {
    case 0:
        return fw.in->ConsumeIntegral<UINT32>() & ~0xfffu;
    case 1:
        return ~UINT64{0} - fw.in->ConsumeIntegral<UINT32>();
    case 2:
        return UINT64{fw.in->ConsumeIntegralInRange<UINT32>(0, 2047)} << 21;
    default:
        return fw.in->ConsumeIntegral<UINT64>();
    }
}

UINT64 pick_pages()
{
    switch (fw.in->ConsumeIntegralInRange(0, 2)) {
    case 0:
        return fw.in->ConsumeIntegralInRange<UINT64>(0, 0x40000);
    case 1:
        return (UINT64{1} << 52) - 0x10 + fw.in->ConsumeIntegralInRange<UINT64>(0, 0x20);
    default:
        return fw.in->ConsumeIntegral<UINT64>();
    }
}

Descriptor pick_descriptor()
{
    Descriptor d;
    d.type = fw.in->ConsumeBool() ? conventional : fw.in->ConsumeIntegralInRange<UINT32>(0, 15);
    d.start = pick_start();
    d.pages = pick_pages();
    const UINT8 bits = fw.in->ConsumeIntegral<UINT8>();
    d.attribute = write_back | ((bits & 1) ? runtime_bit : 0) | ((bits & 2) ? hot_pluggable_bit : 0) |
                  (UINT64{bits} & 0xf0);
    return d;
}

void add_descriptors(size_t n)
{
    for (size_t i = 0; i < n && fw.map.size() < 200; ++i)
        fw.map.push_back(pick_descriptor());
}

UINTN reported_size()
{
    const UINTN whole = static_cast<UINTN>(fw.map.size()) * fw.descriptor_size;
    return whole - (fw.trim < whole ? fw.trim : whole);
}

// Between any two calls the map may grow, change its stride, or end in a part of a
// descriptor.
void firmware_moves_on()
{
    if (fw.in->ConsumeBool())
        add_descriptors(fw.in->ConsumeIntegralInRange(0, 40));
    if (fw.in->ConsumeIntegralInRange(0, 3) == 0)
        fw.descriptor_size = pick_descriptor_size();
    fw.trim = fw.in->ConsumeBool() ? fw.in->ConsumeIntegralInRange<UINTN>(0, fw.descriptor_size) : 0;
    fw.key += 1;
}

EFI_STATUS EFIAPI get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *descriptor_size,
                                 UINT32 *version)
{
    firmware_moves_on();
    if (fw.in->ConsumeIntegralInRange(0, 31) == 0)
        return EFI_DEVICE_ERROR;
    const UINTN needed = reported_size();
    *descriptor_size = fw.descriptor_size;
    *version = 1;
    if (map == nullptr || *size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    const UINTN capacity = *size;
    UINT8 *out = reinterpret_cast<UINT8 *>(map);
    memset(out, 0x5c, capacity);
    for (size_t i = 0; i < fw.map.size(); ++i) {
        UINT8 bytes[descriptor_bytes] = {};
        const Descriptor &d = fw.map[i];
        memcpy(bytes, &d.type, 4);
        memcpy(bytes + 8, &d.start, 8);
        const UINT64 virtual_start = d.start ^ 0x1234;
        memcpy(bytes + virtual_start_offset, &virtual_start, 8);
        memcpy(bytes + 24, &d.pages, 8);
        memcpy(bytes + 32, &d.attribute, 8);
        const size_t at = i * fw.descriptor_size;
        for (size_t k = 0; k < fw.descriptor_size && at + k < needed; ++k)
            out[at + k] = k < descriptor_bytes ? bytes[k] : 0xa5;
        // With a stride below 40 the next descriptor's bytes overwrite this one's tail.
        if (fw.descriptor_size < descriptor_bytes)
            for (size_t k = fw.descriptor_size; k < descriptor_bytes && at + k < needed; ++k)
                out[at + k] = bytes[k];
    }
    fw.read_at = out;
    fw.read_bytes.assign(out, out + capacity);
    fw.read_size = needed;
    fw.read_descriptor_size = fw.descriptor_size;
    *size = needed;
    *key = fw.key;
    return EFI_SUCCESS;
}

// Whether the last read holds a whole conventional, not hot-pluggable descriptor that
// contains [address, address + bytes) and ends below 2^64.
bool inside_a_free_descriptor(UINT64 address, UINT64 bytes)
{
    const UINTN ds = fw.read_descriptor_size;
    for (UINTN at = 0; at <= fw.read_size && fw.read_size - at >= ds; at += ds) {
        const UINT8 *d = fw.read_bytes.data() + at;
        const UINT64 start = get64(d + 8), pages = get64(d + 24), attribute = get64(d + 32);
        if (get32(d) != conventional || (attribute & hot_pluggable_bit) != 0)
            continue;
        if (pages > (~UINT64{0} - start) / 4096)
            continue;
        const UINT64 end = start + pages * 4096;
        if (address >= start && address + bytes <= end)
            return true;
    }
    return false;
}

EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS *memory)
{
    const UINT64 address = *memory;
    const UINT64 bytes = UINT64{pages} * 4096;
    const UINT64 alignment = fw.fit_alignment < 4096 ? 4096 : fw.fit_alignment;
    if (type != known_value::allocate_address || memory_type != known_value::loader_data || pages != fw.fit_pages)
        std::abort();
    if (fw.read_descriptor_size < descriptor_bytes)  // never from a map that cannot be walked
        std::abort();
    if (address % alignment != 0 || address < fw.fit_minimum || address + bytes > four_gib)
        std::abort();
    if (!inside_a_free_descriptor(address, bytes))
        std::abort();
    if (!fw.in->ConsumeBool())
        return EFI_NOT_FOUND;
    fw.granted = true;
    fw.granted_address = address;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI install_configuration_table(const EFI_GUID *, void *table)
{
    if (table != nullptr && fw.in->ConsumeIntegralInRange(0, 31) == 0)
        return EFI_OUT_OF_RESOURCES;
    fw.installed = table;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI exit_boot_services(EFI_HANDLE, UINTN)
{
    switch (fw.in->ConsumeIntegralInRange(0, 3)) {
    case 0:
        return EFI_INVALID_PARAMETER;  // a stale key: the map is read again
    case 1:
        return EFI_DEVICE_ERROR;
    default:
        return EFI_SUCCESS;
    }
}

EFI_STATUS EFIAPI set_virtual_address_map(UINTN map_size, UINTN descriptor_size, UINT32,
                                          EFI_MEMORY_DESCRIPTOR *list)
{
    const exit_context &context = *fw.context;
    if (descriptor_size < descriptor_bytes || map_size != context.runtime_count * descriptor_size ||
        map_size > context.remap_list_size || context.remap_list_overflow != 0)
        std::abort();
    const UINT8 *entries = reinterpret_cast<const UINT8 *>(list);
    UINT64 previous = first_virtual;
    for (UINTN at = 0; at < map_size; at += descriptor_size) {
        UINT8 entry[descriptor_bytes];
        memcpy(entry, entries + at, sizeof(entry));
        const UINT64 virtual_start = get64(entry + virtual_start_offset);
        // Runtime regions only, placed upward from the first virtual address.
        if ((get64(entry + 32) & runtime_bit) == 0 || virtual_start < previous)
            std::abort();
        previous = virtual_start;
    }
    return fw.in->ConsumeBool() ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// The final map after the exit: what the firmware read into it, but for the
// VirtualStart of whole runtime descriptors, and those hold a physical, a virtual or
// the "no address" value.  The tree describes it.
void check_final_map(const mmap_snapshot *record, const void *tree)
{
    const UINT8 *descriptors = reinterpret_cast<const UINT8 *>(record) + record_header_bytes;
    if (fw.read_at != descriptors || record->MemoryMapSize != fw.read_size ||
        record->DescriptorSize != fw.read_descriptor_size || record->DescriptorSize < descriptor_bytes)
        std::abort();
    const UINTN ds = record->DescriptorSize;
    std::vector<bool> may_change(fw.read_bytes.size(), false);
    for (UINTN at = 0; at <= record->MemoryMapSize && record->MemoryMapSize - at >= ds; at += ds) {
        const UINT8 *d = descriptors + at;
        if ((get64(d + 32) & runtime_bit) == 0)
            continue;
        for (size_t k = 0; k < 8; ++k)
            may_change[at + virtual_start_offset + k] = true;
        const UINT64 virtual_start = get64(d + virtual_start_offset);
        if (virtual_start != get64(d + 8) && virtual_start != ~UINT64{0} && virtual_start < first_virtual)
            std::abort();
    }
    for (size_t i = 0; i < fw.read_bytes.size(); ++i)
        if (!may_change[i] && descriptors[i] != fw.read_bytes[i])
            std::abort();

    uint64_t value = 0;
    if (exit_tree_prop(tree, "tovix,uefi-mmap-start", &value) != 8 ||
        value != reinterpret_cast<uintptr_t>(descriptors))
        std::abort();
    if (exit_tree_prop(tree, "tovix,uefi-mmap-size", &value) != 4 || value != record->MemoryMapSize)
        std::abort();
    if (exit_tree_prop(tree, "tovix,uefi-mmap-desc-size", &value) != 4 || value != ds)
        std::abort();
}

void install_firmware()
{
    static EFI_BOOT_SERVICES boot_services;
    static EFI_RUNTIME_SERVICES runtime_services;
    fuzz_firmware::install();
    // The fuzz firmware's pool (exact heap blocks) and console, with this map.
    boot_services.AllocatePool = entry_system_table->BootServices->AllocatePool;
    boot_services.FreePool = entry_system_table->BootServices->FreePool;
    boot_services.GetMemoryMap = get_memory_map;
    boot_services.AllocatePages = allocate_pages;
    boot_services.InstallConfigurationTable = install_configuration_table;
    boot_services.ExitBootServices = exit_boot_services;
    runtime_services.SetVirtualAddressMap = set_virtual_address_map;
    entry_system_table->BootServices = &boot_services;
    entry_system_table->RuntimeServices = &runtime_services;
}

void first_fit()
{
    const UINT32 size = fw.in->ConsumeBool() ? 0x2200000 : fw.in->ConsumeIntegralInRange<UINT32>(1, 0xffffffff);
    const UINT32 alignment = UINT32{1} << fw.in->ConsumeIntegralInRange(0, 31);
    const UINT32 minimum = fw.in->ConsumeBool() ? 0 : fw.in->ConsumeIntegral<UINT32>();
    fw.fit_pages = size <= 0xfffff000u ? ((size - 1) | 0xfff) / 4096 + 1 : 0;
    fw.fit_alignment = alignment;
    fw.fit_minimum = minimum;
    fw.granted = false;

    UINT32 address = 0xdeadbeef;
    const EFI_STATUS status = allocate_first_fit(size, alignment, &address, minimum);
    if (status == EFI_SUCCESS) {
        if (!fw.granted || address != static_cast<UINT32>(fw.granted_address))
            std::abort();
    } else if (fw.granted || address != 0xdeadbeef) {
        std::abort();
    }
    if (fuzz_firmware::live_pool_blocks() != 0)
        std::abort();
}

void exit_with_final_map()
{
    static UINT64 tree[512];
    static const int lengths[4] = {8, 4, 4, 4};
    if (exit_tree_build(tree, sizeof(tree), 1, lengths) != 0)
        std::abort();

    exit_context context{};
    fw.context = &context;
    fw.installed = nullptr;
    fw.read_at = nullptr;
    UINTN descriptor_size = 0;
    UINT32 descriptor_version = 0;
    if (!novamap_flag &&
        prepare_remap_list(&context.remap_list, &context.remap_list_size, &descriptor_size, &descriptor_version) !=
            EFI_SUCCESS) {
        if (fuzz_firmware::live_pool_blocks() != 0)
            std::abort();
        return;
    }
    context.handover_tree = tree;

    const EFI_STATUS status = exit_firmware_with_memmap(nullptr, &context, on_final_memory_map);
    mmap_snapshot *record = static_cast<mmap_snapshot *>(fw.installed);
    if (status == EFI_SUCCESS) {
        if (record == nullptr || context.final_map != record)
            std::abort();
        set_runtime_virtual_map(context, descriptor_size, descriptor_version);
        check_final_map(record, tree);
    }

    // What the kernel or the failure path would keep or free.
    if (record != nullptr)
        entry_system_table->BootServices->FreePool(record);
    if (context.remap_list != nullptr)
        entry_system_table->BootServices->FreePool(context.remap_list);
    if (fuzz_firmware::live_pool_blocks() != 0)
        std::abort();
    fw.context = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    install_firmware();
    log_threshold = known_value::log_threshold_at_load;
    firmware_exit_attempted = 0;
    disable_early_pci_dma_flag = 0;
    novamap_flag = in.ConsumeBool() ? 1 : 0;

    fw = Firmware{};
    fw.in = &in;
    fw.descriptor_size = pick_descriptor_size();
    add_descriptors(in.ConsumeIntegralInRange(0, 24));

    first_fit();
    exit_with_final_map();
    novamap_flag = 0;
    firmware_exit_attempted = 0;
    return 0;
}
