// Files named by an option word in the raw load options, loaded into one page block.
#include "uefi_loader/file_loading.h"

#include "common/string_routines.h"
#include "uefi_loader/command_line.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_map.h"
#include "uefi_loader/scope_guard.h"

namespace uefi_loader {

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *cached_path_parser = nullptr;

namespace {

// Local copies, reached pc-relative.
constexpr EFI_GUID path_parser_guid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;
constexpr EFI_GUID file_system_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
constexpr EFI_GUID file_info_guid = EFI_FILE_INFO_ID;

constexpr CHAR16 unit_backslash = 0x5c;
constexpr CHAR16 unit_slash = 0x2f;
constexpr CHAR16 unit_space = 0x20;
constexpr CHAR16 unit_line_feed = 0x0a;
constexpr UINT32 name_limit_units = file_name_units - 1;

CHAR16 unit_at(const UINT8 *units, UINT32 index) {
    // The options need not be 2-byte aligned in every firmware: read bytewise.
    return static_cast<CHAR16>(units[2 * index] | (units[2 * index + 1] << 8));
}

struct file_block {
    UINT32 address = 0;
    UINT32 total = 0;
};

// Opens the root of the volume that the name leads to: by its device path where the
// text converts to one that names a volume and a file (the name then becomes the file
// path of that device path), else on the image's own volume.
EFI_STATUS open_root_for_name(const EFI_LOADED_IMAGE_PROTOCOL *image, CHAR16 *name, EFI_FILE_PROTOCOL **root) {
    EFI_BOOT_SERVICES *bs = boot_services();
    EFI_STATUS route = EFI_UNSUPPORTED;

    if (cached_path_parser == nullptr) {
        void *parser = nullptr;
        if (bs->LocateProtocol(&path_parser_guid, nullptr, &parser) == EFI_SUCCESS)
            cached_path_parser = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(parser);
    }
    if (cached_path_parser != nullptr) {
        route = EFI_NOT_FOUND;
        EFI_DEVICE_PATH_PROTOCOL *const converted = cached_path_parser->ConvertTextToDevicePath(name);
        // Given back when this route ends, before the own volume is tried.
        const scope_guard free_converted([bs, converted] {
            if (converted != nullptr) bs->FreePool(converted);
        });
        EFI_DEVICE_PATH_PROTOCOL *path = converted;
        EFI_HANDLE handle = nullptr;
        void *volume = nullptr;
        if (path != nullptr && bs->LocateDevicePath(&file_system_guid, &path, &handle) == EFI_SUCCESS &&
            bs->HandleProtocol(handle, &file_system_guid, &volume) == EFI_SUCCESS) {
            if (path->Type != MEDIA_DEVICE_PATH || path->SubType != MEDIA_FILEPATH_DP) {
                log_message(LOG_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n",
                            static_cast<unsigned>(path->Type), static_cast<unsigned>(path->SubType));
                return EFI_LOAD_ERROR;
            }
            const UINT32 length = path->Length[0] | (path->Length[1] << 8);
            UINT32 count = length < 4 ? 0 : (length - 4) / 2;
            if (count > name_limit_units) count = name_limit_units;
            memcpy(name, reinterpret_cast<const UINT8 *>(path) + 4, count * sizeof(CHAR16));
            name[count] = 0;

            auto *fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(volume);
            route = fs->OpenVolume(fs, root);
            if (route != EFI_SUCCESS) log_message(LOG_ERROR "ERROR: Failed to open volume\n");
        }
        if (route == EFI_SUCCESS) return EFI_SUCCESS;
        if (route != EFI_NOT_FOUND && route != EFI_UNSUPPORTED) return route;
    }

    void *own = nullptr;
    EFI_STATUS status = bs->HandleProtocol(image->DeviceHandle, &file_system_guid, &own);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to handle fs_proto\n");
        return status;
    }
    auto *fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(own);
    status = fs->OpenVolume(fs, root);
    if (status != EFI_SUCCESS) log_message(LOG_ERROR "ERROR: Failed to open volume\n");
    return status;
}

// The block cannot be placed or grown: the message, and the status to fail with.
EFI_STATUS no_room_for_files(EFI_STATUS status) {
    log_message(LOG_ERROR "ERROR: Failed to allocate memory for files\n");
    return status;
}

// Appends the named file to the block.  On failure the block still describes every
// page it holds (total may have grown to the file's room), for the caller to free.
// The file and then the root are closed on every path.
EFI_STATUS append_file(const EFI_LOADED_IMAGE_PROTOCOL *image, CHAR16 *name, UINT32 soft_limit, UINT32 hard_limit,
                       file_block *block) {
    EFI_FILE_PROTOCOL *root = nullptr;
    EFI_STATUS status = open_root_for_name(image, name, &root);
    if (status != EFI_SUCCESS) return status;
    const scope_guard close_root([root] { root->Close(root); });

    for (CHAR16 *u = name; *u != 0; ++u)
        if (*u == unit_slash) *u = unit_backslash;
    EFI_FILE_PROTOCOL *file = nullptr;
    status = root->Open(root, &file, name, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
        // %ls takes UTF-16 units, not printf's wchar_t text: no format check here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
        log_message(LOG_ERROR "ERROR: Failed to open file: %ls\n", name);
#pragma GCC diagnostic pop
        return status;
    }
    const scope_guard close_file([file] { file->Close(file); });

    alignas(8) UINT8 info[file_info_buffer_bytes];
    UINTN info_size = sizeof(info);
    status = file->GetInfo(file, &file_info_guid, &info_size, info);
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Failed to get file info\n");
        return status;
    }
    // The total never passes the largest page span, so the room left is known without a
    // sum.  The whole 64-bit size is compared, never added: that also refuses a file of
    // 4 GiB or more, whose low 32 bits would load only a part of it as if it were whole.
    const UINT64 file_size = reinterpret_cast<const EFI_FILE_INFO *>(info)->FileSize;
    if (file_size > largest_page_span_bytes - block->total) return no_room_for_files(EFI_OUT_OF_RESOURCES);
    const UINT32 size = static_cast<UINT32>(file_size);
    const UINT32 new_total = block->total + size;  // at most largest_page_span_bytes

