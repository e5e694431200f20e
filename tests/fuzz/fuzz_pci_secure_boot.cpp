// Fuzzes two small surfaces of firmware answers, one after the other on each input.
//
// The Secure Boot verdict: "SecureBoot", "SetupMode" and "MokSBStateRT" missing,
// present with values of any length and byte, any attributes, failing with a status
// (some after writing a byte), or answering success with a size other than the value's;
// at any log threshold.  A reference of the verdict rules gives the verdict (always one
// of unknown, disabled, enabled), the variables read in order and the messages.
//
// The PCI bus-master stop: up to eight functions (some listed twice, some without the
// protocol or with no interface), any location status and bus, any class word and
// command register, configuration reads that fail on some calls, writes and
// DisconnectController that fail, handle lists that change between the size query and
// the read or misreport their size, and failed allocations.  A reference of the two
// passes gives the disconnections and the command-register writes in order (every
// disconnection before the first write), the messages, and the handle buffer freed on
// every path.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_answers.h"
#include "fuzz_firmware.h"
#include "tests/host/known_guids.h"
#include "tests/host/known_values.h"
#include "uefi_loader/log.h"
#include "uefi_loader/pci_bus_master.h"
#include "uefi_loader/secure_boot.h"

namespace {

using namespace uefi_loader;
using fuzz_answers::expect;
using fuzz_answers::pick_failure;
using fuzz_answers::pick_status;

// Points at the provider on the entry point's stack, so it is valid only during one run. The two
// set_up functions draw from it in a fixed order; moving a draw changes how existing inputs
// decode.
FuzzedDataProvider *in = nullptr;

// Equal only when both strings end at the same place: the terminator is compared like any other
// character.
bool same_name(const CHAR16 *name, const char16_t *expected)
{
    // The mismatch test comes first, so a name that is a prefix of the expected one returns false
    // at its terminator and neither pointer runs past its string.
    for (;; ++name, ++expected) {
        if (*name != *expected)
            return false;
        if (*expected == 0)
            return true;
    }
}

// ---- Secure Boot -------------------------------------------------------------------------

constexpr UINT32 non_volatile = known_value::variable_non_volatile;
// The three are consecutive, which lets check_secure_boot test the range with two comparisons
// before it compares with the reference.
constexpr UINT32 verdict_unknown = 1, verdict_disabled = 2, verdict_enabled = 3;

// set_up_secure_boot casts a draw of 0 to 4 to this type, so a new enumerator needs a wider range
// there.
enum class Answer { missing, honest, fails, fails_after_writing, misreported_size };

// One scripted variable. The fields up to scribble say how the read will be answered; the rest
// record what the caller got, and reference_verdict works from that record.
struct Variable {
    const char16_t *name;
    const EFI_GUID *vendor;
    bool wants_attributes;
    Answer answer = Answer::missing;
    std::vector<UINT8> value;
    UINT32 attributes = 0;
    EFI_STATUS failure = EFI_DEVICE_ERROR;
    UINTN misreported = 0;
    UINT8 scribble = 0;
    // What the read did.
    bool read = false;
    // Setup resets only read and wrote. The status, size and byte stay from the previous input
    // until get_variable sets them, and the comparison of reads exposes a variable that was not
    // read.
    EFI_STATUS status = EFI_SUCCESS;
    UINTN reported = 0;
    bool wrote = false;
    UINT8 byte = 0;
};

// The position is the variable's number in reads and in reference_verdict: 0 SecureBoot, 1
// SetupMode, 2 MokSBStateRT.
Variable variables[3] = {
    {u"SecureBoot", &known_guid::global_variable, false},
    {u"SetupMode", &known_guid::global_variable, false},
    {u"MokSBStateRT", &known_guid::mok_vendor, true},
};
// Variable numbers in call order, so a run that stops after SetupMode leaves {0, 1}.
std::vector<int> reads;

// Answers from the script in variables and notes the outcome there. A wrong name, vendor, buffer
// size or attributes pointer, or a second read of a variable, ends the run through expect.
EFI_STATUS EFIAPI get_variable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes, UINTN *size,
                               void *data)
{
    // Both name and vendor must match, so SecureBoot under another GUID stays at -1. The indexing
    // below relies on expect not returning when its condition is false.
    int which = -1;
    for (int i = 0; i < 3; ++i)
        if (same_name(name, variables[i].name) && guid_equal(*vendor, *variables[i].vendor))
            which = i;
    expect(which >= 0, "GetVariable of another variable");
    Variable &v = variables[which];
    expect(!v.read, "a variable read twice");
    expect(*size == 1 && data != nullptr, "a variable read other than into one byte");
    expect((attributes != nullptr) == v.wants_attributes, "attributes asked for other than of MokSBStateRT");
    v.read = true;
    reads.push_back(which);
    UINT8 *out = static_cast<UINT8 *>(data);
    // Notes the byte along with storing it, because a read can leave a byte behind and still fail,
    // and the reference has to know which.
    auto write = [&](UINT8 b) {
        *out = b;
        v.wrote = true;
        v.byte = b;
    };
    switch (v.answer) {
    case Answer::missing:
        v.status = EFI_NOT_FOUND;
        break;
    case Answer::honest:
        // The size is 1 here, so a 3-byte value sets it to 3, writes nothing and returns
        // EFI_BUFFER_TOO_SMALL.
        if (v.value.size() > *size) {
            *size = v.value.size();
            v.status = EFI_BUFFER_TOO_SMALL;
            break;
        }
        // An empty value succeeds with size 0 and leaves the caller's byte as it was, so success
        // alone does not mean that a byte arrived.
        if (!v.value.empty())
            write(v.value[0]);
        *size = v.value.size();
        if (attributes != nullptr)
            *attributes = v.attributes;
        v.status = EFI_SUCCESS;
        break;
    case Answer::fails:
        v.status = v.failure;
        break;
    case Answer::fails_after_writing:
        write(v.scribble);
        v.status = v.failure;
        break;
    case Answer::misreported_size:
        // One byte is written and success returned, but the size then claims 0, 2 or 0xffffffff,
        // so only a check of the size can reject the answer.
        write(v.value.empty() ? v.scribble : v.value[0]);
        *size = v.misreported;
        if (attributes != nullptr)
            *attributes = v.attributes;
        v.status = EFI_SUCCESS;
        break;
    }
    // Taken after the switch to hold the size the caller sees. The missing and failing answers
    // leave it at 1, so the reported size means something only together with the status.
    v.reported = *size;
    return v.status;
}

