// Fuzzes the files named by "initrd=" or "dtb=" in the load options: any load options
// (raw bytes, or words, names and separators put together), any answer of the
// text-to-device-path converter (none, no path, nodes of any type and length),
// LocateDevicePath, HandleProtocol, OpenVolume, Open and GetInfo (a FileSize of any
// 64-bit value, also ones chosen to wrap a sum with the total so far), reads that are
// short, empty, failing or that claim more than they were asked for, any soft and hard
// limit, and failed pool and page allocations.
//
// The fake file system writes only where it is asked: a Read writes at most the bytes
// asked for at the buffer, and only when that whole range lies in pages the loader
// holds.  What must hold: the names opened are those the load options give; a file
// whose size does not fit the room left below 0xFFFFF000 is never read and ends the run
// with EFI_OUT_OF_RESOURCES; each Read asks for the rest of the file.  On success the
// block holds exactly each file's first (low 32 bits of FileSize) bytes one after the
// other, the size is their sum, and the block is the one live page span, of
// ceil(size / 4096) pages, below the hard limit; EFI_NOT_READY comes with 0 and 0 and
// nothing allocated; any other failure leaves the outputs as they were and no page span
// or pool block behind.  Every handle opened is closed, each file before its root.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_firmware.h"
#include "tests/host/known_guids.h"
#include "tests/host/known_values.h"
#include "uefi_loader/file_loading.h"
#include "uefi_loader/firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_map.h"

namespace {

using namespace uefi_loader;
using fuzz_firmware::fail;

constexpr EFI_STATUS load_error = 0x80000001;
constexpr EFI_STATUS invalid_parameter = 0x80000002;
constexpr EFI_STATUS unsupported = 0x80000003;
constexpr EFI_STATUS buffer_too_small = 0x80000005;
constexpr EFI_STATUS not_ready = 0x80000006;
constexpr EFI_STATUS device_error = 0x80000007;
constexpr EFI_STATUS out_of_resources = 0x80000009;
constexpr EFI_STATUS volume_corrupted = 0x8000000a;
constexpr EFI_STATUS not_found = 0x8000000e;
constexpr EFI_STATUS access_denied = 0x8000000f;
constexpr EFI_STATUS error_bit = 0x80000000;

constexpr UINT64 largest_total = 0xfffff000;  // the largest page span in 32 bits
constexpr UINT64 page_bytes = known_value::page_bytes;
constexpr size_t name_units = 256;  // the loader's name buffer: 255 units and a NUL
constexpr size_t info_buffer_bytes = 592;
constexpr size_t info_size_offset = 0;
constexpr size_t info_file_size_offset = 8;
constexpr size_t info_physical_size_offset = 16;
constexpr UINT32 sentinel = 0x5a5a5a5a;
constexpr size_t volume_node_bytes = 8;  // the converter's first node, the volume's

const std::u16string initrd_word = u"initrd=";
const std::u16string dtb_word = u"dtb=";

// Names the structured options put after a word.
const std::u16string name_pool[] = {
    u"a", u"/b", u"\\\\c/d.img", u"dir/e", u"VenHw(x)/\\f", u"\"q\tr\"", u"", std::u16string(300, u'n'),
};

// A few error answers of the firmware (none is EFI_NOT_READY, which only the loader gives).
const EFI_STATUS errors[] = {not_found, unsupported, device_error, access_denied, volume_corrupted, out_of_resources};

void put64(UINT8 *p, UINT64 v) { std::memcpy(p, &v, sizeof(v)); }

UINT8 file_byte(size_t file, UINT64 at) { return static_cast<UINT8>(file * 0x9d + at * 7 + (at >> 9)); }

std::u16string with_backslashes(std::u16string s)
{
    for (char16_t &u : s)
        if (u == u'/')
            u = u'\\';
    return s;
}

// The NUL-ended units at text, which must end within the loader's name buffer.
std::u16string name_at(const CHAR16 *text, const char *what)
{
    std::u16string s;
    for (size_t i = 0; i < name_units; ++i) {
        if (text[i] == 0)
            return s;
        s.push_back(static_cast<char16_t>(text[i]));
    }
    fail(what);
}

// One handle of the fake volumes: a root, or a file opened on one.
struct Handle {
    EFI_FILE_PROTOCOL protocol;  // first: This leads back here
    bool root = false;
    bool open = true;
    Handle *parent = nullptr;  // a file's root
    size_t index = 0;          // a file's place among the files opened, for its bytes
    UINT64 data_bytes = 0;     // the bytes the file really has
    bool info_given = false;
    UINT64 file_size = 0;      // the FileSize that GetInfo reported
    bool placeable = false;    // whether that size fits the room left
    UINT64 delivered = 0;      // bytes that the reads have written
};

struct Volume {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;  // first: This leads back here
};

// The firmware's state for one run.
struct Run {
    FuzzedDataProvider *in = nullptr;
    bool offer_parser = false;
    size_t parser_lookups = 0;
    std::vector<std::u16string> converted;  // texts given to the converter
    std::vector<std::u16string> opened;     // names given to Open
    const UINT8 *path_block = nullptr;      // the converter's last answer
    std::u16string node_name;               // the file-path node's name there (slashes kept)
    std::vector<std::unique_ptr<Handle>> handles;
    std::vector<Handle *> files;
    UINT64 total = 0;                       // the sizes of the files placed so far
    bool unplaceable_seen = false;
    std::map<uintptr_t, UINTN> spans;       // the loader's pages: start -> pages
};
Run run;

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL parser;
Volume own_volume;
Volume path_volume;
int own_handle_object = 0;
int path_handle_object = 0;
EFI_HANDLE const own_handle = &own_handle_object;
EFI_HANDLE const path_handle = &path_handle_object;

EFI_STATUS pick_error() { return run.in->PickValueInArray(errors); }

Handle *open_handle(EFI_FILE_PROTOCOL *self, bool root, const char *what)
{
    for (const auto &h : run.handles)
        if (&h->protocol == self && h->open && h->root == root)
            return h.get();
    fail(what);
}

// ---- Files ----------------------------------------------------------------------------

EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **handle, CHAR16 *name, UINT64 mode,
                            UINT64 attributes);

EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL *self)
{
    for (const auto &h : run.handles) {
        if (&h->protocol != self)
            continue;
        if (!h->open)
            fail("Close of a handle already closed");
        if (h->root)
            for (const auto &f : run.handles)
                if (f->parent == h.get() && f->open)
                    fail("Close of a root before the file opened on it");
        h->open = false;
        return EFI_SUCCESS;
    }
    fail("Close of a handle the volumes never gave");
}

EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN *size, void *buffer)
{
    Handle *f = open_handle(self, false, "GetInfo of no open file");
    if (type == nullptr || !guid_equal(*type, known_guid::file_info))
        fail("GetInfo for another information type");
    if (size == nullptr || buffer == nullptr || *size < known_value::file_info_name_offset + 2)
        fail("GetInfo without room for the fixed part and a name");
    if (f->info_given)
        fail("GetInfo twice for one file");
    FuzzedDataProvider &in = *run.in;
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        break;
    case 1: {
        // A name longer than the buffer: the size it would need.
        *size = known_value::file_info_name_offset + 2 * in.ConsumeIntegralInRange<UINTN>(1, 400);
        return buffer_too_small;
    }
    case 2:
        return pick_error();
    default:
        break;
    }
    const UINT64 data = f->data_bytes;
    UINT64 file_size = data;
    switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0:
        break;
    case 1:  // more than the file holds
        file_size = data + in.ConsumeIntegralInRange<UINT64>(1, 100);
        break;
    case 2:
        file_size = in.ConsumeIntegral<UINT64>();
        break;
    case 3:  // wraps a 64-bit sum with the total so far (to at most the file's bytes)
        file_size = UINT64{0} - run.total + in.ConsumeIntegralInRange<UINT64>(0, data);
        break;
    case 4:  // 4 GiB or more, with low 32 bits that the file holds
        file_size = (in.ConsumeIntegralInRange<UINT64>(1, 0xffffffff) << 32) + in.ConsumeIntegralInRange<UINT64>(0, data);
        break;
    case 5:  // at the edge of the room left
        file_size = largest_total - run.total + in.ConsumeIntegralInRange<int>(-1, 1);
        break;
    case 6:  // wraps a 32-bit sum with the total so far
        file_size = 0x100000000ull - run.total + in.ConsumeIntegralInRange<UINT64>(0, data);
        break;
    case 7:  // fewer bytes than the file holds
        file_size = in.ConsumeIntegralInRange<UINT64>(0, data);
        break;
    default:
        file_size = in.ConsumeIntegralInRange<UINT64>(0, 0x1000000);
        break;
    }
    const UINTN name_length = in.ConsumeIntegralInRange<UINTN>(0, 300);
    const UINTN needed = known_value::file_info_name_offset + 2 * (name_length + 1);
    if (needed > *size) {
        *size = needed;
        return buffer_too_small;
    }
    UINT8 *info = static_cast<UINT8 *>(buffer);
    std::memset(info, 0, needed);
    put64(info + info_size_offset, needed);
    put64(info + info_file_size_offset, file_size);
    put64(info + info_physical_size_offset, (file_size + page_bytes - 1) & ~(page_bytes - 1));
    for (UINTN i = 0; i < name_length; ++i)
        info[known_value::file_info_name_offset + 2 * i] = 'f';
    *size = needed;

    f->info_given = true;
    f->file_size = file_size;
    f->placeable = file_size <= largest_total - run.total;
    if (f->placeable)
        run.total += file_size;
    else
        run.unplaceable_seen = true;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer)
{
    Handle *f = open_handle(self, false, "Read of no open file");
    if (!f->info_given)
        fail("Read before GetInfo");
    if (!f->placeable)
        fail("Read of a file whose size cannot be placed");
    if (size == nullptr)
        fail("Read without a size");
    const UINTN asked = *size;
    if (asked == 0 || asked != static_cast<UINT32>(f->file_size) - f->delivered)
        fail("Read asks for other than the rest of the file");
    if (!fuzz_firmware::loader_owns(reinterpret_cast<uintptr_t>(buffer), asked))
        fail("Read into memory the loader does not hold");
    const UINT64 available = f->data_bytes - std::min(f->delivered, f->data_bytes);
    UINT64 n = std::min<UINT64>(asked, available);
    FuzzedDataProvider &in = *run.in;
    EFI_STATUS status = EFI_SUCCESS;
    UINTN answer = 0;
    switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0:
    case 1:
        answer = n;
        break;
    case 2:  // short
        n = std::min<UINT64>(n, in.ConsumeIntegralInRange<UINT64>(1, asked));
        answer = n;
        break;
    case 3:  // nothing, and success
        n = 0;
        break;
    case 4:  // claims more than it was asked for (writes only what it was)
        answer = asked + in.ConsumeIntegralInRange<UINTN>(1, 0x1000);
        break;
    case 5:  // fails after writing a part
        n = std::min<UINT64>(n, in.ConsumeIntegralInRange<UINT64>(0, asked));
        answer = n;
        status = pick_error();
        break;
    default:
        n = 0;
        status = pick_error();
        break;
    }
    UINT8 *out = static_cast<UINT8 *>(buffer);
    for (UINT64 i = 0; i < n; ++i)
        out[i] = file_byte(f->index, f->delivered + i);
    if (status == EFI_SUCCESS && answer <= asked)
        f->delivered += n;
    *size = answer;
    return status;
}

