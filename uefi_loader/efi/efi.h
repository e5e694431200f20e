// Everything of the firmware that the loader uses: include this one header.
#ifndef UEFI_LOADER_EFI_EFI_H
#define UEFI_LOADER_EFI_EFI_H

#include "uefi_loader/efi/types.h"
#include "uefi_loader/efi/device_path.h"
#include "uefi_loader/efi/simple_text.h"
#include "uefi_loader/efi/system_table.h"
#include "uefi_loader/efi/loaded_image.h"

#endif
