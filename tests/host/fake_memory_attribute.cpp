// The fake memory-attribute protocol's three members.
#include "fake_memory_attribute.h"

namespace fake_fw {

namespace {

constexpr UINT64 page_bytes = known_value::page_bytes;

// Leads from the protocol pointer that a member function receives to the object holding its
// attributes, log and scripted failures.
std::map<const EFI_MEMORY_ATTRIBUTE_PROTOCOL *, FakeMemoryAttribute *> &instances() {
    static std::map<const EFI_MEMORY_ATTRIBUTE_PROTOCOL *, FakeMemoryAttribute *> all;
    return all;
}

// Logs the call; its scripted failure, or EFI_SUCCESS.
EFI_STATUS enter(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self, FakeMemoryAttribute::Call call) {
    FakeMemoryAttribute &m = *instances().at(self);
    FakeFirmware::current().record_call(call.name + "MemoryAttributes");
    m.log.push_back(call);
    // The call is already in the log, so its own index is size - 1. Get, Set and Clear share one
    // numbering: after one Get and one Set, a following Clear is looked up under index 2.
    auto it = m.failures.find(m.log.size() - 1);
    return it == m.failures.end() ? EFI_SUCCESS : it->second;
}

template <typename Change>
void for_pages(FakeMemoryAttribute &m, UINT64 base, UINT64 length, Change change) {
    // Needed for an unaligned base: with base 0x1800 and length 0 the loop would still visit page
    // 0x1000, which lies below 0x1800.
    if (length == 0) return;
    // Starts at the page that contains base and runs while a page begins below the end. Base
    // 0x1800 with length 0x1000 ends at 0x2800 and so touches pages 0x1000 and 0x2000.
    for (UINT64 page = base & ~(page_bytes - 1); page < base + length; page += page_bytes)
        m.page_attributes[page] = change(m.at(page));
}

EFI_STATUS EFIAPI get_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                 UINT64 *attributes) {
    const EFI_STATUS s = enter(self, {"Get", base, length, 0});
    // The length is logged but plays no part in the answer. On a scripted failure the output is
    // left unwritten.
    if (s == EFI_SUCCESS) *attributes = instances().at(self)->at(base);
    return s;
}

EFI_STATUS EFIAPI set_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                 UINT64 attributes) {
    const EFI_STATUS s = enter(self, {"Set", base, length, attributes});
    // Adds bits and keeps those already set; a scripted failure changes no page.
    if (s == EFI_SUCCESS) for_pages(*instances().at(self), base, length, [&](UINT64 a) { return a | attributes; });
    return s;
}

EFI_STATUS EFIAPI clear_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL *self, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                   UINT64 attributes) {
    const EFI_STATUS s = enter(self, {"Clear", base, length, attributes});
    // Removes only the given bits: a page holding 0x6 keeps 0x4 after clearing 0x2.
    if (s == EFI_SUCCESS) for_pages(*instances().at(self), base, length, [&](UINT64 a) { return a & ~attributes; });
    return s;
}

}  // namespace

FakeMemoryAttribute::FakeMemoryAttribute() : protocol{} {
    protocol.GetMemoryAttributes = get_attributes;
    protocol.SetMemoryAttributes = set_attributes;
    protocol.ClearMemoryAttributes = clear_attributes;
    instances()[&protocol] = this;
}

FakeMemoryAttribute::~FakeMemoryAttribute() { instances().erase(&protocol); }

// Prepares state for a test directly: it replaces the old attributes instead of merging them, and
// neither logs a call nor consults the scripted failures.
void FakeMemoryAttribute::set_range(UINT64 base, UINT64 length, UINT64 attributes) {
    for (UINT64 page = base & ~(page_bytes - 1); page < base + length; page += page_bytes)
        page_attributes[page] = attributes;
}

// Any address within a page gives that page's attributes. Looking up with find adds no entry for
// an unknown page.
UINT64 FakeMemoryAttribute::at(UINT64 address) const {
    auto it = page_attributes.find(address & ~(page_bytes - 1));
    return it == page_attributes.end() ? 0 : it->second;
}

}  // namespace fake_fw
