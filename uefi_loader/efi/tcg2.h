// EFI_TCG2_PROTOCOL (TPM 2.0) and the event records of the TCG EFI Protocol and PC Client
// firmware profile.  Every number in these records is little-endian; the event
// records are packed.
#ifndef UEFI_LOADER_EFI_TCG2_H
#define UEFI_LOADER_EFI_TCG2_H

#include "uefi_loader/efi/types.h"

namespace uefi_loader {

using EFI_TCG2_EVENT_LOG_FORMAT = UINT32;
using EFI_TCG2_EVENT_LOG_BITMAP = UINT32;
using EFI_TCG2_EVENT_ALGORITHM_BITMAP = UINT32;

constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

constexpr UINT32 EV_NO_ACTION = 3;
constexpr UINT32 EV_EVENT_TAG = 6;

struct EFI_TCG2_EVENT_HEADER {
    UINT32 HeaderSize;
    UINT16 HeaderVersion;
    UINT32 PCRIndex;
    UINT32 EventType;
} __attribute__((packed));
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);

struct EFI_TCG2_EVENT {
    UINT32 Size;
    EFI_TCG2_EVENT_HEADER Header;
    UINT8 Event[1];
} __attribute__((packed));
static_assert(offsetof(EFI_TCG2_EVENT, Header) == 4);
static_assert(offsetof(EFI_TCG2_EVENT, Event) == 18);

constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;

// The event data of an EV_EVENT_TAG event.
struct TCG_PCClientTaggedEvent {
    UINT32 taggedEventID;
    UINT32 taggedEventDataSize;
    UINT8 taggedEventData[1];
} __attribute__((packed));
static_assert(offsetof(TCG_PCClientTaggedEvent, taggedEventData) == 8);

// An event of a TCG 1.2 log, and the first event of a crypto-agile log.
struct TCG_PCR_EVENT {
    UINT32 PCRIndex;
    UINT32 EventType;
    UINT8 Digest[20];
    UINT32 EventSize;
    UINT8 Event[1];
} __attribute__((packed));
static_assert(offsetof(TCG_PCR_EVENT, Digest) == 8);
static_assert(offsetof(TCG_PCR_EVENT, EventSize) == 0x1c);
static_assert(offsetof(TCG_PCR_EVENT, Event) == 0x20);

struct TCG_EfiSpecIdEventAlgorithmSize {
    UINT16 algorithmId;
    UINT16 digestSize;
} __attribute__((packed));
static_assert(sizeof(TCG_EfiSpecIdEventAlgorithmSize) == 4);

// The data of the header event that opens a crypto-agile log (signature "Spec ID Event03").
struct TCG_EfiSpecIDEventStruct {
    UINT8 signature[16];
    UINT32 platformClass;
    UINT8 specVersionMinor;
    UINT8 specVersionMajor;
    UINT8 specErrata;
    UINT8 uintnSize;
    UINT32 numberOfAlgorithms;
    TCG_EfiSpecIdEventAlgorithmSize digestSizes[1];
} __attribute__((packed));
static_assert(offsetof(TCG_EfiSpecIDEventStruct, numberOfAlgorithms) == 0x18);
static_assert(offsetof(TCG_EfiSpecIDEventStruct, digestSizes) == 0x1c);

// TCG_PCR_EVENT2 begins with these two words and the digest count; the digests
// ({u16 hashAlg, digest bytes}), the u32 EventSize and the event data follow unaligned.
struct TCG_PCR_EVENT2_HEADER {
    UINT32 PCRIndex;
    UINT32 EventType;
    UINT32 DigestCount;
} __attribute__((packed));
static_assert(sizeof(TCG_PCR_EVENT2_HEADER) == 12);

struct EFI_TCG2_FINAL_EVENTS_TABLE {
    UINT64 Version;
    UINT64 NumberOfEvents;
    // TCG_PCR_EVENT2 records follow.
};
static_assert(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) == 16);
static_assert(offsetof(EFI_TCG2_FINAL_EVENTS_TABLE, NumberOfEvents) == 8);

struct EFI_TCG2_VERSION {
    UINT8 Major;
    UINT8 Minor;
};

struct EFI_TCG2_BOOT_SERVICE_CAPABILITY {
    UINT8 Size;
    EFI_TCG2_VERSION StructureVersion;
    EFI_TCG2_VERSION ProtocolVersion;
    EFI_TCG2_EVENT_ALGORITHM_BITMAP HashAlgorithmBitmap;
    EFI_TCG2_EVENT_LOG_BITMAP SupportedEventLogs;
    BOOLEAN TPMPresentFlag;
    UINT16 MaxCommandSize;
    UINT16 MaxResponseSize;
    UINT32 ManufacturerID;
    UINT32 NumberOfPCRBanks;
    EFI_TCG2_EVENT_ALGORITHM_BITMAP ActivePcrBanks;
};
// Natural alignment, unlike the event records: the bitmaps start at 8, the BOOLEAN at 16.
static_assert(sizeof(EFI_TCG2_BOOT_SERVICE_CAPABILITY) == 36);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, HashAlgorithmBitmap) == 8);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, TPMPresentFlag) == 16);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, MaxCommandSize) == 18);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ManufacturerID) == 24);
static_assert(offsetof(EFI_TCG2_BOOT_SERVICE_CAPABILITY, ActivePcrBanks) == 32);

struct EFI_TCG2_PROTOCOL {
    using Self = EFI_TCG2_PROTOCOL;
    EFI_STATUS (EFIAPI *GetCapability)(Self *This, EFI_TCG2_BOOT_SERVICE_CAPABILITY *ProtocolCapability);
    EFI_STATUS (EFIAPI *GetEventLog)(Self *This, EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                     EFI_PHYSICAL_ADDRESS *EventLogLocation, EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
                                     BOOLEAN *EventLogTruncated);
    EFI_STATUS (EFIAPI *HashLogExtendEvent)(Self *This, UINT64 Flags, EFI_PHYSICAL_ADDRESS DataToHash,
                                            UINT64 DataToHashLen, EFI_TCG2_EVENT *EfiTcgEvent);
    EFI_STATUS (EFIAPI *SubmitCommand)(Self *This, UINT32 InputParameterBlockSize, UINT8 *InputParameterBlock,
                                       UINT32 OutputParameterBlockSize, UINT8 *OutputParameterBlock);
    EFI_STATUS (EFIAPI *GetActivePcrBanks)(Self *This, UINT32 *ActivePcrBanks);
    EFI_STATUS (EFIAPI *SetActivePcrBanks)(Self *This, UINT32 ActivePcrBanks);
    EFI_STATUS (EFIAPI *GetResultOfSetActivePcrBanks)(Self *This, UINT32 *OperationPresent, UINT32 *Response);
};
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 28);
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);

}  // namespace uefi_loader

#endif
