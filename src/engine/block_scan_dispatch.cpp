#include <array>

#include "engine/block_scan.hpp"

namespace quorvel::block_scan {
namespace {

#if defined(__x86_64__)
std::array<Form, 3> probe_forms() noexcept {
    __builtin_cpu_init();
    return {{
        {"avx2", cover_avx2, cover_children_avx2, conflict_avx2, __builtin_cpu_supports("avx2") != 0},
        {"sse2", cover_sse2, cover_children_sse2, conflict_sse2, true},  // part of the x86-64 baseline
        {"portable", cover_portable, cover_children_portable, conflict_portable, true},
    }};
}
#else
std::array<Form, 1> probe_forms() noexcept {
    return {{{"portable", cover_portable, cover_children_portable, conflict_portable, true}}};
}
#endif

}  // namespace

std::span<const Form> forms() noexcept {
    static const auto all = probe_forms();
    return all;
}

const Form& selected() noexcept {
    static const Form* chosen = [] {
        for (const Form& form : forms()) {
            if (form.supported) return &form;
        }
        return &forms().back();
    }();
    return *chosen;
}

const Form* active = &selected();

}  // namespace quorvel::block_scan
