// A fake EFI_RNG_PROTOCOL for host tests, to install on a FakeFirmware.  The raw
// algorithm writes 0x10, 0x11, ..., the default one 0x80, 0x81, ...; a failing call
// scribbles 0xee over the buffer first, as a provider may that fails part-way.
#ifndef TESTS_HOST_FAKE_RNG_H
#define TESTS_HOST_FAKE_RNG_H

#include <vector>

#include "fake_firmware.h"

namespace fake_fw {

struct FakeRng {
    enum class Algorithm { raw, provider_default, other };
    struct Request {
        Algorithm algorithm;
        UINTN length;
    };

    EFI_RNG_PROTOCOL protocol;
    EFI_STATUS raw_status = EFI_SUCCESS;      // EFI_UNSUPPORTED: a provider without raw output
    EFI_STATUS default_status = EFI_SUCCESS;
    std::vector<Request> requests;

    static constexpr UINT8 raw_first_byte = 0x10;
    static constexpr UINT8 default_first_byte = 0x80;
    static constexpr UINT8 failure_fill = 0xee;

    FakeRng();
    ~FakeRng();
    FakeRng(const FakeRng &) = delete;
    FakeRng &operator=(const FakeRng &) = delete;

    void install(FakeFirmware &fw) { fw.install_protocol(this, known_guid::rng_protocol, &protocol); }
    // The bytes that a successful call of that algorithm gives.
    static std::vector<UINT8> bytes(Algorithm algorithm, UINTN length);
};

}  // namespace fake_fw

#endif
