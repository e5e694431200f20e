/*
 * Gives the stage fuzzers a firmware whose answers are drawn from the fuzz input. A run begins
 * with install_stage_firmware(), which installs the fuzz firmware before capture() hooks its
 * console, and the loader's messages then collect in one string shared by the whole process. The
 * pick functions turn input bytes into statuses and list answers; answer_locate_handle() plays
 * such an answer back and records what it left in the caller's buffer.
 */
#include "fuzz_answers.h"

#include <algorithm>
#include <cstring>

#include "fuzz_firmware.h"

namespace fuzz_answers {
namespace {

using namespace uefi_loader;

std::string written;

EFI_STATUS EFIAPI keep_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *string)
{
    for (; *string != 0; ++string)
        if (*string != u'\r')
            written.push_back(*string < 0x80 ? static_cast<char>(*string) : '?');
    return EFI_SUCCESS;
}

}  // namespace

const EFI_HANDLE poison_handle = reinterpret_cast<EFI_HANDLE>(uintptr_t{0xa5a5a5a5u});

void capture()
{
    written.clear();
    fuzz_firmware::system_table().ConOut->OutputString = keep_string;
}

const std::string &text() { return written; }

void install_stage_firmware()
{
    fuzz_firmware::install();
    fuzz_firmware::set_pool_limit(stage_pool_limit);
    capture();
}

void expect(bool holds, const char *what)
{
    if (!holds)
        fuzz_firmware::fail(what);
}

EFI_STATUS pick_failure(FuzzedDataProvider &in)
{
    static const EFI_STATUS failures[] = {EFI_DEVICE_ERROR, EFI_NOT_READY,        EFI_INVALID_PARAMETER,
                                          EFI_UNSUPPORTED,  EFI_NOT_FOUND,        EFI_BUFFER_TOO_SMALL,
                                          EFI_WRITE_PROTECTED, EFI_TIMEOUT};
    return failures[in.ConsumeIntegralInRange<size_t>(0, sizeof(failures) / sizeof(failures[0]) - 1)];
}

EFI_STATUS pick_status(FuzzedDataProvider &in, int success_weight)
{
    // With a weight of 2 the draw is 0, 1 or 2 and only 0 fails; a used-up input draws 0 and so
    // ends in a failure.
    return in.ConsumeIntegralInRange(0, success_weight) != 0 ? EFI_SUCCESS : pick_failure(in);
}

ListAnswer pick_list_answer(FuzzedDataProvider &in, size_t handles)
{
    ListAnswer a;
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
        a.list = List::fails;
        break;
    case 1:
    case 2: {
        // Near the truth (a handle more or less, an odd byte count) or far from it.
        static const UINTN sizes[] = {0, 1, 3, 6, 0xffffffffu, 0x80000000u};
        const UINTN honest = static_cast<UINTN>(handles * sizeof(EFI_HANDLE));
        a.list = List::misreported;
        // Three 4-byte handles are honestly 12 bytes, so this reports 8 to 20; the min() keeps an
        // empty list from wrapping below zero.
        a.reported = in.ConsumeBool() ? honest + in.ConsumeIntegralInRange<UINTN>(0, 12) - std::min<UINTN>(honest, 4)
                                      : sizes[in.ConsumeIntegralInRange<size_t>(0, 5)];
        break;
    }
    default:
        break;
    }
    return a;
}

EFI_STATUS answer_locate_handle(const std::vector<EFI_HANDLE> &listed, const ListAnswer &how, UINTN *size,
                                EFI_HANDLE *buffer, std::vector<EFI_HANDLE> *image)
{
    // A failing call leaves the size, the buffer and the image untouched.
    if (how.list == List::fails)
        return EFI_DEVICE_ERROR;
    const UINTN needed = static_cast<UINTN>(listed.size() * sizeof(EFI_HANDLE));
    const UINTN room = buffer == nullptr ? 0 : *size;
    if (buffer != nullptr) {
        expect(fuzz_firmware::loader_owns(reinterpret_cast<uintptr_t>(buffer), room),
               "handle buffer outside the loader's blocks");
        image->assign(room / sizeof(EFI_HANDLE), poison_handle);
        std::copy_n(listed.begin(), std::min(listed.size(), image->size()), image->begin());
        // Covers the bytes past the last whole handle too: with 4-byte handles, a room of 10 holds
        // two handles and then two bytes of 0xa5.
        std::memset(buffer, 0xa5, room);
        if (!image->empty())
            std::memcpy(buffer, image->data(), image->size() * sizeof(EFI_HANDLE));
    }
    if (how.list == List::misreported) {
        *size = how.reported;
        return buffer == nullptr ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
    }
    if (listed.empty())
        return EFI_NOT_FOUND;
    *size = needed;
    return room < needed ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

}  // namespace fuzz_answers
