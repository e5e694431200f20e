// TPM event-log copy and measurements through EFI_TCG2_PROTOCOL.
#include "uefi_loader/tpm_log.h"

#include "common/string_routines.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"

namespace uefi_loader {

const tpm_event_preset tpm_event_presets[2] = {
    {9, 0x8f3b22ec, 13, "Tovix initrd"},
    {9, 0x8f3b22ed, 26, "LOADED_IMAGE::LoadOptions"},
};

namespace {

// The firmware gives the log and the final events by 32-bit addresses and sizes.  Their
// positions are 64-bit integers here, so that no sum of firmware-given sizes wraps, and a
// field is read only when it lies wholly inside the address space.
constexpr UINT64 address_space_end = UINT64{1} << 32;

bool in_memory(UINT64 address, UINT64 bytes) {
    return address <= address_space_end && bytes <= address_space_end - address;
}

UINT8 *at(UINT64 address) { return reinterpret_cast<UINT8 *>(static_cast<uintptr_t>(static_cast<UINT32>(address))); }

// Little-endian fields at any byte alignment.  A field that would reach past the end of
// the address space is not read: it reads as 0 and marks the records as beyond memory,
// and so does every read after it.
struct log_fields {
    bool beyond_memory = false;

    UINT32 read(UINT64 address, UINT32 bytes) {
        if (beyond_memory || !in_memory(address, bytes)) {
            beyond_memory = true;
            return 0;
        }
        const UINT8 *p = at(address);
        UINT32 value = 0;
        for (UINT32 i = 0; i < bytes; ++i) value |= UINT32{p[i]} << (8 * i);
        return value;
    }
    UINT32 u32(UINT64 address) { return read(address, 4); }
    UINT16 u16(UINT64 address) { return static_cast<UINT16>(read(address, 2)); }
    UINT8 u8(UINT64 address) { return static_cast<UINT8>(read(address, 1)); }
};

void write_u32(UINT8 *p, UINT32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}
void write_u16(UINT8 *p, UINT16 v) {
    p[0] = static_cast<UINT8>(v);
    p[1] = static_cast<UINT8>(v >> 8);
}

constexpr char log_header_signature[16] = "Spec ID Event03";
constexpr UINT32 log_header_signature_offset = offsetof(TCG_PCR_EVENT, Event);
constexpr UINT32 log_header_algorithm_count_offset =
    log_header_signature_offset + offsetof(TCG_EfiSpecIDEventStruct, numberOfAlgorithms);
constexpr UINT32 log_header_digest_sizes_offset =
    log_header_signature_offset + offsetof(TCG_EfiSpecIDEventStruct, digestSizes);
constexpr UINT32 digest_size_entry_bytes = sizeof(TCG_EfiSpecIdEventAlgorithmSize);

// Size of the TCG_PCR_EVENT2 at event, by the digest sizes that the log's first event
// (a "Spec ID Event03" event at first) lists; 0 when it cannot be told, or for an empty
// event.  When a field it reads, or the event itself, would reach past the end of the
// address space, it marks fields as beyond memory.
UINT64 crypto_agile_event_size(log_fields &fields, UINT64 event, UINT64 first) {
    if (fields.u32(first + offsetof(TCG_PCR_EVENT, PCRIndex)) != 0) return 0;
    if (fields.u32(first + offsetof(TCG_PCR_EVENT, EventType)) != EV_NO_ACTION) return 0;
    for (UINT32 i = 0; i < 20; ++i)
        if (fields.u8(first + offsetof(TCG_PCR_EVENT, Digest) + i) != 0) return 0;
    for (UINT32 i = 0; i < sizeof(log_header_signature); ++i)
        if (fields.u8(first + log_header_signature_offset + i) != static_cast<UINT8>(log_header_signature[i]))
            return 0;
    const UINT32 algorithms = fields.u32(first + log_header_algorithm_count_offset);
    if (algorithms == 0) return 0;

    const UINT32 count = fields.u32(event + offsetof(TCG_PCR_EVENT2_HEADER, DigestCount));
    if (count != algorithms) return 0;
    const UINT64 entries = first + log_header_digest_sizes_offset;
    UINT64 p = event + sizeof(TCG_PCR_EVENT2_HEADER);
    for (UINT32 i = 0; i < count && !fields.beyond_memory; ++i) {
        const UINT16 hash_alg = fields.u16(p);
        UINT32 j = 0;
        while (j < algorithms && !fields.beyond_memory &&
               fields.u16(entries + UINT64{digest_size_entry_bytes} * j) != hash_alg)
            ++j;
        if (j == algorithms) return 0;
        p += 2 + fields.u16(entries + UINT64{digest_size_entry_bytes} * j + 2);
    }
    const UINT32 event_size = fields.u32(p);
    if (fields.u32(event + offsetof(TCG_PCR_EVENT2_HEADER, EventType)) == 0 && event_size == 0) return 0;
    const UINT64 size = (p + 4 + event_size) - event;
    if (!in_memory(event, size)) fields.beyond_memory = true;
    return size;
}

// The sizes that the table records.  False when the log cannot be copied: its last event
// lies below its start, the log or the final events would reach past the end of the
// address space, or the table would not fit in 32 bits.
bool log_copy_sizes(EFI_TCG2_EVENT_LOG_FORMAT format, UINT64 location, UINT64 last, UINT32 &log_size,
                    UINT32 &final_events_size) {
    const UINT64 first = static_cast<UINT32>(location);
    log_fields fields;
    UINT64 end = first;
    if (last != 0) {
        const UINT64 last_event = static_cast<UINT32>(last);
        if (last_event < first) return false;
        const UINT64 last_size = format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2
                                     ? offsetof(TCG_PCR_EVENT, Event) +
                                           UINT64{fields.u32(last_event + offsetof(TCG_PCR_EVENT, EventSize))}
                                     : crypto_agile_event_size(fields, last_event, first);
        end = last_event + last_size;
    }
    if (fields.beyond_memory || !in_memory(first, end - first)) return false;
    if (end - first + sizeof(tcg_log_table_header) + 3 > 0xffffffffu) return false;
    log_size = static_cast<UINT32>(end - first);

    UINT64 offset = 0;
    const auto *final_table = format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2
                                  ? static_cast<const EFI_TCG2_FINAL_EVENTS_TABLE *>(
                                        lookup_vendor_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID))
                                  : nullptr;
    if (final_table != nullptr) {
        const UINT64 final_at = reinterpret_cast<uintptr_t>(final_table);
        if (!in_memory(final_at, sizeof(*final_table))) return false;
        const UINT64 events = final_at + sizeof(*final_table);
        // An event of size 0 does not move the offset: the rounds after it add nothing.
        for (INT32 count = static_cast<INT32>(final_table->NumberOfEvents); count > 0; --count) {
            const UINT64 size = crypto_agile_event_size(fields, events + offset, first);
            if (fields.beyond_memory) return false;
            if (size == 0) break;
            offset += size;
        }
    }
    final_events_size = static_cast<UINT32>(offset);
    return true;
}

EFI_TCG2_PROTOCOL *locate_tcg2() {
    void *tcg2 = nullptr;
    boot_services()->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &tcg2);
    return static_cast<EFI_TCG2_PROTOCOL *>(tcg2);
}

}  // namespace

