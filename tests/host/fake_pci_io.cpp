// The fake PCI functions' configuration access and location, and the disconnect log.
#include "fake_pci_io.h"

#include <cstring>
#include <map>
#include <stdexcept>

namespace fake_fw {

namespace {

// Maps each live protocol instance to its function object, since the access functions are handed
// only the protocol pointer. Entries last from constructor to destructor.
std::map<const EFI_PCI_IO_PROTOCOL *, FakePciFunction *> &instances() {
    static std::map<const EFI_PCI_IO_PROTOCOL *, FakePciFunction *> all;
    return all;
}

FakePciFunction &function_of(EFI_PCI_IO_PROTOCOL *self) { return *instances().at(self); }

// Only the accesses that the loader makes are modelled: one 16-bit item.
void check_access(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count) {
    // Throws instead of returning an error status, so that an access outside the model cannot pass
    // for an ordinary device failure. Offset 254 is the last one where both bytes of the item fit
    // into the 256-byte configuration space.
    if (width != known_value::pci_io_width_uint16 || count != 1 || offset > 254)
        throw std::logic_error("unexpected PCI configuration access");
}

EFI_STATUS EFIAPI config_read(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                              UINTN count, void *buffer) {
    FakeFirmware::current().record_call("Pci.Read");
    check_access(width, offset, count);
    FakePciFunction &f = function_of(self);
    // A failing read leaves the caller's buffer untouched.
    if (f.failing_reads.count(offset)) return EFI_DEVICE_ERROR;
    const UINT16 value = f.config16(offset);
    // Copying bytes makes no demand on the alignment of the caller's buffer.
    std::memcpy(buffer, &value, sizeof(value));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI config_write(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                               UINTN count, void *buffer) {
    FakeFirmware::current().record_call("Pci.Write");
    check_access(width, offset, count);
    FakePciFunction &f = function_of(self);
    UINT16 value;
    std::memcpy(&value, buffer, sizeof(value));
    // Logged before the status is applied. When write_status is a failure, the write appears in
    // the list but the configuration space keeps its old value.
    f.writes.push_back({offset, value});
    if (f.write_status != EFI_SUCCESS) return f.write_status;
    f.set_config16(offset, value);
    return EFI_SUCCESS;
}

// On a failing location_status, none of the four outputs is written.
EFI_STATUS EFIAPI get_location(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus, UINTN *device,
                               UINTN *function) {
    FakeFirmware::current().record_call("GetLocation");
    FakePciFunction &f = function_of(self);
    if (f.location_status != EFI_SUCCESS) return f.location_status;
    *segment = f.segment;
    *bus = f.bus;
    *device = f.device;
    *function = f.function;
    return EFI_SUCCESS;
}

// The recorder that receives the handles. DisconnectController has no self parameter, so only one
// recorder can be active at a time.
DisconnectRecorder *recorder = nullptr;

// The driver and child handles are ignored, and the answer is success for every controller.
EFI_STATUS EFIAPI disconnect_controller(EFI_HANDLE controller, EFI_HANDLE, EFI_HANDLE) {
    FakeFirmware::current().record_call("DisconnectController");
    recorder->disconnected.push_back(controller);
    return EFI_SUCCESS;
}

}  // namespace

// Only the class word and the command register are filled in; the rest of the configuration space,
// the segment and the function number start at 0 and can be set by the test afterwards.
FakePciFunction::FakePciFunction(UINTN bus_number, UINTN device_number, UINT16 class_word, UINT16 command)
    : protocol{}, bus(bus_number), device(device_number) {
    protocol.Pci.Read = config_read;
    protocol.Pci.Write = config_write;
    protocol.GetLocation = get_location;
    set_config16(known_value::pci_class_word_offset, class_word);
    set_config16(known_value::pci_command_offset, command);
    instances()[&protocol] = this;
}

FakePciFunction::~FakePciFunction() { instances().erase(&protocol); }

// Stores the low byte first, the order in which config16 puts the value together again: 0x0300 at
// offset 0x0a becomes 0x00 at 0x0a and 0x03 at 0x0b.
void FakePciFunction::set_config16(UINT32 offset, UINT16 value) {
    config[offset] = static_cast<UINT8>(value);
    config[offset + 1] = static_cast<UINT8>(value >> 8);
}

// Must outlive the DisconnectController calls made through fw, because the installed service
// writes into this object.
DisconnectRecorder::DisconnectRecorder(FakeFirmware &fw) {
    recorder = this;
    fw.boot_services.DisconnectController = disconnect_controller;
}

DisconnectRecorder::~DisconnectRecorder() { recorder = nullptr; }

}  // namespace fake_fw
