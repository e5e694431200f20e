// Names of the known GUIDs for the fakes' call record.
#include "known_guids.h"

#include <cstring>

namespace known_guid {

namespace {

// The rule itself, checked against bytes written out by hand.
constexpr std::array<std::uint8_t, 16> loaded_image_bytes = {0xa1, 0x31, 0x1b, 0x5b, 0x62, 0x95, 0xd2, 0x11,
                                                             0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b};
// Evaluated at compile time, so a wrong field order stops the build. In memory the first three
// fields are little-endian, which is why the bytes begin a1 31 1b 5b for the value 0x5b1b31a1; the
// last eight bytes stand in written order.
static_assert(std::bit_cast<std::array<std::uint8_t, 16>>(loaded_image) == loaded_image_bytes);

// Refers to the GUID constant by address, so the table holds no second copy of its value.
struct Named {
    const EFI_GUID *guid;
    const char *name;
};

// A GUID needs an entry here to be reported by name. The text can differ from the identifier:
// rng_protocol appears as "rng" and tcg2_protocol as "tcg2".
const Named names[] = {
    {&loaded_image, "loaded_image"},
    {&device_path, "device_path"},
    {&device_path_from_text, "device_path_from_text"},
    {&simple_file_system, "simple_file_system"},
    {&file_info, "file_info"},
    {&load_file2, "load_file2"},
    {&console_out_device, "console_out_device"},
    {&graphics_output, "graphics_output"},
    {&rng_protocol, "rng"},
    {&rng_algorithm_raw, "rng_algorithm_raw"},
    {&tcg2_protocol, "tcg2"},
    {&pci_io, "pci_io"},
    {&memory_attribute, "memory_attribute"},
    {&global_variable, "global_variable"},
    {&mok_vendor, "mok_vendor"},
    {&dtb_table, "dtb_table"},
    {&rt_properties_table, "rt_properties_table"},
    {&tcg2_final_events_table, "tcg2_final_events_table"},
    {&memreserve_table, "memreserve_table"},
    {&final_map_table, "final_map_table"},
    {&tcg_log_table, "tcg_log_table"},
    {&cpsr_sctlr_table, "cpsr_sctlr_table"},
    {&framebuffer_table, "framebuffer_table"},
    {&initrd_media, "initrd_media"},
    {&entropy_table, "entropy_table"},
};

}  // namespace

// Compares the 16 bytes and not the address, so a caller's own copy of a GUID is recognised too.
// The first match wins. The result is a string literal, never null, and needs no release.
const char *name_of(const EFI_GUID &guid) {
    for (const Named &n : names)
        if (std::memcmp(n.guid, &guid, sizeof(EFI_GUID)) == 0) return n.name;
    return "?";
}

}  // namespace known_guid
