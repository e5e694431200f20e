// TPM measurements and the event-log copy against the fake firmware's TCG2 protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/tpm_log.h"

namespace {

using namespace uefi_loader;
using Bytes = std::vector<UINT8>;

void put32(Bytes &b, UINT32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<UINT8>(v >> (8 * i)));
}
void put16(Bytes &b, UINT16 v) {
    b.push_back(static_cast<UINT8>(v));
    b.push_back(static_cast<UINT8>(v >> 8));
}
void put(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }
UINT32 get32(const UINT8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<UINT32>(p[3]) << 24; }
UINT32 address_of(const void *p) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)); }

constexpr UINT16 alg_sha1 = 0x0004;
constexpr UINT16 alg_sha256 = 0x000b;

// A TCG 1.2 event: 32 bytes of header and the data.
Bytes pcr_event(UINT32 pcr, UINT32 type, const Bytes &data, UINT8 digest_fill = 0) {
    Bytes b;
    put32(b, pcr);
    put32(b, type);
    b.insert(b.end(), 20, digest_fill);
    put32(b, static_cast<UINT32>(data.size()));
    put(b, data);
    return b;
}

// The header event that opens a crypto-agile log, listing SHA-256 and SHA-1.
Bytes log_header_event(const char *signature = "Spec ID Event03", UINT32 algorithms = 2) {
    Bytes data(signature, signature + 16);
    put32(data, 0);            // platformClass
    data.push_back(0);         // specVersionMinor
    data.push_back(2);         // specVersionMajor
    data.push_back(0);         // specErrata
    data.push_back(1);         // uintnSize
    put32(data, algorithms);   // numberOfAlgorithms
    put16(data, alg_sha256);
    put16(data, 32);
    put16(data, alg_sha1);
    put16(data, 20);
    data.push_back(0);         // vendorInfoSize
    return pcr_event(0, known_value::ev_no_action, data);
}

// A TCG_PCR_EVENT2 with the given digests (algorithm, digest size) and data.
Bytes pcr_event2(UINT32 pcr, UINT32 type, const std::vector<std::pair<UINT16, UINT16>> &digests, const Bytes &data) {
    Bytes b;
    put32(b, pcr);
    put32(b, type);
    put32(b, static_cast<UINT32>(digests.size()));
    for (auto [alg, size] : digests) {
        put16(b, alg);
        b.insert(b.end(), size, static_cast<UINT8>(alg));
    }
    put32(b, static_cast<UINT32>(data.size()));
    put(b, data);
    return b;
}

const std::vector<std::pair<UINT16, UINT16>> both = {{alg_sha1, 20}, {alg_sha256, 32}};

class TpmTest : public ::testing::Test {
protected:
    void SetUp() override { log_threshold = known_value::log_threshold_at_load; }
    fake_fw::FakeFirmware fw;
};

// ---- tpm_measure_block ------------------------------------------------------------------

TEST_F(TpmTest, MeasurementRecordsByteForByte) {
    fw.install_tcg2();
    const struct {
        UINT32 index;
        Bytes record;
    } cases[] = {
        {0, {0x27, 0, 0, 0, 0x0e, 0, 0, 0, 0x01, 0, 0x09, 0, 0, 0, 0x06, 0, 0, 0, 0xec, 0x22, 0x3b, 0x8f, 0x0d, 0, 0, 0,
             'T', 'o', 'v', 'i', 'x', ' ', 'i', 'n', 'i', 't', 'r', 'd', 0}},
        {1, {0x34, 0, 0, 0, 0x0e, 0, 0, 0, 0x01, 0, 0x09, 0, 0, 0, 0x06, 0, 0, 0, 0xed, 0x22, 0x3b, 0x8f, 0x1a, 0, 0, 0,
             'L', 'O', 'A', 'D', 'E', 'D', '_', 'I', 'M', 'A', 'G', 'E', ':', ':', 'L', 'o', 'a', 'd', 'O', 'p', 't',
             'i', 'o', 'n', 's', 0}},
    };
    for (const auto &c : cases) {
        fw.tcg2.events.clear();
        EXPECT_EQ(tpm_measure_block(0x12345678, 0x9abc, c.index), EFI_SUCCESS);
        ASSERT_EQ(fw.tcg2.events.size(), 1u);
        const auto &e = fw.tcg2.events[0];
        EXPECT_EQ(e.flags, 0u);
        EXPECT_EQ(e.data, 0x12345678u);
        EXPECT_EQ(e.length, 0x9abcu);
        EXPECT_EQ(e.record, c.record);
    }
    EXPECT_TRUE(fw.pool.empty()) << "the record is freed";
    EXPECT_TRUE(fw.console_writes.empty());
}

