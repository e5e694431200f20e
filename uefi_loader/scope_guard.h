// A release that runs when the scope ends, on every return path, unless the path that
// keeps what was taken dismisses it.  Guards end in the reverse order of their
// construction: declare them in the order of the acquisitions, and the releases run
// last-taken first.  The release is a lambda held by value and called inline: no heap,
// no std::function, no function pointer in static data.
#ifndef UEFI_LOADER_SCOPE_GUARD_H
#define UEFI_LOADER_SCOPE_GUARD_H

namespace uefi_loader {

template <typename Release>
class scope_guard {
public:
    explicit scope_guard(Release release) : release_(release) {}
    ~scope_guard() {
        if (armed_) release_();
    }
    scope_guard(const scope_guard &) = delete;
    scope_guard &operator=(const scope_guard &) = delete;

    void dismiss() { armed_ = false; }

private:
    Release release_;
    bool armed_ = true;
};

}  // namespace uefi_loader

#endif
