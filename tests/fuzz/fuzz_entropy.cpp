// Fuzzes the entropy table over what a firmware may answer: an RNG protocol that is
// there, missing or located without an interface, each algorithm's status (a provider
// without the raw one, one that fails part-way and scribbles), any "RandomSeed" size at
// the size query (up to 2^32 - 1) and a variable that changes size before the read, a
// read that misreports its size, a delete that fails, an earlier table of any seed_size
// (its block always holds what a merge of it reads), and failed allocations and
// installations.
//
// A reference written from the table's rules decides each run: the status, the pool
// request (its size with the 0xFFFFFFFF rule, its memory type), the messages, and then
// either the installed table (the RNG's bytes, then the variable's, then the earlier
// table's, and seed_size their count, inside the block) with the variable deleted and
// a merged earlier table zeroed and freed, or a discarded table zeroed before its
// release with the earlier table installed and untouched.  The room of a variable that
// was read but not used holds zeros.  No other block is left behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_answers.h"
#include "fuzz_firmware.h"
#include "tests/host/known_guids.h"
#include "tests/host/known_values.h"
#include "uefi_loader/entropy_table.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"

namespace {

using namespace uefi_loader;
using Bytes = std::vector<UINT8>;
using fuzz_answers::expect;
using fuzz_answers::pick_failure;
using fuzz_answers::pick_status;

// Serves both as the vendor GUID of "RandomSeed" and as the GUID of the installed table.
constexpr EFI_GUID entropy_guid = known_guid::entropy_table;
constexpr EFI_GUID unrelated_guid = known_guid::framebuffer_table;
constexpr UINTN seed_offset = known_value::entropy_seed_offset;
constexpr UINTN rng_bytes = 32;
// An earlier seed of 512 bytes is still merged; one of 513 is left alone and its table stays
// installed.
constexpr UINT32 merge_limit = 512;

const std::string alloc_warning = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n";
const std::string no_seed_warning =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n";
// Has no line end, and check_run() compares the console text exactly, so a line end added by the
// loader would fail the run.
const std::string retaining_warning = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// How the firmware answers the read of "RandomSeed" (the second GetVariable).
enum class Read { honest, misreported_size, fails };

// One run's script and its record: set_up_firmware() fills in the answers, the service functions
// below note what the loader asked for, and check_run() compares the two.
struct Firmware {
    FuzzedDataProvider *in = nullptr;

    // RNG protocol.
    EFI_STATUS locate_status = EFI_SUCCESS;
    bool has_interface = false;
    EFI_STATUS raw_status = EFI_SUCCESS;
    EFI_STATUS default_status = EFI_SUCCESS;
    int rng_calls = 0;
    // Empty until a GetRNG call succeeds, which is how get_variable() knows whether the variable's
    // room starts after the RNG bytes.
    Bytes rng_given;  // the bytes of the successful call

    // "RandomSeed": the value at the size query and at the read.
    bool exists = false;
    Bytes value;
    Bytes value_at_read;
    EFI_STATUS query_status = EFI_SUCCESS;
    // The loader sizes its block by this, true or not, so it is also the room that the read must
    // offer.
    UINTN query_size = 0;
    Read read = Read::honest;
    UINTN misreported = 0;
    EFI_STATUS read_status = EFI_SUCCESS;  // what the read answered
    UINTN read_reported = 0;               // and the size it reported
    Bytes read_written;                    // the bytes it wrote
    EFI_STATUS delete_status = EFI_SUCCESS;
    int get_calls = 0;
    int set_calls = 0;
    bool deleted = false;

    // The loader's pool request and block.
    bool fail_pool = false;
    int pool_requests = 0;
    UINTN requested = 0;
    EFI_MEMORY_TYPE requested_type = static_cast<EFI_MEMORY_TYPE>(0x7fffffff);
    UINT8 *table = nullptr;
    bool table_freed = false;
    // Copied just before the release, since the block can't be read afterwards.
    Bytes table_at_free;

