// Text console protocols: EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL and EFI_SIMPLE_TEXT_INPUT_PROTOCOL.
#ifndef UEFI_LOADER_EFI_SIMPLE_TEXT_H
#define UEFI_LOADER_EFI_SIMPLE_TEXT_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

struct EFI_SIMPLE_TEXT_OUTPUT_MODE {
    INT32 MaxMode;
    INT32 Mode;
    INT32 Attribute;
    INT32 CursorColumn;
    INT32 CursorRow;
    BOOLEAN CursorVisible;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE) == 24);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_MODE, CursorVisible) == 20);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
    using Self = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
    EFI_STATUS (EFIAPI *Reset)(Self *This, BOOLEAN ExtendedVerification);
    EFI_STATUS (EFIAPI *OutputString)(Self *This, CHAR16 *String);
    EFI_STATUS (EFIAPI *TestString)(Self *This, CHAR16 *String);
    EFI_STATUS (EFIAPI *QueryMode)(Self *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
    EFI_STATUS (EFIAPI *SetMode)(Self *This, UINTN ModeNumber);
    EFI_STATUS (EFIAPI *SetAttribute)(Self *This, UINTN Attribute);
    EFI_STATUS (EFIAPI *ClearScreen)(Self *This);
    EFI_STATUS (EFIAPI *SetCursorPosition)(Self *This, UINTN Column, UINTN Row);
    EFI_STATUS (EFIAPI *EnableCursor)(Self *This, BOOLEAN Visible);
    EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 0x28);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 0x04);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen) == 0x18);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 0x24);

struct EFI_INPUT_KEY {
    UINT16 ScanCode;
    CHAR16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
    using Self = EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
    EFI_STATUS (EFIAPI *Reset)(Self *This, BOOLEAN ExtendedVerification);
    EFI_STATUS (EFIAPI *ReadKeyStroke)(Self *This, EFI_INPUT_KEY *Key);
    EFI_EVENT WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 12);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);

}  // namespace uefi_loader

#endif
