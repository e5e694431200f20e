// The timed key read: one relative timer and ConIn's key event, waited on together.
#include "uefi_loader/timed_key_read.h"

#include "uefi_loader/firmware.h"

namespace uefi_loader {

namespace {

constexpr UINT64 timer_units_per_microsecond = 10;  // SetTimer counts 100 ns units
constexpr UINTN key_event_index = 0;

}  // namespace

EFI_STATUS timed_key_read(UINT32 microseconds, EFI_INPUT_KEY *key) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *con_in = entry_system_table->ConIn;
    if (con_in == nullptr) return EFI_UNSUPPORTED;

    EFI_BOOT_SERVICES *bs = boot_services();
    EFI_EVENT timer = nullptr;
    EFI_STATUS status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
    if (status != EFI_SUCCESS) return status;

    status = bs->SetTimer(timer, TimerRelative, UINT64{microseconds} * timer_units_per_microsecond);
    if (status == EFI_SUCCESS) {
        // The key event stands first, so that it wins when both are signalled.
        EFI_EVENT events[2] = {con_in->WaitForKey, timer};
        UINTN index = 0;
        status = bs->WaitForEvent(2, events, &index);
        if (status == EFI_SUCCESS)
            status = index == key_event_index ? con_in->ReadKeyStroke(con_in, key) : EFI_TIMEOUT;
    }
    bs->CloseEvent(timer);
    return status;
}

}  // namespace uefi_loader