void set_up_secure_boot()
{
    for (Variable &v : variables) {
        v.read = false;
        v.wrote = false;
        v.answer = static_cast<Answer>(in->ConsumeIntegralInRange(0, 4));
        // Three of the four drawn values give a length of 1, the only length that an honest answer
        // can deliver as a usable byte; the fourth draws 0 to 4.
        const size_t length = in->ConsumeIntegralInRange(0, 3) != 0 ? 1 : in->ConsumeIntegralInRange<size_t>(0, 4);
        v.value.clear();
        // Half the bytes come from 0 to 2, close to the values 0 and 1 that the verdict rules
        // test; the rest can be anything.
        for (size_t i = 0; i < length; ++i)
            v.value.push_back(in->ConsumeBool() ? in->ConsumeIntegralInRange<UINT8>(0, 2) : in->ConsumeIntegral<UINT8>());
        v.attributes = in->ConsumeIntegral<UINT8>();
        v.failure = pick_failure(*in);
        // None of these is 1, so a misreported answer can never pass as a single byte.
        static const UINTN sizes[] = {0, 2, 0xffffffffu};
        v.misreported = sizes[in->ConsumeIntegralInRange<size_t>(0, 2)];
        // Often 1, the value that changes the verdict when it is left in SetupMode, and that must
        // be ignored when a failed MokSBStateRT read leaves it.
        v.scribble = in->ConsumeBool() ? 1 : in->ConsumeIntegral<UINT8>();
    }
    reads.clear();
    fuzz_firmware::runtime_services_table().GetVariable = get_variable;
}