TEST_F(TpmTest, MeasurementWithoutTcg2IsSilentlyUnsupported) {
    EXPECT_EQ(tpm_measure_block(0x1000, 16, 1), EFI_UNSUPPORTED);
    const std::vector<std::string> expected = {"LocateProtocol"};
    EXPECT_EQ(fw.calls, expected);
}

TEST_F(TpmTest, MeasurementFailuresWarnWithIndexAndStatus) {
    fw.install_tcg2();
    fw.fail_pool_allocation();
    EXPECT_EQ(tpm_measure_block(0x1000, 16, 1), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.count_calls("HashLogExtendEvent"), 0u);
    EXPECT_EQ(fw.console_utf8(), "EFI stub: WARNING: Failed to measure data for event 1: 0x80000009\r\n");

    fake_fw::FakeFirmware again;
    again.install_tcg2();
    again.tcg2.hash_log_extend_status = EFI_DEVICE_ERROR;
    EXPECT_EQ(tpm_measure_block(0x1000, 16, 0), EFI_DEVICE_ERROR);
    EXPECT_TRUE(again.pool.empty());
    EXPECT_EQ(again.console_utf8(), "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\r\n");
}

// ---- install_tcg_log_table -------------------------------------------------------------

// A log in host memory: its bytes and the offset of the last event.
struct Log {
    Bytes bytes;
    size_t last = 0;
    UINT64 location() const { return address_of(bytes.data()); }
    UINT64 last_entry() const { return address_of(bytes.data() + last); }
};

Log format1_log() {
    Log log;
    put(log.bytes, pcr_event(0, 8, {1, 2, 3, 4}, 0x11));
    log.last = log.bytes.size();
    put(log.bytes, pcr_event(7, 0x80000001, Bytes(10, 0xee), 0x22));
    return log;
}

Log format2_log(const Bytes &last_event, const Bytes &first = log_header_event()) {
    Log log;
    put(log.bytes, first);
    put(log.bytes, pcr_event2(0, 1, both, {9, 9, 9}));
    log.last = log.bytes.size();
    put(log.bytes, last_event);
    log.bytes.insert(log.bytes.end(), 16, 0x5a);  // beyond the last event: not copied
    return log;
}

struct Table {
    UINT32 log_size;
    UINT32 final_events_size;
    UINT8 format;
    Bytes log;
    size_t pool_size;
};

Table installed_table(fake_fw::FakeFirmware &fw) {
    const UINT8 *t = static_cast<const UINT8 *>(fw.find_configuration_table(known_guid::tcg_log_table));
    EXPECT_NE(t, nullptr);
    if (!t) return {};
    Table table{get32(t), get32(t + 4), t[8], {}, fw.pool[const_cast<UINT8 *>(t)].size};
    table.log.assign(t + 9, t + 9 + table.log_size);
    EXPECT_EQ(fw.pool[const_cast<UINT8 *>(t)].type, known_value::acpi_reclaim_memory);
    EXPECT_EQ(table.pool_size, table.log_size + 12);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t[9 + table.log_size + i], 0) << "trailing zero " << i;
    return table;
}

