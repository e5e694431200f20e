// What the boot-sequence tests put around the loader: the hand-over entry and the
// image layout (the start-up code and the linker script on the target), a volume of
// files, the text-to-device-path converter, and a fixture with a complete firmware.
#ifndef TESTS_HOST_UEFI_BOOT_SEAM_H
#define TESTS_HOST_UEFI_BOOT_SEAM_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_firmware.h"

namespace boot_seam {

using namespace uefi_loader;

// ---- Hand-over entry and image layout ---------------------------------------------------

struct Handoff {
    UINT32 kernel_address = 0;
    void *tree = nullptr;
    UINT32 tree_size = 0;
    UINT32 stack_top = 0;
    size_t calls_before = 0;  // firmware calls made before the hand-over
};
extern std::optional<Handoff> handoff;  // set by handoff_from_uefi
extern UINT32 image_stack_top_value;    // what image_stack_top() answers

// Runs the loader until it returns (its status) or hands over (nullopt; see handoff).
std::optional<EFI_STATUS> run_until_handoff(const std::function<EFI_STATUS()> &loader);

// ---- Files ------------------------------------------------------------------------------

// A volume: files by their name as opened (backslashes), and a log of what happened.
struct FakeVolume {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;  // first: This leads back here
    std::map<std::u16string, std::vector<UINT8>> files;
    std::vector<std::u16string> opened;        // names passed to Open, in order
    EFI_STATUS open_volume_status = EFI_SUCCESS;
    UINTN read_chunk = 0x100000;               // most bytes one Read delivers
    std::map<std::u16string, UINT64> reported_sizes;       // FileSize instead of the real one
    std::map<std::u16string, EFI_STATUS> read_statuses;    // every Read of that file answers this
    std::map<std::u16string, EFI_STATUS> info_statuses;    // GetInfo of that file answers this
    int open_handles = 0;                      // roots and files not yet closed
    std::vector<std::u16string> closed;        // Close calls in order: the file's name, u"" for a root
    std::vector<std::pair<std::u16string, UINTN>> reads;  // Read calls in order: the file, the bytes asked
    FakeVolume();
    ~FakeVolume();
    std::vector<void *> handles_;
};

// Device paths as the tests build them (EDK2 text rules are not modelled: the test
// says what each text converts to).
std::vector<UINT8> file_path_node(const std::u16string &name);
std::vector<UINT8> vendor_node();
std::vector<UINT8> end_node();

// The converter: text -> device-path bytes (allocated from the fake pool, as firmware
// does); a text not in the table converts to NULL.
struct FakePathParser {
    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL protocol;
    std::map<std::u16string, std::vector<UINT8>> paths;
    std::vector<std::u16string> converted;  // texts given, in order
    FakePathParser();
};
extern FakePathParser *path_parser;

// ---- The firmware around a whole boot -----------------------------------------------------

constexpr UINT32 kernel_memory = 0x10000000;  // 64 MiB of (unbacked) RAM for the kernel
constexpr UINT32 image_base = 0x20000000;     // the loaded image (unbacked)
constexpr UINT32 image_size = 0xe800;         // SizeOfImage
constexpr UINT32 image_stack_top_address = 0x2000e618;
constexpr UINT32 runtime_region = 0x0fe00000;  // 64 KiB of the firmware's runtime data

class BootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The loaded image's load options (UTF-8 here, UTF-16 for the loader).
    void set_load_options(const std::string &text);
    void set_load_options_units(const std::u16string &units);
    // A tree as the firmware's EFI_DTB_TABLE_GUID table.
    void offer_firmware_tree(const std::vector<UINT8> &tree);
    // Secure Boot on ("SecureBoot" 1, "SetupMode" 0).
    void enable_secure_boot();
    // The pages above the image, held by someone else.
    void occupy_above_image();

    std::optional<EFI_STATUS> boot();  // uefi_image_entry to the hand-over or the return
    std::string console() const;       // what the console got, CR removed
    // Calls made after the first ExitBootServices, in order.
    std::vector<std::string> calls_after_exit() const;
    bool pages_live(UINT32 address) const { return fw.allocated_pages.count(address) != 0; }
    // VirtualStart of the runtime region in the final map installed for the kernel.
    UINT64 runtime_region_virtual_start() const;
    // Live loader-data pool blocks that were asked for right after a size-only map
    // query, of its answer: what the remap list takes.
    size_t live_remap_lists() const {
        size_t n = 0;
        for (const auto &[block, info] : fw.pool) n += info.type == known_value::loader_data && info.sized_by_map_query;
        return n;
    }

    fake_fw::FakeFirmware fw;
    EFI_LOADED_IMAGE_PROTOCOL image{};
    int image_handle_object = 0;
    EFI_HANDLE image_handle = &image_handle_object;
    int device_handle_object = 0;
    FakeVolume volume;
    UINT32 backed = 0;  // 16 MiB of host memory in the map
    std::u16string options_;
    std::vector<std::vector<UINT8>> kept_;
};

std::vector<UINT8> make_tree(int reservations, bool with_chosen, const char *bootargs, bool with_own_props);

}  // namespace boot_seam

#endif