// The verdict by the rules, with the reads it takes.
UINT32 reference_verdict(std::vector<int> &expected_reads, std::string &message)
{
    // Must run after classify_secure_boot, since the statuses, sizes and bytes used here are
    // filled in by get_variable. The message stays empty for the disabled verdict, which prints
    // nothing.
    const Variable &sb = variables[0], &setup = variables[1], &mok = variables[2];
    expected_reads = {0};
    if (sb.status == EFI_NOT_FOUND)
        return verdict_disabled;
    if (sb.status != EFI_SUCCESS || sb.reported != 1) {  // no single byte: not read
        message = "ERROR: Could not determine UEFI Secure Boot status.\n";
        return verdict_unknown;
    }
    expected_reads.push_back(1);
    // With no byte written the value counts as 0. A SetupMode read that fails after writing 1
    // therefore gives disabled, while one that fails without writing goes on to the MokSBStateRT
    // read.
    const UINT8 setup_byte = setup.wrote ? setup.byte : 0;  // its status is not looked at
    // Only 0 turns SecureBoot off and only 1 means setup mode: with SecureBoot 2 and SetupMode 2
    // the check continues.
    if (sb.byte == 0 || setup_byte == 1)
        return verdict_disabled;
    expected_reads.push_back(2);
    // All four conditions are needed to disable. A byte of 1 with the non-volatile attribute set,
    // or with a reported size of 2, still ends in enabled.
    if (mok.status == EFI_SUCCESS && mok.reported == 1 && (mok.attributes & non_volatile) == 0 && mok.byte == 1)
        return verdict_disabled;
    message = "UEFI Secure Boot is enabled.\n";
    return verdict_enabled;
}

void check_secure_boot()
{
    // The 0 entry silences both messages, since neither level 3 nor level 6 is below it.
    static const INT32 thresholds[] = {known_value::log_threshold_at_load, known_value::log_threshold_quiet,
                                       known_value::log_threshold_debug, 0};
    log_threshold = thresholds[in->ConsumeIntegralInRange<size_t>(0, 3)];
    set_up_secure_boot();
    fuzz_answers::capture();

    // Runs before the reference, which needs the answers that this call records.
    const UINT32 verdict = static_cast<UINT32>(classify_secure_boot());
    expect(verdict >= verdict_unknown && verdict <= verdict_enabled, "a verdict outside unknown, disabled, enabled");
    std::vector<int> expected_reads;
    std::string message;
    const UINT32 expected = reference_verdict(expected_reads, message);
    expect(verdict == expected, "verdict other than the reference's");
    expect(reads == expected_reads, "variables read other than the rules say");
    // An error has level 3, the announcement level 6: shown below the threshold.
    const int level = verdict == verdict_unknown ? 3 : 6;
    // The comparison is strict: at a threshold of 6 the level 6 announcement is not shown, but the
    // level 3 error is.
    const std::string shown = !message.empty() && level < log_threshold ? "EFI stub: " + message : "";
    expect(fuzz_answers::text() == shown, "messages other than the reference's");
    expect(fuzz_firmware::live_pool_blocks() == 0, "a block left behind");
}

// ---- PCI bus-master stop -----------------------------------------------------------------

constexpr size_t most_functions = 8;
// Larger than most_functions, so a full list has to repeat functions. The read list can grow by up
// to three more, to 15.
constexpr size_t most_listed = 12;
// Bit 2 of the command register: clearing it turns 0x0007 into 0x0003.
constexpr UINT16 bus_master = 0x0004;
constexpr UINT16 class_vga = known_value::pci_class_vga;
constexpr UINT16 class_bridge = known_value::pci_class_bridge;

// One scripted PCI function. Its own address serves as its EFI_HANDLE and the address of its
// protocol member as the interface, so it must not move while the loader runs.
struct Function {
    EFI_PCI_IO_PROTOCOL protocol{};
    bool has_protocol = true;
    bool null_interface = false;
    EFI_STATUS location_status = EFI_SUCCESS;
    UINTN bus = 0;
    UINT16 class_word = 0;
    UINT16 command = 0;
    EFI_STATUS class_reads[3] = {};    // the answer of the n-th read of the class word (the last repeats)
    EFI_STATUS command_reads[3] = {};
    EFI_STATUS write_status = EFI_SUCCESS;
    // The count of earlier reads picks the next answer, capped at index 2: four reads get answers
    // 0, 1, 2 and 2. Class and command reads count separately.
    int class_reads_seen = 0, command_reads_seen = 0;
};

using fuzz_answers::List;