TEST_F(TpmTest, Format2LogIsCopiedWithItsLastEvent) {
    const Bytes last = pcr_event2(4, 0x80000003, both, Bytes(7, 0x77));
    const Log log = format2_log(last);
    fw.install_tcg2();
    fw.tcg2.event_logs[2] = {EFI_SUCCESS, log.location(), log.last_entry(), 0};
    install_tcg_log_table();

    const Table t = installed_table(fw);
    EXPECT_EQ(t.format, 2);
    EXPECT_EQ(t.log_size, log.last + last.size());
    EXPECT_EQ(t.log, Bytes(log.bytes.begin(), log.bytes.begin() + log.last + last.size()));
    EXPECT_EQ(t.final_events_size, 0u);
    EXPECT_EQ(fw.tcg2.event_log_requests, std::vector<UINT32>{2});
    EXPECT_TRUE(fw.console_writes.empty());
}

TEST_F(TpmTest, Format1LogWhenFormat2IsRefusedOrEmpty) {
    const Log log = format1_log();
    for (const fake_fw::EventLogAnswer format2 :
         {fake_fw::EventLogAnswer{EFI_UNSUPPORTED, 0, 0, 0}, fake_fw::EventLogAnswer{EFI_SUCCESS, 0, 0, 0}}) {
        fake_fw::FakeFirmware local;
        local.install_tcg2();
        local.tcg2.event_logs[2] = format2;
        local.tcg2.event_logs[1] = {EFI_SUCCESS, log.location(), log.last_entry(), 0};
        // A final-events table is not looked at for format 1.
        Bytes finals(16, 0);
        finals[8] = 1;
        put(finals, pcr_event2(0, 1, both, {1}));
        local.configuration_tables.push_back({known_guid::tcg2_final_events_table, finals.data()});
        local.system_table.NumberOfTableEntries = 1;
        local.system_table.ConfigurationTable = local.configuration_tables.data();
        install_tcg_log_table();

        const Table t = installed_table(local);
        EXPECT_EQ(t.format, 1);
        EXPECT_EQ(t.log_size, log.bytes.size());
        EXPECT_EQ(t.log, log.bytes);
        EXPECT_EQ(t.final_events_size, 0u);
        EXPECT_EQ(local.tcg2.event_log_requests, (std::vector<UINT32>{2, 1}));
    }
}

