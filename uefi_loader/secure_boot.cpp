// Secure Boot state from the firmware's variables.
#include "uefi_loader/secure_boot.h"

#include "uefi_loader/efi/guids.h"
#include "uefi_loader/efi/system_table.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"

namespace uefi_loader {

namespace {

// Reads the first byte of a one-byte variable.  A longer value does not fit and the
// firmware answers EFI_BUFFER_TOO_SMALL.  A success that reports any size but one byte
// has not given the byte (an empty value would leave `value` as it was): that read
// fails too.
EFI_STATUS read_byte_variable(const char16_t *name, const EFI_GUID &vendor, UINT32 *attributes, UINT8 *value) {
    UINTN size = 1;
    const EFI_STATUS status =
        runtime_services()->GetVariable(reinterpret_cast<const CHAR16 *>(name), &vendor, attributes, &size, value);
    if (status == EFI_SUCCESS && size != 1) return EFI_BAD_BUFFER_SIZE;
    return status;
}

}  // namespace

secure_boot_verdict classify_secure_boot() {
    UINT8 secure_boot = 0;
    EFI_STATUS status = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
    if (status == EFI_NOT_FOUND) return secure_boot_disabled;
    if (status != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return secure_boot_unknown;
    }

    // A missing or unreadable "SetupMode" counts as 0.
    UINT8 setup_mode = 0;
    read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);

    if (secure_boot == 0) return secure_boot_disabled;
    if (setup_mode == 1) return secure_boot_disabled;

    // An earlier boot stage may have turned validation off for this boot only: it says
    // so with a volatile "MokSBStateRT" whose first byte is 1.
    UINT32 attributes = 0;
    UINT8 mok_state = 0;
    status = read_byte_variable(u"MokSBStateRT", mok_vendor_guid, &attributes, &mok_state);
    if (status == EFI_SUCCESS && (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1)
        return secure_boot_disabled;

    log_message(LOG_INFO "UEFI Secure Boot is enabled.\n");
    return secure_boot_enabled;
}

}  // namespace uefi_loader
