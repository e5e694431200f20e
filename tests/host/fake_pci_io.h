// Fake PCI functions for host tests: each one an EFI_PCI_IO_PROTOCOL instance with its
// own configuration space and location, installed on a FakeFirmware with itself as
// the handle.  Pci.Read, Pci.Write and GetLocation go into the firmware's `calls` as
// "Pci.Read", "Pci.Write" and "GetLocation".
#ifndef TESTS_HOST_FAKE_PCI_IO_H
#define TESTS_HOST_FAKE_PCI_IO_H

#include <array>
#include <set>
#include <vector>

#include "fake_firmware.h"

namespace fake_fw {

struct FakePciFunction {
    struct ConfigWrite {
        UINT32 offset;
        UINT16 value;
    };

    EFI_PCI_IO_PROTOCOL protocol;
    UINTN segment = 0, bus = 0, device = 0, function = 0;
    std::array<UINT8, 256> config{};
    EFI_STATUS location_status = EFI_SUCCESS;
    std::set<UINT32> failing_reads;           // configuration offsets whose Pci.Read fails
    EFI_STATUS write_status = EFI_SUCCESS;    // answer of every Pci.Write
    std::vector<ConfigWrite> writes;          // every Pci.Write, also the failed ones

    // A function at bus:device.function with this class word (offset 0x0a) and command
    // register (offset 0x04).
    FakePciFunction(UINTN bus, UINTN device, UINT16 class_word, UINT16 command);
    ~FakePciFunction();
    FakePciFunction(const FakePciFunction &) = delete;
    FakePciFunction &operator=(const FakePciFunction &) = delete;

    EFI_HANDLE handle() { return this; }
    void install(FakeFirmware &fw) { fw.install_protocol(handle(), known_guid::pci_io, &protocol); }
    UINT16 config16(UINT32 offset) const { return static_cast<UINT16>(config[offset] | config[offset + 1] << 8); }
    void set_config16(UINT32 offset, UINT16 value);
};

// Replaces the firmware's DisconnectController by one that also records the
// controller handles, in order, in `disconnected`.
struct DisconnectRecorder {
    std::vector<EFI_HANDLE> disconnected;
    explicit DisconnectRecorder(FakeFirmware &fw);
    ~DisconnectRecorder();
};

}  // namespace fake_fw

#endif
