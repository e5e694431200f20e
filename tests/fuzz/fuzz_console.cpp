/*
 * Collects the console output in one string: capture() empties it and hooks keep_string() into
 * ConOut, and text() returns a reference that the next capture() clears.
 */
#include "fuzz_console.h"

#include "fuzz_firmware.h"

namespace fuzz_console {
namespace {

using namespace uefi_loader;

std::string written;

EFI_STATUS EFIAPI keep_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *string)
{
    for (; *string != 0; ++string)
        if (*string != u'\r')
            written.push_back(*string < 0x80 ? static_cast<char>(*string) : '?');
    return EFI_SUCCESS;
}

}  // namespace

void capture()
{
    written.clear();
    fuzz_firmware::system_table().ConOut->OutputString = keep_string;
}

const std::string &text() { return written; }

}  // namespace fuzz_console
