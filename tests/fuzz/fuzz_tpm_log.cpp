// Fuzzes the copy of the firmware's TPM event log and the count of its final events: log
// bytes (raw, or built as TCG 1.2 or crypto-agile events with any digest lists and
// declared sizes, opened by a header event that may be damaged), GetEventLog answers for
// both formats (status, location with or without high bits, any last-entry position:
// an event's start, any offset, below the log, near the top of the address space), a
// final-events table of the firmware's (any NumberOfEvents, its events built the same
// way), and a failed allocation or install.
//
// The loader can tell where the log ends only by the last entry and that event's size,
// and where the final events end only by their count and sizes.  A model of the copy
// works out, over the same bytes, what the loader may read: the fields that the size
// rules look at and the copied bytes.  An input whose reads would go outside the log's or
// the final table's bytes (other than past the end of the address space, which the
// loader refuses) describes memory that is not there, and is skipped.  Each run places
// the log and the final table in arenas where only the bytes the model reads are
// addressable, so the address sanitizer reports any read beyond them (past the last
// event's end, below the log).
//
// What must hold: the formats are asked for in order; a log that cannot be copied, or a
// failed allocation, gives the error message and no table; otherwise one pool block of
// ACPI reclaim memory, log_size + 12 bytes, is installed, its log_size, final_events_size
// and format are the model's, its log bytes are the firmware's and its last three bytes
// zero; a failed install leaves no block and no message; nothing is left behind when
// nothing is installed.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_firmware.h"
#include "tests/host/known_guids.h"
#include "tests/host/known_values.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/tpm_log.h"

namespace {

using namespace uefi_loader;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t address_space_end = 1ull << 32;
constexpr size_t arena_bytes = 16384;
constexpr size_t arena_margin = 64;  // kept unaddressable before the records
constexpr size_t region_bytes = arena_bytes - 2 * arena_margin;
constexpr UINT32 ev_no_action = known_value::ev_no_action;
constexpr char spec_id_signature[16] = "Spec ID Event03";
constexpr char refusal[] = "EFI stub: ERROR: Unable to allocate memory for event log\r\n";

void put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put64(Bytes &b, uint64_t v)
{
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
}

// ---- Building logs from the fuzzer's bytes ----------------------------------------------

struct Algorithm {
    uint16_t id;
    uint16_t digest_size;
};

struct Built {
    Bytes bytes;
    std::vector<size_t> event_starts;
    std::vector<Algorithm> algorithms;  // as the header event lists them
};

uint16_t algorithm_id(FuzzedDataProvider &in)
{
    const uint16_t common[] = {0x0004, 0x000b, 0x000c, 0x000d, 0x0012};
    const size_t pick = in.ConsumeIntegralInRange<size_t>(0, 5);
    return pick < 5 ? common[pick] : in.ConsumeIntegral<uint16_t>();
}

// A declared EventSize: mostly the data's own length, sometimes anything, or one that
// brings the records from their start (data_at bytes before the event's data) to just
// under 2^32 - 12 bytes, where the table's size wraps in 32 bits.
uint32_t declared_size(FuzzedDataProvider &in, size_t data_bytes, size_t data_at)
{
    switch (in.ConsumeIntegralInRange<int>(0, 8)) {
    case 0:
        return in.ConsumeIntegral<uint32_t>();
    case 1:
        return 0xffffffffu - in.ConsumeIntegralInRange<uint32_t>(0, 0x100);
    case 2:
        return 0xfffffff4u - in.ConsumeIntegralInRange<uint32_t>(0, 16) - static_cast<uint32_t>(data_at);
    default:
        return static_cast<uint32_t>(data_bytes);
    }
}

void tcg1_event(FuzzedDataProvider &in, Bytes &b, uint32_t pcr, uint32_t type, const Bytes &data)
{
    put32(b, pcr);
    put32(b, type);
    b.insert(b.end(), 20, 0);
    put32(b, declared_size(in, data.size(), b.size() + 4));
    b.insert(b.end(), data.begin(), data.end());
}

// The header event: a TCG 1.2 event holding the digest sizes, damaged in one field or not.
void header_event(FuzzedDataProvider &in, Built &log)
{
    const size_t algorithms = in.ConsumeIntegralInRange<size_t>(0, 4);
    for (size_t i = 0; i < algorithms; ++i) {
        const uint16_t id = algorithm_id(in);
        const uint16_t sizes[] = {20, 32, 48, 64, 0};
        const size_t pick = in.ConsumeIntegralInRange<size_t>(0, 5);
        log.algorithms.push_back({id, pick < 5 ? sizes[pick] : in.ConsumeIntegralInRange<uint16_t>(0, 300)});
    }
    Bytes data(spec_id_signature, spec_id_signature + 16);
    put32(data, 0);  // platformClass
    data.insert(data.end(), {0, 2, 0, 1});
    put32(data, static_cast<uint32_t>(algorithms));
    for (const Algorithm &a : log.algorithms) {
        put16(data, a.id);
        put16(data, a.digest_size);
    }
    data.push_back(0);  // vendorInfoSize

    const size_t at = log.bytes.size();
    log.event_starts.push_back(at);
    put32(log.bytes, 0);
    put32(log.bytes, ev_no_action);
    log.bytes.insert(log.bytes.end(), 20, 0);
    put32(log.bytes, static_cast<uint32_t>(data.size()));
    log.bytes.insert(log.bytes.end(), data.begin(), data.end());
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: log.bytes[at] = 1; break;                    // PCRIndex
    case 1: log.bytes[at + 4] = 4; break;                // EventType
    case 2: log.bytes[at + 8 + in.ConsumeIntegralInRange<size_t>(0, 19)] = 1; break;
    case 3: log.bytes[at + 0x20 + in.ConsumeIntegralInRange<size_t>(0, 15)] ^= 1; break;
    case 4:                                              // numberOfAlgorithms
        for (int i = 0; i < 4; ++i)
            log.bytes[at + 0x38 + i] = in.ConsumeIntegral<uint8_t>();
        break;
    default: break;
    }
}

