// The LoadFile2 provider and the over-claiming reads.
#include "fake_files.h"

#include <cstring>

namespace fake_files {

// Makes the fake firmware offer an initial RAM disk, and makes a volume's reads over-report, by
// replacing function pointers in the protocol and service tables. The replaced pointers are kept
// in file-level variables, because the plain service functions have nowhere else to hold them; one
// provider and one wrapped volume are therefore served at a time. A loader finds the provider
// through the device path hook, gets its interface through HandleProtocol and then calls
// load_file, once for the size and once for the data.
const UINT8 initrd_media_path[24] = {
    0x04, 0x03, 0x14, 0x00,                                                                          // vendor media
    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68,  // GUID
    0x7f, 0xff, 0x04, 0x00,                                                                          // end
};

namespace {

// Consulted by handle_protocol, which is handed no provider; null means that requests go straight
// to the saved service.
FakeInitrdProvider *installed = nullptr;
EFI_STATUS(EFIAPI *firmware_handle_protocol)(EFI_HANDLE, const EFI_GUID *, void **) = nullptr;

EFI_STATUS EFIAPI load_file(EFI_LOAD_FILE2_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *file_path, BOOLEAN boot_policy,
                            UINTN *size, void *buffer) {
    // The cast holds only while protocol is the first member of FakeInitrdProvider.
    auto *p = reinterpret_cast<FakeInitrdProvider *>(self);
    p->calls.push_back({file_path, boot_policy, *size, buffer});
    const UINTN length = p->announced_size.value_or(p->data.size());
    if (buffer == nullptr) {
        // Other statuses leave *size untouched, as a failing query would.
        if (p->size_query_status == EFI_BUFFER_TOO_SMALL || p->size_query_status == EFI_SUCCESS) *size = length;
        return p->size_query_status;
    }
    // The buffer is measured against the announced length, not the data: with 100 bytes of data
    // announced as 200, a buffer of 150 is refused and told 200.
    if (*size < length) {
        *size = length;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (p->load_status != EFI_SUCCESS) return p->load_status;
    const UINTN copied = p->loaded_size.value_or(p->data.size());
    // The copy stops at the data's end though the reported size may be larger: 100 bytes of data
    // with loaded_size 120 copies 100 and reports 120.
    std::memcpy(buffer, p->data.data(), std::min<size_t>(copied, p->data.size()));
    *size = copied;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE handle, const EFI_GUID *guid, void **interface) {
    // The override applies to the LoadFile2 GUID on any handle. It records the call itself, since
    // the firmware's own service is bypassed.
    if (installed != nullptr && installed->handle_protocol_status && guid_equal(*guid, known_guid::load_file2)) {
        fake_fw::FakeFirmware::current().record_call("HandleProtocol");
        return *installed->handle_protocol_status;
    }
    return firmware_handle_protocol(handle, guid, interface);
}

}  // namespace

FakeInitrdProvider::FakeInitrdProvider() : protocol{} { protocol.LoadFile = load_file; }

// A later provider may have taken the place, and must keep it. The firmware's protocol list and
// hook still point at this object, so it has to outlive their use.
FakeInitrdProvider::~FakeInitrdProvider() {
    if (installed == this) installed = nullptr;
}

void FakeInitrdProvider::install(fake_fw::FakeFirmware &fw) {
    installed = this;
    fw.install_protocol(&handle_object, known_guid::load_file2, &protocol);
    // Saved before the slot is overwritten, as handle_protocol forwards to whatever stood there.
    firmware_handle_protocol = fw.boot_services.HandleProtocol;
    fw.boot_services.HandleProtocol = handle_protocol;
    // Copied by value into the new hook, so lookups for other GUIDs still reach it.
    auto earlier = fw.locate_device_path_hook;
    fw.locate_device_path_hook = [this, earlier](const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path,
                                                 EFI_HANDLE *device) -> std::optional<EFI_STATUS> {
        if (!guid_equal(*guid, known_guid::load_file2))
            return earlier ? earlier(guid, path, device) : std::nullopt;
        // A forced status, even EFI_SUCCESS, leaves *path and *device unchanged.
        if (locate_status) return *locate_status;
        // A provider on the whole vendor node: the end node is what it does not cover.
        if (std::memcmp(*path, initrd_media_path, sizeof(initrd_media_path)) != 0) return EFI_NOT_FOUND;
        *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(*path) + 20);
        *device = &handle_object;
        return EFI_SUCCESS;
    };
}

namespace {

// One saved pointer for each layer: opening the volume wraps the root's Open, and opening a file
// wraps that file's Read.
EFI_STATUS(EFIAPI *volume_open_volume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **) = nullptr;
EFI_STATUS(EFIAPI *root_open)(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, CHAR16 *, UINT64, UINT64) = nullptr;
EFI_STATUS(EFIAPI *file_read)(EFI_FILE_PROTOCOL *, UINTN *, void *) = nullptr;

EFI_STATUS EFIAPI read_claiming_more(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer) {
    const UINTN asked = *size;
    const EFI_STATUS status = file_read(self, size, buffer);
    // The claim is based on the request, not on what was read: asking for 512 reports 513 even at
    // the end of the file.
    if (status == EFI_SUCCESS) *size = asked + 1;
    return status;
}

EFI_STATUS EFIAPI open_with_claiming_reads(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **file, CHAR16 *name,
                                           UINT64 mode, UINT64 attributes) {
    const EFI_STATUS status = root_open(self, file, name, mode, attributes);
    if (status == EFI_SUCCESS) {
        file_read = (*file)->Read;
        (*file)->Read = read_claiming_more;
    }
    return status;
}

EFI_STATUS EFIAPI open_volume_with_claiming_reads(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root) {
    const EFI_STATUS status = volume_open_volume(self, root);
    if (status == EFI_SUCCESS) {
        root_open = (*root)->Open;
        (*root)->Open = open_with_claiming_reads;
    }
    return status;
}

}  // namespace

// Takes effect from the next OpenVolume, so call it before the loader opens the volume.
void make_reads_claim_more(boot_seam::FakeVolume &volume) {
    volume_open_volume = volume.protocol.OpenVolume;
    volume.protocol.OpenVolume = open_volume_with_claiming_reads;
}

}  // namespace fake_files