    // The earlier table.
    UINT8 *earlier = nullptr;
    UINT32 earlier_seed_size = 0;
    Bytes earlier_before;  // its whole block before the run
    bool earlier_freed = false;
    Bytes earlier_at_free;
};
// Global because the EFI service signatures have no argument through which a run's state could be
// passed.
Firmware fw;

EFI_RNG_PROTOCOL rng;

bool is_seed_name(const CHAR16 *name)
{
    static const char16_t expected[] = u"RandomSeed";
    // The count includes the terminating zero, so a longer name that starts with "RandomSeed" is
    // refused, and a shorter one ends the loop at its own terminator.
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
        if (name[i] != expected[i])
            return false;
    return true;
}

// The first n bytes of `bytes` to `to` (n may be 0 with an empty vector).
void put(UINT8 *to, const Bytes &bytes, size_t n)
{
    if (n != 0)
        std::memcpy(to, bytes.data(), n);
}

Bytes pick_bytes(size_t n)
{
    Bytes b = fw.in->ConsumeBytes<UINT8>(n);
    // ConsumeBytes() returns fewer bytes when the input runs out; the padding keeps the length
    // exact and becomes 0xda once the top bit is set.
    b.resize(n, 0x5a);
    // Never all zero, so that a seed part that went missing shows.
    for (UINT8 &v : b)
        v |= 0x80;
    return b;
}

size_t pick_length(size_t most)
{
    switch (fw.in->ConsumeIntegralInRange(0, 3)) {
    case 0:
        return 0;
    case 1:
        return fw.in->ConsumeIntegralInRange<size_t>(1, 64);
    default:
        return fw.in->ConsumeIntegralInRange<size_t>(0, most);
    }
}

// A size for the firmware to claim, given the true one: zero, slightly too large, close to 2^32,
// arbitrary, or the truth less up to 16 bytes.
UINTN pick_reported_size(UINTN honest)
{
    switch (fw.in->ConsumeIntegralInRange(0, 5)) {
    case 0:
        return 0;
    case 1:
        return honest + fw.in->ConsumeIntegralInRange<UINTN>(1, 64);
    case 2:
        // Close enough to the 32-bit limit that adding the table's other parts can overflow it:
        // 0xfffffff0 plus the 32 RNG bytes is already too much.
        return 0xffffffffu - fw.in->ConsumeIntegralInRange<UINTN>(0, 600);
    case 3:
        return fw.in->ConsumeIntegral<UINTN>();
    default:
        // The min() stops a short value from wrapping: 5 less 16 gives 0, not a size near 2^32.
        return honest - std::min<UINTN>(honest, fw.in->ConsumeIntegralInRange<UINTN>(0, 16));
    }
}

EFI_STATUS EFIAPI locate_protocol(const EFI_GUID *guid, void *registration, void **interface)
{
    // The interface is set independently of the status, so the loader may see EFI_SUCCESS with a
    // null interface, or an error with a usable pointer.
    if (guid == nullptr || !guid_equal(*guid, known_guid::rng_protocol) || registration != nullptr)
        fuzz_firmware::fail("LocateProtocol of another protocol than the RNG's");
    *interface = fw.has_interface ? &rng : nullptr;
    return fw.locate_status;
}

// Checks the order of the calls as well as their arguments: the raw algorithm first, then the
// default one (a null algorithm) only if the raw one was unsupported.
EFI_STATUS EFIAPI get_rng(EFI_RNG_PROTOCOL *self, const EFI_GUID *algorithm, UINTN length, UINT8 *value)
{
    if (self != &rng || length != rng_bytes)
        fuzz_firmware::fail("GetRNG of another instance or length");
    // The RNG bytes lead the seed, so the table must already be allocated and the write must go to
    // its first seed byte.
    if (fw.table == nullptr || value != fw.table + seed_offset || !fuzz_firmware::loader_owns(
                                                                        reinterpret_cast<uintptr_t>(value), length))
        fuzz_firmware::fail("GetRNG into another place than the table's first seed bytes");
    const int call = fw.rng_calls++;
    if (call == 0 && (algorithm == nullptr || !guid_equal(*algorithm, known_guid::rng_algorithm_raw)))
        fuzz_firmware::fail("first GetRNG without the raw algorithm");
    if (call == 1 && (algorithm != nullptr || fw.raw_status != EFI_UNSUPPORTED))
        fuzz_firmware::fail("second GetRNG other than the default after an unsupported raw one");
    if (call > 1)
        fuzz_firmware::fail("GetRNG more than twice");
    const EFI_STATUS status = call == 0 ? fw.raw_status : fw.default_status;
    if (status == EFI_SUCCESS) {
        fw.rng_given = pick_bytes(length);
        std::memcpy(value, fw.rng_given.data(), length);
    } else if (fw.in->ConsumeBool()) {
        // A provider that fails may still have written part of the buffer. If the table is then
        // discarded, these bytes show up in check_run() unless the loader zeroed them.
        std::memset(value, 0xee, fw.in->ConsumeIntegralInRange<size_t>(0, length));
    }
    return status;
}

// The first call has to be a size query and the second the read; a third stops the run. The
// answers to the two are chosen separately, so they may contradict each other.
EFI_STATUS EFIAPI get_variable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes, UINTN *size,
                               void *data)
{
    if (!is_seed_name(name) || !guid_equal(*vendor, entropy_guid) || attributes != nullptr)
        fuzz_firmware::fail("GetVariable of another variable, or with attributes");
    const int call = fw.get_calls++;
    if (call == 0) {
        if (data != nullptr || *size != 0)
            fuzz_firmware::fail("size query with a buffer");
        *size = fw.query_size;
        return fw.query_status;
    }
    if (call > 1)
        fuzz_firmware::fail("RandomSeed read more than once");
    const UINTN room = *size;
    // After a failed GetRNG the variable takes the RNG's place at the first seed byte, leaving no
    // gap of 32 bytes.
    const UINTN rng_part = fw.rng_given.empty() ? 0 : rng_bytes;
    if (room != fw.query_size || data != fw.table + seed_offset + rng_part ||
        !fuzz_firmware::loader_owns(reinterpret_cast<uintptr_t>(data), room))
        fuzz_firmware::fail("RandomSeed read into another room than the one its size query reserved");
    UINT8 *out = static_cast<UINT8 *>(data);
    const UINTN needed = fw.value_at_read.size();
    switch (fw.read) {
    case Read::honest:
        // A variable that was announced by the size query can be missing here; the size then stays
        // at the room that was offered.
        if (!fw.exists) {
            fw.read_status = EFI_NOT_FOUND;
        } else if (room < needed) {
            *size = needed;
            fw.read_status = EFI_BUFFER_TOO_SMALL;
        } else {
            put(out, fw.value_at_read, needed);
            fw.read_written = fw.value_at_read;
            *size = needed;
            fw.read_status = EFI_SUCCESS;
        }
        break;
    case Read::misreported_size:
        // The whole room gets known bytes: the value, then a filler.
        std::memset(out, 0xc3, room);
        put(out, fw.value_at_read, std::min(room, needed));
        // Keeps the whole room, not just the value, so that check_run() can take any claimed size
        // up to the room from it. A value of 10 bytes in a room of 16 is followed by six filler
        // bytes.
        fw.read_written.assign(out, out + room);
        *size = fw.misreported;
        fw.read_status = EFI_SUCCESS;
        break;
    case Read::fails:
        // Dirties the full room although the read fails, so that the loader has something to
        // clear.
        std::memset(out, 0xee, room);
        fw.read_status = EFI_DEVICE_ERROR;
        break;
    }
    fw.read_reported = *size;
    return fw.read_status;
}

