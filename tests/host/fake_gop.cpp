// The fake Graphics Output instances and timer events.
#include "fake_gop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace fake_fw {

namespace {

// Finds the FakeGop that owns a protocol address. The UEFI member functions are plain function
// pointers that receive only the protocol pointer, so this map is their way back to the modes and
// scripted failures. The constructor adds the entry and the destructor removes it. The map is
// created on first use, so it exists before the first instance registers itself.
std::map<const EFI_GRAPHICS_OUTPUT_PROTOCOL *, FakeGop *> &gop_instances() {
    static std::map<const EFI_GRAPHICS_OUTPUT_PROTOCOL *, FakeGop *> instances;
    return instances;
}

// Throws std::out_of_range for a protocol pointer that belongs to no live FakeGop.
FakeGop &gop_of(EFI_GRAPHICS_OUTPUT_PROTOCOL *self) { return *gop_instances().at(self); }

EFI_STATUS EFIAPI query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number, UINTN *size, ModeInfo **info) {
    FakeFirmware &f = FakeFirmware::current();
    f.record_call("QueryMode");
    FakeGop &gop = gop_of(self);
    // Recorded before the checks, so refused and failing numbers show up in the list too.
    gop.queried.push_back(number);
    if (number >= gop.modes.size()) return EFI_INVALID_PARAMETER;
    if (gop.failing_queries.count(number)) return EFI_DEVICE_ERROR;
    *size = gop.info_size;
    // Success with a null information pointer. No block is allocated here, so there is nothing in
    // the pool for the caller to release.
    if (gop.info_size == 0) {
        *info = nullptr;
        return EFI_SUCCESS;
    }
    // Pool of the firmware, so that the loader's FreePool releases it.
    void *block = std::malloc(gop.info_size);
    // Copies the smaller of the two sizes: a short info_size cuts the information off, and a long
    // one does not read past the mode's entry.
    std::memcpy(block, &gop.modes[number], std::min<size_t>(gop.info_size, sizeof(ModeInfo)));
    f.pool[block] = {known_value::boot_services_data, gop.info_size};
    *info = static_cast<ModeInfo *>(block);
    return EFI_SUCCESS;
}

// A number out of range is refused before set_mode_status is looked at, so the scripted status
// applies to valid numbers only. On either failure the current mode stays as it was.
EFI_STATUS EFIAPI set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number) {
    FakeFirmware::current().record_call("SetMode");
    FakeGop &gop = gop_of(self);
    gop.set_modes.push_back(number);
    if (number >= gop.modes.size()) return EFI_UNSUPPORTED;
    if (gop.set_mode_status != EFI_SUCCESS) return gop.set_mode_status;
    gop.make_current(number);
    return EFI_SUCCESS;
}

// Takes the format as a plain integer, so that tests can also pass values outside the enumeration.
// A pixels_per_line of 0 means no padding: width 800 with 0 gives a scan line of 800 pixels, while
// 832 is kept as 832.
ModeInfo make_info(INT32 format, UINT32 width, UINT32 height, UINT32 pixels_per_line) {
    ModeInfo info{};
    info.HorizontalResolution = width;
    info.VerticalResolution = height;
    info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(format);
    info.PixelsPerScanLine = pixels_per_line ? pixels_per_line : width;
    return info;
}

// The instance that the event services act on. Those services get no self pointer, so they have to
// find their state through this variable.
FakeTimers *current_timers = nullptr;

}  // namespace

// The event services as static members, whose signatures fit the boot services table. The struct
// stands outside the unnamed namespace because the friend declaration in FakeTimers names
// fake_fw::TimerAccess, and create_event needs that access to reach objects_.
struct TimerAccess {
    static FakeTimers &timers() {
        if (current_timers == nullptr) throw std::logic_error("no FakeTimers");
        return *current_timers;
    }

