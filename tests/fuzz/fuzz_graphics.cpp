// Fuzzes the display step of the boot over what a firmware may answer: up to six
// Graphics Output handles (each with or without its protocol and the console-out
// marker), any mode count (2^32 - 1 included where the request walks no modes), any
// current mode, QueryMode answers of every status, with short, long or no mode
// information, pixel formats and masks of any value, SetMode failures, frame buffers
// at any 64-bit base, handle lists that grow or shrink between the size query and the
// read, or that misreport their size; the request comes from arbitrary "efifb:" text or
// from any field values; the listing's key wait runs on fake events and console input
// that fail anywhere; the table's allocation, installation, removal and the handle
// buffer fail on demand.  The steps are those of the boot: the size query, the table, the choice,
// and the table dropped when the choice fails.
//
// A reference written from the mode-choice rules decides each run: the status, the
// instance, every QueryMode and SetMode number in order, the messages (the listing's
// lines included), the Stall of a failed key wait, and the framebuffer table byte for
// byte as the mode that is current afterwards gives it.  No event stays open and no
// block is left behind but the installed table.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_answers.h"
#include "fuzz_firmware.h"
#include "tests/host/known_guids.h"
#include "tests/host/known_values.h"
#include "uefi_loader/framebuffer_table.h"
#include "uefi_loader/graphics_modes.h"
#include "uefi_loader/graphics_options.h"
#include "uefi_loader/log.h"

namespace {

using namespace uefi_loader;
using ModeInfo = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;
using fuzz_answers::expect;
using fuzz_answers::pick_failure;
using fuzz_answers::pick_status;

constexpr EFI_GUID gop_guid = known_guid::graphics_output;
// Nine 32-bit fields: version, width, height, format, four masks and pixels per scan line, 9 * 4 =
// 36. query() treats a smaller answer as a failed query.
constexpr UINTN info_bytes = 36;   // EFI_GRAPHICS_OUTPUT_MODE_INFORMATION
// describe() writes its last field at 0x3a to 0x3d, inside these 64 bytes; the pool block of the
// table must have exactly this size.
constexpr size_t table_bytes = 64;
constexpr size_t most_handles = 6;
constexpr size_t most_modes = 16;
constexpr UINT32 wait_microseconds = 10000000;
constexpr UINT64 wait_timer_units = 100000000;  // 10 s in 100 ns units

// One mode as the firmware holds it. The last three fields shape the QueryMode answer alone:
// set_mode() makes info and base current even for a mode whose query fails or comes back short.
struct Mode {
    ModeInfo info{};
    UINT64 base = 0;  // FrameBufferBase once it is set
    EFI_STATUS query_status = EFI_SUCCESS;
    UINTN info_size = info_bytes;
    bool null_info = false;
};

// One Graphics Output instance. The address of protocol identifies it in instance_of(), and
// mode.Info points at current, so a mode change shows through the same pointer. A copy of mode
// still points at the original's current, which is why the reference reads the copied current and
// not mode.Info.
struct Instance {
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
    ModeInfo current{};
    std::vector<Mode> modes;
    EFI_STATUS set_status = EFI_SUCCESS;
    // Mode numbers in call order, refused calls included, for comparison with the lists in
    // Expected.
    std::vector<UINT32> queried;
    std::vector<UINT32> set;
};

// The address of this struct is itself the EFI_HANDLE that the loader gets.
struct Handle {
    bool has_protocol = true;
    bool console_out = false;
    Instance gop;
};

// Settings and records of one run, replaced as a whole before the next. The services read the
// settings and write the records; the reference reads both.
struct Firmware {
    FuzzedDataProvider *in = nullptr;
    Handle handles[most_handles];
    size_t handles_at_query = 0;  // handles the size query sees
    size_t handles_at_read = 0;   // and the read
    fuzz_answers::ListAnswer query_answer, read_answer;
    // Tells the size query (0) from the read (1).
    int locate_calls = 0;
    std::vector<EFI_HANDLE> read_image;  // the handle buffer as the read left it
    EFI_STATUS read_status = EFI_SUCCESS;
    UINTN read_size = 0;

    // Call 0 is the table's allocation and call 1 the handle buffer's; -1 fails neither.
    int fail_pool = -1;  // the loader's n-th AllocatePool fails
    int pool_calls = 0;

