// The refill's family of forms (random/chacha.hpp): the list of forms this
// build has, the chooser that installs the processor's form on the first
// refill, and the family itself, constant-initialised so that a sampler made
// in any static initialiser finds it ready.

#include <array>
#include <span>

#include "platform/processor_features.hpp"
#include "random/chacha.hpp"
#include "random/chacha_forms.hpp"

namespace quorvel::chacha {
namespace {

std::span<const Form> every_form() noexcept {
#if QUORVEL_X86_64
    static const std::array<Form, 3> all = {{
        {"avx2", refill_avx2, platform::processor_has_avx2()},
        {"sse2", refill_sse2, true},  // part of the x86-64 baseline
        {"portable", refill_portable, true},
    }};
#else
    static const std::array<Form, 1> all = {{{"portable", refill_portable, true}}};
#endif
    return all;
}

void refill_on_first_call(const Key& key, std::uint64_t counter, std::uint64_t nonce,
                          std::uint32_t out[kRefillWords]) noexcept {
    forms.choose().refill(key, counter, nonce, out);
}

constexpr Form kChooser = {"chooser", refill_on_first_call, true};

}  // namespace

constinit dispatch::Forms<Form> forms(every_form, kChooser);

namespace {
[[maybe_unused]] const Form& chosen_at_start = forms.choose();
}  // namespace

}  // namespace quorvel::chacha
