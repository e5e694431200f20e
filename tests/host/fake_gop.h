// Graphics Output instances and timer events for the fake firmware.
//
// FakeGop is one EFI_GRAPHICS_OUTPUT_PROTOCOL instance with a list of modes, a current
// mode and failures on demand; QueryMode hands out pool blocks of the fake firmware (so
// a block the loader does not free shows up in FakeFirmware::pool).  FakeTimers
// replaces the fake firmware's event services with ones that hand out distinct events,
// record their arguments, keep track of open events and fail on demand.  Both record
// their calls in FakeFirmware::calls, by UEFI name.
#ifndef TESTS_HOST_FAKE_GOP_H
#define TESTS_HOST_FAKE_GOP_H

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "fake_firmware.h"

namespace fake_fw {

using ModeInfo = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

// Mode information; PixelsPerScanLine is the width unless given.
ModeInfo rgb_mode(UINT32 width, UINT32 height, UINT32 pixels_per_line = 0);
ModeInfo bgr_mode(UINT32 width, UINT32 height, UINT32 pixels_per_line = 0);
ModeInfo bitmask_mode(UINT32 width, UINT32 height, UINT32 red, UINT32 green, UINT32 blue, UINT32 reserved,
                      UINT32 pixels_per_line = 0);
ModeInfo format_mode(INT32 pixel_format, UINT32 width, UINT32 height);  // any PixelFormat, zero masks

struct FakeGop {
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};  // MaxMode = modes.size()
    ModeInfo current_info{};                   // what mode.Info points at
    std::vector<ModeInfo> modes;
    UINT64 framebuffer_base;                   // FrameBufferBase of every mode
    std::set<UINT32> failing_queries;          // QueryMode answers EFI_DEVICE_ERROR
    // SizeOfInfo of QueryMode's answers: a pool block of this many bytes (the start of
    // the mode's information); 0 answers EFI_SUCCESS with no information at all.
    UINTN info_size = sizeof(ModeInfo);
    EFI_STATUS set_mode_status = EFI_SUCCESS;  // SetMode of a valid number answers this
    std::vector<UINT32> queried;               // QueryMode numbers, in order
    std::vector<UINT32> set_modes;             // SetMode numbers, in order

    FakeGop(std::vector<ModeInfo> modes, UINT32 current, UINT64 framebuffer_base = 0x50000000);
    ~FakeGop();
    FakeGop(const FakeGop &) = delete;
    FakeGop &operator=(const FakeGop &) = delete;

    void make_current(UINT32 number);
    // Puts the instance on `handle` in the protocol database, with the console-out
    // device marker when asked.
    void install(FakeFirmware &fw, EFI_HANDLE handle, bool console_out = false);
};

struct CreatedEvent {
    UINT32 type;
    EFI_TPL notify_tpl;
    bool has_notify_function;
    void *context;
    EFI_EVENT event;
};

class FakeTimers {
public:
    explicit FakeTimers(FakeFirmware &fw);
    ~FakeTimers();
    FakeTimers(const FakeTimers &) = delete;
    FakeTimers &operator=(const FakeTimers &) = delete;

    EFI_STATUS create_status = EFI_SUCCESS;
    EFI_STATUS set_timer_status = EFI_SUCCESS;
    EFI_STATUS wait_status = EFI_SUCCESS;
    // The index WaitForEvent reports; by default 0 when a key is queued, else 1.
    std::optional<UINTN> signalled_index;

    std::vector<CreatedEvent> created;
    std::set<EFI_EVENT> open;                                      // created, not yet closed
    std::vector<std::pair<EFI_TIMER_DELAY, UINT64>> timers_set;    // SetTimer type and time
    std::vector<std::vector<EFI_EVENT>> waits;                     // the events of each WaitForEvent
    std::vector<EFI_EVENT> closed;

    FakeFirmware &fw;

private:
    std::vector<std::unique_ptr<int>> objects_;  // what the events point at
    FakeTimers *previous_;
    friend struct TimerAccess;
};

}  // namespace fake_fw

#endif