// Holds the script for one run and the record of what the loader did with it. set_up_bus replaces
// the whole object, so nothing carries over between inputs.
struct Bus {
    Function functions[most_functions];
    std::vector<size_t> listed_at_query, listed_at_read;  // function numbers, in handle order
    fuzz_answers::ListAnswer query_answer, read_answer;
    int locate_calls = 0;
    // The handles given by the second LocateHandle call. The reference walks this copy, because
    // the loader's own buffer should be freed by then.
    std::vector<EFI_HANDLE> read_image;
    EFI_STATUS read_status = EFI_SUCCESS;
    UINTN read_size = 0;
    UINTN buffer_bytes = 0;
    bool fail_pool = false;
    int pool_calls = 0;
    EFI_MEMORY_TYPE pool_type = static_cast<EFI_MEMORY_TYPE>(0x7fffffff);
    UINTN pool_size = 0;
    EFI_STATUS disconnect_status = EFI_SUCCESS;
    // As text, one comparison of two vectors checks the kind, the function, the value and the
    // order at once.
    std::vector<std::string> events;  // "D<n>" for a disconnection, "W<n>=<value>" for a write
};
Bus bus;

// Finds a function by address alone and never dereferences the handle, so a handle that is no
// function of the bus yields null.
Function *function_of(EFI_HANDLE handle)
{
    for (Function &f : bus.functions)
        if (handle == &f)
            return &f;
    return nullptr;
}

// Unlike the handle overload, this one ends the run on an unknown pointer; fail must not return,
// as no function could be returned after it.
Function &function_of(EFI_PCI_IO_PROTOCOL *self)
{
    for (Function &f : bus.functions)
        if (self == &f.protocol)
            return f;
    fuzz_firmware::fail("a PCI I/O call on another instance");
}

// Works only for elements of bus.functions. The reference's private copies need a subtraction from
// their own array instead.
size_t number_of(const Function &f) { return static_cast<size_t>(&f - bus.functions); }

// The first call is the size query and the second the read. Each has its own list and scripted
// answer, which is how the handle list can change in between.
EFI_STATUS EFIAPI locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key, UINTN *size,
                                EFI_HANDLE *buffer)
{
    if (type != known_value::by_protocol || guid == nullptr || !guid_equal(*guid, known_guid::pci_io) ||
        key != nullptr)
        fuzz_firmware::fail("LocateHandle other than by the PCI I/O protocol");
    const int call = bus.locate_calls++;
    expect(call < 2, "LocateHandle more than twice");
    if (call == 0)
        expect(buffer == nullptr && *size == 0, "size query with a buffer");
    std::vector<EFI_HANDLE> listed;
    // A function listed twice yields the same handle twice, as both entries take the same address.
    for (size_t n : call == 0 ? bus.listed_at_query : bus.listed_at_read)
        listed.push_back(&bus.functions[n]);
    const EFI_STATUS status = fuzz_answers::answer_locate_handle(listed, call == 0 ? bus.query_answer : bus.read_answer,
                                                                 size, buffer, &bus.read_image);
    // Only the read's outcome is recorded; reference_stop works out the query's outcome again from
    // the script.
    if (call == 1) {
        bus.read_status = status;
        bus.read_size = *size;
    }
    return status;
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE handle, const EFI_GUID *guid, void **interface)
{
    expect(guid_equal(*guid, known_guid::pci_io), "HandleProtocol of another protocol");
    Function *f = function_of(handle);
    *interface = nullptr;
    // A handle outside the bus gets an error, not an abort, so the loader may ask about it but has
    // to skip it.
    if (f == nullptr)
        return EFI_INVALID_PARAMETER;
    if (!f->has_protocol)
        return EFI_UNSUPPORTED;
    // With null_interface set the call succeeds and leaves a null pointer, so checking the status
    // alone is not enough.
    if (!f->null_interface)
        *interface = &f->protocol;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI disconnect_controller(EFI_HANDLE handle, EFI_HANDLE driver, EFI_HANDLE child)
{
    Function *f = function_of(handle);
    expect(f != nullptr && driver == nullptr && child == nullptr, "DisconnectController other than of a function");
    // Recorded before the status is returned, so a failed disconnection counts as an attempt. The
    // same status answers every disconnection of the run.
    bus.events.push_back("D" + std::to_string(number_of(*f)));
    return bus.disconnect_status;
}

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer)
{
    // Counted before the scripted failure, so the check for at most one allocation and its memory
    // type covers refused requests too.
    bus.pool_calls++;
    bus.pool_type = type;
    bus.pool_size = size;
    if (bus.fail_pool)
        return EFI_OUT_OF_RESOURCES;
    const EFI_STATUS status = fuzz_firmware::allocate_pool(type, size, buffer);
    if (status == EFI_SUCCESS)
        bus.buffer_bytes = size;
    return status;
}