// A TCG_PCR_EVENT2 whose digests mostly follow the header's list.
void agile_event(FuzzedDataProvider &in, Bytes &b, const std::vector<Algorithm> &algorithms)
{
    put32(b, in.ConsumeIntegralInRange<uint32_t>(0, 24));
    put32(b, in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : 0);
    size_t count = algorithms.size();
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
        count = in.ConsumeIntegralInRange<size_t>(0, 6);
    put32(b, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        Algorithm a{algorithm_id(in), in.ConsumeIntegralInRange<uint16_t>(0, 64)};
        if (!algorithms.empty() && in.ConsumeIntegralInRange<int>(0, 7) != 0) {
            const uint16_t id = algorithms[in.ConsumeIntegralInRange<size_t>(0, algorithms.size() - 1)].id;
            a = {id, 0};
            for (const Algorithm &listed : algorithms)
                if (listed.id == id) {
                    a.digest_size = listed.digest_size;
                    break;
                }
        }
        put16(b, a.id);
        b.insert(b.end(), a.digest_size, static_cast<uint8_t>(a.id));
    }
    const Bytes data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 24));
    put32(b, declared_size(in, data.size(), b.size() + 4));
    b.insert(b.end(), data.begin(), data.end());
}

// The log: raw bytes, or a header event followed by TCG 1.2 or crypto-agile events, and
// some raw bytes after them.
Built build_log(FuzzedDataProvider &in)
{
    Built log;
    const int form = in.ConsumeIntegralInRange<int>(0, 3);
    if (form == 3) {
        log.bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 512));
        log.event_starts.push_back(0);
        return log;
    }
    header_event(in, log);
    const size_t events = in.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t i = 0; i < events; ++i) {
        log.event_starts.push_back(log.bytes.size());
        if (form == 2)
            tcg1_event(in, log.bytes, in.ConsumeIntegralInRange<uint32_t>(0, 24), in.ConsumeIntegral<uint32_t>(),
                       in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 24)));
        else
            agile_event(in, log.bytes, log.algorithms);
    }
    const Bytes tail = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 32));
    log.bytes.insert(log.bytes.end(), tail.begin(), tail.end());
    return log;
}

// EFI_TCG2_FINAL_EVENTS_TABLE: Version, NumberOfEvents and events after the log's header.
Bytes build_final_table(FuzzedDataProvider &in, const std::vector<Algorithm> &algorithms)
{
    const size_t events = in.ConsumeIntegralInRange<size_t>(0, 5);
    Bytes b;
    put64(b, 1);
    uint64_t number = events;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: number = in.ConsumeIntegral<uint64_t>(); break;
    case 1: number |= uint64_t{in.ConsumeIntegral<uint32_t>()} << 32; break;
    case 2: number = 0x7fffffff; break;
    default: break;
    }
    put64(b, number);
    for (size_t i = 0; i < events; ++i)
        agile_event(in, b, algorithms);
    const Bytes tail = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 16));
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// ---- The model ---------------------------------------------------------------------------

// Bytes at a known address; those past the built ones read as 0.  extent: how many from
// the start something has read.
struct Region {
    uint64_t base = 0;
    const Bytes *bytes = nullptr;
    uint64_t extent = 0;
};

