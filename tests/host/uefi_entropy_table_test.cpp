// The entropy table against the fake firmware: which sources end up in the table and in
// what order, the "RandomSeed" variable, an earlier table, every failure with its
// warnings, and that no discarded seed byte is freed unzeroed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "fake_rng.h"
#include "uefi_loader/efi/guids.h"
#include "uefi_loader/entropy_table.h"
#include "uefi_loader/log.h"

namespace {

using namespace uefi_loader;
using fake_fw::FakeRng;
using Bytes = std::vector<UINT8>;

const std::u16string seed_variable = u"RandomSeed";
const std::string alloc_warning = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const std::string no_seed_warning = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
const std::string retaining_warning = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

Bytes pattern(size_t n, UINT8 first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(first + 3 * i) | 1;  // never 0
    return b;
}
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes raw_bytes = FakeRng::bytes(FakeRng::Algorithm::raw, 32);
const Bytes default_bytes = FakeRng::bytes(FakeRng::Algorithm::provider_default, 32);

// The bytes of every block at the moment it is freed.
std::map<void *, Bytes> *freed_blocks = nullptr;
EFI_STATUS (*original_free_pool)(void *) = nullptr;
EFI_STATUS EFIAPI snooping_free_pool(void *block) {
    auto &pool = fake_fw::FakeFirmware::current().pool;
    if (auto it = pool.find(block); it != pool.end()) {
        const UINT8 *p = static_cast<const UINT8 *>(block);
        (*freed_blocks)[block] = Bytes(p, p + it->second.size);
    }
    return original_free_pool(block);
}

enum class Rng { none, raw, default_only, failing };
constexpr UINT32 no_earlier = ~0u;

// One firmware with an RNG provider to install, and the helpers of a case.
struct Rig {
    Rig() {
        log_threshold = known_value::log_threshold_at_load;
        freed_blocks = &freed;
        original_free_pool = fw.boot_services.FreePool;
        fw.boot_services.FreePool = snooping_free_pool;
    }
    ~Rig() { freed_blocks = nullptr; }

    void use_rng(Rng mode) {
        if (mode == Rng::none) return;
        rng.install(fw);
        if (mode == Rng::default_only) rng.raw_status = EFI_UNSUPPORTED;
        if (mode == Rng::failing) rng.raw_status = EFI_DEVICE_ERROR;
    }
    void set_seed_variable(const Bytes &data) { fw.set_variable(seed_variable, known_guid::entropy_table, data); }
    bool seed_variable_exists() const { return fw.variables.count({seed_variable, known_guid::entropy_table}) != 0; }

    // A table that an earlier stage installed: seed_size, then that many bytes (at most
    // 600 of them stored).
    void install_earlier(UINT32 seed_size) {
        if (seed_size == no_earlier) return;
        earlier_seed = pattern(std::min<UINT32>(seed_size, 600), 0x41);
        void *block = nullptr;
        ASSERT_EQ(fw.boot_services.AllocatePool(known_value::acpi_reclaim_memory, 4 + earlier_seed.size(), &block), EFI_SUCCESS);
        std::memcpy(block, &seed_size, 4);
        std::memcpy(static_cast<UINT8 *>(block) + 4, earlier_seed.data(), earlier_seed.size());
        ASSERT_EQ(fw.boot_services.InstallConfigurationTable(&known_guid::entropy_table, block), EFI_SUCCESS);
        earlier = block;
        earlier_before = contents(block);
        fw.calls.clear();
    }
    Bytes contents(void *block) const {
        const UINT8 *p = static_cast<const UINT8 *>(block);
        return Bytes(p, p + fw.pool.at(block).size);
    }
    void *installed() const { return fw.find_configuration_table(known_guid::entropy_table); }
    Bytes installed_seed() const {
        const auto *t = static_cast<const entropy_table *>(installed());
        const UINT8 *p = reinterpret_cast<const UINT8 *>(t) + known_value::entropy_seed_offset;
        return Bytes(p, p + t->seed_size);
    }
    // The new table's block at its release (the only freed block that is not the
    // earlier table).
    const Bytes *freed_new_table() const {
        for (const auto &[block, bytes] : freed)
            if (block != earlier) return &bytes;
        return nullptr;
    }
    size_t entropy_entries() const {
        size_t n = 0;
        for (const auto &t : fw.configuration_tables) n += guid_equal(t.VendorGuid, known_guid::entropy_table);
        return n;
    }

