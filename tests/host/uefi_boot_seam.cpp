// The boot-sequence tests' seams and fixture.
#include "uefi_boot_seam.h"

#include <csetjmp>
#include <cstring>

#include "uefi_boot_tree.h"
#include "uefi_loader/boot_options.h"
#include "uefi_loader/exit_boot_services.h"
#include "uefi_loader/file_loading.h"
#include "uefi_loader/handover_tree.h"
#include "uefi_loader/log.h"
#include "uefi_loader/uefi_entry.h"
#include "uefi_loader/unpack_room.h"

namespace boot_seam {

std::optional<Handoff> handoff;
UINT32 image_stack_top_value = image_stack_top_address;
FakePathParser *path_parser = nullptr;

namespace {

std::jmp_buf *handoff_return = nullptr;

// ---- Files ----

struct FakeFile {
    EFI_FILE_PROTOCOL protocol;  // first: This leads back here
    FakeVolume *volume;
    bool root;
    std::u16string name;
    UINT64 position = 0;
};

FakeFile *file_of(EFI_FILE_PROTOCOL *self) { return reinterpret_cast<FakeFile *>(self); }

std::u16string units_of(const CHAR16 *text) {
    std::u16string s;
    while (*text) s.push_back(static_cast<char16_t>(*text++));
    return s;
}

EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL *self) {
    FakeFile *f = file_of(self);
    f->volume->open_handles -= 1;
    f->volume->closed.push_back(f->name);
    return EFI_SUCCESS;
}

FakeFile *new_handle(FakeVolume *volume, bool root, const std::u16string &name);

EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **handle, CHAR16 *name, UINT64 mode,
                            UINT64) {
    FakeFile *f = file_of(self);
    const std::u16string n = units_of(name);
    f->volume->opened.push_back(n);
    if (!f->root || mode != known_value::file_mode_read) return EFI_INVALID_PARAMETER;
    if (f->volume->files.count(n) == 0) return EFI_NOT_FOUND;
    *handle = &new_handle(f->volume, false, n)->protocol;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN *size, void *buffer) {
    FakeFile *f = file_of(self);
    if (!guid_equal(*type, known_guid::file_info) || f->root) return EFI_UNSUPPORTED;
    auto failure = f->volume->info_statuses.find(f->name);
    if (failure != f->volume->info_statuses.end()) return failure->second;
    const UINTN needed = known_value::file_info_name_offset + 2 * (f->name.size() + 1);
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    std::memset(buffer, 0, needed);
    auto *info = static_cast<EFI_FILE_INFO *>(buffer);
    info->Size = needed;
    auto reported = f->volume->reported_sizes.find(f->name);
    info->FileSize = reported != f->volume->reported_sizes.end() ? reported->second : f->volume->files[f->name].size();
    std::memcpy(info->FileName, f->name.data(), 2 * f->name.size());
    *size = needed;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer) {
    FakeFile *f = file_of(self);
    f->volume->reads.emplace_back(f->name, *size);
    auto failure = f->volume->read_statuses.find(f->name);
    if (failure != f->volume->read_statuses.end()) {
        *size = 0;
        return failure->second;
    }
    const std::vector<UINT8> &data = f->volume->files[f->name];
    UINT64 n = std::min<UINT64>({*size, f->volume->read_chunk, data.size() - std::min<UINT64>(f->position, data.size())});
    std::memcpy(buffer, data.data() + f->position, n);
    f->position += n;
    *size = static_cast<UINTN>(n);
    return EFI_SUCCESS;
}

FakeFile *new_handle(FakeVolume *volume, bool root, const std::u16string &name) {
    auto *f = new FakeFile{};
    f->protocol.Open = file_open;
    f->protocol.Close = file_close;
    f->protocol.Read = file_read;
    f->protocol.GetInfo = file_get_info;
    f->volume = volume;
    f->root = root;
    f->name = name;
    volume->handles_.push_back(f);
    volume->open_handles += 1;
    return f;
}

EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root) {
    auto *v = reinterpret_cast<FakeVolume *>(self);
    if (v->open_volume_status != EFI_SUCCESS) return v->open_volume_status;
    *root = &new_handle(v, true, u"")->protocol;
    return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI convert_text_to_device_path(const CHAR16 *text) {
    const std::u16string t = units_of(text);
    path_parser->converted.push_back(t);
    auto it = path_parser->paths.find(t);
    if (it == path_parser->paths.end()) return nullptr;
    void *block = nullptr;
    if (fake_fw::FakeFirmware::current().boot_services.AllocatePool(known_value::boot_services_data, it->second.size(), &block) !=
        EFI_SUCCESS)
        return nullptr;
    std::memcpy(block, it->second.data(), it->second.size());
    return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(block);
}

std::vector<UINT8> node(UINT8 type, UINT8 subtype, const std::vector<UINT8> &body) {
    const size_t length = 4 + body.size();
    std::vector<UINT8> n = {type, subtype, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)};
    n.insert(n.end(), body.begin(), body.end());
    return n;
}

}  // namespace

std::optional<EFI_STATUS> run_until_handoff(const std::function<EFI_STATUS()> &loader) {
    std::jmp_buf here;
    handoff.reset();
    handoff_return = &here;
    if (setjmp(here) != 0) {
        handoff_return = nullptr;
        return std::nullopt;
    }
    const EFI_STATUS status = loader();
    handoff_return = nullptr;
    return status;
}

FakeVolume::FakeVolume() : protocol{} { protocol.OpenVolume = open_volume; }

FakeVolume::~FakeVolume() {
    for (void *h : handles_) delete static_cast<FakeFile *>(h);
}

std::vector<UINT8> file_path_node(const std::u16string &name) {
    std::vector<UINT8> body;
    for (char16_t u : name) {
        body.push_back(static_cast<UINT8>(u));
        body.push_back(static_cast<UINT8>(u >> 8));
    }
    body.push_back(0);
    body.push_back(0);
    return node(known_value::media_device_path, known_value::media_filepath_dp, body);
}

std::vector<UINT8> vendor_node() { return node(known_value::hardware_device_path, 4, std::vector<UINT8>(16, 0x42)); }

std::vector<UINT8> end_node() { return node(known_value::end_device_path_type, known_value::end_entire_device_path_subtype, {}); }

FakePathParser::FakePathParser() : protocol{} { protocol.ConvertTextToDevicePath = convert_text_to_device_path; }

std::vector<UINT8> make_tree(int reservations, bool with_chosen, const char *bootargs, bool with_own_props) {
    std::vector<UINT8> buffer(16384);
    const boot_tree_shape shape{reservations, with_chosen, bootargs, with_own_props};
    EXPECT_EQ(boot_tree_build(buffer.data(), static_cast<int>(buffer.size()), &shape), 0);
    buffer.resize(boot_tree_totalsize(buffer.data()));
    return buffer;
}

// ---- Fixture ----

void BootTest::SetUp() {
    log_threshold = known_value::log_threshold_at_load;
    nokaslr_flag = 1;
    efi_cleared_flag = 0;
    noinitrd_flag = 0;
    nochunk_flag = 0;
    novamap_flag = 0;
    disable_early_pci_dma_flag = 0;
    firmware_exit_attempted = 0;
    handover_stack_top = 0;
    cached_path_parser = nullptr;
    path_parser = nullptr;
    image_stack_top_value = image_stack_top_address;
    fake_fw::fake_cpu = fake_fw::FakeCpu{};

    fw.memory_map = {
        {known_value::conventional_memory, kernel_memory, 0x4000, known_value::memory_wb, 0},
        {known_value::loader_code, image_base, image_size / known_value::page_bytes + 1, known_value::memory_wb, 0},
        {known_value::conventional_memory, image_base + 0xf000, 0x100, known_value::memory_wb, 0},
        {known_value::runtime_services_data, runtime_region, 0x10, known_value::memory_wb | known_value::memory_runtime, 0},
    };
    backed = fw.add_backed_region(0x1000);
    ASSERT_GT(backed, image_base + 0x200000) << "the host memory must lie above the scripted regions";

    image.Revision = known_value::loaded_image_revision;
    image.SystemTable = &fw.system_table;
    image.DeviceHandle = &device_handle_object;
    image.ImageBase = reinterpret_cast<void *>(static_cast<uintptr_t>(image_base));
    image.ImageSize = image_size;
    fw.install_protocol(image_handle, known_guid::loaded_image, &image);
    fw.install_protocol(&device_handle_object, known_guid::simple_file_system, &volume.protocol);
}

