// The entropy table for the kernel.
#include "uefi_loader/entropy_table.h"

#include "common/string_routines.h"
#include "uefi_loader/efi/guids.h"
#include "uefi_loader/efi/rng.h"
#include "uefi_loader/efi/system_table.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"

namespace uefi_loader {

namespace {

const CHAR16 *random_seed_name() { return reinterpret_cast<const CHAR16 *>(u"RandomSeed"); }

// The RNG protocol, or NULL.  A firmware that answers EFI_SUCCESS without an interface
// has none: *status becomes EFI_NOT_FOUND then.
EFI_RNG_PROTOCOL *locate_rng(EFI_STATUS *status) {
    void *interface = nullptr;
    *status = boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
    if (*status != EFI_SUCCESS) return nullptr;
    if (interface == nullptr) *status = EFI_NOT_FOUND;
    return static_cast<EFI_RNG_PROTOCOL *>(interface);
}

UINT8 *seed_bytes(entropy_table *table) { return reinterpret_cast<UINT8 *>(table) + entropy_seed_offset; }

void warn_retaining_earlier(const entropy_table *earlier) {
    if (earlier != nullptr) log_message(LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

}  // namespace

EFI_STATUS install_entropy_table() {
    EFI_BOOT_SERVICES *bs = boot_services();
    EFI_RUNTIME_SERVICES *rt = runtime_services();

    EFI_STATUS status = EFI_SUCCESS;
    EFI_RNG_PROTOCOL *rng = locate_rng(&status);

    // The size query's status does not matter: the size stays 0 without a variable.
    UINTN variable_size = 0;
    rt->GetVariable(random_seed_name(), &entropy_table_guid, nullptr, &variable_size, nullptr);
    if (rng == nullptr && variable_size == 0) return status;

    auto *earlier = static_cast<entropy_table *>(lookup_vendor_table(entropy_table_guid));
    const UINT32 merge = earlier != nullptr && earlier->seed_size <= entropy_merge_max_bytes ? earlier->seed_size : 0;

    const UINT64 wanted = UINT64{entropy_seed_offset} + (rng != nullptr ? entropy_rng_bytes : 0) +
                          UINT64{variable_size} + merge;
    const UINTN block_size = wanted > 0xffffffffu ? 0xffffffffu : static_cast<UINTN>(wanted);
    void *block = nullptr;
    status = bs->AllocatePool(EfiACPIReclaimMemory, block_size, &block);
    if (status != EFI_SUCCESS) {
        log_message(LOG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
        warn_retaining_earlier(earlier);
        return status;
    }
    auto *table = static_cast<entropy_table *>(block);
    UINT8 *seed = seed_bytes(table);
    UINT32 n = 0;

    if (rng != nullptr) {
        EFI_STATUS s = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, entropy_rng_bytes, seed);
        if (s == EFI_UNSUPPORTED) s = rng->GetRNG(rng, nullptr, entropy_rng_bytes, seed);
        if (s == EFI_SUCCESS)
            n = entropy_rng_bytes;
        else
            status = s;
    }

    if (variable_size != 0) {
        UINTN read_size = variable_size;
        EFI_STATUS s = rt->GetVariable(random_seed_name(), &entropy_table_guid, nullptr, &read_size, seed + n);
        // A read that claims more bytes than the room it was given (the variable grew
        // since the size query) has not read the variable: they would not fit.
        if (s == EFI_SUCCESS && read_size > variable_size) s = EFI_BUFFER_TOO_SMALL;
        // Deleted at once, so that the same seed is never handed out twice.
        if (s == EFI_SUCCESS) s = rt->SetVariable(random_seed_name(), &entropy_table_guid, 0, 0, nullptr);
        if (s == EFI_SUCCESS) {
            n += read_size;
        } else {
            memset(seed + n, 0, variable_size);
            status = s;
        }
    }

    if (n != 0) {
        if (merge != 0) {
            memcpy(seed + n, seed_bytes(earlier), merge);
            n += merge;
        }
        table->seed_size = n;
        // Takes the place of an earlier table under the same GUID.
        status = bs->InstallConfigurationTable(&entropy_table_guid, table);
        if (status == EFI_SUCCESS) {
            if (merge != 0) {
                memset(seed_bytes(earlier), 0, merge);
                bs->FreePool(earlier);
            }
            return EFI_SUCCESS;
        }
    }

    // No source gave bytes though none failed (a variable that read back empty): still
    // a failure to the caller.
    if (status == EFI_SUCCESS) status = EFI_NOT_FOUND;
    memset(table, 0, block_size);
    bs->FreePool(table);
    log_message(LOG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
    warn_retaining_earlier(earlier);
    return status;
}

EFI_STATUS read_rng_protocol(UINTN size, UINT8 *buffer) {
    EFI_STATUS status = EFI_SUCCESS;
    EFI_RNG_PROTOCOL *rng = locate_rng(&status);
    if (rng == nullptr) return status;
    return rng->GetRNG(rng, nullptr, size, buffer);
}

}  // namespace uefi_loader
