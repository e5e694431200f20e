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

// Log records are little-endian and may lie at any byte alignment.
UINT32 read_u32(const UINT8 *p) {
    return UINT32{p[0]} | UINT32{p[1]} << 8 | UINT32{p[2]} << 16 | UINT32{p[3]} << 24;
}
UINT16 read_u16(const UINT8 *p) { return static_cast<UINT16>(p[0] | p[1] << 8); }
void write_u32(UINT8 *p, UINT32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}
void write_u16(UINT8 *p, UINT16 v) {
    p[0] = static_cast<UINT8>(v);
    p[1] = static_cast<UINT8>(v >> 8);
}

UINT8 *at(UINT64 address) { return reinterpret_cast<UINT8 *>(static_cast<uintptr_t>(static_cast<UINT32>(address))); }

constexpr char log_header_signature[16] = "Spec ID Event03";
constexpr UINT32 log_header_signature_offset = offsetof(TCG_PCR_EVENT, Event);
constexpr UINT32 log_header_algorithm_count_offset =
    log_header_signature_offset + offsetof(TCG_EfiSpecIDEventStruct, numberOfAlgorithms);
constexpr UINT32 log_header_digest_sizes_offset =
    log_header_signature_offset + offsetof(TCG_EfiSpecIDEventStruct, digestSizes);

// Size of the TCG_PCR_EVENT2 at event, by the digest sizes that the log's first event
// (a "Spec ID Event03" event) lists; 0 when it cannot be told, or for an empty event.
UINT32 crypto_agile_event_size(const UINT8 *event, const UINT8 *first) {
    if (read_u32(first + offsetof(TCG_PCR_EVENT, PCRIndex)) != 0) return 0;
    if (read_u32(first + offsetof(TCG_PCR_EVENT, EventType)) != EV_NO_ACTION) return 0;
    for (UINT32 i = 0; i < 20; ++i)
        if (first[offsetof(TCG_PCR_EVENT, Digest) + i] != 0) return 0;
    if (memcmp(first + log_header_signature_offset, log_header_signature, sizeof(log_header_signature)) != 0) return 0;
    const UINT32 algorithms = read_u32(first + log_header_algorithm_count_offset);
    if (algorithms == 0) return 0;

    const UINT32 count = read_u32(event + offsetof(TCG_PCR_EVENT2_HEADER, DigestCount));
    if (count != algorithms) return 0;
    const UINT8 *p = event + sizeof(TCG_PCR_EVENT2_HEADER);
    for (UINT32 i = 0; i < count; ++i) {
        const UINT16 hash_alg = read_u16(p);
        const UINT8 *entry = first + log_header_digest_sizes_offset;
        UINT32 j = 0;
        while (j < algorithms && read_u16(entry + 4 * j) != hash_alg) ++j;
        if (j == algorithms) return 0;
        p += 2 + read_u16(entry + 4 * j + 2);
    }
    const UINT32 event_size = read_u32(p);
    if (read_u32(event + offsetof(TCG_PCR_EVENT2_HEADER, EventType)) == 0 && event_size == 0) return 0;
    return static_cast<UINT32>((p + 4 + event_size) - event);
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

    const UINT8 *first = at(location);
    UINT32 log_size = 0;
    if (last != 0) {
        const UINT8 *last_event = at(last);
        const UINT32 last_size = format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2
                                     ? offsetof(TCG_PCR_EVENT, Event) +
                                           read_u32(last_event + offsetof(TCG_PCR_EVENT, EventSize))
                                     : crypto_agile_event_size(last_event, first);
        log_size = (static_cast<UINT32>(last) - static_cast<UINT32>(location)) + last_size;
    }

    void *block = nullptr;
    const UINT32 table_size = log_size + sizeof(tcg_log_table_header) + 3;
    if (bs->AllocatePool(EfiACPIReclaimMemory, table_size, &block) != EFI_SUCCESS) {
        log_message(LOG_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }

    UINT32 final_events_size = 0;
    if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
        const auto *final_table = static_cast<const EFI_TCG2_FINAL_EVENTS_TABLE *>(
            lookup_vendor_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
        if (final_table != nullptr && final_table->NumberOfEvents != 0) {
            const UINT8 *events = reinterpret_cast<const UINT8 *>(final_table) + sizeof(EFI_TCG2_FINAL_EVENTS_TABLE);
            for (INT32 count = static_cast<INT32>(final_table->NumberOfEvents); count > 0; --count)
                final_events_size += crypto_agile_event_size(events + final_events_size, first);
        }
    }

    UINT8 *table = static_cast<UINT8 *>(block);
    memset(table, 0, table_size);
    write_u32(table + offsetof(tcg_log_table_header, log_size), log_size);
    write_u32(table + offsetof(tcg_log_table_header, final_events_size), final_events_size);
    table[offsetof(tcg_log_table_header, log_format)] = static_cast<UINT8>(format);
    memcpy(table + sizeof(tcg_log_table_header), first, log_size);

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
