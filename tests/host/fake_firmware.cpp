// The fake firmware's services.  Each one is a plain function in the firmware's
// calling convention that works on FakeFirmware::current().
#include "fake_firmware.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "uefi_loader/firmware.h"

namespace fake_fw {

namespace {

// Implements UEFI services as plain functions that fetch the current FakeFirmware, record the
// call, apply hooks or planned failures, and then work on that object's state, which tests set up
// and inspect. The constructor writes these functions into the service tables and makes the object
// current; the destructor brings back the previous one. Page and pool changes advance map_key,
// which GetMemoryMap hands out and ExitBootServices demands back. The outcome of ExitBootServices
// then decides which later calls record_call reports as test failures.
FakeFirmware *current_firmware = nullptr;

FakeFirmware &fw() { return FakeFirmware::current(); }

constexpr UINT64 page_bytes = known_value::page_bytes;

bool guid_less(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) < 0; }

// Spans are half open, so neighbours do not overlap: one page at 0x1000 leaves a request at 0x2000
// free.
bool overlaps_allocation(const FakeFirmware &f, UINT64 start, UINT64 bytes) {
    for (const auto &[s, pages] : f.allocated_pages)
        if (start < s + pages * page_bytes && s < start + bytes) return true;
    return false;
}

// The span must fit in a single region; one that runs across two adjoining conventional regions is
// refused.
bool inside_conventional(const FakeFirmware &f, UINT64 start, UINT64 bytes) {
    for (const MemoryRegion &r : f.memory_map)
        if (r.type == known_value::conventional_memory && start >= r.start && start + bytes <= r.start + r.pages * page_bytes)
            return true;
    return false;
}

// The highest free place of `pages` pages that ends at or below max + 1.
std::optional<UINT64> highest_free_place(const FakeFirmware &f, UINTN pages, UINT64 max) {
    const UINT64 bytes = UINT64{pages} * page_bytes;
    std::optional<UINT64> best;
    for (const MemoryRegion &r : f.memory_map) {
        if (r.type != known_value::conventional_memory) continue;
        // max is the last usable byte, so max + 1 is the exclusive end, rounded down to a page:
        // 0x12345fff gives 0x12346000, while 0x12345678 gives 0x12345000.
        const UINT64 end = std::min(r.start + r.pages * page_bytes, (max + 1) & ~(page_bytes - 1));
        // Also drops regions that start above the limit, and keeps end - bytes from going below
        // the region's start.
        if (end < r.start + bytes) continue;
        UINT64 candidate = end - bytes;
        // Steps down past allocations. For two pages in 0x1000 to 0x9000 with two pages taken at
        // 0x7000, the first candidate 0x7000 collides and the next is 0x5000. Each round lowers
        // the candidate by at least the request's size, so the loop ends.
        while (candidate >= r.start && overlaps_allocation(f, candidate, bytes)) {
            UINT64 lowest_start = candidate;
            for (const auto &[s, p] : f.allocated_pages)
                if (candidate < s + p * page_bytes && s < candidate + bytes) lowest_start = std::min(lowest_start, s);
            // There is no room left below. The candidate 0 fails the check after the loop, unless
            // the region itself starts at 0 and the span there is free, which is why overlap is
            // tested again.
            if (lowest_start < r.start + bytes) {
                candidate = 0;
                break;
            }
            candidate = lowest_start - bytes;
        }
        if (candidate >= r.start && !overlaps_allocation(f, candidate, bytes) && (!best || candidate > *best))
            best = candidate;
    }
    return best;
}

// Counts the call whether or not it fails. With from 2 and count 3 the calls numbered 2, 3 and 4
// fail, counted from zero; a negative from turns failures off.
bool take_failure(int &seen, int from, int count) {
    const int n = seen++;
    return from >= 0 && n >= from && n < from + count;
}

// ---- Boot services -------------------------------------------------------------------

EFI_TPL EFIAPI raise_tpl(EFI_TPL) {
    fw().record_call("RaiseTPL");
    return known_value::tpl_application;
}

void EFIAPI restore_tpl(EFI_TPL) { fw().record_call("RestoreTPL"); }

EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS *memory) {
    FakeFirmware &f = fw();
    f.record_call("AllocatePages", FakeFirmware::CallKind::memory);
    // Takes the requested address before *memory is overwritten. The record is stored for failed
    // calls too, with address 0.
    PageAllocation record{type, memory_type, pages, *memory, 0, EFI_SUCCESS};
    std::optional<EFI_STATUS> forced;
    if (f.allocate_pages_hook) forced = f.allocate_pages_hook(type, memory_type, pages, *memory);
    // A call that the hook has answered is not counted towards the planned failures. Any status
    // from the hook, EFI_SUCCESS included, ends the request without pages being entered as
    // allocated.
    if (!forced && take_failure(f.page_calls_seen, f.page_fail_from, f.page_fail_count)) forced = f.page_fail_status;
    const UINT64 bytes = UINT64{pages} * page_bytes;
    if (!forced) {
        std::optional<UINT64> place;
        switch (type) {
        case known_value::allocate_address:
            // A fixed address must be page aligned, inside conventional memory and free; it is
            // never moved to a nearby place.
            if ((*memory & (page_bytes - 1)) == 0 && inside_conventional(f, *memory, bytes) &&
                !overlaps_allocation(f, *memory, bytes))
                place = *memory;
            break;
        case known_value::allocate_max_address:
            place = highest_free_place(f, pages, *memory);
            break;
        case known_value::allocate_any_pages:
            // The limit keeps the pages below 4 GiB, where a 32-bit pointer can reach them.
            place = highest_free_place(f, pages, 0xffffffffu);
            break;
        }
        if (!place) {
            // An occupied fixed address and exhausted memory are different answers in UEFI, so the
            // status depends on the request type.
            forced = type == known_value::allocate_address ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
        } else {
            // Both maps are keyed by start address and must change together: reported_map looks up
            // a type for each span and throws if there is none.
            f.allocated_pages[*place] = pages;
            f.allocated_page_types[*place] = memory_type;
            *memory = *place;
            record.address = *place;
            // Makes keys from earlier memory maps stale, so a loader has to read the map again
            // before it can exit boot services.
            ++f.map_key;
        }
    }
    record.status = forced.value_or(EFI_SUCCESS);
    f.page_allocations.push_back(record);
    return record.status;
}

EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    FakeFirmware &f = fw();
    f.record_call("FreePages", FakeFirmware::CallKind::memory, std::to_string(pages));
    // Recorded before the span is checked, so refused releases show up as well.
    f.page_releases.push_back({memory, pages});
    const UINT64 start = memory;
    const UINT64 end = memory + UINT64{pages} * page_bytes;
    // Every byte of the span must be allocated; the spans around it are kept.
    UINT64 covered = 0;
    // Allocations do not overlap one another, so the sum equals the span's length exactly when
    // there is no gap. Four pages over two adjoining two-page allocations add up to 0x4000 and
    // pass; a hole makes the sum smaller.
    for (const auto &[s, p] : f.allocated_pages) {
        const UINT64 e = s + p * page_bytes;
        if (s < end && start < e) covered += std::min(e, end) - std::max(s, start);
    }
    // Leaves before anything changes. Zero pages need their own test, as 0 covered bytes would
    // equal an empty span.
    if (covered != end - start || pages == 0) return EFI_NOT_FOUND;
    std::map<UINT64, UINTN> kept;
    std::map<UINT64, EFI_MEMORY_TYPE> kept_types;
    for (const auto &[s, p] : f.allocated_pages) {
        const UINT64 e = s + p * page_bytes;
        const EFI_MEMORY_TYPE type = f.allocated_page_types[s];
        if (e <= start || end <= s) {
            kept[s] = p;
            kept_types[s] = type;
            continue;
        }
        // A release may cut an allocation in up to two remaining pieces. Freeing one page at
        // 0x11000 out of four at 0x10000 keeps one page at 0x10000 and two at 0x12000, both with
        // the old type.
        if (s < start) {
            kept[s] = static_cast<UINTN>((start - s) / page_bytes);
            kept_types[s] = type;
        }
        if (end < e) {
            kept[end] = static_cast<UINTN>((e - end) / page_bytes);
            kept_types[end] = type;
        }
    }
    f.allocated_pages = kept;
    f.allocated_page_types = kept_types;
    ++f.map_key;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *descriptor_size,
                                 UINT32 *descriptor_version) {
    FakeFirmware &f = fw();
    f.record_call("GetMemoryMap", FakeFirmware::CallKind::memory);
    if (size == nullptr) return EFI_INVALID_PARAMETER;
    const std::vector<MemoryRegion> regions = f.reported_map();
    const UINTN needed = static_cast<UINTN>(regions.size()) * f.descriptor_size;
    // A null buffer is treated as a size query however large *size is.
    if (*size < needed || map == nullptr) {
        if (descriptor_size) *descriptor_size = f.descriptor_size;
        if (descriptor_version) *descriptor_version = f.descriptor_version;
        // The forced status leaves *size alone and does not count as a size query, though the
        // descriptor size and version are already set.
        if (f.memory_map_size_query_status) return *f.memory_map_size_query_status;
        *size = needed;
        // The answer and the number of this call let allocate_pool recognise a buffer sized by it
        // with no slack.
        f.last_size_query_answer = needed;
        ++f.size_queries;
        f.last_size_query_call = f.calls.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    // Only reads with a large enough buffer use up a planned failure; size queries do not.
    if (!f.memory_map_read_failures.empty()) {
        const EFI_STATUS s = f.memory_map_read_failures.front();
        f.memory_map_read_failures.pop_front();
        return s;
    }
    UINT8 *out = reinterpret_cast<UINT8 *>(map);
    // Entries lie descriptor_size bytes apart. With 48 the second one starts at byte 48, so a
    // loader that steps by its own structure's size runs into the fill pattern.
    for (const MemoryRegion &r : regions) {
        // The bytes beyond the descriptor proper hold a pattern, as padding would.
        std::memset(out, 0xa5, f.descriptor_size);
        // Built in a local and copied, as the output position need not suit the structure's
        // alignment.
        EFI_MEMORY_DESCRIPTOR d{};
        d.Type = r.type;
        d.PhysicalStart = r.start;
        d.VirtualStart = r.virtual_start;
        d.NumberOfPages = r.pages;
        d.Attribute = r.attribute;
        std::memcpy(out, &d, sizeof(d));
        out += f.descriptor_size;
    }
    *size = needed + f.memory_map_overclaim;
    // Stands for the state just reported: the next successful allocation or release makes it
    // stale.
    if (key) *key = f.map_key;
    if (descriptor_size) *descriptor_size = f.descriptor_size;
    if (descriptor_version) *descriptor_version = f.descriptor_version;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
    FakeFirmware &f = fw();
    f.record_call("AllocatePool", FakeFirmware::CallKind::memory);
    std::optional<EFI_STATUS> forced;
    if (f.allocate_pool_hook) forced = f.allocate_pool_hook(type, size);
    // As with pages, a call answered by the hook does not count towards the planned failures.
    if (!forced && take_failure(f.pool_calls_seen, f.pool_fail_from, f.pool_fail_count)) forced = EFI_OUT_OF_RESOURCES;
    if (forced) return *forced;
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    // aligned_alloc wants a multiple of the alignment: 13 becomes 16, and an empty request still
    // gets an 8-byte block so that its pointer is unique.
    const size_t rounded = (static_cast<size_t>(size) + 7) & ~size_t{7};
    void *block = std::aligned_alloc(8, rounded ? rounded : 8);
    if (block == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memset(block, 0xcc, rounded ? rounded : 8);  // pool is not cleared
    PoolBlock record{type, size};
    record.pages = size == 0 ? 1 : static_cast<UINTN>((UINT64{size} + page_bytes - 1) / page_bytes);
    // These addresses exist only in the reported map and are not where the block lies. They grow
    // with each allocation and are not reused after a release.
    record.pages_at = f.next_pool_pages;
    f.next_pool_pages += UINT64{record.pages} * page_bytes;
    // True if this call directly follows the size query and asks for exactly its answer: a query
    // that was call 7 matches a pool request that is call 8. Such a buffer leaves no room for the
    // descriptor that the allocation itself adds to the map.
    record.sized_by_map_query = f.last_size_query_call + 1 == f.calls.size() && size == f.last_size_query_answer;
    f.pool[block] = record;
    ++f.map_key;
    *buffer = block;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void *buffer) {
    FakeFirmware &f = fw();
    // Looked up before recording, since the trace shows the block's size, or "?" for an unknown
    // pointer.
    auto it = f.pool.find(buffer);
    f.record_call("FreePool", FakeFirmware::CallKind::memory,
                  it == f.pool.end() ? std::string("?") : std::to_string(it->second.size));
    if (it == f.pool.end()) {
        // An unknown pointer is noted for the test and never reaches the host's free.
        f.invalid_frees.push_back(buffer);
        return EFI_INVALID_PARAMETER;
    }
    std::free(buffer);
    f.pool.erase(it);
    ++f.map_key;
    return EFI_SUCCESS;
}

// Its address serves as the handle for each created event and for the keyboard's, so events cannot
// be told apart by value.
int fake_event_object = 0;

EFI_STATUS EFIAPI create_event(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, void *, EFI_EVENT *event) {
    fw().record_call("CreateEvent");
    *event = &fake_event_object;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_timer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) {
    fw().record_call("SetTimer");
    return EFI_SUCCESS;
}

// The key event (index 0) is signalled when a key is queued, else the timer (index 1).
EFI_STATUS EFIAPI wait_for_event(UINTN, EFI_EVENT *, UINTN *index) {
    // The event array is ignored and the answer goes by position, so callers must list the key
    // event first and the timer second.
    FakeFirmware &f = fw();
    f.record_call("WaitForEvent");
    *index = f.keys.empty() ? 1 : 0;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI close_event(EFI_EVENT) {
    fw().record_call("CloseEvent");
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) {
    FakeFirmware &f = fw();
    f.record_call("HandleProtocol", FakeFirmware::CallKind::boot, known_guid::name_of(*protocol));
    for (const auto &p : f.protocols)
        if (p.handle == handle && guid_equal(p.guid, *protocol)) {
            *interface = p.interface;
            return EFI_SUCCESS;
        }
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI locate_handle(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID *protocol, void *,
                                UINTN *buffer_size, EFI_HANDLE *buffer) {
    FakeFirmware &f = fw();
    f.record_call("LocateHandle", FakeFirmware::CallKind::boot, protocol ? known_guid::name_of(*protocol) : "");
    std::vector<EFI_HANDLE> handles;
    for (const auto &p : f.protocols) {
        // Only a search by protocol filters; other search types list the handles of all installed
        // protocols and do not look at the GUID.
        if (search_type == known_value::by_protocol && !guid_equal(p.guid, *protocol)) continue;
        // A handle with several protocols is installed as several entries but listed once.
        if (std::find(handles.begin(), handles.end(), p.handle) == handles.end()) handles.push_back(p.handle);
    }
    if (handles.empty()) return EFI_NOT_FOUND;
    const UINTN needed = handles.size() * sizeof(EFI_HANDLE);
    if (*buffer_size < needed) {
        *buffer_size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    *buffer_size = needed;
    std::memcpy(buffer, handles.data(), needed);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI locate_device_path(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device) {
    FakeFirmware &f = fw();
    f.record_call("LocateDevicePath", FakeFirmware::CallKind::boot, known_guid::name_of(*protocol));
    if (f.locate_device_path_hook)
        if (auto s = f.locate_device_path_hook(protocol, path, device)) return *s;
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI install_configuration_table(const EFI_GUID *guid, void *table) {
    FakeFirmware &f = fw();
    f.record_call("InstallConfigurationTable", FakeFirmware::CallKind::boot,
                  std::string(known_guid::name_of(*guid)) + (table == nullptr ? " removed" : ""));
    // Planned failures come before the hook and are used up one per call, removals included.
    if (!f.install_configuration_table_failures.empty()) {
        const EFI_STATUS s = f.install_configuration_table_failures.front();
        f.install_configuration_table_failures.pop_front();
        return s;
    }
    if (f.install_configuration_table_hook)
        if (auto s = f.install_configuration_table_hook(guid, table)) return *s;
    if (table == nullptr) return f.remove_configuration_table(*guid) ? EFI_SUCCESS : EFI_NOT_FOUND;
    auto it = std::find_if(f.configuration_tables.begin(), f.configuration_tables.end(),
                           [&](const EFI_CONFIGURATION_TABLE &t) { return guid_equal(t.VendorGuid, *guid); });
    if (it != f.configuration_tables.end()) {
        it->VendorTable = table;
    } else {
        f.configuration_tables.push_back({*guid, table});
    }
    // Adding an entry may move the vector's storage, so the system table is given the address and
    // count again after each change.
    f.system_table.NumberOfTableEntries = static_cast<UINTN>(f.configuration_tables.size());
    f.system_table.ConfigurationTable = f.configuration_tables.data();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI exit_boot_services(EFI_HANDLE, UINTN key) {
    FakeFirmware &f = fw();
    f.record_call("ExitBootServices", FakeFirmware::CallKind::memory);
    f.exit_boot_services_keys.push_back(key);
    EFI_STATUS s = EFI_INVALID_PARAMETER;  // the answer to a stale key
    // A stale key is refused without using up a planned answer, so those answers apply to calls
    // that carry the current key.
    if (key == f.map_key) {
        s = EFI_SUCCESS;
        if (!f.exit_boot_services_answers.empty()) {
            s = f.exit_boot_services_answers.front();
            f.exit_boot_services_answers.pop_front();
        }
    }
    // These flags are what record_call checks on later calls: success forbids boot services, and a
    // failure still allows the memory services.
    if (s == EFI_SUCCESS)
        f.boot_services_exited = true;
    else
        f.exit_boot_services_failed = true;
    return s;
}

EFI_STATUS EFIAPI stall(UINTN microseconds) {
    FakeFirmware &f = fw();
    f.record_call("Stall");
    // Adds up the requested time without waiting, so tests with long delays finish at once.
    f.stalled_microseconds += microseconds;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI disconnect_controller(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) {
    fw().record_call("DisconnectController");
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI open_protocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface, EFI_HANDLE,
                                EFI_HANDLE, UINT32) {
    FakeFirmware &f = fw();
    f.record_call("OpenProtocol", FakeFirmware::CallKind::boot, known_guid::name_of(*protocol));
    for (const auto &p : f.protocols)
        if (p.handle == handle && guid_equal(p.guid, *protocol)) {
            if (interface) *interface = p.interface;
            return EFI_SUCCESS;
        }
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI locate_protocol(const EFI_GUID *protocol, void *, void **interface) {
    FakeFirmware &f = fw();
    f.record_call("LocateProtocol", FakeFirmware::CallKind::boot, known_guid::name_of(*protocol));
    for (const auto &p : f.protocols)
        if (guid_equal(p.guid, *protocol)) {
            *interface = p.interface;
            return EFI_SUCCESS;
        }
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

void EFIAPI copy_mem(void *destination, const void *source, UINTN length) {
    fw().record_call("CopyMem");
    // memmove, as CopyMem must cope with overlapping buffers.
    std::memmove(destination, source, length);
}

void EFIAPI set_mem(void *buffer, UINTN size, UINT8 value) {
    fw().record_call("SetMem");
    std::memset(buffer, value, size);
}

// ---- Runtime services ----------------------------------------------------------------

std::u16string name_of(const CHAR16 *name) {
    std::u16string s;
    while (*name) s.push_back(static_cast<char16_t>(*name++));
    return s;
}

std::string utf8_of(const std::u16string &units) {
    std::string s;
    // For trace text only: each unit outside ASCII becomes one '?', so a surrogate pair shows as
    // two.
    for (char16_t u : units) s.push_back(u < 0x80 ? static_cast<char>(u) : '?');
    return s;
}

EFI_STATUS EFIAPI get_variable(const CHAR16 *name, const EFI_GUID *vendor, UINT32 *attributes, UINTN *size,
                               void *data) {
    FakeFirmware &f = fw();
    f.record_call("GetVariable", FakeFirmware::CallKind::runtime, utf8_of(name_of(name)));
    if (f.get_variable_hook)
        if (auto s = f.get_variable_hook(name, vendor)) return *s;
    auto it = f.variables.find({name_of(name), *vendor});
    if (it == f.variables.end()) return EFI_NOT_FOUND;
    const UINTN needed = static_cast<UINTN>(it->second.data.size());
    // A short buffer gets the needed size back, and neither data nor attributes are written.
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    *size = needed;
    // An empty variable copies nothing, so data may be null for it.
    if (needed) std::memcpy(data, it->second.data.data(), needed);
    if (attributes) *attributes = it->second.attributes;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_variable_service(const CHAR16 *name, const EFI_GUID *vendor, UINT32 attributes, UINTN size,
                               void *data) {
    FakeFirmware &f = fw();
    f.record_call("SetVariable", FakeFirmware::CallKind::runtime, utf8_of(name_of(name)));
    if (f.set_variable_hook)
        if (auto s = f.set_variable_hook(name, vendor)) return *s;
    const VariableKey key{name_of(name), *vendor};
    // In UEFI a write with no data or no attributes is a deletion, and deleting what is not there
    // reports EFI_NOT_FOUND.
    if (size == 0 || attributes == 0) {
        return f.variables.erase(key) ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
    const UINT8 *bytes = static_cast<const UINT8 *>(data);
    f.variables[key] = {attributes, std::vector<UINT8>(bytes, bytes + size)};
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_virtual_address_map(UINTN map_size, UINTN descriptor_size, UINT32 descriptor_version,
                                          EFI_MEMORY_DESCRIPTOR *map) {
    FakeFirmware &f = fw();
    f.record_call("SetVirtualAddressMap", FakeFirmware::CallKind::runtime);
    // Emptied even when the call is refused, so the list reflects the latest call alone.
    f.virtual_map.clear();
    EFI_STATUS s = f.set_virtual_address_map_status;
    if (!f.boot_services_exited) {
        s = EFI_UNSUPPORTED;  // only at runtime
    } else if (descriptor_version != f.descriptor_version || descriptor_size < 40) {
        s = EFI_INVALID_PARAMETER;
    } else {
        // Walks by the caller's descriptor size and ignores an incomplete entry at the end.
        for (UINTN offset = 0; offset + descriptor_size <= map_size; offset += descriptor_size) {
            EFI_MEMORY_DESCRIPTOR d;
            std::memcpy(&d, reinterpret_cast<UINT8 *>(map) + offset, sizeof(d));
            f.virtual_map.push_back(d);
            // Bit 63 is EFI_MEMORY_RUNTIME. One entry without it turns the answer into an error,
            // but the remaining entries are still recorded.
            if ((d.Attribute >> 63) == 0) s = EFI_INVALID_PARAMETER;
        }
    }
    f.set_virtual_address_map_answers.push_back(s);
    return s;
}

// ---- Console -------------------------------------------------------------------------

EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *string) {
    FakeFirmware &f = fw();
    f.record_call("OutputString");
    // The text is kept even when output_string_status makes the call fail.
    f.console_writes.push_back(name_of(string));
    return f.output_string_status;
}

EFI_STATUS EFIAPI read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *key) {
    FakeFirmware &f = fw();
    f.record_call("ReadKeyStroke");
    if (f.keys.empty()) return EFI_NOT_READY;
    *key = f.keys.front();
    f.keys.pop_front();
    return EFI_SUCCESS;
}

// ---- TCG2 ----------------------------------------------------------------------------

std::map<const EFI_TCG2_PROTOCOL *, FakeTcg2 *> &tcg2_instances() {
    // Built on first use, so a FakeTcg2 can register itself at any time, static initialisation
    // included.
    static std::map<const EFI_TCG2_PROTOCOL *, FakeTcg2 *> instances;
    return instances;
}

// Throws for a protocol pointer that no living FakeTcg2 has registered.
FakeTcg2 &tcg2_of(EFI_TCG2_PROTOCOL *self) { return *tcg2_instances().at(self); }

EFI_STATUS EFIAPI tcg2_get_event_log(EFI_TCG2_PROTOCOL *self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                     EFI_PHYSICAL_ADDRESS *location, EFI_PHYSICAL_ADDRESS *last, BOOLEAN *truncated) {
    fw().record_call("GetEventLog");
    FakeTcg2 &t = tcg2_of(self);
    t.event_log_requests.push_back(format);
    auto it = t.event_logs.find(format);
    if (it == t.event_logs.end()) return EFI_INVALID_PARAMETER;
    // With any other status the three outputs keep the caller's values.
    if (it->second.status == EFI_SUCCESS) {
        *location = it->second.location;
        *last = it->second.last_entry;
        *truncated = it->second.truncated;
    }
    return it->second.status;
}

EFI_STATUS EFIAPI tcg2_hash_log_extend_event(EFI_TCG2_PROTOCOL *self, UINT64 flags, EFI_PHYSICAL_ADDRESS data,
                                             UINT64 length, EFI_TCG2_EVENT *event) {
    fw().record_call("HashLogExtendEvent");
    FakeTcg2 &t = tcg2_of(self);
    // The event starts with its own total size, so the copy covers the size field as well. It is
    // read with memcpy because the event may be unaligned.
    UINT32 size;
    std::memcpy(&size, event, sizeof(size));
    const UINT8 *bytes = reinterpret_cast<const UINT8 *>(event);
    t.events.push_back({flags, data, length, std::vector<UINT8>(bytes, bytes + size)});
    return t.hash_log_extend_status;
}

}  // namespace

// std::map needs a consistent order: names decide first, and the vendor bytes separate equal
// names.
bool VariableKey::operator<(const VariableKey &other) const {
    if (name != other.name) return name < other.name;
    return guid_less(vendor, other.vendor);
}

FakeTcg2::FakeTcg2() : protocol{} {
    protocol.GetEventLog = tcg2_get_event_log;
    protocol.HashLogExtendEvent = tcg2_hash_log_extend_event;
    tcg2_instances()[&protocol] = this;
}

FakeTcg2::~FakeTcg2() { tcg2_instances().erase(&protocol); }

// ---- The service tables --------------------------------------------------------------
//
// Laid out by the fake's own offsets (the 32-bit tables of UEFI), not by the loader's
// structures: a loader whose structure put a service in another slot calls the wrong
// one.  Every slot the fake does not serve holds a stand-in that fails the test.

namespace {

constexpr size_t header_bytes = 0x18;
constexpr size_t boot_services_bytes = 0xc8;
constexpr size_t runtime_services_bytes = 0x50;
static_assert(sizeof(EFI_BOOT_SERVICES) == boot_services_bytes);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == runtime_services_bytes);

// One instance per offset gives each unserved slot its own function, which is how the message can
// name the slot.
template <size_t Offset>
EFI_STATUS EFIAPI unserved_boot_service() {
    ADD_FAILURE() << "the boot service in slot 0x" << std::hex << Offset << " is not served by the fake";
    return EFI_UNSUPPORTED;
}

template <size_t Offset>
EFI_STATUS EFIAPI unserved_runtime_service() {
    ADD_FAILURE() << "the runtime service in slot 0x" << std::hex << Offset << " is not served by the fake";
    return EFI_UNSUPPORTED;
}

template <typename F>
void put_slot(void *table, size_t offset, F function) {
    // A slot holds one 32-bit pointer, so this compiles only for a 32-bit target.
    static_assert(sizeof(F) == 4, "a 32-bit slot");
    std::memcpy(static_cast<UINT8 *>(table) + offset, &function, sizeof(function));
}

// Expands once per slot index. The sequence is sized for the larger boot table, 44 slots, and the
// bound check leaves the runtime table with (0x50 - 0x18) / 4 = 14.
template <size_t... Slot>
void fill_unserved(void *boot, void *runtime, std::index_sequence<Slot...>) {
    ((header_bytes + 4 * Slot < boot_services_bytes
          ? put_slot(boot, header_bytes + 4 * Slot, &unserved_boot_service<header_bytes + 4 * Slot>)
          : void()),
     ...);
    ((header_bytes + 4 * Slot < runtime_services_bytes
          ? put_slot(runtime, header_bytes + 4 * Slot, &unserved_runtime_service<header_bytes + 4 * Slot>)
          : void()),
     ...);
}

void put_header(void *table, UINT64 signature, UINT32 size) {
    std::memcpy(table, &signature, 8);
    std::memcpy(static_cast<UINT8 *>(table) + 0xc, &size, 4);  // HeaderSize
}

}  // namespace

FakeFirmware::FakeFirmware() : previous_(current_firmware) {
    void *bs = &boot_services;
    void *rt = &runtime_services;
    // Has to come first: it writes each slot after the header and would overwrite the real
    // services put in below.
    fill_unserved(bs, rt, std::make_index_sequence<(boot_services_bytes - header_bytes) / 4>{});
    put_header(bs, 0x56524553544f4f42ull, boot_services_bytes);  // "BOOTSERV"
    put_slot(bs, 0x18, raise_tpl);
    put_slot(bs, 0x1c, restore_tpl);
    put_slot(bs, 0x20, allocate_pages);
    put_slot(bs, 0x24, free_pages);
    put_slot(bs, 0x28, get_memory_map);
    put_slot(bs, 0x2c, allocate_pool);
    put_slot(bs, 0x30, free_pool);
    put_slot(bs, 0x34, create_event);
    put_slot(bs, 0x38, set_timer);
    put_slot(bs, 0x3c, wait_for_event);
    put_slot(bs, 0x44, close_event);
    put_slot(bs, 0x58, handle_protocol);
    put_slot(bs, 0x64, locate_handle);
    put_slot(bs, 0x68, locate_device_path);
    put_slot(bs, 0x6c, install_configuration_table);
    put_slot(bs, 0x80, exit_boot_services);
    put_slot(bs, 0x88, stall);
    put_slot(bs, 0x94, disconnect_controller);
    put_slot(bs, 0x98, open_protocol);
    put_slot(bs, 0xac, locate_protocol);
    put_slot(bs, 0xbc, copy_mem);
    put_slot(bs, 0xc0, set_mem);

    put_header(rt, 0x56524553544e5552ull, runtime_services_bytes);  // "RUNTSERV"
    put_slot(rt, 0x28, set_virtual_address_map);
    put_slot(rt, 0x30, get_variable);
    put_slot(rt, 0x38, set_variable_service);

    con_out.OutputString = output_string;
    con_in.ReadKeyStroke = read_key_stroke;
    con_in.WaitForKey = &fake_event_object;

    system_table.Hdr.Signature = known_value::system_table_signature;
    system_table.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
    system_table.ConOut = &con_out;
    system_table.ConIn = &con_in;
    // Standard error shares the console object, so its text lands in console_writes too.
    system_table.StdErr = &con_out;
    system_table.RuntimeServices = &runtime_services;
    system_table.BootServices = &boot_services;
    system_table.NumberOfTableEntries = 0;
    system_table.ConfigurationTable = nullptr;

    // From here on the services act on this object. The earlier one stays in previous_, so nested
    // objects must be destroyed in reverse order.
    current_firmware = this;
    uefi_loader::entry_system_table = &system_table;
}

FakeFirmware::~FakeFirmware() {
    // Blocks that the loader never freed are still in pool and are released here.
    for (auto &[block, info] : pool) std::free(block);
    for (void *b : backing_) std::free(b);
    current_firmware = previous_;
    uefi_loader::entry_system_table = previous_ ? &previous_->system_table : nullptr;
}

FakeFirmware *FakeFirmware::current_or_null() { return current_firmware; }

FakeFirmware &FakeFirmware::current() {
    // Reached when a service runs without a living FakeFirmware; callers that can do without one
    // use current_or_null.
    if (current_firmware == nullptr) throw std::logic_error("no FakeFirmware");
    return *current_firmware;
}

// Matches bare service names; details such as a GUID name or a size are found in trace alone.
size_t FakeFirmware::count_calls(const std::string &name) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

void FakeFirmware::record_call(const std::string &name, CallKind kind, const std::string &detail) {
    calls.push_back(name);
    trace.push_back(detail.empty() ? name : name + " " + detail);
    // Runtime services stay legal after boot services end, so they skip the checks. The checks
    // below mark the test as failed, but the service still carries on.
    if (kind == CallKind::runtime) return;
    if (boot_services_exited)
        ADD_FAILURE() << name << " called after ExitBootServices succeeded";
    else if (exit_boot_services_failed && kind != CallKind::memory)
        ADD_FAILURE() << name << " called after a failed ExitBootServices";
}

std::vector<MemoryRegion> FakeFirmware::reported_map() const {
    std::vector<MemoryRegion> out;
    for (const MemoryRegion &r : memory_map) {
        // A region whose size or end passes 2^64 is a broken firmware's descriptor: it is
        // reported as given, never split.
        const UINT64 end = r.start + r.pages * page_bytes;
        // ~0 >> 12 is 2^52 - 1, the largest page count whose size in bytes fits 64 bits. The
        // second test catches a start address that pushes the end past the top.
        const bool wraps = r.pages > (~UINT64{0} >> 12) || end < r.start;
        if (r.type != known_value::conventional_memory || wraps) {
            out.push_back(r);
            continue;
        }
        // The live spans inside the region, in address order, each with its type.
        UINT64 at = r.start;
        // Relies on the map's ascending order. Two pages allocated at 0x3000 in a region from
        // 0x1000 to 0x9000 give three entries: two free pages, the two allocated ones, and four
        // free pages from 0x5000.
        for (const auto &[s, p] : allocated_pages) {
            const UINT64 e = s + p * page_bytes;
            if (e <= r.start || end <= s) continue;
            const UINT64 from = std::max(s, r.start), to = std::min(e, end);
            if (at < from) out.push_back({r.type, at, (from - at) / page_bytes, r.attribute, r.virtual_start});
            out.push_back({allocated_page_types.at(s), from, (to - from) / page_bytes, r.attribute, 0});
            at = to;
        }
        if (at < end) out.push_back({r.type, at, (end - at) / page_bytes, r.attribute, r.virtual_start});
    }
    std::vector<const PoolBlock *> blocks;
    for (const auto &[block, info] : pool) blocks.push_back(&info);
    // The pool map is ordered by host pointers, which vary between runs; sorting by reported
    // address keeps the output stable.
    std::sort(blocks.begin(), blocks.end(), [](const PoolBlock *a, const PoolBlock *b) { return a->pages_at < b->pages_at; });
    // Each live pool block is an entry of its own, so allocating a buffer for the map makes the
    // map one descriptor longer.
    for (const PoolBlock *b : blocks) out.push_back({b->type, b->pages_at, b->pages, known_value::memory_wb, 0});
    return out;
}

::testing::AssertionResult in_order(const std::vector<std::string> &record, const std::vector<std::string> &expected) {
    auto at = record.begin();
    for (const std::string &e : expected) {
        // The search goes on from the last match, so other calls may lie between the expected
        // ones.
        at = std::find(at, record.end(), e);
        if (at == record.end()) {
            std::ostringstream why;
            why << "\"" << e << "\" is missing or out of order in:";
            for (const std::string &r : record) why << "\n  " << r;
            return ::testing::AssertionFailure() << why.str();
        }
        // Steps past the match, so an entry expected twice must also have been recorded twice.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

std::u16string FakeFirmware::console_text() const {
    std::u16string all;
    for (const auto &w : console_writes) all += w;
    return all;
}

std::string FakeFirmware::console_utf8() const {
    const std::u16string text = console_text();
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. An
        // unpaired half is left as it is and takes the three-byte form.
        if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // U+00E9 becomes C3 A9: the upper bits go into the lead byte and the low six into the
            // next.
            out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            // U+1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }
    return out;
}

// nth counts from zero, starting at the next counted call: nth 0 with count 1 fails just that one.
void FakeFirmware::fail_pool_allocation(int nth, int count) {
    pool_fail_from = pool_calls_seen + nth;
    pool_fail_count = count;
}

void FakeFirmware::fail_page_allocation(int nth, int count, EFI_STATUS status) {
    page_fail_from = page_calls_seen + nth;
    page_fail_count = count;
    page_fail_status = status;
}

UINTN FakeFirmware::pool_bytes_of_type(EFI_MEMORY_TYPE type) const {
    UINTN total = 0;
    // Sums the sizes as requested, without the rounding done for the host allocation.
    for (const auto &[block, info] : pool)
        if (info.type == type) total += info.size;
    return total;
}

UINT32 FakeFirmware::add_backed_region(UINT32 pages) {
    // Real host memory stands behind this region, so a loader can write to pages it allocates
    // there. Regions added to memory_map by hand are bare numbers.
    void *block = std::aligned_alloc(page_bytes, size_t{pages} * page_bytes);
    if (block == nullptr) throw std::bad_alloc();
    backing_.push_back(block);
    // Loses nothing on the 32-bit target that put_slot insists on.
    const UINT32 start = static_cast<UINT32>(reinterpret_cast<uintptr_t>(block));
    memory_map.push_back({known_value::conventional_memory, start, pages, known_value::memory_wb, 0});
    return start;
}

void FakeFirmware::install_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface) {
    // Duplicates are not refused; lookups take the earliest matching entry.
    protocols.push_back({handle, guid, interface});
}

void *FakeFirmware::find_configuration_table(const EFI_GUID &guid) const {
    for (const auto &t : configuration_tables)
        if (guid_equal(t.VendorGuid, guid)) return t.VendorTable;
    return nullptr;
}

bool FakeFirmware::remove_configuration_table(const EFI_GUID &guid) {
    auto it = std::find_if(configuration_tables.begin(), configuration_tables.end(),
                           [&](const EFI_CONFIGURATION_TABLE &t) { return guid_equal(t.VendorGuid, guid); });
    if (it == configuration_tables.end()) return false;
    configuration_tables.erase(it);
    // The count and pointer seen by the loader must follow the erase, or it would read a removed
    // entry.
    system_table.NumberOfTableEntries = static_cast<UINTN>(configuration_tables.size());
    system_table.ConfigurationTable = configuration_tables.data();
    return true;
}

void FakeFirmware::set_variable(const std::u16string &name, const EFI_GUID &vendor, std::vector<UINT8> data,
                                UINT32 attributes) {
    // Seeds the store directly: nothing is recorded, no hook runs, and empty data creates an empty
    // variable where the service would delete it.
    variables[{name, vendor}] = {attributes, std::move(data)};
}

std::u16string utf16(const std::string &utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        // Plain char may be signed, and then a lead byte such as 0xc3 would be negative and pass
        // for ASCII.
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        size_t n;
        if (b < 0x80) {
            cp = b;
            n = 1;
        } else if ((b & 0xe0) == 0xc0) {
            cp = b & 0x1f;
            n = 2;
        } else if ((b & 0xf0) == 0xe0) {
            cp = b & 0x0f;
            n = 3;
        } else {
            cp = b & 0x07;
            n = 4;
        }
        // The bound keeps a sequence cut off at the end of the string from reading past it.
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3f);
        i += n;
        if (cp >= 0x10000) {
            // U+1F600 splits into 0xd800 + (0xf600 >> 10) = D83D and 0xdc00 + 0x200 = DE00. The
            // low half can use cp directly, because subtracting 0x10000 does not touch the low ten
            // bits.
            out.push_back(static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Lives outside FakeFirmware, whose constructor does not reset it, so a test must set the register
// values and read counts it depends on.
FakeCpu fake_cpu;

}  // namespace fake_fw