struct Beyond {};  // a read past the end of the address space: the loader must refuse
struct Wild {};    // a read outside the region: memory that is not there

uint32_t field(Region &r, uint64_t address, unsigned width)
{
    if (address + width > address_space_end)
        throw Beyond{};
    if (address < r.base || address + width - r.base > region_bytes)
        throw Wild{};
    const uint64_t offset = address - r.base;
    if (offset + width > r.extent)
        r.extent = offset + width;
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        if (offset + i < r.bytes->size())
            v |= uint32_t{(*r.bytes)[offset + i]} << (8 * i);
    return v;
}

// The size of the crypto-agile event at event (in region er), by the header event at the
// log's start; 0 when it cannot be told or for an empty event.  A check that looks at
// several fields reads them all: the loader may take them in any order.
uint64_t agile_size(Region &log, Region &er, uint64_t event)
{
    const uint64_t f = log.base;
    field(log, f + 0x38, 4);  // the header event's fields up to numberOfAlgorithms
    bool header = field(log, f, 4) == 0 && field(log, f + 4, 4) == ev_no_action;
    for (unsigned i = 0; i < 20; ++i)
        header = header && field(log, f + 8 + i, 1) == 0;
    for (unsigned i = 0; i < 16; ++i)
        header = header && field(log, f + 0x20 + i, 1) == static_cast<uint8_t>(spec_id_signature[i]);
    const uint32_t algorithms = field(log, f + 0x38, 4);
    if (!header || algorithms == 0)
        return 0;
    const uint32_t type = field(er, event + 4, 4);
    if (field(er, event + 8, 4) != algorithms)
        return 0;
    uint64_t p = event + 12;
    for (uint32_t i = 0; i < algorithms; ++i) {
        const uint32_t id = field(er, p, 2);
        uint32_t j = 0;
        while (j < algorithms && (field(log, f + 0x3c + 4ull * j, 4) & 0xffff) != id)
            ++j;
        if (j == algorithms)
            return 0;
        p += 2 + (field(log, f + 0x3c + 4ull * j, 4) >> 16);
    }
    const uint32_t size = field(er, p, 4);
    if (type == 0 && size == 0)
        return 0;
    const uint64_t bytes = p + 4 + size - event;
    if (event + bytes > address_space_end)
        throw Beyond{};
    return bytes;
}

struct Expected {
    bool refused = false;
    uint32_t log_size = 0;
    uint32_t final_events_size = 0;
};

Expected model_copy(Region &log, Region *final_table, UINT32 format, uint64_t location, uint64_t last)
{
    Expected e;
    try {
        const uint64_t first = static_cast<uint32_t>(location);
        uint64_t end = first;
        if (last != 0) {
            const uint64_t at = static_cast<uint32_t>(last);
            if (at < first)
                throw Beyond{};
            end = at + (format == 1 ? 32 + uint64_t{field(log, at + 0x1c, 4)} : agile_size(log, log, at));
        }
        if (end > address_space_end || end - first + 12 > 0xffffffffu)
            throw Beyond{};
        e.log_size = static_cast<uint32_t>(end - first);
        if (e.log_size != 0)
            field(log, first + e.log_size - 1, 1);  // the copy reads them all
        uint64_t offset = 0;
        if (format == 2 && final_table != nullptr) {
            const uint64_t number = field(*final_table, final_table->base + 8, 4) |
                                    uint64_t{field(*final_table, final_table->base + 12, 4)} << 32;
            for (int32_t count = static_cast<int32_t>(static_cast<uint32_t>(number)); count > 0; --count) {
                const uint64_t size = agile_size(log, *final_table, final_table->base + 16 + offset);
                if (size == 0)
                    break;
                offset += size;
            }
        }
        e.final_events_size = static_cast<uint32_t>(offset);
    } catch (const Beyond &) {
        e.refused = true;
    }
    return e;
}

// ---- The firmware's side -----------------------------------------------------------------

struct Answer {
    EFI_STATUS status = EFI_UNSUPPORTED;
    UINT64 location = 0;
    UINT64 last = 0;
    BOOLEAN truncated = 0;
};

EFI_TCG2_PROTOCOL tcg2;
bool tcg2_present = false;
Answer answers[3];  // by format
std::vector<UINT32> requests;
std::string console;
int pool_calls = 0;
EFI_MEMORY_TYPE pool_type{};
UINTN pool_size = 0;

