// EFI_PCI_IO_PROTOCOL: configuration-space and memory access to one PCI function.
#ifndef UEFI_LOADER_EFI_PCI_IO_H
#define UEFI_LOADER_EFI_PCI_IO_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
    EfiPciIoWidthUint8 = 0,
    EfiPciIoWidthUint16 = 1,
    EfiPciIoWidthUint32 = 2,
    EfiPciIoWidthUint64 = 3,
    EfiPciIoWidthFifoUint8 = 4,
    EfiPciIoWidthFifoUint16 = 5,
    EfiPciIoWidthFifoUint32 = 6,
    EfiPciIoWidthFifoUint64 = 7,
    EfiPciIoWidthFillUint8 = 8,
    EfiPciIoWidthFillUint16 = 9,
    EfiPciIoWidthFillUint32 = 10,
    EfiPciIoWidthFillUint64 = 11,
    EfiPciIoWidthMaximum = 12,
};

enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
    EfiPciIoOperationBusMasterRead = 0,
    EfiPciIoOperationBusMasterWrite = 1,
    EfiPciIoOperationBusMasterCommonBuffer = 2,
    EfiPciIoOperationMaximum = 3,
};

enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
    EfiPciIoAttributeOperationGet = 0,
    EfiPciIoAttributeOperationSet = 1,
    EfiPciIoAttributeOperationEnable = 2,
    EfiPciIoAttributeOperationDisable = 3,
    EfiPciIoAttributeOperationSupported = 4,
    EfiPciIoAttributeOperationMaximum = 5,
};

struct EFI_PCI_IO_PROTOCOL;

// Memory or I/O space of a BAR.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
    EFI_STATUS (EFIAPI *Read)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                              UINT64 Offset, UINTN Count, void *Buffer);
    EFI_STATUS (EFIAPI *Write)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                               UINT64 Offset, UINTN Count, void *Buffer);
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_ACCESS) == 8);

// Configuration space.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
    EFI_STATUS (EFIAPI *Read)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                              UINTN Count, void *Buffer);
    EFI_STATUS (EFIAPI *Write)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                               UINTN Count, void *Buffer);
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS) == 8);

struct EFI_PCI_IO_PROTOCOL {
    using Self = EFI_PCI_IO_PROTOCOL;
    EFI_STATUS (EFIAPI *PollMem)(Self *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                                 UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result);
    EFI_STATUS (EFIAPI *PollIo)(Self *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                                UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result);
    EFI_PCI_IO_PROTOCOL_ACCESS Mem;
    EFI_PCI_IO_PROTOCOL_ACCESS Io;
    EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
    EFI_STATUS (EFIAPI *CopyMem)(Self *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
                                 UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count);
    EFI_STATUS (EFIAPI *Map)(Self *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, void *HostAddress,
                             UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, void **Mapping);
    EFI_STATUS (EFIAPI *Unmap)(Self *This, void *Mapping);
    EFI_STATUS (EFIAPI *AllocateBuffer)(Self *This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                        void **HostAddress, UINT64 Attributes);
    EFI_STATUS (EFIAPI *FreeBuffer)(Self *This, UINTN Pages, void *HostAddress);
    EFI_STATUS (EFIAPI *Flush)(Self *This);
    EFI_STATUS (EFIAPI *GetLocation)(Self *This, UINTN *SegmentNumber, UINTN *BusNumber, UINTN *DeviceNumber,
                                     UINTN *FunctionNumber);
    EFI_STATUS (EFIAPI *Attributes)(Self *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                    UINT64 Attributes, UINT64 *Result);
    EFI_STATUS (EFIAPI *GetBarAttributes)(Self *This, UINT8 BarIndex, UINT64 *Supports, void **Resources);
    EFI_STATUS (EFIAPI *SetBarAttributes)(Self *This, UINT64 Attributes, UINT8 BarIndex, UINT64 *Offset,
                                          UINT64 *Length);
    UINT64 RomSize;
    void *RomImage;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 0x58);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Mem) == 0x08);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 0x18);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, CopyMem) == 0x20);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 0x38);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, SetBarAttributes) == 0x44);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 0x48);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 0x50);

// Configuration-space registers and bits that the loader uses.
constexpr UINT32 pci_command_offset = 0x04;
constexpr UINT32 pci_class_word_offset = 0x0a;
constexpr UINT16 pci_command_bus_master = 0x0004;
constexpr UINT16 pci_class_vga = 0x0300;
constexpr UINT16 pci_class_bridge_pci = 0x0604;

}  // namespace uefi_loader

#endif
