// A fake UEFI firmware for host tests of the loader: a system table with boot and
// runtime services, a text console that records what it is given, a protocol database,
// a memory map that the allocations change, pool and page allocation that can fail on
// demand, configuration tables, variables, and a TCG2 protocol that records its events.
//
// Construct one FakeFirmware per test: it points uefi_loader::entry_system_table at its
// system table and clears it again when destroyed.  Every service records its name in
// `calls`, in order, and in `trace` with the GUID or variable it was given.  A service
// with a hook runs the hook first; a hook that returns a status ends the call with it,
// std::nullopt lets the default behaviour run.
//
// It is no kinder than real firmware: its service tables are laid out by offsets of its
// own (a slot the fake does not serve fails the test when called), ExitBootServices
// refuses a stale map key, and once it has succeeded every boot-service or console call
// fails the test (after a failed attempt only the memory services and ExitBootServices
// may still be called).  All of the fake's memory is host memory of the 32-bit test
// process, so below 4 GiB.
#ifndef TESTS_HOST_FAKE_FIRMWARE_H
#define TESTS_HOST_FAKE_FIRMWARE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "known_guids.h"
#include "known_values.h"
#include "uefi_loader/efi/efi.h"

namespace fake_fw {

using namespace uefi_loader;

// One descriptor of the scripted memory map.
struct MemoryRegion {
    UINT32 type = known_value::conventional_memory;
    UINT64 start = 0;
    UINT64 pages = 0;
    UINT64 attribute = known_value::memory_wb;
    UINT64 virtual_start = 0;
};

struct PageAllocation {
    EFI_ALLOCATE_TYPE type;
    EFI_MEMORY_TYPE memory_type;
    UINTN pages;
    UINT64 requested;  // the address passed in (limit or exact address)
    UINT64 address;    // the address handed out (valid on success)
    EFI_STATUS status;
};

struct PageRelease {
    UINT64 address;
    UINTN pages;
};

struct PoolBlock {
    EFI_MEMORY_TYPE type;
    UINTN size;
    UINT64 pages_at = 0;   // where the map shows its pages (see reported_map)
    UINTN pages = 0;
    bool sized_by_map_query = false;  // asked for right after a size-only GetMemoryMap, of its answer
};

struct VariableKey {
    std::u16string name;
    EFI_GUID vendor;
    bool operator<(const VariableKey &other) const;
};

struct Variable {
    UINT32 attributes = known_value::variable_bootservice_access | known_value::variable_runtime_access;
    std::vector<UINT8> data;
};

// One HashLogExtendEvent call: its arguments and a copy of the event record.
struct MeasuredEvent {
    UINT64 flags;
    UINT64 data;
    UINT64 length;
    std::vector<UINT8> record;  // Size bytes from the record's first byte
};

// What GetEventLog answers for one log format.
struct EventLogAnswer {
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    UINT64 location = 0;
    UINT64 last_entry = 0;
    BOOLEAN truncated = 0;
};

// A TCG2 protocol instance; the This pointer that the loader passes leads back to it.
struct FakeTcg2 {
    EFI_TCG2_PROTOCOL protocol;
    std::map<UINT32, EventLogAnswer> event_logs;   // by EFI_TCG2_EVENT_LOG_FORMAT
    std::vector<UINT32> event_log_requests;        // formats asked for, in order
    std::vector<MeasuredEvent> events;
    EFI_STATUS hash_log_extend_status = EFI_SUCCESS;

    FakeTcg2();
    ~FakeTcg2();
    FakeTcg2(const FakeTcg2 &) = delete;
    FakeTcg2 &operator=(const FakeTcg2 &) = delete;
};

class FakeFirmware {
public:
    FakeFirmware();
    ~FakeFirmware();
    FakeFirmware(const FakeFirmware &) = delete;
    FakeFirmware &operator=(const FakeFirmware &) = delete;

    // The instance that the services reach (the one most recently constructed).
    static FakeFirmware &current();
    static FakeFirmware *current_or_null();

    EFI_SYSTEM_TABLE system_table{};
    EFI_BOOT_SERVICES boot_services{};
    EFI_RUNTIME_SERVICES runtime_services{};
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out{};
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in{};

