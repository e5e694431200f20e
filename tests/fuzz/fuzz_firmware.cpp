/*
 * Plays the boot firmware on top of malloc: install() stores the service functions in one static
 * set of UEFI tables and points the loader's entry_system_table at them. Pool blocks and page
 * spans enter two maps when they are handed out and are looked up again when they are freed, so a
 * stray free ends in fail(), which aborts. Configuration tables sit in a vector that
 * publish_tables() mirrors into the system table after a change. The state is global, so the maps,
 * the tables and the failure countdowns carry over from call to call until reset().
 */
#include "fuzz_firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "known_values.h"
#include "uefi_loader/firmware.h"

namespace fuzz_firmware {

using namespace uefi_loader;

namespace {

constexpr UINT64 page_bytes = known_value::page_bytes;

EFI_SYSTEM_TABLE system;
EFI_BOOT_SERVICES boot;
EFI_RUNTIME_SERVICES runtime;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;

std::map<uintptr_t, size_t> pool_blocks;  // start -> bytes
std::map<uintptr_t, UINTN> page_spans;    // start -> pages
uint64_t live_pages = 0;
uint64_t page_budget = 16384;              // 64 MiB
size_t pool_limit_bytes = 256u << 20;

int pool_countdown = -1;
int pages_countdown = -1;
int install_countdown = -1;

std::vector<EFI_CONFIGURATION_TABLE> tables;  // what the system table shows

// Counts down a failure setting: true when this call is the one to fail.
bool take_failure(int &countdown)
{
    // Negative means off. With n = 2 the calls see 2, 1 and 0: the third one fails and leaves -1,
    // so one setting fails one call and later calls go through.
    if (countdown < 0)
        return false;
    return countdown-- == 0;
}

void publish_tables()
{
    // The vector may move its storage when it grows, so the pointer and the count are written
    // again after a change. An empty list shows a null pointer.
    system.NumberOfTableEntries = tables.size();
    system.ConfigurationTable = tables.empty() ? nullptr : tables.data();
}

bool installed_anywhere(const void *block)
{
    for (const EFI_CONFIGURATION_TABLE &t : tables)
        if (t.VendorTable == block)
            return true;
    return false;
}

}  // namespace

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, void **buffer)
{
    if (buffer == nullptr)
        fail("AllocatePool without a place for the answer");
    // More than any firmware here could give; also keeps the sanitizer's allocator
    // from stopping the run on a huge request instead of answering it.
    if (take_failure(pool_countdown) || size > pool_limit_bytes)
        return EFI_OUT_OF_RESOURCES;
    // malloc(0) may return NULL; keep one byte so that success always gives a block.
    void *block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        return EFI_OUT_OF_RESOURCES;
    // The size asked for is kept, not the one byte malloc gets for an empty request, so
    // pool_block_size() can answer 0 for a live block.
    pool_blocks[reinterpret_cast<uintptr_t>(block)] = size;
    *buffer = block;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void *buffer)
{
    auto it = pool_blocks.find(reinterpret_cast<uintptr_t>(buffer));
    if (it == pool_blocks.end())
        fail("FreePool of a block the loader does not hold");
    // Checked before the erase and the free: the system table would otherwise go on pointing at
    // freed memory.
    if (installed_anywhere(buffer))
        fail("FreePool of a block still installed as a configuration table");
    pool_blocks.erase(it);
    std::free(buffer);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE, UINTN pages, EFI_PHYSICAL_ADDRESS *memory)
{
    if (memory == nullptr)
        fail("AllocatePages without an address");
    if (pages == 0)
        fail("AllocatePages of no pages");
    // Answered before take_failure(), so a request for a fixed address does not use up a count of
    // the failure setting.
    if (type == known_value::allocate_address)
        return EFI_NOT_FOUND;  // this firmware places blocks itself
    if (take_failure(pages_countdown) || live_pages + pages > page_budget)
        return EFI_OUT_OF_RESOURCES;
    void *block = std::aligned_alloc(page_bytes, pages * page_bytes);
    if (block == nullptr)
        return EFI_OUT_OF_RESOURCES;
    const uint64_t start = reinterpret_cast<uintptr_t>(block);
    // For a maximum-address request *memory comes in as the highest address the span may touch.
    // One page at 0x10000 ends at 0x10fff, so a limit of 0x10fff accepts it and 0x10ffe does not.
    // A refused block is freed before it is recorded or counted.
    const uint64_t last = start + pages * page_bytes - 1;
    if (type == known_value::allocate_max_address && last > *memory) {
        std::free(block);
        return EFI_NOT_FOUND;
    }
    page_spans[reinterpret_cast<uintptr_t>(block)] = pages;
    live_pages += pages;
    *memory = start;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
    if (memory > UINTPTR_MAX)
        fail("FreePages above the address space");
    auto it = page_spans.find(static_cast<uintptr_t>(memory));
    if (it == page_spans.end())
        fail("FreePages of pages the loader does not hold");
    if (it->second != pages)
        fail("FreePages with another page count than the span's");
    live_pages -= pages;
    // The start address is read from the map entry, so the entry can be erased only after this.
    std::free(reinterpret_cast<void *>(it->first));
    page_spans.erase(it);
    return EFI_SUCCESS;
}

