// Image memory attributes against a fake memory-attribute protocol that keeps the
// attributes of every page: the resulting protection of the code and data parts, the
// calls made, and each failure with its one warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_firmware.h"
#include "fake_memory_attribute.h"
#include "uefi_loader/log.h"
#include "uefi_loader/memory_attributes.h"

namespace {

using namespace uefi_loader;
using fake_fw::FakeMemoryAttribute;
using Call = FakeMemoryAttribute::Call;

constexpr UINT32 base = 0x40200000;
constexpr UINT32 size = 0x30000;
// The code part ends at 0x40221000, which leaves 0xf000 bytes, or 15 pages, for data.
constexpr UINT32 code_size = 0x21000;
constexpr UINT64 RO = known_value::memory_ro;
constexpr UINT64 XP = known_value::memory_xp;

// The protocol member is not installed by the fixture: a test has to do that itself, which lets
// the first test start without one. The threshold is reset because the expected warnings are
// checked as console text.
class MemoryAttributesTest : public ::testing::Test {
protected:
    void SetUp() override { log_threshold = known_value::log_threshold_at_load; }
    fake_fw::FakeFirmware fw;
    FakeMemoryAttribute protocol;
};

// Covers two ways of having no protocol: the lookup finds nothing, or it succeeds and yields a
// null interface. Both must end quietly, and the null must not be called through.
TEST_F(MemoryAttributesTest, WithoutTheProtocolNothingIsCalledOrPrinted) {
    apply_image_memory_attributes(base, size, code_size);
    EXPECT_EQ(fw.calls, std::vector<std::string>{"LocateProtocol"});
    EXPECT_TRUE(fw.console_writes.empty());

    fw.install_protocol(&protocol, known_guid::memory_attribute, nullptr);  // located, no interface
    apply_image_memory_attributes(base, size, code_size);
    EXPECT_TRUE(protocol.log.empty());
    EXPECT_TRUE(fw.console_writes.empty());
}

// The attributes read from the whole region choose the last call. If XP is set, it is cleared on
// the code; if it is clear, it is set on the data. Making the code read-only comes before either.
// A region that starts as XP thus ends with RO on the code and an unchanged XP on the data.
TEST_F(MemoryAttributesTest, CodeBecomesReadOnlyAndOnlyOnePartChangesExecutability) {
    const struct {
        const char *name;
        UINT64 region;           // attributes of the whole region before
        // Hides the file-level constant of the same name inside the struct; the rows below still
        // initialise it from that constant. The last row uses size instead, which leaves a data
        // part of zero bytes, and the call for it is still made.
        UINT32 code_size;
        std::vector<Call> calls;
        UINT64 code_after, data_after;
    } cases[] = {
        {"non-executable region: code made executable", XP, code_size,
         {{"Get", base, size, 0}, {"Set", base, code_size, RO}, {"Clear", base, code_size, XP}}, RO, XP},
        {"executable region: data made non-executable", 0, code_size,
         {{"Get", base, size, 0}, {"Set", base, code_size, RO}, {"Set", base + code_size, size - code_size, XP}},
         RO, XP},
        {"read-only region stays so", RO | XP, code_size,
         {{"Get", base, size, 0}, {"Set", base, code_size, RO}, {"Clear", base, code_size, XP}}, RO, RO | XP},
        {"all code, executable: empty data part", 0, size,
         {{"Get", base, size, 0}, {"Set", base, size, RO}, {"Set", base + size, 0, XP}}, RO, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeMemoryAttribute p;
        fake_fw::FakeFirmware local;
        p.install(local);
        p.set_range(base, size, c.region);
        p.set_range(base + size, 0x1000, 0x8);  // the page after the region: never touched

        apply_image_memory_attributes(base, size, c.code_size);

        // Compares the order and the exact ranges of the calls, which the final page attributes
        // alone would not show.
        EXPECT_EQ(p.log, c.calls);
        for (UINT64 a = base; a < base + c.code_size; a += 0x1000) EXPECT_EQ(p.at(a), c.code_after) << std::hex << a;
        // Runs no iteration when the code fills the region, so data_after has no effect in that
        // row.
        for (UINT64 a = base + c.code_size; a < base + size; a += 0x1000)
            EXPECT_EQ(p.at(a), c.data_after) << std::hex << a;
        EXPECT_EQ(p.at(base + size), 0x8u);
        EXPECT_TRUE(local.console_writes.empty()) << local.console_utf8();
    }
}

TEST_F(MemoryAttributesTest, EachFailureEndsWithOneWarningAndUndoesNothing) {
    const struct {
        UINT64 region;
        // Index 0 is the read of the attributes, 1 makes the code read-only, and 2 is the
        // executability change that the read selected.
        size_t failing_call;  // index into the protocol's call log
        EFI_STATUS status;
        // One more than failing_call in each row: nothing is called after the failure.
        size_t calls;
        std::string console;
        // What earlier calls did stays in place. When clearing XP fails in the third row, the code
        // keeps both the new RO and its old XP.
        UINT64 code_after, data_after;
    } cases[] = {
        {XP, 0, EFI_NO_MAPPING, 1,
         "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x80000011\r\n", XP, XP},
        {XP, 1, EFI_ACCESS_DENIED, 2, "EFI stub: WARNING: Failed to remap code region read-only\r\n", XP, XP},
        {XP, 2, EFI_ACCESS_DENIED, 3, "EFI stub: WARNING: Failed to remap code region executable\r\n", RO | XP, XP},
        {0, 2, EFI_UNSUPPORTED, 3, "EFI stub: WARNING: Failed to remap data region non-executable\r\n", RO, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.console);
        FakeMemoryAttribute p;
        fake_fw::FakeFirmware local;
        p.install(local);
        p.set_range(base, size, c.region);
        p.failures[c.failing_call] = c.status;

        apply_image_memory_attributes(base, size, code_size);

        EXPECT_EQ(p.log.size(), c.calls);
        EXPECT_EQ(local.console_utf8(), c.console);
        // The first page stands for its whole part here; the test above checks every page.
        EXPECT_EQ(p.at(base), c.code_after);
        EXPECT_EQ(p.at(base + code_size), c.data_after);
    }
}

}  // namespace