// Accepts just the delete: a zero size with no data, which is how UEFI removes a variable.
EFI_STATUS EFIAPI set_variable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 attributes, UINTN size,
                               void *data)
{
    if (!is_seed_name(name) || !guid_equal(*vendor, entropy_guid) || attributes != 0 || size != 0 ||
        data != nullptr)
        fuzz_firmware::fail("SetVariable other than the delete of RandomSeed");
    // The counter moves only when the first two conditions are false, so it counts deletes that
    // followed a successful read; a second one stops the run.
    if (fw.get_calls != 2 || fw.read_status != EFI_SUCCESS || fw.set_calls++ != 0)
        fuzz_firmware::fail("RandomSeed deleted without one successful read before");
    fw.deleted = fw.delete_status == EFI_SUCCESS;
    return fw.delete_status;
}

// Sees the loader's request only. The earlier table is allocated through fuzz_firmware directly
// and so doesn't count towards the single request allowed.
EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer)
{
    if (fw.pool_requests++ != 0)
        fuzz_firmware::fail("more than one pool request");
    // Noted before the request can fail, because check_run() verifies the size and type of refused
    // requests too.
    fw.requested = size;
    fw.requested_type = type;
    if (fw.fail_pool)
        return EFI_OUT_OF_RESOURCES;
    // Can fail without fail_pool as well: a request above the stage pool limit of 1 MiB is
    // refused, which is what happens to the huge variable sizes.
    const EFI_STATUS status = fuzz_firmware::allocate_pool(type, size, buffer);
    if (status == EFI_SUCCESS)
        fw.table = static_cast<UINT8 *>(*buffer);
    return status;
}

