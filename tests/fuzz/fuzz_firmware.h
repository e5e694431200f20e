// A strict firmware for the fuzzers.  Pool comes from malloc in exact sizes and pages
// from page-aligned heap blocks of exactly the pages asked for, so that the address
// sanitizer sees any write outside a block the loader owns; every block and page span is
// tracked, and a free of anything the loader does not hold (or of a pool block that is
// still installed as a configuration table), or a FreePages with another page count than
// the span's, stops the run.  A console that checks each string's termination and
// discards it, configuration tables, and no protocols.  A fuzzer adds the services of its
// surface to boot_services_table() and runtime_services_table(); services nobody set
// stay NULL.
#ifndef TESTS_FUZZ_FUZZ_FIRMWARE_H
#define TESTS_FUZZ_FUZZ_FIRMWARE_H

#include <cstddef>
#include <cstdint>

#include "uefi_loader/efi/efi.h"

namespace fuzz_firmware {

using uefi_loader::EFI_ALLOCATE_TYPE;
using uefi_loader::EFI_BOOT_SERVICES;
using uefi_loader::EFI_GUID;
using uefi_loader::EFI_MEMORY_TYPE;
using uefi_loader::EFI_PHYSICAL_ADDRESS;
using uefi_loader::EFI_RUNTIME_SERVICES;
using uefi_loader::EFI_STATUS;
using uefi_loader::EFI_SYSTEM_TABLE;
using uefi_loader::UINTN;

// Points the loader's entry_system_table at the fuzz firmware (idempotent).
void install();
EFI_SYSTEM_TABLE &system_table();
EFI_BOOT_SERVICES &boot_services_table();
EFI_RUNTIME_SERVICES &runtime_services_table();

// The strict pool and page services themselves, for a fuzzer's own service that
// records a call and then passes it on.
EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer);
EFI_STATUS EFIAPI free_pool(void *buffer);
EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS *memory);
EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

// Stops the run with the reason on stderr (libFuzzer keeps the input as a crash).
[[noreturn]] void fail(const char *reason);

// Pool blocks not yet freed.
size_t live_pool_blocks();
// The size of the live pool block that starts at block, or -1 when there is none.
int64_t pool_block_size(const void *block);
// Page spans not yet freed, and their pages in all.
size_t live_page_spans();
// Whether [address, address + bytes) lies inside one live pool block or page span.
bool loader_owns(uintptr_t address, uint64_t bytes);

// Failure injection: the n-th AllocatePool / AllocatePages / InstallConfigurationTable
// call from now (0 = the next) answers EFI_OUT_OF_RESOURCES; -1 fails none.
void fail_pool_call(int n);
void fail_pages_call(int n);
void fail_install_call(int n);
// Page allocations beyond this many pages in all (16384 unless set) answer
// EFI_OUT_OF_RESOURCES, as does a pool request of more than the pool limit (256 MiB
// unless set).  Both settings stay across reset().
void set_page_budget(uint64_t pages);
void set_pool_limit(size_t bytes);

// Configuration tables: the firmware's own (not the loader's, never freed by it), and
// the table installed under a GUID now (NULL when none).
void add_firmware_table(const EFI_GUID &guid, void *table);
void *installed_table(const EFI_GUID &guid);
size_t installed_table_count();

// Ends a run: frees every block and span still live (installed tables included), empties
// the configuration table and clears the failure settings.
void reset();

}  // namespace fuzz_firmware

#endif
