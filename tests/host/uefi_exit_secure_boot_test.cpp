// The Secure Boot verdict from the firmware's variables, as a table of variable sets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "uefi_loader/log.h"
#include "uefi_loader/secure_boot.h"

namespace {

using namespace uefi_loader;

// The verdicts: unknown (1), disabled (2), enabled (3).
constexpr secure_boot_verdict verdict_unknown = static_cast<secure_boot_verdict>(1);
constexpr secure_boot_verdict verdict_disabled = static_cast<secure_boot_verdict>(2);
constexpr secure_boot_verdict verdict_enabled = static_cast<secure_boot_verdict>(3);

constexpr UINT32 volatile_attrs = known_value::variable_bootservice_access | known_value::variable_runtime_access;
constexpr UINT32 non_volatile_attrs = volatile_attrs | known_value::variable_non_volatile;

const char enabled_text[] = "EFI stub: UEFI Secure Boot is enabled.\r\n";
const char unknown_text[] = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

struct Var {
    std::vector<UINT8> data;
    UINT32 attributes = volatile_attrs;
    const EFI_GUID *vendor = nullptr;  // null: the variable's proper vendor
};

struct SecureBootCase {
    const char *name;
    std::optional<Var> secure_boot;
    std::optional<Var> setup_mode;
    std::optional<Var> mok_state;
    // Forced answers of GetVariable, by variable name.
    std::optional<EFI_STATUS> secure_boot_status;
    std::optional<EFI_STATUS> setup_mode_status;
    std::optional<EFI_STATUS> mok_status;
    secure_boot_verdict verdict;
    const char *console;
    size_t variable_reads;  // GetVariable calls
};

const SecureBootCase cases[] = {
    {"no SecureBoot variable", {}, {}, {}, {}, {}, {}, verdict_disabled, "", 1},
    {"no SecureBoot, but the other two set", {}, Var{{0}}, Var{{1}}, {}, {}, {}, verdict_disabled, "", 1},
    {"SecureBoot under another vendor is missing", Var{{1}, volatile_attrs, &known_guid::mok_vendor}, {}, {}, {}, {}, {},
     verdict_disabled, "", 1},
    {"SecureBoot 0 with setup mode 0 and a volatile MokSBStateRT 1", Var{{0}}, Var{{0}}, Var{{1}}, {}, {}, {},
     verdict_disabled, "", 2},
    {"SecureBoot 1 in setup mode", Var{{1}}, Var{{1}}, {}, {}, {}, {}, verdict_disabled, "", 2},
    {"SecureBoot 1, no SetupMode, no MokSBStateRT", Var{{1}}, {}, {}, {}, {}, {}, verdict_enabled, enabled_text, 3},
    {"SecureBoot 2 counts as on", Var{{2}}, Var{{0}}, {}, {}, {}, {}, verdict_enabled, enabled_text, 3},
    {"SetupMode 2 is not setup mode", Var{{1}}, Var{{2}}, {}, {}, {}, {}, verdict_enabled, enabled_text, 3},
    {"SetupMode of two bytes counts as 0", Var{{1}}, Var{{1, 0}}, {}, {}, {}, {}, verdict_enabled, enabled_text, 3},
    {"SetupMode unreadable counts as 0", Var{{1}}, Var{{1}}, {}, {}, EFI_DEVICE_ERROR, {}, verdict_enabled,
     enabled_text, 3},
    {"volatile MokSBStateRT 1 disables", Var{{1}}, Var{{0}}, Var{{1}}, {}, {}, {}, verdict_disabled, "", 3},
    {"non-volatile MokSBStateRT 1 does not", Var{{1}}, Var{{0}}, Var{{1}, non_volatile_attrs}, {}, {}, {},
     verdict_enabled, enabled_text, 3},
    {"volatile MokSBStateRT 2 does not", Var{{1}}, Var{{0}}, Var{{2}}, {}, {}, {}, verdict_enabled, enabled_text,
     3},
    {"MokSBStateRT of two bytes does not fit", Var{{1}}, Var{{0}}, Var{{1, 0}}, {}, {}, {}, verdict_enabled,
     enabled_text, 3},
    {"MokSBStateRT under the global vendor is not seen", Var{{1}}, Var{{0}},
     Var{{1}, volatile_attrs, &known_guid::global_variable}, {}, {}, {}, verdict_enabled, enabled_text, 3},
    {"MokSBStateRT unreadable", Var{{1}}, Var{{0}}, Var{{1}}, {}, {}, EFI_DEVICE_ERROR, verdict_enabled,
     enabled_text, 3},
    {"SecureBoot of two bytes is unknown", Var{{1, 0}}, Var{{1}}, {}, {}, {}, {}, verdict_unknown, unknown_text,
     1},
    // Success without the byte: the read gave no value, and no value is not 0.
    {"SecureBoot of no bytes is unknown", Var{{}}, Var{{0}}, {}, {}, {}, {}, verdict_unknown, unknown_text, 1},
    {"SecureBoot unreadable is unknown", Var{{0}}, {}, {}, EFI_DEVICE_ERROR, {}, {}, verdict_unknown, unknown_text,
     1},
};

std::u16string name_of(const CHAR16 *name) {
    std::u16string s;
    while (*name) s.push_back(static_cast<char16_t>(*name++));
    return s;
}

TEST(SecureBootTest, VerdictMessageAndReadsFollowTheVariables) {
    for (const SecureBootCase &c : cases) {
        SCOPED_TRACE(c.name);
        fake_fw::FakeFirmware fw;
        log_threshold = known_value::log_threshold_at_load;
        auto put = [&](const char16_t *name, const std::optional<Var> &v, const EFI_GUID &vendor) {
            if (v) fw.set_variable(name, v->vendor ? *v->vendor : vendor, v->data, v->attributes);
        };
        put(u"SecureBoot", c.secure_boot, known_guid::global_variable);
        put(u"SetupMode", c.setup_mode, known_guid::global_variable);
        put(u"MokSBStateRT", c.mok_state, known_guid::mok_vendor);
        std::vector<std::u16string> read;
        fw.get_variable_hook = [&](const CHAR16 *name, const EFI_GUID *) -> std::optional<EFI_STATUS> {
            const std::u16string n = name_of(name);
            read.push_back(n);
            if (n == u"SecureBoot") return c.secure_boot_status;
            if (n == u"SetupMode") return c.setup_mode_status;
            if (n == u"MokSBStateRT") return c.mok_status;
            return std::nullopt;
        };

        EXPECT_EQ(classify_secure_boot(), c.verdict);
        EXPECT_EQ(fw.console_utf8(), c.console);
        const std::vector<std::u16string> order = {u"SecureBoot", u"SetupMode", u"MokSBStateRT"};
        EXPECT_EQ(read, std::vector<std::u16string>(order.begin(), order.begin() + c.variable_reads));
    }
}

TEST(SecureBootTest, EachCallReadsAfreshAndAnnouncesAgain) {
    fake_fw::FakeFirmware fw;
    log_threshold = known_value::log_threshold_at_load;
    fw.set_variable(u"SecureBoot", known_guid::global_variable, {1});
    EXPECT_EQ(classify_secure_boot(), verdict_enabled);
    EXPECT_EQ(classify_secure_boot(), verdict_enabled);
    EXPECT_EQ(fw.console_utf8(), std::string(enabled_text) + enabled_text);
    fw.set_variable(u"SecureBoot", known_guid::global_variable, {0});
    EXPECT_EQ(classify_secure_boot(), verdict_disabled);
}

TEST(SecureBootTest, QuietHidesTheAnnouncementButNotTheError) {
    fake_fw::FakeFirmware fw;
    log_threshold = known_value::log_threshold_quiet;
    fw.set_variable(u"SecureBoot", known_guid::global_variable, {1});
    EXPECT_EQ(classify_secure_boot(), verdict_enabled);
    EXPECT_EQ(fw.console_utf8(), "");
    fw.set_variable(u"SecureBoot", known_guid::global_variable, {1, 1});
    EXPECT_EQ(classify_secure_boot(), verdict_unknown);
    EXPECT_EQ(fw.console_utf8(), unknown_text);
    log_threshold = known_value::log_threshold_at_load;
}

TEST(SecureBootTest, AnnouncementHasLevel6AndTheErrorLevel3) {
    // A message is shown when its level is below the threshold.
    const struct {
        int32_t threshold;
        bool announced, error_shown;
    } rows[] = {{7, true, true}, {6, false, true}, {4, false, true}, {3, false, false}};
    for (const auto &r : rows) {
        fake_fw::FakeFirmware fw;
        log_threshold = r.threshold;
        fw.set_variable(u"SecureBoot", known_guid::global_variable, {1});
        EXPECT_EQ(classify_secure_boot(), verdict_enabled);
        EXPECT_EQ(fw.console_utf8(), r.announced ? enabled_text : "") << "threshold " << r.threshold;
        fake_fw::FakeFirmware unreadable;
        unreadable.set_variable(u"SecureBoot", known_guid::global_variable, {1, 1});
        EXPECT_EQ(classify_secure_boot(), verdict_unknown);
        EXPECT_EQ(unreadable.console_utf8(), r.error_shown ? unknown_text : "") << "threshold " << r.threshold;
    }
    log_threshold = known_value::log_threshold_at_load;
}

}  // namespace
