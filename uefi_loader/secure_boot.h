// Secure Boot state: the firmware's Secure Boot variables condensed into one verdict.
#ifndef UEFI_LOADER_SECURE_BOOT_H
#define UEFI_LOADER_SECURE_BOOT_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

// The verdict; 0 is never produced.  Callers treat unknown like enabled.
enum secure_boot_verdict : UINT32 {
    secure_boot_unknown = 1,
    secure_boot_disabled = 2,
    secure_boot_enabled = 3,
};

// Reads "SecureBoot", "SetupMode" and "MokSBStateRT" afresh with GetVariable (one byte
// each) and classifies them: disabled when "SecureBoot" is missing or 0, when
// "SetupMode" is 1, or when a volatile "MokSBStateRT" starts with 1; unknown (with an
// error) when "SecureBoot" cannot be read; else enabled, announced at level 6.
// Runs while boot services are available.
secure_boot_verdict classify_secure_boot();

}  // namespace uefi_loader

#endif