    // Every service called, by its UEFI name, in order; `trace` holds the same calls with
    // what they were given: "InstallConfigurationTable final_map_table",
    // "GetVariable SecureBoot" (GUIDs by their known_guid names, "?" for another),
    // "FreePages 512", "FreePool 48" (the block's size), and, in `trace` only, the
    // processor register reads of the loader's seam ("CPU.CPSR").
    std::vector<std::string> calls;
    std::vector<std::string> trace;
    size_t count_calls(const std::string &name) const;
    // Records a call.  A boot-time call (boot service, console, protocol) after a
    // successful ExitBootServices fails the test; after a failed one, so does any such
    // call but a memory service (CallKind::memory) or ExitBootServices itself.
    enum class CallKind { boot, memory, runtime };
    void record_call(const std::string &name, CallKind kind = CallKind::boot, const std::string &detail = {});
    bool boot_services_exited = false;      // ExitBootServices succeeded
    bool exit_boot_services_failed = false;  // an attempt failed

    // ---- Console --------------------------------------------------------------------
    std::vector<std::u16string> console_writes;  // one entry per OutputString call
    EFI_STATUS output_string_status = EFI_SUCCESS;
    std::u16string console_text() const;          // all writes joined
    std::string console_utf8() const;             // the same as UTF-8 (surrogates kept as pairs)
    std::deque<EFI_INPUT_KEY> keys;               // what ReadKeyStroke hands out
    void remove_con_in() { system_table.ConIn = nullptr; }

    // ---- Memory map -----------------------------------------------------------------
    // The firmware's own regions.  GetMemoryMap reports them as the allocations left
    // them (reported_map): every live page span carved out of its conventional region
    // with its memory type, and every live pool block as pages of its own type, listed
    // after the regions at pool_pages_base and up (an address range no region uses).
    std::vector<MemoryRegion> memory_map;
    UINTN descriptor_size = 48;  // the firmware's stride; at least 40
    UINT32 descriptor_version = 1;
    UINTN map_key = 0x1000;      // changes with every allocation and release
    std::optional<EFI_STATUS> memory_map_size_query_status;  // instead of BUFFER_TOO_SMALL
    std::deque<EFI_STATUS> memory_map_read_failures;       // failures of the next full reads
    UINTN memory_map_overclaim = 0;  // bytes a successful read claims beyond those it wrote
    size_t size_queries = 0;  // size-only GetMemoryMap calls answered with the size
    static constexpr UINT64 pool_pages_base = 0xe0000000;
    std::vector<MemoryRegion> reported_map() const;
    // The bytes that GetMemoryMap would write now.
    UINTN memory_map_bytes() const { return reported_map().size() * descriptor_size; }

    // ---- Pool -----------------------------------------------------------------------
    std::map<void *, PoolBlock> pool;  // live pool blocks
    // Pool allocations from the n-th (0-based, counted from the last reset) on fail
    // with EFI_OUT_OF_RESOURCES, for `count` calls.
    void fail_pool_allocation(int nth = 0, int count = 1);
    std::function<std::optional<EFI_STATUS>(EFI_MEMORY_TYPE, UINTN)> allocate_pool_hook;
    std::vector<void *> invalid_frees;  // FreePool of something that is not a live block
    UINTN pool_bytes_of_type(EFI_MEMORY_TYPE type) const;

    // ---- Pages ----------------------------------------------------------------------
    std::vector<PageAllocation> page_allocations;  // every AllocatePages call
    std::vector<PageRelease> page_releases;        // every FreePages call
    std::map<UINT64, UINTN> allocated_pages;       // live spans: start -> pages
    std::map<UINT64, EFI_MEMORY_TYPE> allocated_page_types;  // and their memory types
    std::function<std::optional<EFI_STATUS>(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, UINT64)>
        allocate_pages_hook;
    void fail_page_allocation(int nth = 0, int count = 1, EFI_STATUS status = EFI_OUT_OF_RESOURCES);
    // Backs a conventional region with real host memory (aligned to 4 KiB) and adds it
    // to the map; returns its address.
    UINT32 add_backed_region(UINT32 pages);

