// The block scan's family of forms (engine/block_scan.hpp): the list of forms
// this build has, the chooser that installs the processor's form on the
// grid's first test, and the family itself, constant-initialised so that a
// sampler made in any static initialiser finds it ready. Defined in a file of
// its own, so that no file built for a wider instruction set carries any of it.

#include <array>
#include <span>

#include "engine/block_scan.hpp"
#include "engine/block_scan_forms.hpp"
#include "platform/processor_features.hpp"

namespace quorvel::block_scan {
namespace {

std::span<const Form> every_form() noexcept {
#if QUORVEL_X86_64
    static const std::array<Form, 3> all = {{
        {"avx2", cover_avx2, cover_children_avx2, conflict_avx2, platform::processor_has_avx2()},
        {"sse2", cover_sse2, cover_children_sse2, conflict_sse2, true},  // part of the x86-64 baseline
        {"portable", cover_portable, cover_children_portable, conflict_portable, true},
    }};
#else
    static const std::array<Form, 1> all = {
        {{"portable", cover_portable, cover_children_portable, conflict_portable, true}}};
#endif
    return all;
}

BlockHit cover_on_first_call(const cells::Cell* origin, std::uint64_t stride, double cx, double cy, double half,
                             double r_squared) noexcept {
    return forms.choose().cover(origin, stride, cx, cy, half, r_squared);
}

BlockHits cover_children_on_first_call(const cells::Cell* origin, std::uint64_t stride, const ChildCentres& centres,
                                       double half, double r_squared) noexcept {
    return forms.choose().cover_children(origin, stride, centres, half, r_squared);
}

BlockHit conflict_on_first_call(const cells::Cell* origin, std::uint64_t stride, double x, double y,
                                double r_squared) noexcept {
    return forms.choose().conflict(origin, stride, x, y, r_squared);
}

constexpr Form kChooser = {"chooser", cover_on_first_call, cover_children_on_first_call, conflict_on_first_call, true};

}  // namespace

constinit dispatch::Forms<Form> forms(every_form, kChooser);

namespace {
[[maybe_unused]] const Form& chosen_at_start = forms.choose();
}  // namespace

}  // namespace quorvel::block_scan