    fake_fw::FakeFirmware fw;
    FakeRng rng;
    std::map<void *, Bytes> freed;
    void *earlier = nullptr;
    Bytes earlier_seed;
    Bytes earlier_before;
};

TEST(EntropyTable, WithoutRngAndVariableNothingHappensSilently) {
    for (UINT32 earlier_size : {no_earlier, 16u, 513u}) {
        SCOPED_TRACE(earlier_size);
        Rig r;
        r.install_earlier(earlier_size);
        EXPECT_EQ(install_entropy_table(), EFI_NOT_FOUND);
        const std::vector<std::string> expected = {"LocateProtocol", "GetVariable"};
        EXPECT_EQ(r.fw.calls, expected);
        EXPECT_TRUE(r.fw.console_writes.empty());
        EXPECT_EQ(r.installed(), r.earlier);
        if (r.earlier) EXPECT_EQ(r.contents(r.earlier), r.earlier_before);
    }
}

// ---- Sources that give bytes ----------------------------------------------------------

enum class VariableFailure { none, read, remove };

struct SourceCase {
    const char *name;
    Rng rng;
    size_t variable_size;  // 0: no variable
    VariableFailure variable_failure;
    UINT32 earlier_size;   // no_earlier: none
    bool earlier_merged;
};

TEST(EntropyTable, SourcesGoIntoTheTableInOrder) {
    const SourceCase cases[] = {
        {"raw RNG only", Rng::raw, 0, VariableFailure::none, no_earlier, false},
        {"provider without raw: default bytes", Rng::default_only, 0, VariableFailure::none, no_earlier, false},
        {"variable only: at offset 4", Rng::none, 23, VariableFailure::none, no_earlier, false},
        {"RNG bytes before variable bytes", Rng::raw, 23, VariableFailure::none, no_earlier, false},
        {"failing RNG: variable at offset 4", Rng::failing, 23, VariableFailure::none, no_earlier, false},
        {"variable that cannot be read: RNG only", Rng::raw, 23, VariableFailure::read, no_earlier, false},
        {"variable that cannot be deleted: RNG only", Rng::raw, 23, VariableFailure::remove, no_earlier, false},
        {"earlier table of 512 appended", Rng::raw, 23, VariableFailure::none, 512, true},
        {"earlier table of 513 left alone", Rng::raw, 0, VariableFailure::none, 513, false},
        {"earlier table without seed left alone", Rng::raw, 0, VariableFailure::none, 0, false},
        {"variable and earlier table, no RNG", Rng::none, 23, VariableFailure::none, 40, true},
    };
    for (const SourceCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;

        r.use_rng(c.rng);
        const Bytes variable = pattern(c.variable_size, 0x90);
        if (c.variable_size) r.set_seed_variable(variable);
        r.install_earlier(c.earlier_size);
        int get_variable_calls = 0;
        if (c.variable_failure == VariableFailure::read)
            r.fw.get_variable_hook = [&](const CHAR16 *, const EFI_GUID *) -> std::optional<EFI_STATUS> {
                return ++get_variable_calls == 2 ? std::optional(EFI_DEVICE_ERROR) : std::nullopt;
            };
        if (c.variable_failure == VariableFailure::remove)
            r.fw.set_variable_hook = [](const CHAR16 *, const EFI_GUID *) -> std::optional<EFI_STATUS> {
                return EFI_WRITE_PROTECTED;
            };

        ASSERT_EQ(install_entropy_table(), EFI_SUCCESS);

        Bytes expected;
        if (c.rng == Rng::raw) expected = raw_bytes;
        if (c.rng == Rng::default_only) expected = default_bytes;
        const bool variable_used = c.variable_size && c.variable_failure == VariableFailure::none;
        if (variable_used) expected = expected + variable;
        if (c.earlier_merged) expected = expected + r.earlier_seed;
        ASSERT_NE(r.installed(), nullptr);
        EXPECT_NE(r.installed(), r.earlier);
        EXPECT_EQ(r.entropy_entries(), 1u);
        EXPECT_EQ(r.installed_seed(), expected);

        const fake_fw::PoolBlock &block = r.fw.pool.at(r.installed());
        EXPECT_EQ(block.type, known_value::acpi_reclaim_memory);
        const size_t rng_room = c.rng == Rng::none ? 0 : 32;
        EXPECT_EQ(block.size, 4 + rng_room + c.variable_size + (c.earlier_merged ? c.earlier_size : 0));
        if (c.variable_size && !variable_used) {
            // The variable's room holds zeros, not what was read.
            const Bytes all = r.contents(r.installed());
            EXPECT_EQ(Bytes(all.begin() + 4 + 32, all.begin() + 4 + 32 + c.variable_size), Bytes(c.variable_size, 0));
        }

        std::vector<FakeRng::Algorithm> asked;
        for (const auto &request : r.rng.requests) {
            asked.push_back(request.algorithm);
            EXPECT_EQ(request.length, 32u);
        }
        std::vector<FakeRng::Algorithm> expected_asks;
        if (c.rng != Rng::none) expected_asks.push_back(FakeRng::Algorithm::raw);
        if (c.rng == Rng::default_only) expected_asks.push_back(FakeRng::Algorithm::provider_default);
        EXPECT_EQ(asked, expected_asks);

        EXPECT_EQ(r.seed_variable_exists(), c.variable_size && c.variable_failure != VariableFailure::none);
        if (r.earlier && c.earlier_merged) {
            EXPECT_EQ(r.fw.pool.count(r.earlier), 0u) << "merged earlier table freed";
            ASSERT_EQ(r.freed.count(r.earlier), 1u);
            EXPECT_EQ(r.freed[r.earlier], Bytes(r.earlier_before.begin(), r.earlier_before.begin() + 4) +
                                              Bytes(r.earlier_before.size() - 4, 0))
                << "its seed bytes zeroed before the release";
        } else if (r.earlier) {
            ASSERT_EQ(r.fw.pool.count(r.earlier), 1u) << "earlier table not freed";
            EXPECT_EQ(r.contents(r.earlier), r.earlier_before);
        }
        EXPECT_TRUE(r.fw.invalid_frees.empty());
        EXPECT_TRUE(r.fw.console_writes.empty()) << r.fw.console_utf8();
    }
}

// ---- Failures -----------------------------------------------------------------------

enum class Fails { pool, rng, variable_read, variable_delete, install };

struct FailureCase {
    const char *name;
    Rng rng;
    size_t variable_size;
    UINT32 earlier_size;
    Fails fails;
    EFI_STATUS status;
    std::string console;
};

TEST(EntropyTable, FailuresWarnKeepTheEarlierTableAndFreeOnlyZeroedBytes) {
    const FailureCase cases[] = {
        {"allocation", Rng::raw, 23, no_earlier, Fails::pool, EFI_OUT_OF_RESOURCES, alloc_warning},
        {"allocation with an earlier table of any size", Rng::raw, 0, 600, Fails::pool, EFI_OUT_OF_RESOURCES,
         alloc_warning + retaining_warning},
        {"failing RNG, no variable, earlier table", Rng::failing, 0, 512, Fails::rng, EFI_DEVICE_ERROR,
         no_seed_warning + retaining_warning},
        {"variable read fails, no RNG", Rng::none, 23, no_earlier, Fails::variable_read, EFI_DEVICE_ERROR,
         no_seed_warning},
        {"variable delete fails, no RNG", Rng::none, 23, 40, Fails::variable_delete, EFI_WRITE_PROTECTED,
         no_seed_warning + retaining_warning},
        {"table installation fails", Rng::raw, 23, 512, Fails::install, EFI_INVALID_PARAMETER,
         no_seed_warning + retaining_warning},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;

        r.use_rng(c.rng);
        if (c.variable_size) r.set_seed_variable(pattern(c.variable_size, 0x90));
        r.install_earlier(c.earlier_size);
        int get_variable_calls = 0;
        switch (c.fails) {
        case Fails::pool:
            r.fw.fail_pool_allocation();
            break;
        case Fails::variable_read:
            r.fw.get_variable_hook = [&](const CHAR16 *, const EFI_GUID *) -> std::optional<EFI_STATUS> {
                return ++get_variable_calls == 2 ? std::optional(EFI_DEVICE_ERROR) : std::nullopt;
            };
            break;
        case Fails::variable_delete:
            r.fw.set_variable_hook = [](const CHAR16 *, const EFI_GUID *) -> std::optional<EFI_STATUS> {
                return EFI_WRITE_PROTECTED;
            };
            break;
        case Fails::install:
            r.fw.install_configuration_table_failures.push_back(EFI_INVALID_PARAMETER);
            break;
        case Fails::rng:
            break;
        }

        EXPECT_EQ(install_entropy_table(), c.status);
        EXPECT_EQ(r.fw.console_utf8(), c.console);
        EXPECT_EQ(r.installed(), r.earlier) << "the earlier table stays the entry";
        if (r.earlier) EXPECT_EQ(r.contents(r.earlier), r.earlier_before) << "and is untouched";
        EXPECT_EQ(r.fw.pool.size(), r.earlier ? 1u : 0u) << "the new table is freed";
        EXPECT_TRUE(r.fw.invalid_frees.empty());
        if (c.fails == Fails::pool) {
            EXPECT_EQ(r.fw.count_calls("GetRNG"), 0u);
            EXPECT_EQ(r.seed_variable_exists(), c.variable_size != 0) << "the variable is not touched";
        } else {
            const Bytes *last = r.freed_new_table();
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(*last, Bytes(last->size(), 0)) << "the discarded table is zeroed before its release";
        }
    }
}

// The sizes add up in 32 bits; a sum that overflows asks for 0xFFFFFFFF bytes, which
// the firmware cannot give.
TEST(EntropyTable, OverflowingSizeAsksForAllOnesAndFails) {
    Rig r;
    r.rng.install(r.fw);
    r.install_earlier(512);
    r.fw.runtime_services.GetVariable = [](const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *size,
                                           void *) -> EFI_STATUS {
        *size = 0xffffffe0u;
        return EFI_BUFFER_TOO_SMALL;
    };
    std::vector<UINTN> requested;
    r.fw.allocate_pool_hook = [&](EFI_MEMORY_TYPE, UINTN size) -> std::optional<EFI_STATUS> {
        requested.push_back(size);
        return EFI_OUT_OF_RESOURCES;
    };
    EXPECT_EQ(install_entropy_table(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(requested, std::vector<UINTN>{0xffffffffu});
    EXPECT_EQ(r.fw.console_utf8(), alloc_warning + retaining_warning);
    EXPECT_EQ(r.installed(), r.earlier);
}

// A read that reports more bytes than the room of its size query (the variable grew in
// between, or a firmware that misreports the size) has not read the variable: its room
// is zeroed, the variable kept, and seed_size never counts past the block.
TEST(EntropyTable, VariableReadReportingMoreThanItsRoomIsNotUsed) {
    static UINTN reported;
    for (UINTN claimed : {UINTN{24}, UINTN{0x1000}, UINTN{0xffffffe0u}}) {
        SCOPED_TRACE(claimed);
        Rig r;
        r.rng.install(r.fw);
        r.set_seed_variable(pattern(23, 0x90));
        reported = claimed;
        static EFI_STATUS (*real)(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *, void *);
        real = r.fw.runtime_services.GetVariable;
        r.fw.runtime_services.GetVariable = [](const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes,
                                               UINTN *size, void *data) -> EFI_STATUS {
            const EFI_STATUS s = real(name, vendor, attributes, size, data);
            if (s == EFI_SUCCESS && data != nullptr) *size = reported;
            return s;
        };
        EXPECT_EQ(install_entropy_table(), EFI_SUCCESS);
        ASSERT_NE(r.installed(), nullptr);
        const auto *t = static_cast<const entropy_table *>(r.installed());
        EXPECT_EQ(t->seed_size, 32u);
        ASSERT_LE(t->seed_size, 32u);
        EXPECT_EQ(r.installed_seed(), raw_bytes);
        const Bytes all = r.contents(r.installed());
        ASSERT_EQ(all.size(), 4u + 32u + 23u);
        EXPECT_EQ(Bytes(all.begin() + 4 + 32, all.end()), Bytes(23, 0)) << "the variable's room is zeroed";
        EXPECT_TRUE(r.seed_variable_exists()) << "and the variable is not deleted";
    }
}

// A firmware that answers LocateProtocol with success but no interface has no RNG.
TEST(EntropyTable, LocatedProtocolWithoutInterfaceCountsAsAbsent) {
    Rig r;
    r.fw.install_protocol(&r.rng, known_guid::rng_protocol, nullptr);
    EXPECT_EQ(install_entropy_table(), EFI_NOT_FOUND);
    EXPECT_EQ(r.fw.count_calls("AllocatePool"), 0u);

    r.set_seed_variable(pattern(8, 0x90));
    EXPECT_EQ(install_entropy_table(), EFI_SUCCESS);
    EXPECT_EQ(r.installed_seed(), pattern(8, 0x90));
    EXPECT_EQ(r.fw.pool.at(r.installed()).size, 4u + 8u) << "no room for RNG bytes";
}

// ---- read_rng_protocol ----------------------------------------------------------------

TEST(EntropyTable, ReadRngProtocolUsesTheDefaultAlgorithm) {
    Rig r;
    UINT8 buffer[48] = {};
    EXPECT_EQ(read_rng_protocol(sizeof(buffer), buffer), EFI_NOT_FOUND);
    EXPECT_EQ(r.fw.count_calls("GetRNG"), 0u);

    r.rng.install(r.fw);
    r.rng.raw_status = EFI_DEVICE_ERROR;  // never asked
    EXPECT_EQ(read_rng_protocol(sizeof(buffer), buffer), EFI_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + sizeof(buffer)), FakeRng::bytes(FakeRng::Algorithm::provider_default, 48));
    ASSERT_EQ(r.rng.requests.size(), 1u);
    EXPECT_EQ(r.rng.requests[0].algorithm, FakeRng::Algorithm::provider_default);
    EXPECT_EQ(r.rng.requests[0].length, 48u);

    r.rng.default_status = EFI_NOT_READY;
    EXPECT_EQ(read_rng_protocol(sizeof(buffer), buffer), EFI_NOT_READY);
    EXPECT_TRUE(r.fw.console_writes.empty());
}

}  // namespace