EFI_STATUS EFIAPI get_event_log(EFI_TCG2_PROTOCOL *self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                EFI_PHYSICAL_ADDRESS *location, EFI_PHYSICAL_ADDRESS *last, BOOLEAN *truncated)
{
    if (self != &tcg2 || location == nullptr || last == nullptr || truncated == nullptr)
        fuzz_firmware::fail("GetEventLog without its protocol or a place for an answer");
    requests.push_back(format);
    if (format != 1 && format != 2)
        return EFI_INVALID_PARAMETER;
    const Answer &a = answers[format];
    if (a.status == EFI_SUCCESS) {
        *location = a.location;
        *last = a.last;
        *truncated = a.truncated;
    }
    return a.status;
}

EFI_STATUS EFIAPI locate_protocol(const EFI_GUID *guid, void *, void **interface)
{
    if (guid == nullptr || interface == nullptr)
        fuzz_firmware::fail("LocateProtocol without a GUID or a place for the answer");
    *interface = nullptr;
    if (!tcg2_present || !guid_equal(*guid, known_guid::tcg2_protocol))
        return EFI_NOT_FOUND;
    *interface = &tcg2;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer)
{
    ++pool_calls;
    pool_type = type;
    pool_size = size;
    return fuzz_firmware::allocate_pool(type, size, buffer);
}

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *string)
{
    while (*string != 0)
        console.push_back(static_cast<char>(*string++));
    return EFI_SUCCESS;
}