    // ---- Protocols and configuration tables ------------------------------------------
    struct ProtocolEntry {
        EFI_HANDLE handle;
        EFI_GUID guid;
        void *interface;
    };
    std::vector<ProtocolEntry> protocols;
    void install_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface);
    std::vector<EFI_CONFIGURATION_TABLE> configuration_tables;
    std::deque<EFI_STATUS> install_configuration_table_failures;
    // Runs once the scripted failures are used up; a NULL table asks for a removal.
    std::function<std::optional<EFI_STATUS>(const EFI_GUID *, void *)> install_configuration_table_hook;
    // Removes the entry under guid as firmware would (NULL table); false when there is none.
    bool remove_configuration_table(const EFI_GUID &guid);
    void *find_configuration_table(const EFI_GUID &guid) const;
    std::function<std::optional<EFI_STATUS>(const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *)>
        locate_device_path_hook;

    // ---- Variables and runtime --------------------------------------------------------
    std::map<VariableKey, Variable> variables;
    void set_variable(const std::u16string &name, const EFI_GUID &vendor, std::vector<UINT8> data,
                      UINT32 attributes = known_value::variable_bootservice_access | known_value::variable_runtime_access);
    std::function<std::optional<EFI_STATUS>(const CHAR16 *, const EFI_GUID *)> get_variable_hook;
    std::function<std::optional<EFI_STATUS>(const CHAR16 *, const EFI_GUID *)> set_variable_hook;
    // SetVirtualAddressMap answers EFI_UNSUPPORTED before a successful ExitBootServices
    // and EFI_INVALID_PARAMETER for a descriptor version other than its own, a descriptor
    // size below 40 or an entry without EFI_MEMORY_RUNTIME; else this status.
    EFI_STATUS set_virtual_address_map_status = EFI_SUCCESS;
    std::vector<EFI_MEMORY_DESCRIPTOR> virtual_map;  // what SetVirtualAddressMap received
    std::vector<EFI_STATUS> set_virtual_address_map_answers;

    // ---- Other boot services ----------------------------------------------------------
    UINT64 stalled_microseconds = 0;
    // A key other than the current map's is refused with EFI_INVALID_PARAMETER; with the
    // current key the next scripted answer is given (EFI_SUCCESS once none is left).
    std::deque<EFI_STATUS> exit_boot_services_answers;
    std::vector<UINTN> exit_boot_services_keys;

    // ---- TPM --------------------------------------------------------------------------
    FakeTcg2 tcg2;
    void install_tcg2() { install_protocol(&tcg2, known_guid::tcg2_protocol, &tcg2.protocol); }

    // Internal: the last size-only GetMemoryMap (its answer, and the length of `calls`
    // after it), and where the next pool block's pages go.
    UINTN last_size_query_answer = 0;
    size_t last_size_query_call = ~size_t{0} - 1;
    UINT64 next_pool_pages = pool_pages_base;
    // Internal: the allocation counters behind fail_pool_allocation/fail_page_allocation.
    int pool_calls_seen = 0;
    int pool_fail_from = -1;
    int pool_fail_count = 0;
    int page_calls_seen = 0;
    int page_fail_from = -1;
    int page_fail_count = 0;
    EFI_STATUS page_fail_status = EFI_OUT_OF_RESOURCES;

private:
    std::vector<void *> backing_;
    FakeFirmware *previous_;
};

// UTF-8 text to UTF-16 units (for load options and expected console text).
std::u16string utf16(const std::string &utf8);

// Whether `record` holds the entries of `expected` in that order (others may come
// between them); the message names the first one missing.
::testing::AssertionResult in_order(const std::vector<std::string> &record, const std::vector<std::string> &expected);

// Host seam of the processor registers (uefi_loader/cpu_registers.h).
struct FakeCpu {
    uint32_t cpsr = 0x600001d3;   // SVC, interrupts masked
    uint32_t sctlr = 0x00c50878;  // MMU off
    uint32_t hsctlr = 0x30c50870;
    uint32_t id_mmfr0 = 0x10201105;  // VMSA field 5: long descriptors
    int hsctlr_reads = 0;
    int sctlr_reads = 0;
};
extern FakeCpu fake_cpu;

}  // namespace fake_fw

#endif