namespace {

EFI_STATUS EFIAPI install_configuration_table(const EFI_GUID *guid, void *table)
{
    if (guid == nullptr)
        fail("InstallConfigurationTable without a GUID");
    if (take_failure(install_countdown))
        return EFI_OUT_OF_RESOURCES;
    // An entry with the same GUID gets the new table or, for a null table, is removed. The erase
    // invalidates the iterator, so the branch returns instead of going on with the loop.
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        if (!guid_equal(it->VendorGuid, *guid))
            continue;
        if (table == nullptr)
            tables.erase(it);
        else
            it->VendorTable = table;
        publish_tables();
        return EFI_SUCCESS;
    }
    if (table == nullptr)
        return EFI_NOT_FOUND;
    tables.push_back({*guid, table});
    publish_tables();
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
    boot.AllocatePool = allocate_pool;
    boot.FreePool = free_pool;
    boot.AllocatePages = allocate_pages;
    boot.FreePages = free_pages;
    boot.InstallConfigurationTable = install_configuration_table;
    boot.LocateProtocol = locate_protocol;
    con_out.OutputString = output_string;
    system.Hdr.Signature = known_value::system_table_signature;
    system.BootServices = &boot;
    system.RuntimeServices = &runtime;
    system.ConOut = &con_out;
    publish_tables();
    entry_system_table = &system;
}

EFI_SYSTEM_TABLE &system_table() { return system; }
EFI_BOOT_SERVICES &boot_services_table() { return boot; }
EFI_RUNTIME_SERVICES &runtime_services_table() { return runtime; }

void fail(const char *reason)
{
    std::fprintf(stderr, "fuzz firmware: %s\n", reason);
    std::abort();
}

size_t live_pool_blocks() { return pool_blocks.size(); }

int64_t pool_block_size(const void *block)
{
    auto it = pool_blocks.find(reinterpret_cast<uintptr_t>(block));
    return it == pool_blocks.end() ? -1 : static_cast<int64_t>(it->second);
}

size_t live_page_spans() { return page_spans.size(); }

bool loader_owns(uintptr_t address, uint64_t bytes)
{
    // Compares offsets instead of address + bytes, which could wrap. In a block of 64 bytes, 16
    // bytes at offset 48 are inside and 17 are not.
    auto inside = [address, bytes](uintptr_t start, uint64_t length) {
        return address >= start && address - start <= length && bytes <= length - (address - start);
    };
    // upper_bound gives the first block that starts after the address, so the one before it is the
    // sole candidate; at begin() there is none.
    auto pool = pool_blocks.upper_bound(address);
    if (pool != pool_blocks.begin() && inside(std::prev(pool)->first, std::prev(pool)->second))
        return true;
    auto span = page_spans.upper_bound(address);
    return span != page_spans.begin() && inside(std::prev(span)->first, std::prev(span)->second * page_bytes);
}

void fail_pool_call(int n) { pool_countdown = n; }
void fail_pages_call(int n) { pages_countdown = n; }
void fail_install_call(int n) { install_countdown = n; }
void set_page_budget(uint64_t pages) { page_budget = pages; }
void set_pool_limit(size_t bytes) { pool_limit_bytes = bytes; }

void add_firmware_table(const EFI_GUID &guid, void *table)
{
    tables.push_back({guid, table});
    publish_tables();
}

void *installed_table(const EFI_GUID &guid)
{
    for (const EFI_CONFIGURATION_TABLE &t : tables)
        if (guid_equal(t.VendorGuid, guid))
            return t.VendorTable;
    return nullptr;
}

size_t installed_table_count() { return tables.size(); }

void reset()
{
    // The tables go first, so that the system table does not show blocks that are about to be
    // freed.
    tables.clear();
    publish_tables();
    for (const auto &[start, bytes] : pool_blocks)
        std::free(reinterpret_cast<void *>(start));
    pool_blocks.clear();
    for (const auto &[start, pages] : page_spans)
        std::free(reinterpret_cast<void *>(start));
    page_spans.clear();
    live_pages = 0;
    pool_countdown = pages_countdown = install_countdown = -1;
}

}  // namespace fuzz_firmware