    // Console input and events.
    bool has_con_in = true;
    EFI_STATUS create_status = EFI_SUCCESS, set_timer_status = EFI_SUCCESS, wait_status = EFI_SUCCESS,
               read_key_status = EFI_SUCCESS;
    // The index WaitForEvent reports: 0 is the key, 1 the timer, and 2 or 3 name no event of the
    // two.
    UINTN signalled = 0;
    bool timer_open = false;
    int timers_created = 0;
    UINT64 stalled = 0;
};
Firmware fw;

EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in;
// Only the addresses of these two matter; they serve as event handles.
int key_event_object, timer_object;

Handle *handle_of(EFI_HANDLE h)
{
    // Compares addresses and does not follow h, so a value that is no handle at all gives null.
    for (Handle &handle : fw.handles)
        if (h == &handle)
            return &handle;
    return nullptr;
}

Instance &instance_of(EFI_GRAPHICS_OUTPUT_PROTOCOL *self)
{
    for (Handle &handle : fw.handles)
        if (self == &handle.gop.protocol)
            return handle.gop;
    fuzz_firmware::fail("a Graphics Output call on another instance");
}

UINT32 pick_resolution()
{
    // 65535, 65536 and 65537 straddle the table's 16-bit width and height fields: describe() keeps
    // 65535, 0 and 1 of them.
    static const UINT32 common[] = {640, 480, 800, 600, 1024, 768, 1280, 1920, 1080, 0, 1, 65535, 65536, 65537};
    if (fw.in->ConsumeIntegralInRange(0, 4) != 0)
        return common[fw.in->ConsumeIntegralInRange<size_t>(0, sizeof(common) / sizeof(common[0]) - 1)];
    return fw.in->ConsumeIntegral<UINT32>();
}

UINT32 pick_mask()
{
    // Holds 8-bit channels, the 5-6-5 layout and empty or full masks. The four masks of a mode are
    // drawn separately, so they may overlap or leave gaps.
    static const UINT32 common[] = {0, 0xff, 0xff00, 0xff0000, 0xff000000, 0xf800, 0x07e0, 0x1f, 0x3ff, 0xffffffff};
    if (fw.in->ConsumeBool())
        return common[fw.in->ConsumeIntegralInRange<size_t>(0, sizeof(common) / sizeof(common[0]) - 1)];
    return fw.in->ConsumeIntegral<UINT32>();
}

ModeInfo pick_info()
{
    ModeInfo info{};
    info.Version = fw.in->ConsumeIntegral<UINT8>();
    info.HorizontalResolution = pick_resolution();
    info.VerticalResolution = pick_resolution();
    static const INT32 formats[] = {0, 1, 2, 3, 4, -1, 0x7fffffff};
    // Seven draws in eight come from the list: the formats 0 to 2, which usable() accepts, the
    // refused 3 and 4, and the signed extremes.
    const INT32 format = fw.in->ConsumeIntegralInRange(0, 7) != 0
                             ? formats[fw.in->ConsumeIntegralInRange<size_t>(0, 6)]
                             : fw.in->ConsumeIntegral<INT32>();
    info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(format);
    info.PixelInformation = {pick_mask(), pick_mask(), pick_mask(), pick_mask()};
    // Scan lines are as long as the visible width or have an unrelated length, so a line size
    // worked out from the width shows up as a wrong table.
    info.PixelsPerScanLine = fw.in->ConsumeBool() ? info.HorizontalResolution : fw.in->ConsumeIntegral<UINT32>();
    return info;
}

UINT64 pick_base()
{
    // One draw in four is any 64-bit value, one lies from 4 GiB up to 8 GiB, and two lie below 4
    // GiB. That exercises the table with and without the high half of the base.
    switch (fw.in->ConsumeIntegralInRange(0, 3)) {
    case 0:
        return fw.in->ConsumeIntegral<UINT64>();
    case 1:
        return 0x100000000ull + fw.in->ConsumeIntegral<UINT32>();
    default:
        return fw.in->ConsumeIntegral<UINT32>();
    }
}

// ---- Firmware services ---------------------------------------------------------------

EFI_STATUS EFIAPI locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key, UINTN *size,
                                EFI_HANDLE *buffer)
{
    if (type != known_value::by_protocol || guid == nullptr || !guid_equal(*guid, gop_guid) || key != nullptr)
        fuzz_firmware::fail("LocateHandle other than by the Graphics Output protocol");
    // The loader gets two calls per run: the size query, which must come without a buffer, and
    // then the read. The handles listed are the first ones of fw.handles, as many as that call is
    // set to see.
    const int call = fw.locate_calls++;
    expect(call < 2, "LocateHandle more than twice");
    expect(call != 0 || buffer == nullptr, "size query with a buffer");
    std::vector<EFI_HANDLE> listed;
    for (size_t i = 0; i < (call == 0 ? fw.handles_at_query : fw.handles_at_read); ++i)
        listed.push_back(&fw.handles[i]);
    const EFI_STATUS status = fuzz_answers::answer_locate_handle(listed, call == 0 ? fw.query_answer : fw.read_answer,
                                                                 size, buffer, &fw.read_image);
    // Kept for the reference, whose expected status depends on what the read answered and on the
    // size it left behind.
    if (call == 1) {
        fw.read_status = status;
        fw.read_size = *size;
    }
    return status;
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE h, const EFI_GUID *guid, void **interface)
{
    Handle *handle = handle_of(h);
    *interface = nullptr;
    if (handle == nullptr)
        return EFI_INVALID_PARAMETER;
    if (guid_equal(*guid, gop_guid)) {
        if (!handle->has_protocol)
            return EFI_UNSUPPORTED;
        *interface = &handle->gop.protocol;
        return EFI_SUCCESS;
    }
    // The marker has no interface to give: the status alone says whether the handle is a
    // console-out device, and *interface stays null.
    if (guid_equal(*guid, known_guid::console_out_device))
        return handle->console_out ? EFI_SUCCESS : EFI_UNSUPPORTED;
    fuzz_firmware::fail("HandleProtocol of another protocol");
}

