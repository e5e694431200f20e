// A LoadFile2 provider for the fake firmware, as EDK2's shell "initrd" command installs
// one: a handle with EFI_LOAD_FILE2_PROTOCOL that LocateDevicePath finds for the initial
// RAM disk's vendor media path, with knobs for each way such a provider can answer.
// Also a volume wrapper whose reads claim more bytes than they were asked for.
#ifndef TESTS_HOST_FAKE_FILES_H
#define TESTS_HOST_FAKE_FILES_H

#include <optional>
#include <vector>

#include "fake_firmware.h"
#include "uefi_boot_seam.h"

namespace fake_files {

using namespace uefi_loader;

// The 24 bytes of the device path under which a RAM disk is offered: the vendor media
// node with 5568E427-68FC-4F3D-AC74-CA555231CC68, then the end node.
extern const UINT8 initrd_media_path[24];

// One LoadFile call as the provider saw it.
struct LoadFileCall {
    const EFI_DEVICE_PATH_PROTOCOL *file_path;
    BOOLEAN boot_policy;
    UINTN size_in;
    void *buffer;
};

struct FakeInitrdProvider {
    EFI_LOAD_FILE2_PROTOCOL protocol;  // first: This leads back here
    std::vector<UINT8> data;           // the RAM disk
    // Answers of LocateDevicePath and HandleProtocol for the LoadFile2 GUID (nullopt:
    // the fake's own answer, success for a path that starts with initrd_media_path).
    std::optional<EFI_STATUS> locate_status;
    std::optional<EFI_STATUS> handle_protocol_status;
    // The size query's answer (EFI_BUFFER_TOO_SMALL with the length by default).
    EFI_STATUS size_query_status = EFI_BUFFER_TOO_SMALL;
    std::optional<UINTN> announced_size;  // the length the query reports instead
    EFI_STATUS load_status = EFI_SUCCESS;
    std::optional<UINTN> loaded_size;     // bytes the load reports (and copies) instead
    std::vector<LoadFileCall> calls;

    FakeInitrdProvider();
    ~FakeInitrdProvider();
    FakeInitrdProvider(const FakeInitrdProvider &) = delete;
    FakeInitrdProvider &operator=(const FakeInitrdProvider &) = delete;

    // Puts the provider on its own handle in the firmware (the fake's current one).
    void install(fake_fw::FakeFirmware &fw);

    int handle_object = 0;
};

// From now on every Read of a file on this volume reports one byte more than it was
// asked for (it copies only what it was asked for).
void make_reads_claim_more(boot_seam::FakeVolume &volume);

}  // namespace fake_files

#endif