// A root (no parent) or a file opened on one, open until closed.
Handle *new_handle(Handle *parent)
{
    auto h = std::make_unique<Handle>();
    h->root = parent == nullptr;
    h->parent = parent;
    h->protocol.Open = file_open;
    h->protocol.Close = file_close;
    h->protocol.Read = file_read;
    h->protocol.GetInfo = file_get_info;
    run.handles.push_back(std::move(h));
    return run.handles.back().get();
}

EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **handle, CHAR16 *name, UINT64 mode,
                            UINT64 attributes)
{
    Handle *root = open_handle(self, true, "Open on no open root");
    if (handle == nullptr || name == nullptr)
        fail("Open without a handle place or a name");
    if (mode != known_value::file_mode_read || attributes != 0)
        fail("Open for more than reading");
    const std::u16string n = name_at(name, "Open of a name without a NUL in 256 units");
    if (n.find(u'/') != std::u16string::npos)
        fail("Open of a name with a slash");
    if (run.offer_parser) {
        // The name after the word, or the file-path node's, with slashes as backslashes.
        const bool from_text = !run.converted.empty() && n == with_backslashes(run.converted.back());
        const bool from_node = run.path_block != nullptr && n == with_backslashes(run.node_name);
        if (!from_text && !from_node)
            fail("Open of a name that neither the options nor the device path gave");
    }
    run.opened.push_back(n);
    FuzzedDataProvider &in = *run.in;
    if (in.ConsumeIntegralInRange(0, 7) == 7)
        return pick_error();

    Handle *f = new_handle(root);
    f->index = run.files.size();
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        f->data_bytes = in.ConsumeIntegralInRange<UINT64>(0, 5000);
        break;
    case 1: {
        const UINT64 edges[] = {0, 1, 4095, 4096, 4097, 8191, 8192, 12289};
        f->data_bytes = in.PickValueInArray(edges);
        break;
    }
    case 2:
        f->data_bytes = in.ConsumeIntegralInRange<UINT64>(0, 20000);
        break;
    default:
        f->data_bytes = 0;
        break;
    }
    run.files.push_back(f);
    *handle = &f->protocol;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root)
{
    if (self != &own_volume.protocol && self != &path_volume.protocol)
        fail("OpenVolume of a volume the firmware never gave");
    if (root == nullptr)
        fail("OpenVolume without a place for the root");
    if (run.in->ConsumeIntegralInRange(0, 5) == 5)
        return pick_error();
    *root = &new_handle(nullptr)->protocol;
    return EFI_SUCCESS;
}