EFI_STATUS EFIAPI query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number, UINTN *size, ModeInfo **info)
{
    Instance &gop = instance_of(self);
    // Recorded before the range check, as query() does with its own list, so a refused number
    // counts in the comparison too.
    gop.queried.push_back(number);
    // MaxMode may promise more modes than the instance has; those numbers fail here.
    if (number >= gop.modes.size())
        return EFI_INVALID_PARAMETER;
    const Mode &m = gop.modes[number];
    if (m.query_status != EFI_SUCCESS)
        return m.query_status;
    *size = m.info_size;
    // Success without any information. query() counts this as a failed query.
    if (m.null_info) {
        *info = nullptr;
        return EFI_SUCCESS;
    }
    // Exactly SizeOfInfo bytes of pool, which the loader frees.
    void *block = nullptr;
    // Goes straight to the strict pool and past allocate_pool() below, so this block neither
    // counts in fw.pool_calls nor meets fw.fail_pool.
    expect(fuzz_firmware::allocate_pool(known_value::boot_services_data, m.info_size, &block) == EFI_SUCCESS,
           "no pool for QueryMode");
    // An answer of 20 bytes is a block of 20 bytes, so that reading a later field leaves the block
    // and the address sanitizer sees it. One of 40 bytes gets 36 copied and the last 4 stay unset.
    std::memcpy(block, &m.info, std::min(m.info_size, info_bytes));
    *info = static_cast<ModeInfo *>(block);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number)
{
    Instance &gop = instance_of(self);
    gop.set.push_back(number);
    if (number >= gop.modes.size())
        return EFI_UNSUPPORTED;
    // A refused change leaves the current mode, its information and the base as they were; the
    // table must then describe the old mode.
    if (gop.set_status != EFI_SUCCESS)
        return gop.set_status;
    gop.current = gop.modes[number].info;
    gop.mode.Mode = number;
    gop.mode.FrameBufferBase = gop.modes[number].base;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer)
{
    // The count before the increment is compared: with fail_pool = 1 the first call passes and the
    // second fails. A count is not negative, so -1 matches none.
    if (fw.pool_calls++ == fw.fail_pool)
        return EFI_OUT_OF_RESOURCES;
    return fuzz_firmware::allocate_pool(type, size, buffer);
}

EFI_STATUS EFIAPI create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void *context, EFI_EVENT *event)
{
    expect(type == known_value::evt_timer && tpl == 0 && notify == nullptr && context == nullptr,
           "CreateEvent other than a plain timer");
    expect(!fw.timer_open, "a second timer while one is open");
    if (fw.create_status != EFI_SUCCESS)
        return fw.create_status;
    // Set only when the creation succeeds. After a failed one there is nothing to close, and a
    // CloseEvent would stop the run.
    fw.timer_open = true;
    fw.timers_created++;
    *event = &timer_object;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 time)
{
    expect(event == &timer_object && fw.timer_open, "SetTimer of another event");
    expect(type == known_value::timer_relative && time == wait_timer_units, "SetTimer other than 10 s relative");
    // A failure here comes with the timer already created, so the loader still has to close it.
    return fw.set_timer_status;
}