EFI_STATUS EFIAPI pci_read(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                           void *buffer)
{
    Function &f = function_of(self);
    expect(width == known_value::pci_io_width_uint16 && count == 1 && buffer != nullptr,
           "Pci.Read other than of one 16-bit word");
    UINT16 value;
    EFI_STATUS status;
    if (offset == known_value::pci_class_word_offset) {
        // The index is the number of reads before this one, and the counter moves even when the
        // answer is a failure.
        status = f.class_reads[std::min(f.class_reads_seen++, 2)];
        value = f.class_word;
    } else if (offset == known_value::pci_command_offset) {
        status = f.command_reads[std::min(f.command_reads_seen++, 2)];
        value = f.command;
    } else {
        fuzz_firmware::fail("Pci.Read of another register");
    }
    // A failed read leaves the caller's buffer untouched, so a loader that ignored the status
    // would use whatever was there.
    if (status == EFI_SUCCESS)
        std::memcpy(buffer, &value, sizeof(value));
    return status;
}

EFI_STATUS EFIAPI pci_write(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                            void *buffer)
{
    Function &f = function_of(self);
    expect(width == known_value::pci_io_width_uint16 && count == 1 && buffer != nullptr &&
               offset == known_value::pci_command_offset,
           "Pci.Write other than of the command register");
    UINT16 value;
    std::memcpy(&value, buffer, sizeof(value));
    // Logged before the outcome is known: a refused write still appears in the events.
    bus.events.push_back("W" + std::to_string(number_of(f)) + "=" + std::to_string(value));
    // Only a successful write changes the register. A function listed twice then reads the bit as
    // clear and gets no second write, while after a failed write it is written again.
    if (f.write_status == EFI_SUCCESS)
        f.command = value;
    return f.write_status;
}

EFI_STATUS EFIAPI get_location(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus_number, UINTN *device,
                               UINTN *function)
{
    Function &f = function_of(self);
    expect(segment != nullptr && bus_number != nullptr && device != nullptr && function != nullptr,
           "GetLocation without a place for each number");
    // The four numbers are left unset on failure, so the caller must not use the bus number then.
    if (f.location_status != EFI_SUCCESS)
        return f.location_status;
    *segment = 0;
    *bus_number = f.bus;
    *device = number_of(f);
    *function = 0;
    return EFI_SUCCESS;
}

void set_up_bus()
{
    bus = Bus{};
    // Functions from count upward keep null protocol pointers. They are never listed, because
    // every listed number is below count.
    const size_t count = in->ConsumeIntegralInRange<size_t>(0, most_functions);
    for (size_t i = 0; i < count; ++i) {
        Function &f = bus.functions[i];
        f.has_protocol = in->ConsumeIntegralInRange(0, 7) != 0;
        f.null_interface = in->ConsumeIntegralInRange(0, 7) == 0;
        f.location_status = pick_status(*in, 6);
        // Half the draws give bus 0, which the first pass leaves alone; the others are small
        // numbers or any value at all.
        f.bus = in->ConsumeBool() ? 0 : in->ConsumeBool() ? in->ConsumeIntegralInRange<UINTN>(1, 4)
                                                          : in->ConsumeIntegral<UINTN>();
        static const UINT16 classes[] = {class_vga, class_bridge, 0x0380, 0x0200, 0x0106, 0x0c03};
        f.class_word = in->ConsumeIntegralInRange(0, 5) != 0 ? classes[in->ConsumeIntegralInRange<size_t>(0, 5)]
                                                             : in->ConsumeIntegral<UINT16>();
        f.command = in->ConsumeIntegral<UINT16>();
        for (int k = 0; k < 3; ++k) {
            f.class_reads[k] = pick_status(*in, 6);
            f.command_reads[k] = pick_status(*in, 6);
        }
        f.write_status = pick_status(*in, 4);
        f.protocol.Pci.Read = pci_read;
        f.protocol.Pci.Write = pci_write;
        f.protocol.GetLocation = get_location;
    }
    // Handle order: the functions in turn, sometimes shuffled, with repeats, or some
    // gone or added between the two calls.
    const size_t listed = count == 0 ? 0 : in->ConsumeIntegralInRange<size_t>(0, most_listed);
    // With 3 functions and 5 entries the plain order is 0, 1, 2, 0, 1. The list is empty when
    // count is 0, which keeps i % count and count - 1 valid.
    for (size_t i = 0; i < listed; ++i)
        bus.listed_at_query.push_back(in->ConsumeBool() ? i % count : in->ConsumeIntegralInRange<size_t>(0, count - 1));
    bus.listed_at_read = bus.listed_at_query;
    // Cuts entries from the end only, possibly all of them. The additions below are drawn
    // separately, so a list can lose some entries and gain others.
    if (in->ConsumeIntegralInRange(0, 3) == 0)
        bus.listed_at_read.resize(in->ConsumeIntegralInRange<size_t>(0, listed));
    if (count != 0 && in->ConsumeIntegralInRange(0, 3) == 0)
        for (size_t k = in->ConsumeIntegralInRange<size_t>(1, 3); k > 0; --k)
            bus.listed_at_read.push_back(in->ConsumeIntegralInRange<size_t>(0, count - 1));
    // Picked after both lists are final, since each answer depends on the length of its list.
    bus.query_answer = fuzz_answers::pick_list_answer(*in, bus.listed_at_query.size());
    bus.read_answer = fuzz_answers::pick_list_answer(*in, bus.listed_at_read.size());
    bus.fail_pool = in->ConsumeIntegralInRange(0, 9) == 0;
    bus.disconnect_status = pick_status(*in, 3);

    EFI_BOOT_SERVICES &bs = fuzz_firmware::boot_services_table();
    bs.AllocatePool = allocate_pool;
    bs.LocateHandle = locate_handle;
    bs.HandleProtocol = handle_protocol;
    bs.DisconnectController = disconnect_controller;
}

