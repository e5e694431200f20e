// Stopping PCI DMA before the exit from boot services ("efi=disable_early_pci_dma").
#ifndef UEFI_LOADER_PCI_BUS_MASTER_H
#define UEFI_LOADER_PCI_BUS_MASTER_H

namespace uefi_loader {

// Disconnects the drivers of every PCI function off bus 0 that is not a VGA-compatible
// display controller, then clears Bus Master Enable in the command register of every
// PCI-to-PCI bridge, so that nothing behind a bridge can reach memory.  Reports its
// failures on the console and carries on; the boot goes on whatever happens.
void quiesce_pci_devices();

}  // namespace uefi_loader

#endif