// An arena of which only [start, start + bytes) is addressable, holding the region's
// bytes (zeros past the built ones).
void lay_out(uint8_t *arena, const Region &r)
{
    uint8_t *start = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(r.base));
    ASAN_UNPOISON_MEMORY_REGION(arena, arena_bytes);
    std::memset(arena, 0xa5, arena_bytes);
    std::memset(start, 0, r.extent);
    if (!r.bytes->empty())
        std::memcpy(start, r.bytes->data(), std::min<size_t>(r.bytes->size(), r.extent));
    ASAN_POISON_MEMORY_REGION(arena, start - arena);
    ASAN_POISON_MEMORY_REGION(start + r.extent, arena + arena_bytes - (start + r.extent));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static uint8_t *log_arena = static_cast<uint8_t *>(std::aligned_alloc(16, arena_bytes));
    static uint8_t *final_arena = static_cast<uint8_t *>(std::aligned_alloc(16, arena_bytes));
    FuzzedDataProvider in(data, size);

    const Built log = build_log(in);
    const bool final_present = in.ConsumeBool();
    const Bytes final_bytes = final_present ? build_final_table(in, log.algorithms) : Bytes{};
    Region log_region{reinterpret_cast<uintptr_t>(log_arena) + arena_margin + in.ConsumeIntegralInRange<int>(0, 15),
                      &log.bytes};
    Region final_region{reinterpret_cast<uintptr_t>(final_arena) + arena_margin, &final_bytes};
    if (log.bytes.size() > region_bytes || final_bytes.size() > region_bytes)
        return 0;

    // The value 0 (an input's bytes are used up) chooses the common case in each answer.
    tcg2_present = in.ConsumeIntegralInRange<int>(0, 15) != 15;
    const uint64_t base = log_region.base;
    for (UINT32 format = 1; format <= 2; ++format) {
        Answer &a = answers[format];
        a = {};
        a.status = in.ConsumeIntegralInRange<int>(0, 3) != 3 ? EFI_SUCCESS : EFI_UNSUPPORTED;
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 3: a.location = 0; break;
        case 2: a.location = base | uint64_t{in.ConsumeIntegral<uint32_t>()} << 32; break;
        default: a.location = base; break;
        }
        const size_t events = log.event_starts.size();
        const size_t event = log.event_starts[events - 1 - in.ConsumeIntegralInRange<size_t>(0, events - 1)];
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 9: a.last = 0; break;
        case 8: a.last = base + in.ConsumeIntegralInRange<uint32_t>(0, region_bytes); break;
        case 7: a.last = base - in.ConsumeIntegralInRange<uint32_t>(1, 0x1000); break;
        case 6: a.last = 0xffffffffu - in.ConsumeIntegralInRange<uint32_t>(0, 0x40); break;
        case 5: a.last = (base + event) | uint64_t{in.ConsumeIntegral<uint32_t>()} << 32; break;
        default: a.last = base + event; break;
        }
        a.truncated = in.ConsumeBool();
    }
    const int final_entries = in.ConsumeIntegralInRange<int>(0, 3);  // a NULL one first, another GUID first
    const bool fail_pool = in.ConsumeIntegralInRange<int>(0, 15) == 15;
    const bool fail_install = in.ConsumeIntegralInRange<int>(0, 15) == 15;

    // What the loader must do.
    std::vector<UINT32> expected_requests;
    UINT32 format = 0;
    if (tcg2_present) {
        expected_requests.push_back(2);
        if (answers[2].status == EFI_SUCCESS && answers[2].location != 0) {
            format = 2;
        } else {
            expected_requests.push_back(1);
            if (answers[1].status == EFI_SUCCESS && answers[1].location != 0)
                format = 1;
        }
    }
    const bool final_seen = final_present && final_entries != 1;
    Expected expected;
    if (format != 0) {
        try {
            expected = model_copy(log_region, final_seen ? &final_region : nullptr, format, answers[format].location,
                                  answers[format].last);
        } catch (const Wild &) {
            return 0;
        }
    }

    fuzz_firmware::install();
    log_threshold = known_value::log_threshold_at_load;
    EFI_BOOT_SERVICES &bs = fuzz_firmware::boot_services_table();
    bs.AllocatePool = allocate_pool;
    bs.LocateProtocol = locate_protocol;
    fuzz_firmware::system_table().ConOut->OutputString = output_string;
    tcg2 = {};
    tcg2.GetEventLog = get_event_log;
    requests.clear();
    console.clear();
    pool_calls = 0;

    if (final_entries == 2)
        fuzz_firmware::add_firmware_table(known_guid::final_map_table, log_arena);
    if (final_present && final_entries == 1)
        fuzz_firmware::add_firmware_table(known_guid::tcg2_final_events_table, nullptr);
    if (final_present)
        fuzz_firmware::add_firmware_table(known_guid::tcg2_final_events_table,
                                          reinterpret_cast<void *>(static_cast<uintptr_t>(final_region.base)));
    const size_t firmware_tables = fuzz_firmware::installed_table_count();
    lay_out(log_arena, log_region);
    lay_out(final_arena, final_region);
    if (fail_pool)
        fuzz_firmware::fail_pool_call(0);
    if (fail_install)
        fuzz_firmware::fail_install_call(0);

    install_tcg_log_table();

    if (requests != expected_requests)
        fuzz_firmware::fail("the log formats were not asked for as expected");
    const auto *table = static_cast<const uint8_t *>(fuzz_firmware::installed_table(known_guid::tcg_log_table));
    const bool copied = format != 0 && !expected.refused && !fail_pool;
    if (format == 0 || expected.refused) {
        if (pool_calls != 0)
            fuzz_firmware::fail("a pool block was asked for a log that cannot be copied");
    } else if (pool_calls != 1 || pool_type != known_value::acpi_reclaim_memory ||
               pool_size != UINTN{expected.log_size} + 12) {
        fuzz_firmware::fail("the table's pool block is not log_size + 12 bytes of ACPI reclaim memory");
    }
    const bool messaged = format != 0 && !copied;
    if (console != (messaged ? refusal : ""))
        fuzz_firmware::fail("the console shows other text than the refusal, or it is missing");
    if (!copied || fail_install) {
        if (table != nullptr || fuzz_firmware::installed_table_count() != firmware_tables)
            fuzz_firmware::fail("a table was installed for a log that was not copied");
        if (fuzz_firmware::live_pool_blocks() != 0)
            fuzz_firmware::fail("a pool block was left behind");
    } else {
        if (table == nullptr || fuzz_firmware::installed_table_count() != firmware_tables + 1)
            fuzz_firmware::fail("no table was installed for a log that can be copied");
        if (fuzz_firmware::live_pool_blocks() != 1 ||
            fuzz_firmware::pool_block_size(table) != int64_t{expected.log_size} + 12)
            fuzz_firmware::fail("the table is not one pool block of log_size + 12 bytes");
        uint32_t log_size, final_events_size;
        std::memcpy(&log_size, table, 4);
        std::memcpy(&final_events_size, table + 4, 4);
        if (log_size != expected.log_size || final_events_size != expected.final_events_size || table[8] != format)
            fuzz_firmware::fail("the table's header differs from the log's sizes and format");
        const uint8_t *copy = table + 9;
        for (uint32_t i = 0; i < log_size; ++i)
            if (copy[i] != (i < log.bytes.size() ? log.bytes[i] : 0))
                fuzz_firmware::fail("the copy differs from the log");
        if (copy[log_size] != 0 || copy[log_size + 1] != 0 || copy[log_size + 2] != 0)
            fuzz_firmware::fail("the table's last three bytes are not zero");
    }
    fuzz_firmware::reset();
    ASAN_UNPOISON_MEMORY_REGION(log_arena, arena_bytes);
    ASAN_UNPOISON_MEMORY_REGION(final_arena, arena_bytes);
    return 0;
}
