// Everything of the firmware that the loader uses: include this one header.
#ifndef UEFI_LOADER_EFI_EFI_H
#define UEFI_LOADER_EFI_EFI_H

#include "uefi_loader/efi/types.h"
#include "uefi_loader/efi/guids.h"
#include "uefi_loader/efi/device_path.h"
#include "uefi_loader/efi/simple_text.h"
#include "uefi_loader/efi/system_table.h"
#include "uefi_loader/efi/loaded_image.h"
#include "uefi_loader/efi/graphics_output.h"
#include "uefi_loader/efi/file.h"
#include "uefi_loader/efi/load_file2.h"
#include "uefi_loader/efi/rng.h"
#include "uefi_loader/efi/tcg2.h"
#include "uefi_loader/efi/pci_io.h"
#include "uefi_loader/efi/memory_attribute.h"

#endif
