#pragma once
// Choosing among the forms of one piece of code: a portable form that runs on
// every processor and, where the build has them, faster forms for wider
// instruction sets. A family lists every form it was built with, in order of
// preference, the portable one last; the first that this processor supports is
// the one every call goes through. All forms of a family give the same results
// to the bit, so the choice changes only the speed. Tests and benchmarks can
// force a form (ScopedForm, below); callers of the library cannot.
//
// A family is constant-initialised: it holds no object that a constructor must
// run for, so a caller in any translation unit, even one whose static
// initialiser runs before the family's file is initialised, finds it ready.
// Until the first call it points at its chooser, a form whose functions pick
// the processor's form, install it and pass the call on; from then on a call
// costs what it cost before, one load and one indirect call. Each family's
// file also makes the choice while the program starts, so that from main on
// in_use() names the chosen form.

#include <atomic>
#include <span>
#include <string_view>

// Set by the build, 1 on x86-64 and 0 elsewhere: whether the x86-64 forms exist.
#if !defined(QUORVEL_X86_64)
#error "QUORVEL_X86_64 is not defined: link the target with quorvel_dispatch"
#endif

namespace quorvel {

namespace dispatch {

template <class Form>
class ScopedForm;

// `Form` has a `name`, a `supported` flag (whether this processor can run it)
// and the form's functions.
template <class Form>
class Forms {
public:
    // Every form of the build, best first, the last one running on every
    // processor. Called on first need, so it may ask the processor.
    using ListFn = std::span<const Form> (*)() noexcept;

    // `chooser`'s functions call choose() and forward to the form it returns.
    constexpr Forms(ListFn list, const Form& chooser) noexcept
        : list_(list), chooser_(&chooser), in_use_(&chooser) {}
    Forms(const Forms&) = delete;
    Forms& operator=(const Forms&) = delete;

    std::span<const Form> all() const noexcept { return list_(); }
    // The first supported form of `all`.
    const Form& selected() const noexcept {
        const std::span<const Form> forms = all();
        for (const Form& form : forms) {
            if (form.supported) return form;
        }
        return forms.back();
    }
    // The form every call runs: the selected one unless a test forced another
    // (the chooser only until the first call, during the program's start).
    // The list that the form lives in is filled when first asked for, by
    // whichever thread chose: reading the pointer with acquire makes that
    // thread's filling visible to this one, as the store's release publishes
    // it. (On x86-64 both are plain moves; elsewhere, at most a barrier per
    // call of a family, which the forms' work dwarfs.)
    const Form& in_use() const noexcept { return *in_use_.load(std::memory_order_acquire); }

    // Installs the selected form unless one is installed already, and returns
    // the form in use. Threads that choose at once all install the same form.
    const Form& choose() noexcept {
        const Form* expected = chooser_;
        in_use_.compare_exchange_strong(expected, &selected(), std::memory_order_acq_rel,
                                        std::memory_order_acquire);
        return in_use();
    }

private:
    friend class ScopedForm<Form>;

    ListFn list_;
    const Form* chooser_;
    std::atomic<const Form*> in_use_;
};

// While it lives, every call of the family runs `form`, one of its own,
// instead of the form chosen for this processor; the form in use before comes
// back at the end of the scope. Scopes nest; not for use while another thread
// runs the family. For what must run each form in turn: the tests, the check
// of the known answers and the benchmarks.
template <class Form>
class ScopedForm {
public:
    ScopedForm(Forms<Form>& family, const Form& form) noexcept
        : family_(family), previous_(family.in_use_.exchange(&form, std::memory_order_acq_rel)) {}
    ~ScopedForm() { family_.in_use_.store(previous_, std::memory_order_release); }
    ScopedForm(const ScopedForm&) = delete;
    ScopedForm& operator=(const ScopedForm&) = delete;

private:
    Forms<Form>& family_;
    const Form* previous_;
};

}  // namespace dispatch
}  // namespace quorvel