TEST_F(TpmTest, NoLogMeansNoTableAndNoMessage) {
    const Log log = format1_log();
    const struct {
        const char *name;
        bool tcg2;
        fake_fw::EventLogAnswer format2, format1;
    } cases[] = {
        {"no TCG2 protocol", false, {}, {}},
        {"both formats refused", true, {EFI_UNSUPPORTED, 0, 0, 0}, {EFI_UNSUPPORTED, 0, 0, 0}},
        {"format 1 at address 0", true, {EFI_UNSUPPORTED, 0, 0, 0}, {EFI_SUCCESS, 0, log.last_entry(), 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware local;
        if (c.tcg2) local.install_tcg2();
        local.tcg2.event_logs[2] = c.format2;
        local.tcg2.event_logs[1] = c.format1;
        install_tcg_log_table();
        EXPECT_TRUE(local.configuration_tables.empty());
        EXPECT_EQ(local.count_calls("AllocatePool"), 0u);
        EXPECT_TRUE(local.console_writes.empty());
    }
}

TEST_F(TpmTest, EmptyLogGivesA12ByteTable) {
    const Log log = format2_log(pcr_event2(0, 1, both, {}));
    fw.install_tcg2();
    fw.tcg2.event_logs[2] = {EFI_SUCCESS, log.location(), 0, 0};
    install_tcg_log_table();
    const Table t = installed_table(fw);
    EXPECT_EQ(t.log_size, 0u);
    EXPECT_EQ(t.pool_size, 12u);
    EXPECT_EQ(t.format, 2);
}

TEST_F(TpmTest, LastEventOfUnknownSizeIsLeftOut) {
    const struct {
        const char *name;
        Bytes last;
        Bytes first;
    } cases[] = {
        {"event type and size 0", pcr_event2(0, 0, both, {}), log_header_event()},
        {"digest count differs", pcr_event2(0, 1, {{alg_sha1, 20}}, {1}), log_header_event()},
        {"algorithm not listed", pcr_event2(0, 1, {{alg_sha1, 20}, {0x0c, 48}}, {1}), log_header_event()},
        {"first event has another signature", pcr_event2(0, 1, both, {1}), log_header_event("Spec ID Event02")},
        {"log header without algorithms", pcr_event2(0, 1, both, {1}), log_header_event("Spec ID Event03", 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware local;
        const Log log = format2_log(c.last, c.first);
        local.install_tcg2();
        local.tcg2.event_logs[2] = {EFI_SUCCESS, log.location(), log.last_entry(), 0};
        install_tcg_log_table();
        const Table t = installed_table(local);
        EXPECT_EQ(t.log_size, log.last);
        EXPECT_EQ(t.log, Bytes(log.bytes.begin(), log.bytes.begin() + log.last));
    }
}

TEST_F(TpmTest, EventOfTypeZeroWithDataStillCounts) {
    const Bytes last = pcr_event2(0, 0, both, {1, 2});
    const Log log = format2_log(last);
    fw.install_tcg2();
    fw.tcg2.event_logs[2] = {EFI_SUCCESS, log.location(), log.last_entry(), 0};
    install_tcg_log_table();
    EXPECT_EQ(installed_table(fw).log_size, log.last + last.size());
}

struct FinalEventsCase {
    const char *name;
    bool present;
    UINT64 number_of_events;
    std::vector<Bytes> events;
    UINT32 expected;
};

TEST_F(TpmTest, FinalEventsSizeSumsTheFinalEvents) {
    const Bytes a = pcr_event2(1, 5, both, Bytes(3, 1));
    const Bytes b = pcr_event2(2, 6, both, Bytes(40, 2));
    const Bytes empty = pcr_event2(0, 0, both, {});
    const UINT32 sa = static_cast<UINT32>(a.size());
    const UINT32 sb = static_cast<UINT32>(b.size());
    const FinalEventsCase cases[] = {
        {"no table", false, 0, {}, 0},
        {"no events", true, 0, {a}, 0},
        {"two events", true, 2, {a, b}, sa + sb},
        {"only the counted events", true, 1, {a, b}, sa},
        {"an empty event stops the offset", true, 3, {a, empty, b}, sa},
        {"low 32 bits of the count", true, 0x100000002ull, {a, b}, sa + sb},
        {"negative low word counts nothing", true, 0x80000000ull, {a, b}, 0},
        {"high word alone counts nothing", true, 0x100000000ull, {a, b}, 0},
    };
    const Log log = format2_log(pcr_event2(0, 1, both, {1}));
    for (const FinalEventsCase &c : cases) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware local;
        local.install_tcg2();
        local.tcg2.event_logs[2] = {EFI_SUCCESS, log.location(), log.last_entry(), 0};
        Bytes finals;
        put32(finals, 1);
        put32(finals, 0);
        put32(finals, static_cast<UINT32>(c.number_of_events));
        put32(finals, static_cast<UINT32>(c.number_of_events >> 32));
        for (const Bytes &e : c.events) put(finals, e);
        // Another table first: the search must go by GUID.
        local.configuration_tables.push_back({known_guid::final_map_table, nullptr});
        if (c.present) local.configuration_tables.push_back({known_guid::tcg2_final_events_table, finals.data()});
        local.system_table.NumberOfTableEntries = static_cast<UINTN>(local.configuration_tables.size());
        local.system_table.ConfigurationTable = local.configuration_tables.data();
        install_tcg_log_table();
        EXPECT_EQ(installed_table(local).final_events_size, c.expected);
    }
}

// An event whose EventSize field (its last four bytes when it has no data) declares size.
Bytes declaring_size(Bytes event, UINT32 size) {
    for (int i = 0; i < 4; ++i) event[event.size() - 4 + i] = static_cast<UINT8>(size >> (8 * i));
    return event;
}

// Logs whose sizes, added in 32 bits, wrap or whose records would reach past the end of
// the 32-bit address space: nothing is copied, and the loader refuses as when the table's
// pool cannot be had.
TEST_F(TpmTest, LogThatCannotBeCopiedIsRefused) {
    const Bytes header_only1 = pcr_event(7, 8, {});
    const Bytes header_only2 = pcr_event2(4, 5, both, {});  // 72 bytes
    const Bytes a = pcr_event2(1, 5, both, Bytes(3, 1));
    Bytes below;  // a TCG 1.2 event 64 bytes before the log, which it would end 16 bytes into
    put(below, declaring_size(header_only1, 0x30));
    below.resize(0x40, 0);
    put(below, pcr_event(0, 8, Bytes(0x20, 3)));
    Bytes wraps_to_64;  // 36 + (32 + 0xfffffffc) bytes: 2^32 + 64
    put(wraps_to_64, pcr_event(0, 8, {1, 2, 3, 4}));
    put(wraps_to_64, declaring_size(header_only1, 0xfffffffc));
    const size_t first = log_header_event().size();
    Bytes agile = log_header_event();
    put(agile, a);
    Bytes agile_huge_last = log_header_event();  // its last event 2^32 + 0x47 bytes long
    put(agile_huge_last, declaring_size(header_only2, 0xffffffff));
    Bytes huge_final;  // a normal final event, then one of 2^32 + 0x47 bytes
    put32(huge_final, 1);
    put32(huge_final, 0);
    put32(huge_final, 2);
    put32(huge_final, 0);
    put(huge_final, a);
    put(huge_final, declaring_size(header_only2, 0xffffffff));

    const struct {
        const char *name;
        UINT32 format;
        Bytes memory;             // the firmware's memory: the log starts at log_at
        size_t log_at, last_at;   // offsets in memory
        UINT64 last_address;      // instead of last_at when not 0
        Bytes finals;             // the final-events table, none when empty
    } cases[] = {
        {"TCG 1.2 log 2^32 + 64 bytes long", 1, wraps_to_64, 0, 36, 0, {}},
        {"last event below the log's start", 1, below, 0x40, 0, 0, {}},
        {"crypto-agile last event past the end of memory", 2, agile_huge_last, 0, first, 0, {}},
        {"final events past the end of memory", 2, agile, 0, first, 0, huge_final},
        {"TCG 1.2 event size wraps the table size to 0", 1, declaring_size(header_only1, 0xffffffd4), 0, 0, 0, {}},
        {"TCG 1.2 last event header past the end of memory", 1, pcr_event(0, 8, {}), 0, 0, 0xfffffff0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware local;
        local.install_tcg2();
        const UINT64 location = address_of(c.memory.data() + c.log_at);
        const UINT64 last = c.last_address != 0 ? c.last_address : address_of(c.memory.data() + c.last_at);
        local.tcg2.event_logs[c.format] = {EFI_SUCCESS, location, last, 0};
        if (!c.finals.empty()) {
            local.configuration_tables.push_back(
                {known_guid::tcg2_final_events_table, const_cast<UINT8 *>(c.finals.data())});
            local.system_table.NumberOfTableEntries = 1;
            local.system_table.ConfigurationTable = local.configuration_tables.data();
        }
        install_tcg_log_table();
        EXPECT_EQ(local.find_configuration_table(known_guid::tcg_log_table), nullptr);
        EXPECT_EQ(local.count_calls("AllocatePool"), 0u);
        EXPECT_TRUE(local.pool.empty());
        EXPECT_EQ(local.console_utf8(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
    }
}

TEST_F(TpmTest, TableAllocationAndInstallFailures) {
    const Log log = format1_log();
    fw.install_tcg2();
    fw.tcg2.event_logs[1] = {EFI_SUCCESS, log.location(), log.last_entry(), 0};
    fw.fail_pool_allocation();
    install_tcg_log_table();
    EXPECT_TRUE(fw.configuration_tables.empty());
    EXPECT_EQ(fw.console_utf8(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");

    fake_fw::FakeFirmware again;
    again.install_tcg2();
    again.tcg2.event_logs[1] = {EFI_SUCCESS, log.location(), log.last_entry(), 0};
    again.install_configuration_table_failures = {EFI_OUT_OF_RESOURCES};
    install_tcg_log_table();
    EXPECT_TRUE(again.configuration_tables.empty());
    EXPECT_TRUE(again.pool.empty());
    EXPECT_TRUE(again.console_writes.empty());
}

}  // namespace
