// The fake RNG protocol's GetRNG.
#include "fake_rng.h"

#include <cstring>
#include <map>

namespace fake_fw {

namespace {

// Ties a protocol pointer to its FakeRng, which get_rng needs for the scripted statuses and the
// request list.
std::map<const EFI_RNG_PROTOCOL *, FakeRng *> &instances() {
    static std::map<const EFI_RNG_PROTOCOL *, FakeRng *> all;
    return all;
}

EFI_STATUS EFIAPI get_info(EFI_RNG_PROTOCOL *, UINTN *, EFI_RNG_ALGORITHM *) {
    FakeFirmware::current().record_call("GetInfo");
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI get_rng(EFI_RNG_PROTOCOL *self, const EFI_RNG_ALGORITHM *algorithm, UINTN length, UINT8 *value) {
    FakeFirmware::current().record_call("GetRNG");
    FakeRng &rng = *instances().at(self);
    FakeRng::Algorithm kind = FakeRng::Algorithm::provider_default;
    // A null algorithm asks for the provider's default; a GUID other than the raw one is classed
    // as other.
    if (algorithm != nullptr)
        kind = guid_equal(*algorithm, known_guid::rng_algorithm_raw) ? FakeRng::Algorithm::raw : FakeRng::Algorithm::other;
    rng.requests.push_back({kind, length});
    // Stays in force for the class other, which has no status of its own to script and so is
    // refused in every case.
    EFI_STATUS status = EFI_UNSUPPORTED;
    if (kind == FakeRng::Algorithm::raw) status = rng.raw_status;
    if (kind == FakeRng::Algorithm::provider_default) status = rng.default_status;
    if (status != EFI_SUCCESS) {
        // Overwrites the whole buffer, so a caller that uses it despite the error gets
        // recognisable bytes instead of its old contents.
        std::memset(value, FakeRng::failure_fill, length);
        return status;
    }
    const std::vector<UINT8> out = FakeRng::bytes(kind, length);
    std::memcpy(value, out.data(), length);
    return EFI_SUCCESS;
}

}  // namespace

FakeRng::FakeRng() : protocol{} {
    protocol.GetInfo = get_info;
    protocol.GetRNG = get_rng;
    instances()[&protocol] = this;
}

FakeRng::~FakeRng() { instances().erase(&protocol); }

// A counting sequence that a test can compute for itself to compare with what the caller received.
// The cast makes it wrap after 0xff: the raw sequence starts at 0x10, so its byte at index 240 is
// 0x00.
std::vector<UINT8> FakeRng::bytes(Algorithm algorithm, UINTN length) {
    std::vector<UINT8> out(length);
    const UINT8 first = algorithm == Algorithm::raw ? raw_first_byte : default_first_byte;
    for (UINTN i = 0; i < length; ++i) out[i] = static_cast<UINT8>(first + i);
    return out;
}

}  // namespace fake_fw