// Snapshots the two blocks that matter before passing the release on; other pointers go straight
// to the fuzz firmware, as does a block that is no longer live.
EFI_STATUS EFIAPI free_pool(void *block)
{
    const int64_t size = fuzz_firmware::pool_block_size(block);
    const UINT8 *p = static_cast<const UINT8 *>(block);
    if (block != nullptr && block == fw.table && size >= 0) {
        fw.table_freed = true;
        fw.table_at_free.assign(p, p + size);
    } else if (block != nullptr && block == fw.earlier && size >= 0) {
        fw.earlier_freed = true;
        fw.earlier_at_free.assign(p, p + size);
    }
    return fuzz_firmware::free_pool(block);
}

void install_firmware()
{
    // Comes first, so that the services set below replace the fuzz firmware's own.
    fuzz_answers::install_stage_firmware();
    EFI_BOOT_SERVICES &bs = fuzz_firmware::boot_services_table();
    bs.AllocatePool = allocate_pool;
    bs.FreePool = free_pool;
    bs.LocateProtocol = locate_protocol;
    EFI_RUNTIME_SERVICES &rt = fuzz_firmware::runtime_services_table();
    rt.GetVariable = get_variable;
    rt.SetVariable = set_variable;
    rng.GetRNG = get_rng;
    rng.GetInfo = nullptr;
}

