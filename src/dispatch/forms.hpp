#pragma once
// Choosing among the forms of one piece of code: a portable form that runs on
// every processor and, where the build has them, faster forms for wider
// instruction sets. A family lists every form it was built with, in order of
// preference, the portable one last; the first that this processor supports is
// chosen once, while the module is loaded, and every call goes through the
// form in use. All forms of a family give the same results to the bit, so the
// choice changes only the speed. Tests can force a form (tests/cpp/test_access.hpp);
// the module cannot.

#include <atomic>
#include <span>
#include <string_view>

// Set by the build, 1 on x86-64 and 0 elsewhere: whether the x86-64 forms exist.
#if !defined(QUORVEL_X86_64)
#error "QUORVEL_X86_64 is not defined: link the target with quorvel_dispatch"
#endif

namespace quorvel {

struct TestAccess;

namespace dispatch {

#if QUORVEL_X86_64
// Whether this processor runs AVX2 code. Safe before the runtime's own probe
// has run, so it may decide a choice made while the module is loaded.
inline bool cpu_has_avx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

// `Form` has a `name`, a `supported` flag (whether this processor can run it)
// and the form's functions.
template <class Form>
class Forms {
public:
    // `all` must outlive the family; its last form must run on every processor.
    explicit Forms(std::span<const Form> all) noexcept : all_(all), selected_(first_supported(all)), in_use_(selected_) {}
    Forms(const Forms&) = delete;
    Forms& operator=(const Forms&) = delete;

    std::span<const Form> all() const noexcept { return all_; }
    // The first supported form of `all`.
    const Form& selected() const noexcept { return *selected_; }
    // The form every call runs: the selected one unless a test forced another.
    // Relaxed, since a forced form yields the same results.
    const Form& in_use() const noexcept { return *in_use_.load(std::memory_order_relaxed); }

private:
    friend struct quorvel::TestAccess;

    static const Form* first_supported(std::span<const Form> all) noexcept {
        for (const Form& form : all) {
            if (form.supported) return &form;
        }
        return &all.back();
    }

    std::span<const Form> all_;
    const Form* selected_;
    std::atomic<const Form*> in_use_;
};

}  // namespace dispatch
}  // namespace quorvel