EFI_STATUS EFIAPI wait_for_event(UINTN count, EFI_EVENT *events, UINTN *index)
{
    // The order of the two events is fixed because the index in the answer refers to it: 0 has to
    // mean the key.
    expect(count == 2 && events[0] == &key_event_object && events[1] == &timer_object && fw.timer_open,
           "WaitForEvent other than on the key and the timer");
    if (fw.wait_status != EFI_SUCCESS)
        return fw.wait_status;
    *index = fw.signalled;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI close_event(EFI_EVENT event)
{
    expect(event == &timer_object && fw.timer_open, "CloseEvent of an event that is not open");
    // A second close of the same timer fails the check above; a forgotten one is found at the end
    // of the run.
    fw.timer_open = false;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, EFI_INPUT_KEY *key)
{
    expect(self == &con_in && key != nullptr, "ReadKeyStroke of another console");
    // The key is filled in even when the status is a failure, so the loader has to go by the
    // status.
    key->ScanCode = 0;
    key->UnicodeChar = u'k';
    return fw.read_key_status;
}

EFI_STATUS EFIAPI stall(UINTN microseconds)
{
    // Added up, so two waits of 10 s give 20000000 and differ from the one the reference allows.
    fw.stalled += microseconds;
    return EFI_SUCCESS;
}

void install_firmware()
{
    fuzz_answers::install_stage_firmware();
    EFI_BOOT_SERVICES &bs = fuzz_firmware::boot_services_table();
    // Written after the stage's own set-up, so that the loader's pool requests pass through the
    // counting allocate_pool() of this fuzzer.
    bs.AllocatePool = allocate_pool;
    bs.LocateHandle = locate_handle;
    bs.HandleProtocol = handle_protocol;
    bs.CreateEvent = create_event;
    bs.SetTimer = set_timer;
    bs.WaitForEvent = wait_for_event;
    bs.CloseEvent = close_event;
    bs.Stall = stall;
    con_in.ReadKeyStroke = read_key_stroke;
    con_in.WaitForKey = &key_event_object;
}

// ---- The firmware of a run -------------------------------------------------------------

bool walks_modes(UINT32 kind)
{
    // These kinds loop over the mode numbers below MaxMode in choose(), so pick_instance() keeps
    // MaxMode small for them.
    return kind == known_value::gfx_resolution || kind == known_value::gfx_auto || kind == known_value::gfx_list;
}

void pick_request()
{
    // Cleared first, so a field that the text does not set holds no value of an earlier run.
    gfx_request = {};
    if (fw.in->ConsumeBool()) {
        const std::string text = fw.in->ConsumeRandomLengthString(64);
        parse_efifb_items(text.c_str());
        return;
    }
    // A kind that choose() has no case for keeps the current mode.
    gfx_request.kind = fw.in->ConsumeIntegralInRange<UINT32>(0, 6);
    gfx_request.mode_or_width =
        fw.in->ConsumeBool() ? fw.in->ConsumeIntegralInRange<UINT32>(0, 20) : pick_resolution();
    gfx_request.height = pick_resolution();
    // A negative order accepts any pixel format, and a depth of 0 any depth; 3 can be asked for
    // although usable() refuses that format.
    gfx_request.pixel_order = fw.in->ConsumeIntegralInRange<INT32>(-2, 3);
    static const UINT8 depths[] = {0, 0, 24, 32, 16, 8};
    gfx_request.depth = fw.in->ConsumeBool() ? depths[fw.in->ConsumeIntegralInRange<size_t>(0, 5)]
                                             : fw.in->ConsumeIntegral<UINT8>();
}

void pick_instance(Instance &gop)
{
    // Zero modes are possible; the instance still has a current mode with information of its own.
    const size_t n = fw.in->ConsumeIntegralInRange<size_t>(0, most_modes);
    for (size_t i = 0; i < n; ++i) {
        Mode m;
        m.info = pick_info();
        m.base = fw.in->ConsumeBool() ? 0 : pick_base();
        m.query_status = pick_status(*fw.in, 5);
        // Case 0 gives 0 to 35 bytes of information, case 1 gives 37 to 52, case 2 a null pointer;
        // the other seven draws keep the exact 36.
        switch (fw.in->ConsumeIntegralInRange(0, 9)) {
        case 0:
            m.info_size = fw.in->ConsumeIntegralInRange<UINTN>(0, info_bytes - 1);
            break;
        case 1:
            m.info_size = info_bytes + fw.in->ConsumeIntegralInRange<UINTN>(1, 16);
            break;
        case 2:
            m.null_info = true;
            break;
        default:
            break;
        }
        gop.modes.push_back(m);
    }
    UINT32 max_mode = static_cast<UINT32>(n);
    if (fw.in->ConsumeIntegralInRange(0, 3) == 0) {
        // At most 20 where the modes are walked, which still passes the 16 an instance can have.
        // Elsewhere the value may be as large as 2^32 - 1, since no loop runs up to it.
        max_mode = walks_modes(gfx_request.kind) ? fw.in->ConsumeIntegralInRange<UINT32>(0, most_modes + 4)
                                                 : fw.in->ConsumeIntegral<UINT32>();
    }
    gop.mode.MaxMode = max_mode;
    // n itself is one past the last mode, so the current number may belong to no mode.
    gop.mode.Mode = fw.in->ConsumeIntegralInRange<UINT32>(0, static_cast<UINT32>(n));
    // One draw in four gives the current mode information that differs from its entry in the list,
    // so a loader that queries the current mode instead of reading Info shows a difference.
    gop.current = gop.mode.Mode < n && fw.in->ConsumeIntegralInRange(0, 3) != 0 ? gop.modes[gop.mode.Mode].info
                                                                               : pick_info();
    // gop lies inside the global fw, so these pointers stay good until fw is replaced for the next
    // input.
    gop.mode.Info = &gop.current;
    gop.mode.SizeOfInfo = info_bytes;
    gop.mode.FrameBufferBase = pick_base();
    gop.mode.FrameBufferSize = fw.in->ConsumeIntegral<UINT32>();
    gop.set_status = pick_status(*fw.in, 4);
    gop.protocol.QueryMode = query_mode;
    gop.protocol.SetMode = set_mode;
    gop.protocol.Blt = nullptr;
    gop.protocol.Mode = &gop.mode;
}

void set_up_firmware()
{
    // Comes before the instances because walks_modes() needs the kind of the request to bound
    // MaxMode.
    pick_request();
    const size_t count = fw.in->ConsumeIntegralInRange<size_t>(0, most_handles);
    for (size_t i = 0; i < count; ++i) {
        Handle &h = fw.handles[i];
        h.has_protocol = fw.in->ConsumeIntegralInRange(0, 7) != 0;
        h.console_out = fw.in->ConsumeBool();
        pick_instance(h.gop);
    }
    fw.handles_at_query = count;
    fw.handles_at_read = count;
    // With 4 handles the size query may see 2 and the read 4, so the buffer is too small; the
    // other way round the read fills part of it.
    if (fw.in->ConsumeIntegralInRange(0, 3) == 0)  // handles come or go between the calls
        fw.handles_at_query = fw.in->ConsumeIntegralInRange<size_t>(0, count);
    if (fw.in->ConsumeIntegralInRange(0, 3) == 0)
        fw.handles_at_read = fw.in->ConsumeIntegralInRange<size_t>(0, count);
    // Picked after both counts are final, because the answers depend on them.
    fw.query_answer = fuzz_answers::pick_list_answer(*fw.in, fw.handles_at_query);
    fw.read_answer = fuzz_answers::pick_list_answer(*fw.in, fw.handles_at_read);

    fw.fail_pool = fw.in->ConsumeIntegralInRange(0, 7) == 0 ? fw.in->ConsumeIntegralInRange(0, 1) : -1;
    // 0 fails the next InstallConfigurationTable call, which is the one that installs the table.
    fuzz_firmware::fail_install_call(fw.in->ConsumeIntegralInRange(0, 7) == 0 ? 0 : -1);

    fw.has_con_in = fw.in->ConsumeIntegralInRange(0, 5) != 0;
    // Written in both cases, since the system table outlives the run.
    fuzz_firmware::system_table().ConIn = fw.has_con_in ? &con_in : nullptr;
    fw.create_status = pick_status(*fw.in, 5);
    fw.set_timer_status = pick_status(*fw.in, 5);
    fw.wait_status = pick_status(*fw.in, 5);
    fw.read_key_status = pick_status(*fw.in, 3);
    fw.signalled = fw.in->ConsumeBool() ? 0 : fw.in->ConsumeIntegralInRange<UINTN>(1, 3);
}

// ---- The reference ---------------------------------------------------------------------

bool usable(const ModeInfo &info) { return static_cast<INT32>(info.PixelFormat) <= 2; }

UINT32 span(UINT32 mask)
{
    if (mask == 0)
        return 0;
    // Counts from the lowest to the highest set bit, gaps included: 0x07e0 has bits 5 to 10 and
    // gives 6, 0xf0f gives 12. Both loops end because the mask is not 0.
    int low = 0, high = 31;
    while (!(mask >> low & 1))
        ++low;
    while (!(mask >> high & 1))
        --high;
    return static_cast<UINT32>(high + 1 - low);
}

UINT32 lowest(UINT32 mask)
{
    UINT32 low = 0;
    // 0x07e0 gives 5. An empty mask has no lowest bit and gives 0; without the test for 0 the loop
    // would find no end.
    while (mask != 0 && !(mask >> low & 1))
        ++low;
    return mask == 0 ? 0 : low;
}

UINT8 bit_depth(const ModeInfo &info)
{
    // Formats other than the bit mask count as 32 bits. For masks it is the span of their union:
    // 0xf800, 0x07e0 and 0x1f make 0xffff, which is 16.
    if (static_cast<INT32>(info.PixelFormat) != 2)
        return 32;
    const EFI_PIXEL_BITMASK &m = info.PixelInformation;
    return static_cast<UINT8>(span(m.RedMask | m.GreenMask | m.BlueMask | m.ReservedMask));
}

// The mode information that QueryMode gives, or false when the query fails.
bool query(Instance &gop, UINT32 number, std::vector<UINT32> &asked, ModeInfo *out)
{
    asked.push_back(number);
    if (number >= gop.modes.size())
        return false;
    const Mode &m = gop.modes[number];
    // Short information is a failure, longer is not: 35 bytes fail, 40 pass.
    if (m.query_status != EFI_SUCCESS || m.null_info || m.info_size < info_bytes)
        return false;
    *out = m.info;
    return true;
}

bool matches(const ModeInfo &info, const graphics_request &r)
{
    // The size must match exactly; a negative pixel order and a depth of 0 leave those two open.
    return info.HorizontalResolution == r.mode_or_width && info.VerticalResolution == r.height &&
           (r.pixel_order < 0 || r.pixel_order == static_cast<INT32>(info.PixelFormat)) &&
           (r.depth == 0 || r.depth == bit_depth(info));
}

std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *f, ...)
{
    // vsnprintf cuts at 159 characters. The longest mode line, with ten-digit numbers throughout,
    // stays far below that.
    char line[160];
    va_list args;
    va_start(args, f);
    std::vsnprintf(line, sizeof(line), f, args);
    va_end(args);
    return line;
}

