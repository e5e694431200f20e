// A fake EFI_MEMORY_ATTRIBUTE_PROTOCOL for host tests: attributes kept per 4 KiB page.
// GetMemoryAttributes answers the attributes of the first page of the range;
// Set/ClearMemoryAttributes change every page that the range touches (none for length
// 0).  Every call is logged with its arguments; a call can be made to fail by its
// position in that log.
#ifndef TESTS_HOST_FAKE_MEMORY_ATTRIBUTE_H
#define TESTS_HOST_FAKE_MEMORY_ATTRIBUTE_H

#include <map>
#include <string>
#include <vector>

#include "fake_firmware.h"

namespace fake_fw {

struct FakeMemoryAttribute {
    struct Call {
        std::string name;  // "Get", "Set" or "Clear"
        UINT64 base;
        UINT64 length;
        UINT64 attributes;  // what Set/Clear were given (0 for Get)
        bool operator==(const Call &) const = default;
    };

    EFI_MEMORY_ATTRIBUTE_PROTOCOL protocol;
    std::map<UINT64, UINT64> page_attributes;  // by page address; absent: 0
    std::map<size_t, EFI_STATUS> failures;     // by index into `log`
    std::vector<Call> log;

    FakeMemoryAttribute();
    ~FakeMemoryAttribute();
    FakeMemoryAttribute(const FakeMemoryAttribute &) = delete;
    FakeMemoryAttribute &operator=(const FakeMemoryAttribute &) = delete;

    void install(FakeFirmware &fw) { fw.install_protocol(this, known_guid::memory_attribute, &protocol); }
    void set_range(UINT64 base, UINT64 length, UINT64 attributes);
    UINT64 at(UINT64 address) const;
};

}  // namespace fake_fw

#endif