// ---- Device paths ---------------------------------------------------------------------

// A device path of a volume node, a node of any type and length, and the end node, in
// an exact pool block; or no path.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI convert_text_to_device_path(const CHAR16 *text)
{
    if (text == nullptr)
        fail("ConvertTextToDevicePath without a text");
    run.converted.push_back(name_at(text, "ConvertTextToDevicePath of a text without a NUL in 256 units"));
    run.path_block = nullptr;
    FuzzedDataProvider &in = *run.in;
    if (in.ConsumeIntegralInRange(0, 5) == 5)
        return nullptr;

    std::vector<UINT8> path = {known_value::hardware_device_path, 1, volume_node_bytes, 0, 1, 2, 3, 4};
    UINT8 type = known_value::media_device_path;
    UINT8 subtype = known_value::media_filepath_dp;
    if (in.ConsumeIntegralInRange(0, 4) == 4) {
        type = in.ConsumeIntegral<UINT8>();
        subtype = in.ConsumeIntegral<UINT8>();
    }
    std::u16string node_name;
    if (in.ConsumeBool())
        node_name = in.PickValueInArray(name_pool);
    else
        for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 300); n > 0; --n)
            node_name.push_back(static_cast<char16_t>(in.ConsumeIntegral<UINT16>()));
    UINT16 length = static_cast<UINT16>(4 + 2 * (node_name.size() + 1));
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 1:
        length = in.ConsumeIntegralInRange<UINT16>(0, 8);
        break;
    case 2:
        length = in.ConsumeIntegral<UINT16>();
        break;
    case 3:
        length = static_cast<UINT16>(length - in.ConsumeIntegralInRange<UINT16>(1, 4));
        break;
    default:
        break;
    }
    // The node holds as many bytes as its length says (at least its 4-byte header): a
    // read past it shows under the address sanitizer.
    const size_t body = std::max<size_t>(length, 4) - 4;
    path.insert(path.end(), {type, subtype, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)});
    for (size_t i = 0; i < body; ++i) {
        const size_t unit = i / 2;
        const char16_t u = unit < node_name.size() ? node_name[unit] : 0;
        path.push_back(static_cast<UINT8>(i % 2 == 0 ? u : u >> 8));
    }
    path.insert(path.end(), {known_value::end_device_path_type, known_value::end_entire_device_path_subtype, 4, 0});

    void *block = nullptr;
    if (entry_system_table->BootServices->AllocatePool(known_value::boot_services_data, path.size(), &block) !=
        EFI_SUCCESS)
        return nullptr;
    std::memcpy(block, path.data(), path.size());
    run.path_block = static_cast<const UINT8 *>(block);
    // What the loader may take from the node: its units up to the first NUL, at most 255.
    const size_t units = length < 4 ? 0 : std::min<size_t>((length - 4) / 2, 255);
    run.node_name.clear();
    for (size_t i = 0; i < units && i < node_name.size() && node_name[i] != 0; ++i)
        run.node_name.push_back(node_name[i]);
    return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(block);
}