const char *format_text(INT32 pixel_format)
{
    // The bit mask format has no name here because the listing prints its depth in that place.
    switch (pixel_format) {
    case 0:
        return "rgb";
    case 1:
        return "bgr";
    case 2:
        return "";
    case 3:
        return "blt";
    default:
        return "xxx";
    }
}

// What the loader should have done, built by choose() and run_and_check() without looking at what
// it did.
struct Expected {
    std::string console;
    std::vector<UINT32> queried;
    std::vector<UINT32> set;
    UINT64 stalled = 0;
};

// The mode choice on the taken instance, as its state was before the run.
UINT32 choose(Instance &gop, Expected &e)
{
    // The result is the mode number to set; returning cur means that no SetMode is expected.
    // Errors are added to the console text and keep the current mode too.
    const UINT32 cur = gop.mode.Mode, n = gop.mode.MaxMode;
    const graphics_request &r = gfx_request;
    const std::string error = "EFI stub: ERROR: ";
    ModeInfo info{};
    switch (r.kind) {
    case known_value::gfx_mode: {
        const UINT32 m = r.mode_or_width;
        // Tested before the range, so asking for the current mode is no error even when its number
        // is not below MaxMode, and nothing is queried.
        if (m == cur)
            return cur;
        if (m >= n) {
            e.console += error + "Requested mode is invalid\n";
            return cur;
        }
        if (!query(gop, m, e.queried, &info)) {
            e.console += error + "Couldn't get mode information\n";
            return cur;
        }
        // usable() compares as signed: 0 to 2 pass and so does -1, while 3 and above are refused.
        if (!usable(info)) {
            e.console += error + "Invalid PixelFormat\n";
            return cur;
        }
        return m;
    }
    case known_value::gfx_resolution:
        // The current information is compared first; a match ends the choice without a single
        // query.
        if (matches(gop.current, r))
            return cur;
        // The first match wins. The test for cur stands before query(), because the query records
        // its number and the loader is expected to skip that one.
        for (UINT32 i = 0; i < n; ++i)
            if (i != cur && query(gop, i, e.queried, &info) && usable(info) && matches(info, r))
                return i;
        e.console += error + "Couldn't find requested mode\n";
        return cur;
    case known_value::gfx_auto: {
        UINT32 best = cur;
        // Widened before the product: 65536 x 65536 would be 0 in 32 bits.
        UINT64 best_area = UINT64{gop.current.HorizontalResolution} * gop.current.VerticalResolution;
        UINT8 best_depth = bit_depth(gop.current);
        for (UINT32 i = 0; i < n; ++i) {
            if (i == cur || !query(gop, i, e.queried, &info) || !usable(info))
                continue;
            const UINT64 area = UINT64{info.HorizontalResolution} * info.VerticalResolution;
            // Strict comparisons keep the earlier mode on a full tie, the current one first of
            // all. Against 1024x768 at 16 bits the same size at 32 bits wins, and a second such
            // mode changes nothing.
            if (area > best_area || (area == best_area && bit_depth(info) > best_depth)) {
                best = i;
                best_area = area;
                best_depth = bit_depth(info);
            }
        }
        return best;
    }
    case known_value::gfx_list: {
        // The subtraction is unsigned: with no modes the line ends in 4294967295.
        e.console += format("Available graphics modes are 0-%u\n", n - 1);
        e.console += "  * = current mode\n  - = unusable mode\n";
        for (UINT32 i = 0; i < n; ++i) {
            // Unlike the other kinds, the listing queries the current mode as well. A failed query
            // is recorded but gives no line.
            if (!query(gop, i, e.queried, &info))
                continue;
            const INT32 pf = static_cast<INT32>(info.PixelFormat);
            // The precision of 0 in the format below prints nothing for the value 0. A 800x600
            // mode of format 1 ends in "800x600-bgr", a 16-bit mask mode in "800x600-16".
            const unsigned char depth = pf == 2 ? bit_depth(info) : 0;
            e.console += format("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", i, i == cur ? '*' : ' ',
                                usable(info) ? ' ' : '-', info.HorizontalResolution, info.VerticalResolution,
                                format_text(pf), depth);
        }
        e.console += "\nPress any key to continue (or wait 10 seconds)\n";
        // Follows the order of the wait: the first step that fails gives the status and hides the
        // later ones. The key is read only when event 0 was signalled; another index counts as the
        // time running out.
        EFI_STATUS s;
        if (!fw.has_con_in)
            s = EFI_UNSUPPORTED;
        else if (fw.create_status != EFI_SUCCESS)
            s = fw.create_status;
        else if (fw.set_timer_status != EFI_SUCCESS)
            s = fw.set_timer_status;
        else if (fw.wait_status != EFI_SUCCESS)
            s = fw.wait_status;
        else
            s = fw.signalled == 0 ? fw.read_key_status : EFI_TIMEOUT;
        // A timeout is a normal end of the wait. Any other failure brings the message and one
        // Stall of the same 10 seconds.
        if (s != EFI_SUCCESS && s != EFI_TIMEOUT) {
            e.console += error + "Unable to read key, continuing in 10 seconds\n";
            e.stalled = wait_microseconds;
        }
        return cur;
    }
    default:
        return cur;
    }
}

