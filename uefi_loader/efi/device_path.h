// Device paths: the node header, the end node, the file-path media node, and the
// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL that turns text into a path.
#ifndef UEFI_LOADER_EFI_DEVICE_PATH_H
#define UEFI_LOADER_EFI_DEVICE_PATH_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

// A node: type, subtype and the node's whole length (little-endian, unaligned).
struct EFI_DEVICE_PATH_PROTOCOL {
    UINT8 Type;
    UINT8 SubType;
    UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);

constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 BBS_DEVICE_PATH = 0x05;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7f;

constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;
constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;

// A file-path media node: the header and a NUL-terminated UTF-16 name (unaligned).
struct FILEPATH_DEVICE_PATH {
    EFI_DEVICE_PATH_PROTOCOL Header;
    CHAR16 PathName[1];
} __attribute__((packed));
static_assert(offsetof(FILEPATH_DEVICE_PATH, PathName) == 4);

// A vendor media node: the header and the vendor's GUID (unaligned).
struct VENDOR_DEVICE_PATH {
    EFI_DEVICE_PATH_PROTOCOL Header;
    EFI_GUID Guid;
} __attribute__((packed));
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *ConvertTextToDeviceNode)(const CHAR16 *TextDeviceNode);
    EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *ConvertTextToDevicePath)(const CHAR16 *TextDevicePath);
};
static_assert(sizeof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 8);

}  // namespace uefi_loader

#endif
