// Basic UEFI data types, status codes and the table header, in their 32-bit ARM form:
// UINTN and pointers are 4 bytes, 64-bit fields are 8-byte aligned (the host tests
// build with -m32 -malign-double to get the same layout).  Firmware functions use the
// normal procedure call standard of the processor (EFIAPI adds nothing on ARM).
#ifndef UEFI_LOADER_EFI_TYPES_H
#define UEFI_LOADER_EFI_TYPES_H

#include <stddef.h>
#include <stdint.h>

#define EFIAPI

namespace uefi_loader {

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT8 = int8_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINTN = uint32_t;
using INTN = int32_t;
using BOOLEAN = uint8_t;
using CHAR8 = char;
using CHAR16 = uint16_t;
using EFI_STATUS = UINTN;
using EFI_HANDLE = void *;
using EFI_EVENT = void *;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = uint64_t;
using EFI_VIRTUAL_ADDRESS = uint64_t;

// UINTN is fixed at 32 bits above, so in a 64-bit build it would no longer match the pointer size;
// this stops such a build.
static_assert(sizeof(void *) == 4, "the loader is 32-bit UEFI code");
// With 4-byte alignment the padding before 64-bit fields would vanish: PhysicalStart in
// EFI_MEMORY_DESCRIPTOR would move from 8 to 4.
static_assert(alignof(uint64_t) == 8, "64-bit fields are 8-byte aligned (host: -malign-double)");

// The first three fields are integers in processor byte order, Data4 is a plain byte string. The
// 4-byte alignment matters when a GUID is read out of a packed buffer.
struct EFI_GUID {
    UINT32 Data1;
    UINT16 Data2;
    UINT16 Data3;
    UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

// Byte equality of two GUIDs.
constexpr bool guid_equal(const EFI_GUID &a, const EFI_GUID &b) {
    // Comparing by field equals comparing all 16 bytes because the struct has no padding (4 + 2 +
    // 2 + 8), and unlike memcmp it works in constant expressions.
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// The top bit of a 32-bit UINTN marks an error; it would be bit 63 on a 64-bit platform.
constexpr EFI_STATUS efi_error_bit = 0x80000000u;
// For example, efi_error(14) gives 0x8000000e, the value of EFI_NOT_FOUND.
constexpr EFI_STATUS efi_error(EFI_STATUS code) { return efi_error_bit | code; }
// False for warnings too, which are nonzero with the top bit clear. A comparison with EFI_SUCCESS,
// as install_entropy_table makes, is stricter and takes a warning for a failure.
constexpr bool EFI_ERROR(EFI_STATUS s) { return (s & efi_error_bit) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error(5);
constexpr EFI_STATUS EFI_NOT_READY = efi_error(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error(11);
constexpr EFI_STATUS EFI_NO_MEDIA = efi_error(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error(13);
constexpr EFI_STATUS EFI_NOT_FOUND = efi_error(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error(16);
constexpr EFI_STATUS EFI_NO_MAPPING = efi_error(17);
constexpr EFI_STATUS EFI_TIMEOUT = efi_error(18);
constexpr EFI_STATUS EFI_NOT_STARTED = efi_error(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error(20);
constexpr EFI_STATUS EFI_ABORTED = efi_error(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = efi_error(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = efi_error(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = efi_error(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = efi_error(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error(26);
constexpr EFI_STATUS EFI_CRC_ERROR = efi_error(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = efi_error(28);
// The numbers are part of the firmware interface and skip from 28 to 31 here, so they must not be
// renumbered in sequence.
constexpr EFI_STATUS EFI_END_OF_FILE = efi_error(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = efi_error(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = efi_error(33);

// The common start of the firmware's tables. HeaderSize counts the whole table, not just these 24
// bytes, and CRC32 is computed over that length with the CRC32 field itself taken as zero.
struct EFI_TABLE_HEADER {
    UINT64 Signature;
    UINT32 Revision;
    UINT32 HeaderSize;
    UINT32 CRC32;
    UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8);
static_assert(offsetof(EFI_TABLE_HEADER, CRC32) == 16);

// The explicit UINT32 base keeps the enum at 4 bytes even where the ARM ABI would choose a smaller
// type for such small values.
enum EFI_ALLOCATE_TYPE : UINT32 {
    AllocateAnyPages = 0,
    AllocateMaxAddress = 1,
    AllocateAddress = 2,
};

enum EFI_MEMORY_TYPE : UINT32 {
    EfiReservedMemoryType = 0,
    EfiLoaderCode = 1,
    EfiLoaderData = 2,
    EfiBootServicesCode = 3,
    EfiBootServicesData = 4,
    EfiRuntimeServicesCode = 5,
    EfiRuntimeServicesData = 6,
    EfiConventionalMemory = 7,
    EfiUnusableMemory = 8,
    // Survives the exit from boot services until the operating system chooses to reclaim it;
    // install_entropy_table allocates its block from this type.
    EfiACPIReclaimMemory = 9,
    EfiACPIMemoryNVS = 10,
    EfiMemoryMappedIO = 11,
    EfiMemoryMappedIOPortSpace = 12,
    EfiPalCode = 13,
    EfiPersistentMemory = 14,
    EfiUnacceptedMemoryType = 15,
    // A bound, not a type: one more than the last value above.
    EfiMaxMemoryType = 16,
};
static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && sizeof(EFI_ALLOCATE_TYPE) == 4);

constexpr UINT32 EFI_PAGE_SIZE = 4096;
// Must agree with EFI_PAGE_SIZE: 1 << 12 is 4096, so 3 pages shifted left by 12 are 12288 bytes.
constexpr UINT32 EFI_PAGE_SHIFT = 12;

// Memory attributes of a descriptor.
constexpr UINT64 EFI_MEMORY_UC = 0x1;
constexpr UINT64 EFI_MEMORY_WC = 0x2;
constexpr UINT64 EFI_MEMORY_WT = 0x4;
constexpr UINT64 EFI_MEMORY_WB = 0x8;
constexpr UINT64 EFI_MEMORY_UCE = 0x10;
constexpr UINT64 EFI_MEMORY_WP = 0x1000;
constexpr UINT64 EFI_MEMORY_RP = 0x2000;
constexpr UINT64 EFI_MEMORY_XP = 0x4000;
constexpr UINT64 EFI_MEMORY_NV = 0x8000;
constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr UINT64 EFI_MEMORY_RO = 0x20000;
constexpr UINT64 EFI_MEMORY_SP = 0x40000;
constexpr UINT64 EFI_MEMORY_CPU_CRYPTO = 0x80000;
// Bit 63: an attribute value cut to 32 bits would lose it.
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// One entry of the memory map.  The firmware's entries are DescriptorSize bytes apart,
// which may be more than sizeof (EDK2: 48).
struct EFI_MEMORY_DESCRIPTOR {
    // A plain integer, since firmware may report values outside EFI_MEMORY_TYPE. Four bytes of
    // padding follow it.
    UINT32 Type;
    EFI_PHYSICAL_ADDRESS PhysicalStart;
    EFI_VIRTUAL_ADDRESS VirtualStart;
    UINT64 NumberOfPages;
    UINT64 Attribute;
};
// 4 + 4 of padding + 4 * 8 = 40. With a DescriptorSize of 48 the third entry lies at 96, while
// array indexing would look at 80.
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

struct EFI_TIME {
    UINT16 Year;
    UINT8 Month;
    UINT8 Day;
    UINT8 Hour;
    UINT8 Minute;
    UINT8 Second;
    // Fills the byte before Nanosecond, which needs offset 8.
    UINT8 Pad1;
    UINT32 Nanosecond;
    // Signed minutes relative to UTC; 2047 means unspecified.
    INT16 TimeZone;
    UINT8 Daylight;
    UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16 && offsetof(EFI_TIME, Nanosecond) == 8);

struct EFI_TIME_CAPABILITIES {
    UINT32 Resolution;
    UINT32 Accuracy;
    BOOLEAN SetsToZero;
};
// 4 + 4 + 1 bytes, then 3 of trailing padding.
static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12);

}  // namespace uefi_loader

#endif