// The table as the rules describe a mode.
void describe(const ModeInfo &info, UINT64 base, UINT8 *t)
{
    // Bytes are stored one at a time, lowest first, so neither alignment nor a struct layout plays
    // a part in the expected table.
    auto put16 = [t](size_t at, UINT32 v) {
        t[at] = static_cast<UINT8>(v);
        t[at + 1] = static_cast<UINT8>(v >> 8);
    };
    auto put32 = [t](size_t at, UINT32 v) {
        for (int k = 0; k < 4; ++k)
            t[at + k] = static_cast<UINT8>(v >> (8 * k));
    };
    // Bytes not written below must be 0 in the loader's table too, as the comparison covers the
    // whole block.
    std::memset(t, 0, table_bytes);
    t[0x0f] = 0x70;
    // The table has 16 bits for each: a width of 65537 becomes 1.
    const UINT32 width = info.HorizontalResolution & 0xffff, height = info.VerticalResolution & 0xffff;
    put16(0x12, width);
    put16(0x14, height);
    const INT32 pf = static_cast<INT32>(info.PixelFormat);
    // 1024 pixels give 4096 bytes; 16384 pixels give 65536, which the 16 bits turn into 0.
    UINT32 depth = 32, line = (4 * info.PixelsPerScanLine) & 0xffff;
    // The layout with blue lowest stands for usable formats other than 0 and 2, negative ones
    // included.
    UINT8 fields[8] = {8, 16, 8, 8, 8, 0, 8, 24};  // width, shift of red, green, blue, reserved
    if (pf == 0) {
        const UINT8 rgb[8] = {8, 0, 8, 8, 8, 16, 8, 24};
        std::memcpy(fields, rgb, 8);
    } else if (pf == 2) {
        const EFI_PIXEL_BITMASK &m = info.PixelInformation;
        const UINT32 masks[4] = {m.RedMask, m.GreenMask, m.BlueMask, m.ReservedMask};
        depth = 0;
        for (int k = 0; k < 4; ++k) {
            fields[2 * k] = static_cast<UINT8>(span(masks[k]));
            fields[2 * k + 1] = static_cast<UINT8>(lowest(masks[k]));
            // The widths are added up, unlike in bit_depth(), which spans the union: two masks of
            // 0xff give 16 here and 8 there.
            depth += fields[2 * k];
        }
        // The product wraps at 32 bits before the division. 800 pixels of 16 bits give 12800 bits,
        // so 1600 bytes.
        line = (static_cast<UINT32>(info.PixelsPerScanLine * depth) / 8) & 0xffff;
    }
    put16(0x16, depth);
    put32(0x18, static_cast<UINT32>(base));
    // Both factors are already cut to 16 bits, so the product fits 32: 4096 * 768 = 3145728.
    put32(0x1c, line * height);
    put16(0x24, line);
    std::memcpy(t + 0x26, fields, 8);
    put16(0x32, 1);
    const UINT32 high = static_cast<UINT32>(base >> 32);
    // A base of 0x180000000 has the high half 1 and gives 3 here; below 4 GiB the value is 1 and
    // the high half is written as 0.
    put32(0x36, 1u | (high != 0 ? 2u : 0u));
    put32(0x3a, high);
}

