// A fake UEFI firmware for host tests of the loader: a system table with boot and
// runtime services, a text console that records what it is given, a protocol database,
// a scripted memory map, pool and page allocation that can fail on demand, configuration
// tables, variables, and a TCG2 protocol that records its events.
//
// Construct one FakeFirmware per test: it points uefi_loader::entry_system_table at its
// system table and clears it again when destroyed.  Every service records its name in
// `calls`, in order.  A service with a hook runs the hook first; a hook that returns a
// status ends the call with it, std::nullopt lets the default behaviour run.
// All of the fake's memory is host memory of the 32-bit test process, so below 4 GiB.
#ifndef TESTS_HOST_FAKE_FIRMWARE_H
#define TESTS_HOST_FAKE_FIRMWARE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "uefi_loader/efi/efi.h"

namespace fake_fw {

using namespace uefi_loader;

// One descriptor of the scripted memory map.
struct MemoryRegion {
    UINT32 type = EfiConventionalMemory;
    UINT64 start = 0;
    UINT64 pages = 0;
    UINT64 attribute = EFI_MEMORY_WB;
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
};

struct VariableKey {
    std::u16string name;
    EFI_GUID vendor;
    bool operator<(const VariableKey &other) const;
};

struct Variable {
    UINT32 attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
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

    EFI_SYSTEM_TABLE system_table{};
    EFI_BOOT_SERVICES boot_services{};
    EFI_RUNTIME_SERVICES runtime_services{};
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out{};
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in{};

    // Every service called, by its UEFI name, in order.
    std::vector<std::string> calls;
    size_t count_calls(const std::string &name) const;

    // ---- Console --------------------------------------------------------------------
    std::vector<std::u16string> console_writes;  // one entry per OutputString call
    EFI_STATUS output_string_status = EFI_SUCCESS;
    std::u16string console_text() const;          // all writes joined
    std::string console_utf8() const;             // the same as UTF-8 (surrogates kept as pairs)
    std::deque<EFI_INPUT_KEY> keys;               // what ReadKeyStroke hands out
    void remove_con_in() { system_table.ConIn = nullptr; }

    // ---- Memory map -----------------------------------------------------------------
    std::vector<MemoryRegion> memory_map;
    UINTN descriptor_size = 48;  // the firmware's stride; at least 40
    UINT32 descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
    UINTN map_key = 0x1000;      // changes with every allocation and release
    std::optional<EFI_STATUS> memory_map_size_query_status;  // instead of BUFFER_TOO_SMALL
    std::deque<EFI_STATUS> memory_map_read_failures;       // failures of the next full reads
    // The bytes that GetMemoryMap would write for the scripted map.
    UINTN memory_map_bytes() const { return memory_map.size() * descriptor_size; }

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
    void *find_configuration_table(const EFI_GUID &guid) const;
    std::function<std::optional<EFI_STATUS>(const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *)>
        locate_device_path_hook;

    // ---- Variables and runtime --------------------------------------------------------
    std::map<VariableKey, Variable> variables;
    void set_variable(const std::u16string &name, const EFI_GUID &vendor, std::vector<UINT8> data,
                      UINT32 attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    std::function<std::optional<EFI_STATUS>(const CHAR16 *, const EFI_GUID *)> get_variable_hook;
    std::function<std::optional<EFI_STATUS>(const CHAR16 *, const EFI_GUID *)> set_variable_hook;
    EFI_STATUS set_virtual_address_map_status = EFI_SUCCESS;
    std::vector<EFI_MEMORY_DESCRIPTOR> virtual_map;  // what SetVirtualAddressMap received

    // ---- Other boot services ----------------------------------------------------------
    UINT64 stalled_microseconds = 0;
    std::deque<EFI_STATUS> exit_boot_services_answers;  // EFI_SUCCESS once empty
    std::vector<UINTN> exit_boot_services_keys;

    // ---- TPM --------------------------------------------------------------------------
    FakeTcg2 tcg2;
    void install_tcg2() { install_protocol(&tcg2, EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol); }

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