// Draws all answers of the run from the input. The order of the draws gives the input bytes their
// meaning, so inserting or moving one changes what saved inputs test.
void set_up_firmware()
{
    fw.locate_status = pick_status(*fw.in, 2);
    fw.has_interface = fw.in->ConsumeIntegralInRange(0, 7) != 0;
    // Half the runs succeed with the raw algorithm, a quarter call it unsupported and so lead to
    // the default one, and the rest draw from the error list.
    fw.raw_status = fw.in->ConsumeBool() ? EFI_SUCCESS : fw.in->ConsumeBool() ? EFI_UNSUPPORTED : pick_failure(*fw.in);
    fw.default_status = pick_status(*fw.in, 2);

    fw.exists = fw.in->ConsumeBool();
    fw.value = fw.exists ? pick_bytes(pick_length(1024)) : Bytes();
    fw.value_at_read = fw.value;
    // One existing variable in four gets a new value, perhaps of another length, between the query
    // and the read: 20 bytes announced and 50 found gives EFI_BUFFER_TOO_SMALL.
    if (fw.exists && fw.in->ConsumeIntegralInRange(0, 3) == 0)  // the variable changes before the read
        fw.value_at_read = pick_bytes(pick_length(1024));
    if (fw.in->ConsumeIntegralInRange(0, 3) != 0) {
        // As a firmware answers a size query.
        fw.query_size = fw.exists ? fw.value.size() : 0;
        fw.query_status = !fw.exists ? EFI_NOT_FOUND : fw.value.empty() ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
    } else {
        fw.query_size = pick_reported_size(fw.value.size());
        fw.query_status = fw.in->ConsumeBool() ? EFI_BUFFER_TOO_SMALL : pick_status(*fw.in, 1);
    }
    switch (fw.in->ConsumeIntegralInRange(0, 5)) {
    case 0:
        fw.read = Read::misreported_size;
        fw.misreported = pick_reported_size(fw.value_at_read.size());
        break;
    case 1:
        fw.read = Read::fails;
        break;
    default:
        fw.read = Read::honest;
    }
    fw.delete_status = pick_status(*fw.in, 3);

    // An unrelated entry may stand before the entropy table and another after it, so the loader
    // has to find its entry by GUID and not by position.
    if (fw.in->ConsumeBool())
        fuzz_firmware::add_firmware_table(unrelated_guid, &rng);
    if (fw.in->ConsumeBool()) {
        // An earlier table: its block holds every byte that a merge reads.
        UINT32 seed_size = 0;
        switch (fw.in->ConsumeIntegralInRange(0, 3)) {
        case 0:
            // 510 to 514, to exercise both sides of the merge limit.
            seed_size = fw.in->ConsumeIntegralInRange<UINT32>(merge_limit - 2, merge_limit + 2);
            break;
        case 1:
            seed_size = fw.in->ConsumeIntegral<UINT32>();
            break;
        default:
            seed_size = fw.in->ConsumeIntegralInRange<UINT32>(0, 64);
        }
        // Never stores more than the limit plus 8 bytes, whatever seed_size claims: a claim of 4
        // GiB gets 512 to 520 bytes, so a loader that trusted it would read outside the block.
        const size_t stored = std::min<UINT32>(seed_size, merge_limit) + fw.in->ConsumeIntegralInRange<size_t>(0, 8);
        void *block = nullptr;
        if (fuzz_firmware::allocate_pool(known_value::acpi_reclaim_memory, seed_offset + stored, &block) != EFI_SUCCESS)
            fuzz_firmware::fail("no pool for the earlier table");
        fw.earlier = static_cast<UINT8 *>(block);
        fw.earlier_seed_size = seed_size;
        std::memcpy(fw.earlier, &seed_size, sizeof(seed_size));
        const Bytes seed = pick_bytes(stored);
        put(fw.earlier + seed_offset, seed, stored);
        // Includes the spare bytes after the seed, so a write there is noticed as well.
        fw.earlier_before.assign(fw.earlier, fw.earlier + seed_offset + stored);
        fuzz_firmware::add_firmware_table(entropy_guid, fw.earlier);
    }
    if (fw.in->ConsumeBool())
        fuzz_firmware::add_firmware_table(unrelated_guid, &rng);

    fw.fail_pool = fw.in->ConsumeIntegralInRange(0, 7) == 0;
    // One run in eight makes the installation fail, which sends a fully gathered seed down the
    // discard path.
    fuzz_firmware::fail_install_call(fw.in->ConsumeIntegralInRange(0, 7) == 0 ? 0 : -1);
}

Bytes block_bytes(const UINT8 *block)
{
    const int64_t size = fuzz_firmware::pool_block_size(block);
    expect(size >= 0, "a block that should be live is not");
    return Bytes(block, block + size);
}

// The earlier table stays installed as it was, and live.
void expect_earlier_kept()
{
    if (fw.earlier == nullptr)
        return;
    expect(!fw.earlier_freed, "earlier table freed on a failure path or without a merge");
    expect(block_bytes(fw.earlier) == fw.earlier_before, "earlier table changed");
}