    if (rounded_to_pages(new_total) > rounded_to_pages(block->total)) {
        UINT32 fresh = 0;
        if (soft_limit < hard_limit) {
            status = allocate_below_limit(new_total, &fresh, soft_limit);
            if (status == EFI_OUT_OF_RESOURCES) status = allocate_below_limit(new_total, &fresh, hard_limit);
        } else {
            status = allocate_below_limit(new_total, &fresh, hard_limit);
        }
        if (status != EFI_SUCCESS) return no_room_for_files(status);
        if (block->total != 0) {
            memcpy(reinterpret_cast<void *>(static_cast<UINTN>(fresh)),
                   reinterpret_cast<const void *>(static_cast<UINTN>(block->address)), block->total);
            free_pages_span(block->total, block->address);
        }
        block->address = fresh;
    }

    UINT8 *destination = reinterpret_cast<UINT8 *>(static_cast<UINTN>(block->address)) + block->total;
    UINT32 left = size;
    block->total = new_total;
    while (left > 0) {
        UINTN count = left;
        status = file->Read(file, &count, destination);
        // A read that delivers nothing (or claims more than asked) while bytes are left
        // would never finish the file.
        if (status == EFI_SUCCESS && (count == 0 || count > left)) status = EFI_END_OF_FILE;
        if (status != EFI_SUCCESS) {
            log_message(LOG_ERROR "ERROR: Failed to read file\n");
            return status;
        }
        destination += count;
        left -= count;
    }
    return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS load_files_named_by_option(const EFI_LOADED_IMAGE_PROTOCOL *image, const CHAR16 *word, UINT32 word_bytes,
                                      UINT32 soft_limit, UINT32 hard_limit, UINT32 *address, UINT32 *size) {
    if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;

    void *options = image->LoadOptions;
    UINT32 options_size = image->LoadOptionsSize;
    options_passthrough(&options, &options_size);
    const UINT8 *p = static_cast<const UINT8 *>(options);
    UINT32 remaining = p == nullptr ? 0 : options_size / 2;
    const UINT32 word_units = word_bytes / 2;

    file_block block;
    CHAR16 name[file_name_units];
    for (;;) {
        // The word, with at least one unit after it inside the options.  Both counts are
        // halves of 32-bit byte counts, so k + word_units cannot wrap.
        UINT32 k = 0;
        while (k + word_units < remaining && memcmp(word, p + 2 * k, word_bytes) != 0) ++k;
        if (k + word_units >= remaining) break;

        UINT32 j = k + word_units;
        while (j < remaining && (unit_at(p, j) == unit_backslash || unit_at(p, j) == unit_slash)) ++j;
        UINT32 n = 0;
        while (n < name_limit_units && j < remaining) {
            const CHAR16 u = unit_at(p, j++);
            if (u == 0 || u == unit_space || u == unit_line_feed) break;
            name[n++] = u;
        }
        name[n] = 0;
        p += 2 * j;
        remaining -= j;

        const EFI_STATUS status = append_file(image, name, soft_limit, hard_limit, &block);
        if (status != EFI_SUCCESS) {
            free_pages_span(block.total, block.address);
            return status;
        }
    }

    *address = block.address;
    *size = block.total;
    return block.total > 0 ? EFI_SUCCESS : EFI_NOT_READY;
}

}  // namespace uefi_loader