void BootTest::TearDown() {
    log_threshold = known_value::log_threshold_at_load;
    novamap_flag = 0;
    firmware_exit_attempted = 0;
    cached_path_parser = nullptr;
}

void BootTest::set_load_options(const std::string &text) { set_load_options_units(fake_fw::utf16(text)); }

void BootTest::set_load_options_units(const std::u16string &units) {
    options_ = units;
    image.LoadOptions = options_.empty() ? nullptr : options_.data();
    image.LoadOptionsSize = static_cast<UINT32>(2 * options_.size());
}

void BootTest::offer_firmware_tree(const std::vector<UINT8> &tree) {
    kept_.push_back(tree);
    fw.configuration_tables.push_back({known_guid::dtb_table, kept_.back().data()});
    fw.system_table.NumberOfTableEntries = static_cast<UINTN>(fw.configuration_tables.size());
    fw.system_table.ConfigurationTable = fw.configuration_tables.data();
}

void BootTest::enable_secure_boot() {
    fw.set_variable(u"SecureBoot", known_guid::global_variable, {1});
    fw.set_variable(u"SetupMode", known_guid::global_variable, {0});
}

void BootTest::occupy_above_image() { fw.memory_map[2].type = known_value::boot_services_data; }

std::optional<EFI_STATUS> BootTest::boot() {
    return run_until_handoff([&] { return uefi_image_entry(image_handle, &fw.system_table); });
}

std::string BootTest::console() const {
    std::string text = fw.console_utf8();
    std::string out;
    for (char c : text)
        if (c != '\r') out.push_back(c);
    return out;
}

UINT64 BootTest::runtime_region_virtual_start() const {
    const auto *map = static_cast<const mmap_snapshot *>(fw.find_configuration_table(known_guid::final_map_table));
    if (map == nullptr) {
        ADD_FAILURE() << "no final map";
        return 0;
    }
    for (UINT32 offset = 0; offset < map->MemoryMapSize; offset += map->DescriptorSize) {
        EFI_MEMORY_DESCRIPTOR d;
        std::memcpy(&d, reinterpret_cast<const UINT8 *>(map) + 0x18 + offset, sizeof(d));
        if (d.PhysicalStart == runtime_region) return d.VirtualStart;
    }
    ADD_FAILURE() << "the runtime region is not in the final map";
    return 0;
}

std::vector<std::string> BootTest::calls_after_exit() const {
    auto it = std::find(fw.calls.begin(), fw.calls.end(), "ExitBootServices");
    if (it == fw.calls.end()) return {};
    return std::vector<std::string>(it + 1, fw.calls.end());
}

}  // namespace boot_seam

// ---- The seams themselves ----

extern "C" void handoff_from_uefi(uefi_loader::UINT32 kernel_address, void *tree, uefi_loader::UINT32 tree_size,
                                  uefi_loader::UINT32 stack_top) {
    boot_seam::handoff =
        boot_seam::Handoff{kernel_address, tree, tree_size, stack_top, fake_fw::FakeFirmware::current().calls.size()};
    std::longjmp(*boot_seam::handoff_return, 1);
}

namespace uefi_loader {
UINT32 image_stack_top() { return boot_seam::image_stack_top_value; }
}  // namespace uefi_loader
