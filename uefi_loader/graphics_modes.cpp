// Graphics Output instance and mode choice, the mode listing, and the description of
// the resulting mode in the framebuffer table.
#include "uefi_loader/graphics_modes.h"

#include "uefi_loader/firmware.h"
#include "uefi_loader/graphics_options.h"
#include "uefi_loader/log.h"
#include "uefi_loader/scope_guard.h"
#include "uefi_loader/timed_key_read.h"

namespace uefi_loader {

namespace {

using mode_info = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

// Formats with a linear framebuffer; the enumeration is signed.
bool usable(const mode_info &info) { return info.PixelFormat <= PixelBitMask; }

UINT8 depth_of(const mode_info &info) { return mode_bit_depth(info.PixelFormat, info.PixelInformation); }

// Copies mode `number`'s information and frees the firmware's pool copy at once.  An
// answer without information, or with less of it than the structure holds, is a
// failed query: the copy would read past the firmware's block.
EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 number, mode_info *out) {
    UINTN size = 0;
    mode_info *info = nullptr;
    const EFI_STATUS status = gop->QueryMode(gop, number, &size, &info);
    if (status != EFI_SUCCESS) return status;
    if (info == nullptr) return EFI_BAD_BUFFER_SIZE;
    const bool complete = size >= sizeof(mode_info);
    if (complete) *out = *info;
    boot_services()->FreePool(info);
    return complete ? EFI_SUCCESS : EFI_BAD_BUFFER_SIZE;
}

// The first instance, in buffer order, whose current mode is usable and whose handle is
// marked as a console-out device; else the first whose current mode is usable.
EFI_GRAPHICS_OUTPUT_PROTOCOL *pick_instance(const EFI_GUID *protocol, EFI_HANDLE *handles, UINTN count) {
    EFI_BOOT_SERVICES *bs = boot_services();
    EFI_GRAPHICS_OUTPUT_PROTOCOL *fallback = nullptr;
    for (UINTN i = 0; i < count; ++i) {
        void *interface = nullptr;
        if (bs->HandleProtocol(handles[i], protocol, &interface) != EFI_SUCCESS) continue;
        auto *gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(interface);
        if (!usable(*gop->Mode->Info)) continue;
        void *marker = nullptr;
        if (bs->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &marker) == EFI_SUCCESS) return gop;
        if (fallback == nullptr) fallback = gop;
    }
    return fallback;
}

UINT32 mode_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 wanted) {
    const UINT32 current = gop->Mode->Mode;
    if (wanted == current) return current;
    if (wanted >= gop->Mode->MaxMode) {
        log_message(LOG_ERROR "ERROR: Requested mode is invalid\n");
        return current;
    }
    mode_info info{};
    if (query_mode(gop, wanted, &info) != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Couldn't get mode information\n");
        return current;
    }
    if (!usable(info)) {
        log_message(LOG_ERROR "ERROR: Invalid PixelFormat\n");
        return current;
    }
    return wanted;
}

bool matches_resolution(const mode_info &info, const graphics_request &request) {
    return info.HorizontalResolution == request.mode_or_width && info.VerticalResolution == request.height &&
           (request.pixel_order < 0 || request.pixel_order == info.PixelFormat) &&
           (request.depth == 0 || request.depth == depth_of(info));
}

UINT32 mode_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, const graphics_request &request) {
    const UINT32 current = gop->Mode->Mode;
    if (matches_resolution(*gop->Mode->Info, request)) return current;
    for (UINT32 i = 0; i < gop->Mode->MaxMode; ++i) {
        if (i == current) continue;
        mode_info info{};
        if (query_mode(gop, i, &info) != EFI_SUCCESS || !usable(info)) continue;
        if (matches_resolution(info, request)) return i;
    }
    log_message(LOG_ERROR "ERROR: Couldn't find requested mode\n");
    return current;
}

// Pixels of a mode, in 64 bits: a 32-bit product of two resolutions can wrap.
UINT64 area_of(const mode_info &info) { return UINT64{info.HorizontalResolution} * info.VerticalResolution; }