EFI_STATUS EFIAPI locate_device_path(const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device)
{
    if (guid == nullptr || !guid_equal(*guid, known_guid::simple_file_system))
        fail("LocateDevicePath for another protocol");
    if (path == nullptr || device == nullptr)
        fail("LocateDevicePath without a path or a device place");
    const UINT8 *start = reinterpret_cast<const UINT8 *>(*path);
    if (start == nullptr || start != run.path_block || fuzz_firmware::pool_block_size(start) < 0)
        fail("LocateDevicePath of a path the converter did not give");
    const size_t end = static_cast<size_t>(fuzz_firmware::pool_block_size(start)) - 4;
    size_t at = volume_node_bytes;
    switch (run.in->ConsumeIntegralInRange(0, 4)) {
    case 0:
    case 1:
        break;
    case 2:
        return not_found;
    case 3:  // the whole path is the volume's
        at = end;
        break;
    default:  // the volume node is not the volume
        at = 0;
        break;
    }
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(start) + at);
    *device = path_handle;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE handle, const EFI_GUID *guid, void **interface)
{
    if (guid == nullptr || !guid_equal(*guid, known_guid::simple_file_system))
        fail("HandleProtocol for another protocol");
    if (interface == nullptr)
        fail("HandleProtocol without a place for the interface");
    if (handle != own_handle && handle != path_handle)
        fail("HandleProtocol on a handle the firmware never gave");
    if (run.in->ConsumeIntegralInRange(0, 6) == 6)
        return pick_error();
    *interface = handle == own_handle ? &own_volume.protocol : &path_volume.protocol;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI locate_protocol(const EFI_GUID *guid, void *registration, void **interface)
{
    if (guid == nullptr || interface == nullptr || registration != nullptr)
        fail("LocateProtocol without a GUID or a place, or with a registration");
    if (!guid_equal(*guid, known_guid::device_path_from_text))
        fail("LocateProtocol for another protocol");
    run.parser_lookups += 1;
    *interface = run.offer_parser ? &parser : nullptr;
    return run.offer_parser ? EFI_SUCCESS : not_found;
}

// ---- Pages ----------------------------------------------------------------------------

// The strict firmware's page services, watched: which spans the loader holds.

EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS *memory)
{
    if (type != known_value::allocate_max_address || memory_type != known_value::loader_data)
        fail("AllocatePages of another kind than loader data below an address");
    const EFI_STATUS status = fuzz_firmware::allocate_pages(type, memory_type, pages, memory);
    if (status == EFI_SUCCESS)
        run.spans[static_cast<uintptr_t>(*memory)] = pages;
    return status;
}

EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
    const EFI_STATUS status = fuzz_firmware::free_pages(memory, pages);
    run.spans.erase(static_cast<uintptr_t>(memory));
    return status;
}

// ---- The options ----------------------------------------------------------------------

void put_units(std::vector<UINT8> &out, const std::u16string &units)
{
    for (char16_t u : units) {
        out.push_back(static_cast<UINT8>(u));
        out.push_back(static_cast<UINT8>(u >> 8));
    }
}

