// File access: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, EFI_FILE_PROTOCOL and EFI_FILE_INFO.
#ifndef UEFI_LOADER_EFI_FILE_H
#define UEFI_LOADER_EFI_FILE_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

constexpr UINT64 EFI_FILE_MODE_READ = 0x1;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x2;
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ull;

constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
constexpr UINT64 EFI_FILE_HIDDEN = 0x02;
constexpr UINT64 EFI_FILE_SYSTEM = 0x04;
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;
constexpr UINT64 EFI_FILE_ARCHIVE = 0x20;

struct EFI_FILE_IO_TOKEN {
    EFI_EVENT Event;
    EFI_STATUS Status;
    UINTN BufferSize;
    void *Buffer;
};
static_assert(sizeof(EFI_FILE_IO_TOKEN) == 16);

struct EFI_FILE_PROTOCOL {
    using Self = EFI_FILE_PROTOCOL;
    UINT64 Revision;
    EFI_STATUS (EFIAPI *Open)(Self *This, Self **NewHandle, CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
    EFI_STATUS (EFIAPI *Close)(Self *This);
    EFI_STATUS (EFIAPI *Delete)(Self *This);
    EFI_STATUS (EFIAPI *Read)(Self *This, UINTN *BufferSize, void *Buffer);
    EFI_STATUS (EFIAPI *Write)(Self *This, UINTN *BufferSize, void *Buffer);
    EFI_STATUS (EFIAPI *GetPosition)(Self *This, UINT64 *Position);
    EFI_STATUS (EFIAPI *SetPosition)(Self *This, UINT64 Position);
    EFI_STATUS (EFIAPI *GetInfo)(Self *This, const EFI_GUID *InformationType, UINTN *BufferSize, void *Buffer);
    EFI_STATUS (EFIAPI *SetInfo)(Self *This, const EFI_GUID *InformationType, UINTN BufferSize, void *Buffer);
    EFI_STATUS (EFIAPI *Flush)(Self *This);
    EFI_STATUS (EFIAPI *OpenEx)(Self *This, Self **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                                UINT64 Attributes, EFI_FILE_IO_TOKEN *Token);
    EFI_STATUS (EFIAPI *ReadEx)(Self *This, EFI_FILE_IO_TOKEN *Token);
    EFI_STATUS (EFIAPI *WriteEx)(Self *This, EFI_FILE_IO_TOKEN *Token);
    EFI_STATUS (EFIAPI *FlushEx)(Self *This, EFI_FILE_IO_TOKEN *Token);
};
static_assert(sizeof(EFI_FILE_PROTOCOL) == 0x40);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 0x08);
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 0x0c);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 0x14);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 0x24);
static_assert(offsetof(EFI_FILE_PROTOCOL, FlushEx) == 0x3c);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
    UINT64 Revision;
    EFI_STATUS (EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);

// The fixed part is 80 bytes; the NUL-terminated name follows it.
struct EFI_FILE_INFO {
    UINT64 Size;
    UINT64 FileSize;
    UINT64 PhysicalSize;
    EFI_TIME CreateTime;
    EFI_TIME LastAccessTime;
    EFI_TIME ModificationTime;
    UINT64 Attribute;
    CHAR16 FileName[1];
};
constexpr UINT32 efi_file_info_fixed_size = 80;
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24);
static_assert(offsetof(EFI_FILE_INFO, ModificationTime) == 56);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(offsetof(EFI_FILE_INFO, FileName) == efi_file_info_fixed_size);

}  // namespace uefi_loader

#endif