// The two passes by the rules, over the functions as they were before the run.
void reference_stop(const Function (&before)[most_functions], std::vector<std::string> &events, std::string &console)
{
    const std::string locate_error = "EFI stub: ERROR: Failed to locate PCI I/O handles'\n";
    // An honest query reports the exact byte size: 5 entries of 8 bytes give 40.
    const UINTN query = bus.query_answer.list == List::misreported
                            ? bus.query_answer.reported
                            : static_cast<UINTN>(bus.listed_at_query.size() * sizeof(EFI_HANDLE));
    // The misreported case is tested before the empty one, so an empty list with a misreported
    // size still gives EFI_BUFFER_TOO_SMALL and leads to an allocation.
    const EFI_STATUS query_status = bus.query_answer.list == List::fails      ? EFI_DEVICE_ERROR
                                    : bus.query_answer.list == List::misreported ? EFI_BUFFER_TOO_SMALL
                                    : bus.listed_at_query.empty()         ? EFI_NOT_FOUND
                                                                          : EFI_BUFFER_TOO_SMALL;
    // Having no PCI handles is normal and ends the stop without a message.
    if (query_status == EFI_SUCCESS || query_status == EFI_NOT_FOUND)
        return;
    if (query_status != EFI_BUFFER_TOO_SMALL) {
        console = locate_error;
        return;
    }
    // A misreported size can be too large for the pool, which has to end the same way as a
    // scripted allocation failure.
    if (bus.fail_pool || query > fuzz_answers::stage_pool_limit) {
        console = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\n";
        return;
    }
    // A read that succeeds but claims more bytes than were allocated counts as failed: 48 bytes
    // reported for a 40-byte buffer would put the sixth handle outside it.
    if (bus.read_status != EFI_SUCCESS || bus.read_size > query) {
        console = locate_error;
        return;
    }
    // Private copies with their read counters at 0, so the reference's n-th read meets the same
    // answer as the loader's n-th read did.
    Function f[most_functions];
    for (size_t i = 0; i < most_functions; ++i) {
        f[i].has_protocol = before[i].has_protocol;
        f[i].null_interface = before[i].null_interface;
        f[i].location_status = before[i].location_status;
        f[i].bus = before[i].bus;
        f[i].class_word = before[i].class_word;
        f[i].command = before[i].command;
        std::copy(before[i].class_reads, before[i].class_reads + 3, f[i].class_reads);
        std::copy(before[i].command_reads, before[i].command_reads + 3, f[i].command_reads);
        f[i].write_status = before[i].write_status;
    }
    std::vector<Function *> handles;
    // The division drops an incomplete handle at the end: 20 bytes hold two 8-byte handles.
    for (size_t i = 0; i < bus.read_size / sizeof(EFI_HANDLE); ++i) {
        // Looked up in the live bus, then mapped to the copy with the same number. Repeated
        // handles share one copy, so read counts and a cleared command bit carry over between
        // them.
        Function *fn = function_of(bus.read_image[i]);
        handles.push_back(fn == nullptr ? nullptr : &f[number_of(*fn)]);
    }
    auto reachable = [](Function *fn) { return fn != nullptr && fn->has_protocol && !fn->null_interface; };
    // First pass. The location is checked before the class is read, so a function on bus 0 uses up
    // no class answer here and its first one is left for the second pass.
    for (Function *fn : handles) {
        if (!reachable(fn) || fn->location_status != EFI_SUCCESS || fn->bus == 0)
            continue;
        // The counter advances even if the read fails. Display controllers of class_vga keep their
        // drivers.
        if (fn->class_reads[std::min(fn->class_reads_seen++, 2)] != EFI_SUCCESS || fn->class_word == class_vga)
            continue;
        events.push_back("D" + std::to_string(fn - f));
    }
    // Second pass, over the same handles but without a location check, so bridges on bus 0 are
    // included. It reads the class again, and that read can fail even if the first succeeded.
    for (Function *fn : handles) {
        if (!reachable(fn))
            continue;
        if (fn->class_reads[std::min(fn->class_reads_seen++, 2)] != EFI_SUCCESS || fn->class_word != class_bridge)
            continue;
        // The command register is read only for bridges, and a bridge whose bit is already clear
        // gets no write.
        if (fn->command_reads[std::min(fn->command_reads_seen++, 2)] != EFI_SUCCESS || (fn->command & bus_master) == 0)
            continue;
        // The other bits must survive: for function 2 a command of 0x0107 becomes 0x0103, logged
        // as W2=259.
        const UINT16 value = static_cast<UINT16>(fn->command & ~bus_master);
        events.push_back("W" + std::to_string(fn - f) + "=" + std::to_string(value));
        // A failed write adds one message and the loop goes on to the next handle.
        if (fn->write_status == EFI_SUCCESS)
            fn->command = value;
        else
            console += "EFI stub: ERROR: Failed to disable PCI busmastering\n";
    }
}