// Raw bytes, or words, names and separators put together (the other word too).
std::vector<UINT8> make_options(FuzzedDataProvider &in, const std::u16string &word)
{
    if (in.ConsumeIntegralInRange(0, 3) == 3)
        return in.ConsumeBytes<UINT8>(in.ConsumeIntegralInRange<size_t>(0, 1200));
    std::vector<UINT8> out;
    for (int items = in.ConsumeIntegralInRange(0, 6); items > 0; --items) {
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1: {
            const char16_t ends[] = {u' ', 0, u'\n'};
            put_units(out, word + in.PickValueInArray(name_pool) + in.PickValueInArray(ends));
            break;
        }
        case 2:
            put_units(out, in.ConsumeBool() ? u"quiet -- " : (word == initrd_word ? u"dtb=x " : u"initrd=y "));
            break;
        case 3:
            put_units(out, u"x" + word);
            break;
        case 4:
            put_units(out, word);
            break;
        default:
            for (int n = in.ConsumeIntegralInRange(0, 8); n > 0; --n)
                put_units(out, std::u16string(1, static_cast<char16_t>(in.ConsumeIntegral<UINT16>())));
            break;
        }
    }
    if (in.ConsumeIntegralInRange(0, 7) == 7)
        out.push_back(in.ConsumeIntegral<UINT8>());  // an odd size
    return out;
}

// The names the load options give after the word: found wherever its units occur with
// at least one unit after them, leading separators dropped, ended by NUL, space or line
// feed (consumed) or by 255 units, the search going on after each.
std::vector<std::u16string> names_in(const std::vector<UINT8> &options, const std::u16string &word)
{
    std::u16string units;
    for (size_t i = 0; i + 1 < options.size(); i += 2)
        units.push_back(static_cast<char16_t>(options[i] | options[i + 1] << 8));
    std::vector<std::u16string> names;
    size_t from = 0;
    for (;;) {
        size_t k = units.find(word, from);
        if (k == std::u16string::npos || k + word.size() >= units.size())
            return names;
        size_t j = k + word.size();
        while (j < units.size() && (units[j] == u'\\' || units[j] == u'/'))
            ++j;
        std::u16string name;
        while (name.size() < 255 && j < units.size()) {
            const char16_t u = units[j++];
            if (u == 0 || u == u' ' || u == u'\n')
                break;
            name.push_back(u);
        }
        names.push_back(name);
        from = j;
    }
}

