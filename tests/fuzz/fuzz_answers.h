// What the stage fuzzers' firmware services share: the console text of a run, failure
// statuses, a check that stops the run, and the answers of LocateHandle for a list of
// handles (honest, with a misreported size, or failing).
#ifndef TESTS_FUZZ_FUZZ_ANSWERS_H
#define TESTS_FUZZ_FUZZ_ANSWERS_H

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "uefi_loader/efi/efi.h"

namespace fuzz_answers {

using uefi_loader::EFI_HANDLE;
using uefi_loader::EFI_STATUS;
using uefi_loader::UINTN;

// The stage fuzzers' firmware gives no pool block larger than this, as on a small
// board: install_stage_firmware() sets it as the fuzz firmware's pool limit.
constexpr UINTN stage_pool_limit = 1u << 20;

// fuzz_firmware::install() with the stage pool limit, and capture().
void install_stage_firmware();

// Replaces the fuzz firmware's OutputString by one that keeps what it is given (each
// UTF-16 unit below 0x80 as a byte, others as '?', line ends without their carriage
// return); call after fuzz_firmware::install().  text() is what was written since.
void capture();
const std::string &text();

// Stops the run with `what` unless the condition holds.
void expect(bool holds, const char *what);

// One of the error statuses a firmware gives; or EFI_SUCCESS, success_weight times as
// often as a failure.
EFI_STATUS pick_failure(FuzzedDataProvider &in);
EFI_STATUS pick_status(FuzzedDataProvider &in, int success_weight);

// How one LocateHandle call answers: as a firmware does (the needed size and
// EFI_BUFFER_TOO_SMALL for a short buffer, EFI_NOT_FOUND without handles), with
// `reported` as the size (EFI_BUFFER_TOO_SMALL to a size query, EFI_SUCCESS to a read,
// whatever the buffer holds), or EFI_DEVICE_ERROR.
enum class List { honest, misreported, fails };
struct ListAnswer {
    List list = List::honest;
    UINTN reported = 0;
};
ListAnswer pick_list_answer(FuzzedDataProvider &in, size_t handles);

// A value that no handle has: what a read leaves in the buffer past the handles.
extern const EFI_HANDLE poison_handle;

// Answers a LocateHandle call for `listed`.  A read (a buffer) checks that the buffer
// is the loader's, fills all of it (the handles that fit, then poison_handle) and puts
// that in `image`.
EFI_STATUS answer_locate_handle(const std::vector<EFI_HANDLE> &listed, const ListAnswer &how, UINTN *size,
                                EFI_HANDLE *buffer, std::vector<EFI_HANDLE> *image);

}  // namespace fuzz_answers

#endif
