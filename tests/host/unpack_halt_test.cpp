// The three halts: what each writes to the boot console before it ends in the spin.
#include <gtest/gtest.h>

#include <cstring>

#include "common/image_address_table.h"
#include "unpack/boot_console.h"
#include "unpack/halt.h"
#include "unpack_seam.h"

namespace {

struct halt_case {
    const char *name;
    void (*halt)();
    const char *console;
};

const halt_case halt_cases[] = {
    {"halt_with_message_frames_the_message", [] { halt_with_message("some message"); },
     "\n\nsome message\n\n -- System halted"},
    {"halt_with_an_empty_message", [] { halt_with_message(""); }, "\n\n\n\n -- System halted"},
    {"division_by_zero", [] { division_by_zero_halt(); },
     "\n\nAttempting division by 0!\n\n -- System halted"},
    {"buffer_check_failed_for_strnlen", [] { buffer_check_failed("strnlen"); },
     "\n\ndetected buffer overflow\n\n -- System halted"},
    {"buffer_check_failed_ignores_the_name", [] { buffer_check_failed("memcpy %s\n"); },
     "\n\ndetected buffer overflow\n\n -- System halted"},
};

class halts : public ::testing::TestWithParam<halt_case> {};

TEST_P(halts, write_their_text_and_end_in_the_spin)
{
    unpack_seam::reset();
    EXPECT_TRUE(unpack_seam::ends_in_halt(GetParam().halt));
    EXPECT_EQ(unpack_seam::console(), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(unpack, halts, ::testing::ValuesIn(halt_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The UEFI loader reaches the division, and so its halt, before the address table is
// fixed up: the halts must not go through the table.
TEST(halt_routines, need_no_word_of_the_address_table)
{
    unpack_seam::reset();
    std::memset(&image_address_table, 0xff, sizeof image_address_table);
    EXPECT_TRUE(unpack_seam::ends_in_halt([] { division_by_zero_halt(); }));
    EXPECT_EQ(unpack_seam::console(), "\n\nAttempting division by 0!\n\n -- System halted");
    unpack_seam::reset();
}

TEST(boot_console, hands_every_character_up_to_the_nul_unchanged)
{
    unpack_seam::reset();
    boot_console_write("a\nb\r\x01\xff");
    boot_console_write("");
    boot_console_write("c");
    EXPECT_EQ(unpack_seam::console(), std::string("a\nb\r\x01\xff" "c"));
}

}  // namespace