// Works out the expected outcome from the script and leaves at the first that applies: nothing to
// gather, no memory, table discarded, table installed. Each exit also counts the live blocks, so a
// leak is caught on every path.
void check_run(EFI_STATUS result)
{
    const std::string &console = fuzz_answers::text();
    const std::string retaining = fw.earlier != nullptr ? retaining_warning : "";
    const bool located = fw.locate_status == EFI_SUCCESS && fw.has_interface;
    // A successful lookup without an interface counts as EFI_NOT_FOUND.
    const EFI_STATUS locate_result = fw.locate_status != EFI_SUCCESS ? fw.locate_status : located ? EFI_SUCCESS
                                                                                                   : EFI_NOT_FOUND;
    const UINTN vsize = fw.query_size;

    // An earlier table alone is no reason to build a new one; this exit is taken with or without
    // it.
    if (!located && vsize == 0) {
        expect(result == locate_result, "nothing to gather: not the LocateProtocol status");
        expect(fw.pool_requests == 0 && fw.get_calls == 1 && console.empty(), "nothing to gather: yet work done");
        expect(fuzz_firmware::installed_table(entropy_guid) == fw.earlier, "nothing to gather: entry changed");
        expect_earlier_kept();
        expect(fuzz_firmware::live_pool_blocks() == (fw.earlier ? 1u : 0u), "a block left behind");
        return;
    }

    // Zero stands for three cases: no earlier table, an earlier seed of no bytes, and one above
    // the limit. In the last two the earlier table must survive.
    const UINT32 merge =
        fw.earlier != nullptr && fw.earlier_seed_size <= merge_limit ? fw.earlier_seed_size : 0;
    // Summed in 64 bits so that the overflow is visible; a total above 0xffffffff must be
    // requested as 0xffffffff rather than as its low 32 bits, which would be a block far too
    // small.
    const UINT64 wanted = UINT64{seed_offset} + (located ? rng_bytes : 0) + vsize + merge;
    const UINTN request = wanted > 0xffffffffu ? 0xffffffffu : static_cast<UINTN>(wanted);
    expect(fw.pool_requests == 1 && fw.requested == request, "pool request of another size");
    expect(fw.requested_type == known_value::acpi_reclaim_memory, "pool request of another memory type");

    if (fw.table == nullptr) {
        expect(result == EFI_OUT_OF_RESOURCES, "failed allocation: not its status");
        expect(console == alloc_warning + retaining, "failed allocation: other messages");
        // The sources may not be touched before there is memory for them: a variable deleted here
        // would be lost without having been used.
        expect(fw.rng_calls == 0 && fw.get_calls == 1 && fw.set_calls == 0, "failed allocation: yet work done");
        expect(fuzz_firmware::installed_table(entropy_guid) == fw.earlier, "failed allocation: entry changed");
        expect_earlier_kept();
        expect(fuzz_firmware::live_pool_blocks() == (fw.earlier ? 1u : 0u), "a block left behind");
        return;
    }

    // The seed as the rules put it together.
    Bytes seed;
    // Holds the latest failure: when both the RNG and the variable fail, the variable's status is
    // the one expected from the loader.
    EFI_STATUS failed = EFI_SUCCESS;
    const UINTN rng_part = located && (fw.raw_status == EFI_SUCCESS ||
                                       (fw.raw_status == EFI_UNSUPPORTED && fw.default_status == EFI_SUCCESS))
                               ? rng_bytes
                               : 0;
    if (located) {
        expect(fw.rng_calls == (fw.raw_status == EFI_UNSUPPORTED ? 2 : 1), "GetRNG not asked as the rules say");
        if (rng_part != 0)
            seed = fw.rng_given;
        else
            failed = fw.raw_status == EFI_UNSUPPORTED ? fw.default_status : fw.raw_status;
    } else {
        expect(fw.rng_calls == 0, "GetRNG without a located protocol");
    }
    bool variable_used = false;
    if (vsize != 0) {
        expect(fw.get_calls == 2, "RandomSeed not read");
        EFI_STATUS s = fw.read_status;
        // A claim of 48 bytes for a room of 40 comes with EFI_SUCCESS, yet must count as a failed
        // read, and the variable must not be deleted.
        if (s == EFI_SUCCESS && fw.read_reported > vsize)
            s = EFI_BUFFER_TOO_SMALL;  // more than its room: not a read
        expect(fw.set_calls == (s == EFI_SUCCESS ? 1 : 0), "RandomSeed deleted other than after its read");
        // A value that couldn't be deleted must not be used, since the same bytes would still be
        // there for a later reader.
        if (s == EFI_SUCCESS)
            s = fw.delete_status;
        if (s == EFI_SUCCESS) {
            variable_used = true;
            seed.insert(seed.end(), fw.read_written.begin(), fw.read_written.begin() + fw.read_reported);
        } else {
            failed = s;
        }
    } else {
        expect(fw.get_calls == 1, "RandomSeed read without a size");
    }
    expect(fw.deleted == variable_used, "RandomSeed deleted but not used, or used but kept");

    // Decided before the earlier seed is appended, because old bytes alone don't make a new table
    // worthwhile.
    const bool gathered = !seed.empty();
    const bool installed = gathered && fuzz_firmware::installed_table(entropy_guid) == fw.table;
    // Taken from the copy made before the run, as the merged block has been freed by now.
    if (gathered && merge != 0)
        seed.insert(seed.end(), fw.earlier_before.begin() + seed_offset,
                    fw.earlier_before.begin() + seed_offset + merge);

    if (!installed) {
        // A seed can be empty with no step having failed: without an RNG, a read that succeeds but
        // reports 0 bytes adds nothing, and EFI_NOT_FOUND is expected.
        const EFI_STATUS expected = !gathered ? (failed == EFI_SUCCESS ? EFI_NOT_FOUND : failed)
                                              : EFI_OUT_OF_RESOURCES;  // the injected installation failure
        expect(result == expected, "discarded table: not the status of the failed step");
        expect(console == no_seed_warning + retaining, "discarded table: other messages");
        expect(fw.table_freed, "discarded table not freed");
        // Covers the whole block, its size field included.
        expect(std::all_of(fw.table_at_free.begin(), fw.table_at_free.end(), [](UINT8 b) { return b == 0; }),
               "discarded table freed with seed bytes in it");
        expect(fuzz_firmware::installed_table(entropy_guid) == fw.earlier, "discarded table: entry changed");
        expect_earlier_kept();
        expect(fuzz_firmware::live_pool_blocks() == (fw.earlier ? 1u : 0u), "a block left behind");
        return;
    }

    expect(result == EFI_SUCCESS && console.empty(), "installed table: not a quiet success");
    expect(!fw.table_freed, "installed table freed");
    const Bytes table = block_bytes(fw.table);
    UINT32 seed_size = 0;
    std::memcpy(&seed_size, table.data(), sizeof(seed_size));
    // The second half also keeps the comparison below inside the copied table.
    expect(seed_size == seed.size() && seed_offset + seed.size() <= table.size(), "seed_size is not the seed's");
    expect(std::equal(seed.begin(), seed.end(), table.begin() + seed_offset), "seed bytes other than the sources'");
    if (vsize != 0 && !variable_used) {
        // The variable's room is zeroed; a merge wrote over its start.
        const size_t start = seed_offset + seed.size(), end = seed_offset + rng_part + vsize;
        // With 32 RNG bytes, an unused room of 100 and a merge of 20, seed bytes 52 to 131 must be
        // zero; a merge of 100 or more covers the room and leaves nothing to check.
        expect(start >= end || std::all_of(table.begin() + start, table.begin() + end, [](UINT8 b) { return b == 0; }),
               "bytes of a variable that was not used are left in the table");
    }
    if (merge != 0) {
        expect(fw.earlier_freed, "merged earlier table not freed");
        // The header must still be intact at the release while the merged bytes are zero; spare
        // bytes behind them aren't examined.
        expect(std::equal(fw.earlier_before.begin(), fw.earlier_before.begin() + seed_offset,
                          fw.earlier_at_free.begin()) &&
                   std::all_of(fw.earlier_at_free.begin() + seed_offset,
                               fw.earlier_at_free.begin() + seed_offset + merge, [](UINT8 b) { return b == 0; }),
               "merged earlier table freed with its seed bytes");
    } else {
        expect_earlier_kept();
    }
    // The new table, plus an earlier one that was not merged.
    const size_t kept = 1 + (fw.earlier != nullptr && merge == 0 ? 1 : 0);
    expect(fuzz_firmware::live_pool_blocks() == kept, "a block left behind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Clears the counters and pointers of the previous run, since libFuzzer calls this function
    // repeatedly in one process.
    fw = Firmware{};
    fw.in = &in;
    install_firmware();
    // Set on each run so that the messages compared in check_run() don't depend on what an earlier
    // input left in this global.
    log_threshold = known_value::log_threshold_at_load;
    set_up_firmware();

    const EFI_STATUS result = install_entropy_table();
    check_run(result);
    // Has to follow check_run(), which still reads the live blocks and the installed table.
    fuzz_firmware::reset();
    return 0;
}