// ---- A run -----------------------------------------------------------------------------

void run_and_check()
{
    // The size query, then the steps of the boot with the table.
    UINTN handle_bytes = 0;
    const EFI_STATUS query_status =
        fuzz_firmware::boot_services_table().LocateHandle(ByProtocol, &gop_guid, nullptr, &handle_bytes, nullptr);
    expect(fw.locate_calls == 1, "size query");
    // A size query succeeds in finding handles by saying that the empty buffer is too small; any
    // other status ends the run here.
    if (query_status != EFI_BUFFER_TOO_SMALL)
        return;  // no table: nothing of this step runs

    // The handles and instances as they were before the run, for the reference.
    Instance before[most_handles];
    // SetMode changes the live instance, so the reference needs the state from before. The call
    // records are not copied and stay empty.
    for (size_t i = 0; i < most_handles; ++i) {
        before[i].modes = fw.handles[i].gop.modes;
        before[i].mode = fw.handles[i].gop.mode;
        before[i].current = fw.handles[i].gop.current;
        before[i].set_status = fw.handles[i].gop.set_status;
    }

    framebuffer_table *table = framebuffer_table_forward();
    EFI_STATUS status = EFI_SUCCESS;
    bool removal_refused = false;
    if (table != nullptr) {
        status = choose_and_describe_framebuffer(table, &gop_guid, handle_bytes);
        if (status != EFI_SUCCESS) {
            // A refused removal leaves the table installed: it must then stay allocated.
            removal_refused = fw.in->ConsumeIntegralInRange(0, 3) == 0;
            // The setting made for the installation is replaced here, so that the next install
            // call, the removal, is refused or goes through as drawn.
            fuzz_firmware::fail_install_call(removal_refused ? 0 : -1);
            drop_framebuffer_table(table);
        }
    }

    // The reference.
    Expected e;
    EFI_STATUS expected_status = EFI_SUCCESS;
    Instance *taken = nullptr;
    size_t taken_index = 0;
    if (table == nullptr) {
        // The allocation or the installation failed: nothing is left.
        expect(fw.pool_calls == 1, "table not asked for once");
        expect(fuzz_firmware::live_pool_blocks() == 0 && fuzz_firmware::installed_table_count() == 0,
               "a failed table left a block or an entry");
        // Still the one size query: without a table the handle list must not be read.
        expect(fw.locate_calls == 1, "handles read without a table");
        return;
    }
    // The buffer comes before the read. A misreported size above the stage's pool limit fails the
    // allocation just as the injected failure does.
    if (fw.fail_pool == 1 || handle_bytes > fuzz_answers::stage_pool_limit) {
        expected_status = EFI_OUT_OF_RESOURCES;
        expect(fw.locate_calls == 1, "handles read without a buffer");
    } else if (fw.read_status != EFI_SUCCESS) {
        expected_status = fw.read_status;
    } else if (fw.read_size > handle_bytes) {
        // The read claims success but reports more bytes than the buffer holds; the list must not
        // be trusted then.
        expected_status = EFI_BUFFER_TOO_SMALL;
    } else {
        Instance *fallback = nullptr;
        size_t fallback_index = 0;
        // Whole handles only: with 8-byte handles a size of 20 counts 2 and the remainder is
        // dropped.
        const size_t count = fw.read_size / sizeof(EFI_HANDLE);
        for (size_t i = 0; i < count && taken == nullptr; ++i) {
            // Read from the image of the buffer and not from fw.handles, since an entry may be no
            // known handle; such an entry is skipped.
            const Handle *h = handle_of(fw.read_image[i]);
            if (h == nullptr || !h->has_protocol)
                continue;
            // The position in fw.handles leads from the live handle to its copy in before.
            const size_t index = static_cast<size_t>(h - fw.handles);
            if (!usable(before[index].current))
                continue;
            // The first usable instance with the console-out marker ends the search. One without
            // it is only remembered, the first of them, for when no marked one turns up.
            if (h->console_out) {
                taken = &before[index];
                taken_index = index;
            } else if (fallback == nullptr) {
                fallback = &before[index];
                fallback_index = index;
            }
        }
        if (taken == nullptr) {
            taken = fallback;
            taken_index = fallback_index;
        }
        if (taken == nullptr)
            expected_status = EFI_NOT_FOUND;
    }
    expect(status == expected_status, "status other than the reference's");

    ModeInfo described{};
    UINT64 described_base = 0;
    if (taken != nullptr) {
        const UINT32 chosen = choose(*taken, e);
        // Starts from the mode that was current; only a successful SetMode replaces it.
        described = taken->current;
        described_base = taken->mode.FrameBufferBase;
        if (chosen != taken->mode.Mode) {
            e.set.push_back(chosen);
            // choose() returns another number only after a successful query, so the index is in
            // range. With a failing set_status the message is expected, the old mode is described
            // and the step still succeeds.
            if (chosen < taken->modes.size() && taken->set_status == EFI_SUCCESS) {
                described = taken->modes[chosen].info;
                described_base = taken->modes[chosen].base;
            } else {
                e.console += "EFI stub: ERROR: Failed to set requested mode\n";
            }
        }
    }

    // What happened.
    for (size_t i = 0; i < most_handles; ++i) {
        const Instance &gop = fw.handles[i].gop;
        const bool is_taken = taken != nullptr && i == taken_index;
        // Instances that were not taken must have seen no calls, which also holds for all of them
        // when none was taken.
        expect(gop.queried == (is_taken ? e.queried : std::vector<UINT32>()), "QueryMode numbers other than the reference's");
        expect(gop.set == (is_taken ? e.set : std::vector<UINT32>()), "SetMode numbers other than the reference's");
    }
    expect(fuzz_answers::text() == e.console, "messages other than the reference's");
    expect(fw.stalled == e.stalled, "Stall other than after a failed key wait");
    expect(!fw.timer_open, "timer left open");
    // The entry still points at the table, so the block must be live and be the single one left.
    if (status != EFI_SUCCESS && removal_refused) {
        expect(fuzz_firmware::installed_table(known_guid::framebuffer_table) == table &&
                   fuzz_firmware::pool_block_size(table) == static_cast<int64_t>(table_bytes) &&
                   fuzz_firmware::live_pool_blocks() == 1,
               "a table whose removal was refused was freed, or another block left behind");
        return;
    }
    if (status != EFI_SUCCESS) {
        expect(fuzz_firmware::installed_table(known_guid::framebuffer_table) == nullptr, "dropped table installed");
        expect(fuzz_firmware::live_pool_blocks() == 0, "a block left behind");
        return;
    }
    expect(fuzz_firmware::installed_table(known_guid::framebuffer_table) == table, "table not installed");
    // One live block means that the handle buffer and the QueryMode answers have been freed.
    expect(fuzz_firmware::pool_block_size(table) == static_cast<int64_t>(table_bytes) &&
               fuzz_firmware::live_pool_blocks() == 1,
           "a block left behind, or a table of another size");
    UINT8 expected_table[table_bytes];
    describe(described, described_base, expected_table);
    expect(std::memcmp(table, expected_table, table_bytes) == 0, "table other than the described mode's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Clears the settings, the call records and the counters of the previous input before anything
    // is drawn.
    fw = Firmware{};
    // Points at a local object, so fw.in is good only until this function returns.
    fw.in = &in;
    install_firmware();
    // The messages are compared as text, so the threshold must be the same at the start of each
    // run.
    log_threshold = known_value::log_threshold_at_load;
    set_up_firmware();
    run_and_check();
    // Comes after the checks, which count live blocks and installed tables. The early returns of
    // run_and_check() arrive here too, so the next input starts with an empty pool.
    fuzz_firmware::reset();
    gfx_request = {};
    return 0;
}