bool is_prefix(const std::vector<std::u16string> &part, const std::vector<std::u16string> &whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

UINT32 pick_limit(FuzzedDataProvider &in)
{
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT32>(0x1000, 0xffffffff) : 0xffffffff;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    fuzz_firmware::install();
    log_threshold = known_value::log_threshold_at_load;
    cached_path_parser = nullptr;
    run = Run{};
    run.in = &in;

    EFI_BOOT_SERVICES &bs = fuzz_firmware::boot_services_table();
    bs.AllocatePages = allocate_pages;
    bs.FreePages = free_pages;
    bs.LocateProtocol = locate_protocol;
    bs.LocateDevicePath = locate_device_path;
    bs.HandleProtocol = handle_protocol;
    parser.ConvertTextToDevicePath = convert_text_to_device_path;
    own_volume.protocol.OpenVolume = open_volume;
    path_volume.protocol.OpenVolume = open_volume;

    const std::u16string &word = in.ConsumeBool() ? dtb_word : initrd_word;
    const UINT32 soft_limit = pick_limit(in);
    const UINT32 hard_limit = pick_limit(in);
    run.offer_parser = in.ConsumeBool();
    fuzz_firmware::set_page_budget(in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(0, 8) : 256);
    fuzz_firmware::fail_pool_call(in.ConsumeIntegralInRange(-1, 3));
    fuzz_firmware::fail_pages_call(in.ConsumeIntegralInRange(-4, 3));
    const int missing_place = in.ConsumeIntegralInRange(0, 15);
    const std::vector<UINT8> options = make_options(in, word);

    // The options in an exact heap block (a read past them shows under the sanitizer).
    void *options_block = options.empty() ? nullptr : std::malloc(options.size());
    if (options_block != nullptr)
        std::memcpy(options_block, options.data(), options.size());
    EFI_LOADED_IMAGE_PROTOCOL image{};
    image.DeviceHandle = own_handle;
    image.LoadOptions = options_block;
    image.LoadOptionsSize = static_cast<UINT32>(options.size());

    std::vector<CHAR16> word_units(word.begin(), word.end());
    const UINT32 word_bytes = static_cast<UINT32>(2 * word_units.size());
    UINT32 address = sentinel;
    UINT32 loaded = sentinel;
    const EFI_STATUS status =
        load_files_named_by_option(&image, word_units.data(), word_bytes, soft_limit, hard_limit,
                                   missing_place == 14 ? nullptr : &address, missing_place == 15 ? nullptr : &loaded);

    const std::vector<std::u16string> names = names_in(options, word);
    std::vector<std::u16string> expected_opened;
    for (const auto &n : names)
        expected_opened.push_back(with_backslashes(n));
    // The names seen: given to the converter, or opened directly on the own volume.
    const std::vector<std::u16string> &seen = run.offer_parser ? run.converted : run.opened;
    const std::vector<std::u16string> &expected_seen = run.offer_parser ? names : expected_opened;

    for (const auto &h : run.handles)
        if (h->open)
            fail("a handle left open");
    if (fuzz_firmware::live_pool_blocks() != 0)
        fail("a pool block left behind");

    if (missing_place >= 14) {
        if (status != invalid_parameter || !run.handles.empty() || run.parser_lookups != 0 || !run.spans.empty())
            fail("a missing output place is not refused before anything");
        if (address != sentinel || loaded != sentinel)
            fail("an output written with a place missing");
    } else if (names.empty() && (status != not_ready || !run.handles.empty() || run.path_block != nullptr)) {
        fail("nothing named, yet not EFI_NOT_READY at once");
    } else if (status == EFI_SUCCESS || status == not_ready) {
        if (seen != expected_seen)
            fail("the names opened are not those the options give");
        if (!names.empty() && run.parser_lookups != (run.offer_parser ? 1 : names.size()))
            fail("the converter is not looked up once, or again for every name without one");
        std::vector<UINT8> expected;
        for (const Handle *f : run.files) {
            if (!f->info_given || !f->placeable || f->delivered != f->file_size)
                fail("a file not read whole in a run that succeeded");
            for (UINT64 i = 0; i < f->file_size; ++i)
                expected.push_back(file_byte(f->index, i));
        }
        if (run.files.size() != names.size() || run.unplaceable_seen)
            fail("a success with a file missing or unplaceable");
        if (status == not_ready) {
            if (!expected.empty() || address != 0 || loaded != 0 || !run.spans.empty())
                fail("EFI_NOT_READY with content, outputs other than 0 or pages");
        } else {
            if (expected.empty() || loaded != expected.size())
                fail("the size is not the sum of the files");
            if (run.spans.size() != 1 || fuzz_firmware::live_page_spans() != 1 || run.spans.begin()->first != address ||
                run.spans.begin()->second != (loaded + page_bytes - 1) / page_bytes)
                fail("the block is not the one live span of ceil(size / 4096) pages");
            if (UINT64{address} + run.spans.begin()->second * page_bytes - 1 > hard_limit)
                fail("the block reaches above the hard limit");
            if (std::memcmp(reinterpret_cast<const void *>(static_cast<uintptr_t>(address)), expected.data(),
                            expected.size()) != 0)
                fail("the block does not hold the files one after the other");
            free_pages_span(loaded, address);  // the caller's release
            if (fuzz_firmware::live_page_spans() != 0)
                fail("the caller's release leaves pages");
        }
    } else {
        if ((status & error_bit) == 0)
            fail("a failure without an error status");
        if (address != sentinel || loaded != sentinel)
            fail("a failure wrote an output");
        if (!run.spans.empty() || fuzz_firmware::live_page_spans() != 0)
            fail("a failure leaves pages");
        if (!is_prefix(seen, expected_seen))
            fail("the names opened are not those the options give");
        if (run.unplaceable_seen && status != out_of_resources)
            fail("an unplaceable size does not fail with EFI_OUT_OF_RESOURCES");
        if (status == load_error && run.path_block == nullptr)
            fail("EFI_LOAD_ERROR without a device path");
    }

    std::free(options_block);
    fuzz_firmware::reset();
    return 0;
}