void install_tcg_log_table() {
    EFI_BOOT_SERVICES *bs = boot_services();
    void *interface = nullptr;
    if (bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS) return;
    EFI_TCG2_PROTOCOL *tcg2 = static_cast<EFI_TCG2_PROTOCOL *>(interface);

    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last = 0;
    BOOLEAN truncated = 0;
    EFI_TCG2_EVENT_LOG_FORMAT format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
    EFI_STATUS status = tcg2->GetEventLog(tcg2, format, &location, &last, &truncated);
    if (status != EFI_SUCCESS || location == 0) {
        format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
        status = tcg2->GetEventLog(tcg2, format, &location, &last, &truncated);
        if (status != EFI_SUCCESS || location == 0) return;
    }

    UINT32 log_size = 0;
    UINT32 final_events_size = 0;
    void *block = nullptr;
    const bool copyable = log_copy_sizes(format, location, last, log_size, final_events_size);
    const UINT32 table_size = log_size + sizeof(tcg_log_table_header) + 3;
    if (!copyable || bs->AllocatePool(EfiACPIReclaimMemory, table_size, &block) != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }

    UINT8 *table = static_cast<UINT8 *>(block);
    memset(table, 0, table_size);
    write_u32(table + offsetof(tcg_log_table_header, log_size), log_size);
    write_u32(table + offsetof(tcg_log_table_header, final_events_size), final_events_size);
    table[offsetof(tcg_log_table_header, log_format)] = static_cast<UINT8>(format);
    memcpy(table + sizeof(tcg_log_table_header), at(location), log_size);

    if (bs->InstallConfigurationTable(&tcg_log_table_guid, table) != EFI_SUCCESS) bs->FreePool(table);
}

EFI_STATUS tpm_measure_block(UINT32 data, UINT32 size, UINT32 event_index) {
    EFI_TCG2_PROTOCOL *tcg2 = locate_tcg2();
    if (tcg2 == nullptr) return EFI_UNSUPPORTED;

    const tpm_event_preset &preset = tpm_event_presets[event_index];
    constexpr UINT32 tagged_data_offset = offsetof(EFI_TCG2_EVENT, Event) +
                                          offsetof(TCG_PCClientTaggedEvent, taggedEventData);
    const UINT32 record_size = tagged_data_offset + preset.description_size;
    void *block = nullptr;
    EFI_BOOT_SERVICES *bs = boot_services();
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, record_size, &block);
    if (status == EFI_SUCCESS) {
        UINT8 *record = static_cast<UINT8 *>(block);
        constexpr UINT32 header = offsetof(EFI_TCG2_EVENT, Header);
        constexpr UINT32 tagged = offsetof(EFI_TCG2_EVENT, Event);
        write_u32(record + offsetof(EFI_TCG2_EVENT, Size), record_size);
        write_u32(record + header + offsetof(EFI_TCG2_EVENT_HEADER, HeaderSize), sizeof(EFI_TCG2_EVENT_HEADER));
        write_u16(record + header + offsetof(EFI_TCG2_EVENT_HEADER, HeaderVersion), EFI_TCG2_EVENT_HEADER_VERSION);
        write_u32(record + header + offsetof(EFI_TCG2_EVENT_HEADER, PCRIndex), preset.pcr_index);
        write_u32(record + header + offsetof(EFI_TCG2_EVENT_HEADER, EventType), EV_EVENT_TAG);
        write_u32(record + tagged + offsetof(TCG_PCClientTaggedEvent, taggedEventID), preset.tagged_event_id);
        write_u32(record + tagged + offsetof(TCG_PCClientTaggedEvent, taggedEventDataSize), preset.description_size);
        memcpy(record + tagged_data_offset, preset.description, preset.description_size);

        status = tcg2->HashLogExtendEvent(tcg2, 0, data, size, reinterpret_cast<EFI_TCG2_EVENT *>(record));
        bs->FreePool(record);
        if (status == EFI_SUCCESS) return status;
    }
    log_message(LOG_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n", static_cast<int>(event_index),
                static_cast<unsigned long>(status));
    return status;
}

}  // namespace uefi_loader
