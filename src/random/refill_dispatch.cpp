#include <array>

#include "random/chacha.hpp"

namespace quorvel::chacha {
namespace {

#if defined(QUORVEL_X86_REFILLS)
std::array<RefillForm, 3> probe_forms() noexcept {
    __builtin_cpu_init();
    return {{
        {"avx2", refill_avx2, __builtin_cpu_supports("avx2") != 0},
        {"sse2", refill_sse2, true},  // part of the x86-64 baseline
        {"scalar", refill_scalar, true},
    }};
}
#else
std::array<RefillForm, 1> probe_forms() noexcept { return {{{"scalar", refill_scalar, true}}}; }
#endif

}  // namespace

std::span<const RefillForm> refill_forms() noexcept {
    static const auto forms = probe_forms();
    return forms;
}

RefillFn selected_refill() noexcept {
    static const RefillFn chosen = [] {
        for (const RefillForm& form : refill_forms()) {
            if (form.supported) return form.refill;
        }
        return refill_scalar;
    }();
    return chosen;
}

}  // namespace quorvel::chacha