    static EFI_STATUS EFIAPI create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void *context,
                                          EFI_EVENT *event) {
        FakeTimers &t = timers();
        t.fw.record_call("CreateEvent");
        if (t.create_status != EFI_SUCCESS) return t.create_status;
        // The address of a small heap object serves as the event. Growing the vector moves the
        // pointers but not the objects, and a closed event's object is kept, so no later event of
        // this instance can get the same address.
        t.objects_.push_back(std::make_unique<int>(0));
        EFI_EVENT e = t.objects_.back().get();
        t.created.push_back({type, tpl, notify != nullptr, context, e});
        t.open.insert(e);
        *event = e;
        return EFI_SUCCESS;
    }

    static EFI_STATUS EFIAPI set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 time) {
        FakeTimers &t = timers();
        t.fw.record_call("SetTimer");
        // Logged before the event is checked, so a call with a closed or unknown event is recorded
        // as well.
        t.timers_set.push_back({type, time});
        if (!t.open.count(event)) return EFI_INVALID_PARAMETER;
        return t.set_timer_status;
    }

    // Returns at once instead of blocking. The event array is copied into the log first, so the
    // record stays valid after the caller's array is gone. With a failing wait_status, the index
    // is left unwritten.
    static EFI_STATUS EFIAPI wait_for_event(UINTN count, EFI_EVENT *events, UINTN *index) {
        FakeTimers &t = timers();
        t.fw.record_call("WaitForEvent");
        t.waits.emplace_back(events, events + count);
        if (t.wait_status != EFI_SUCCESS) return t.wait_status;
        *index = t.signalled_index.value_or(t.fw.keys.empty() ? 1 : 0);
        return EFI_SUCCESS;
    }

    static EFI_STATUS EFIAPI close_event(EFI_EVENT event) {
        FakeTimers &t = timers();
        t.fw.record_call("CloseEvent");
        t.closed.push_back(event);
        // erase gives the number of removed elements, so closing the same event twice answers
        // EFI_SUCCESS and then EFI_INVALID_PARAMETER, with both calls in the closed list.
        return t.open.erase(event) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
};

ModeInfo rgb_mode(UINT32 width, UINT32 height, UINT32 pixels_per_line) {
    return make_info(known_value::pixel_rgb_8bit, width, height, pixels_per_line);
}

ModeInfo bgr_mode(UINT32 width, UINT32 height, UINT32 pixels_per_line) {
    return make_info(known_value::pixel_bgr_8bit, width, height, pixels_per_line);
}

ModeInfo bitmask_mode(UINT32 width, UINT32 height, UINT32 red, UINT32 green, UINT32 blue, UINT32 reserved,
                      UINT32 pixels_per_line) {
    ModeInfo info = make_info(known_value::pixel_bit_mask, width, height, pixels_per_line);
    info.PixelInformation = {red, green, blue, reserved};
    return info;
}

ModeInfo format_mode(INT32 pixel_format, UINT32 width, UINT32 height) {
    return make_info(pixel_format, width, height, 0);
}

// The protocol points at this object's own mode member and the registry holds its address, so the
// object must stay in place; copying is deleted for that reason. The number in current must be a
// valid index into the mode list, or make_current throws.
FakeGop::FakeGop(std::vector<ModeInfo> mode_list, UINT32 current, UINT64 base)
    : modes(std::move(mode_list)), framebuffer_base(base) {
    protocol.QueryMode = query_mode;
    protocol.SetMode = set_mode;
    protocol.Mode = &mode;
    mode.MaxMode = static_cast<UINT32>(modes.size());
    mode.SizeOfInfo = sizeof(ModeInfo);
    gop_instances()[&protocol] = this;
    make_current(current);
}

FakeGop::~FakeGop() { gop_instances().erase(&protocol); }

// Copies the entry, so mode.Info keeps pointing at the same member across mode changes. The size
// counts 4 bytes per pixel over the whole scan line, not just the visible width: 832 pixels per
// line and 600 lines give 832 * 4 * 600 = 1996800 bytes.
void FakeGop::make_current(UINT32 number) {
    current_info = modes.at(number);
    mode.Mode = number;
    mode.Info = &current_info;
    mode.FrameBufferBase = framebuffer_base;
    mode.FrameBufferSize = current_info.PixelsPerScanLine * 4 * current_info.VerticalResolution;
}

void FakeGop::install(FakeFirmware &fw, EFI_HANDLE handle, bool console_out) {
    fw.install_protocol(handle, known_guid::graphics_output, &protocol);
    if (console_out) fw.install_protocol(handle, known_guid::console_out_device, nullptr);
}

// Remembers the instance that was current before, so instances can nest. They must be destroyed in
// reverse order of construction, because the destructor puts that saved pointer back.
FakeTimers::FakeTimers(FakeFirmware &firmware) : fw(firmware), previous_(current_timers) {
    fw.boot_services.CreateEvent = TimerAccess::create_event;
    fw.boot_services.SetTimer = TimerAccess::set_timer;
    fw.boot_services.WaitForEvent = TimerAccess::wait_for_event;
    fw.boot_services.CloseEvent = TimerAccess::close_event;
    current_timers = this;
}

FakeTimers::~FakeTimers() { current_timers = previous_; }

}  // namespace fake_fw
