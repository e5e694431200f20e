// The GUIDs that the tests and the fakes recognise, written out here in their text form
// (as the UEFI specification and this system's interfaces print them) and turned into
// bytes by the tests' own rule.  Nothing here comes from the loader's constants, so a
// wrong byte in one of those makes the fakes fail to recognise it.
#ifndef TESTS_HOST_KNOWN_GUIDS_H
#define TESTS_HOST_KNOWN_GUIDS_H

#include <array>
#include <bit>
#include <cstdint>

#include "uefi_loader/efi/types.h"

namespace known_guid {

using uefi_loader::EFI_GUID;

constexpr std::uint8_t hex_digit(char c) {
    return static_cast<std::uint8_t>(c >= '0' && c <= '9'   ? c - '0'
                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                            : throw "not a hex digit");
}

// "AABBCCDD-EEFF-GGHH-IIJJ-KKLLMMNNOOPP": the first three fields are stored
// little-endian, the last eight bytes in the order written.
constexpr EFI_GUID from_text(const char (&text)[37]) {
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') throw "not a GUID";
    constexpr int at[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(hex_digit(text[at[i]]) << 4 | hex_digit(text[at[i] + 1]));
    return std::bit_cast<EFI_GUID>(bytes);
}

// UEFI protocols and variable vendors.
constexpr EFI_GUID loaded_image = from_text("5B1B31A1-9562-11D2-8E3F-00A0C969723B");
constexpr EFI_GUID device_path = from_text("09576E91-6D3F-11D2-8E39-00A0C969723B");
constexpr EFI_GUID device_path_from_text = from_text("05C99A21-C70F-4AD2-8A5F-35DF3343F51E");
constexpr EFI_GUID simple_file_system = from_text("964E5B22-6459-11D2-8E39-00A0C969723B");
constexpr EFI_GUID file_info = from_text("09576E92-6D3F-11D2-8E39-00A0C969723B");
constexpr EFI_GUID load_file2 = from_text("4006C0C1-FCB3-403E-996D-4A6C8724E06D");
constexpr EFI_GUID console_out_device = from_text("D3B36F2C-D551-11D4-9A46-0090273FC14D");
constexpr EFI_GUID graphics_output = from_text("9042A9DE-23DC-4A38-96FB-7ADED080516A");
constexpr EFI_GUID rng_protocol = from_text("3152BCA5-EADE-433D-862E-C01CDC291F44");
constexpr EFI_GUID rng_algorithm_raw = from_text("E43176D7-B6E8-4827-B784-7FFDC4B68561");
constexpr EFI_GUID tcg2_protocol = from_text("607F766C-7455-42BE-930B-E4D76DB2720F");
constexpr EFI_GUID pci_io = from_text("4CF5B200-68B8-4CA5-9EEC-B23E3F50029A");
constexpr EFI_GUID memory_attribute = from_text("F4560CF6-40EC-4B4A-A192-BF1D57D0B189");
constexpr EFI_GUID global_variable = from_text("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
constexpr EFI_GUID mok_vendor = from_text("605DAB50-E046-4300-ABB6-3DD810DD8B23");

// Configuration tables of the firmware.
constexpr EFI_GUID dtb_table = from_text("B1B621D5-F19C-41A5-830B-D9152C69AAE0");
constexpr EFI_GUID rt_properties_table = from_text("EB66918A-7EEF-402A-842E-931D21C38AE9");
constexpr EFI_GUID tcg2_final_events_table = from_text("1E2ED096-30E2-4254-BD89-863BBEF82325");

// Tables that the loader installs for the kernel (and the initial RAM disk's media node).
constexpr EFI_GUID memreserve_table = from_text("888EB0C6-8EDE-4FF5-A8F0-9AEE5CB977C2");
constexpr EFI_GUID final_map_table = from_text("800F683F-D08B-423A-A293-965C3C6FE2B4");
constexpr EFI_GUID tcg_log_table = from_text("B7799CB0-ECA2-4943-9667-1FAE07B747FA");
constexpr EFI_GUID cpsr_sctlr_table = from_text("EF79E4AA-3C3D-4989-B902-07A943E550D2");
constexpr EFI_GUID framebuffer_table = from_text("E03FC20A-85DC-406E-B90E-4AB502371D95");
constexpr EFI_GUID initrd_media = from_text("5568E427-68FC-4F3D-AC74-CA555231CC68");
constexpr EFI_GUID entropy_table = from_text("1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B");

// The short name that the fakes' call record gives a GUID ("?" for one not listed).
const char *name_of(const EFI_GUID &guid);

}  // namespace known_guid

#endif