// The largest area, then the greatest depth; ties keep the earlier best, so the
// current mode wins every tie it is in.
UINT32 largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop) {
    const UINT32 current = gop->Mode->Mode;
    const mode_info &now = *gop->Mode->Info;
    UINT32 best = current;
    UINT64 best_area = area_of(now);
    UINT8 best_depth = depth_of(now);
    for (UINT32 i = 0; i < gop->Mode->MaxMode; ++i) {
        if (i == current) continue;
        mode_info info{};
        if (query_mode(gop, i, &info) != EFI_SUCCESS || !usable(info)) continue;
        const UINT64 area = area_of(info);
        const UINT8 depth = depth_of(info);
        if (area > best_area || (area == best_area && depth > best_depth)) {
            best = i;
            best_area = area;
            best_depth = depth;
        }
    }
    return best;
}

// An if-chain, not a switch: a switch could become a table of string addresses.
const char *format_text(INT32 pixel_format) {
    if (pixel_format == PixelRedGreenBlueReserved8BitPerColor) return "rgb";
    if (pixel_format == PixelBlueGreenRedReserved8BitPerColor) return "bgr";
    if (pixel_format == PixelBitMask) return "";
    if (pixel_format == PixelBltOnly) return "blt";
    return "xxx";
}

// Prints every mode that answers QueryMode and waits for a key or 10 seconds.
void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop) {
    const UINT32 count = gop->Mode->MaxMode;
    const UINT32 current = gop->Mode->Mode;
    log_message("Available graphics modes are 0-%u\n", static_cast<unsigned>(count - 1));
    console_write_utf8("  * = current mode\n  - = unusable mode\n");
    for (UINT32 i = 0; i < count; ++i) {
        mode_info info{};
        if (query_mode(gop, i, &info) != EFI_SUCCESS) continue;
        const unsigned depth = info.PixelFormat == PixelBitMask ? depth_of(info) : 0;
        log_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", static_cast<unsigned>(i), i == current ? '*' : ' ',
                    usable(info) ? ' ' : '-', static_cast<unsigned>(info.HorizontalResolution),
                    static_cast<unsigned>(info.VerticalResolution), format_text(info.PixelFormat), depth);
    }
    console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");

    EFI_INPUT_KEY key{};
    const EFI_STATUS status = timed_key_read(mode_list_wait_microseconds, &key);
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        log_message(LOG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        boot_services()->Stall(mode_list_wait_microseconds);
    }
}

// The mode that the request asks for; the current one whenever that fails.
UINT32 requested_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop) {
    const graphics_request &request = gfx_request;
    switch (request.kind) {
    case gfx_mode: return mode_by_number(gop, request.mode_or_width);
    case gfx_resolution: return mode_by_resolution(gop, request);
    case gfx_auto: return largest_mode(gop);
    case gfx_list: list_modes(gop); return gop->Mode->Mode;
    default: return gop->Mode->Mode;
    }
}

}  // namespace

EFI_STATUS choose_and_describe_framebuffer(framebuffer_table *table, const EFI_GUID *protocol,
                                           UINTN handle_buffer_bytes) {
    EFI_BOOT_SERVICES *bs = boot_services();
    void *block = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, handle_buffer_bytes, &block);
    if (status != EFI_SUCCESS) return status;
    auto *handles = static_cast<EFI_HANDLE *>(block);
    const scope_guard free_handles([bs, handles] { bs->FreePool(handles); });

    UINTN size = handle_buffer_bytes;
    status = bs->LocateHandle(ByProtocol, protocol, nullptr, &size, handles);
    if (status != EFI_SUCCESS) return status;
    // More handles than the buffer holds cannot have been written into it.
    if (size > handle_buffer_bytes) return EFI_BUFFER_TOO_SMALL;

    EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = pick_instance(protocol, handles, size / sizeof(EFI_HANDLE));
    if (gop == nullptr) return EFI_NOT_FOUND;

    const UINT32 chosen = requested_mode(gop);
    if (chosen != gop->Mode->Mode && gop->SetMode(gop, chosen) != EFI_SUCCESS)
        log_message(LOG_ERROR "ERROR: Failed to set requested mode\n");

    // Whatever happened above, the table describes the mode that the firmware now
    // reports as current.
    fill_framebuffer_table(table, *gop->Mode);
    return EFI_SUCCESS;
}

}  // namespace uefi_loader