void check_pci_stop()
{
    // Fixed, because the reference expects its error messages without applying a level test.
    log_threshold = known_value::log_threshold_at_load;
    set_up_bus();
    fuzz_answers::capture();
    // Taken before the run, since successful writes change the command registers that the
    // reference must start from.
    Function before[most_functions];
    for (size_t i = 0; i < most_functions; ++i) {
        const Function &f = bus.functions[i];
        before[i].has_protocol = f.has_protocol;
        before[i].null_interface = f.null_interface;
        before[i].location_status = f.location_status;
        before[i].bus = f.bus;
        before[i].class_word = f.class_word;
        before[i].command = f.command;
        std::copy(f.class_reads, f.class_reads + 3, before[i].class_reads);
        std::copy(f.command_reads, f.command_reads + 3, before[i].command_reads);
        before[i].write_status = f.write_status;
    }

    quiesce_pci_devices();

    std::vector<std::string> events;
    std::string console;
    // Has to follow quiesce_pci_devices, as it uses the read status, size and handles recorded
    // during that call.
    reference_stop(before, events, console);
    expect(bus.events == events, "disconnections or writes other than the reference's");
    expect(fuzz_answers::text() == console, "messages other than the reference's");
    // A run that ends at the size query allocates nothing, so there is no memory type to check.
    if (bus.pool_calls != 0)
        expect(bus.pool_calls == 1 && bus.pool_type == known_value::loader_data, "handle buffer of another kind");
    expect(fuzz_firmware::live_pool_blocks() == 0, "handle buffer left behind");
}

}  // namespace

// Both checks share one provider, so the PCI part decodes whatever the Secure Boot part left. Once
// the data runs out the draws return their lowest value, so short inputs are still complete runs,
// with absent variables and no functions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    in = &provider;
    fuzz_answers::install_stage_firmware();
    check_secure_boot();
    fuzz_firmware::reset();
    fuzz_answers::install_stage_firmware();
    check_pci_stop();
    fuzz_firmware::reset();
    return 0;
}
