#include <array>

#include "random/chacha.hpp"
#include "random/chacha_forms.hpp"

namespace quorvel::chacha {
namespace {

#if QUORVEL_X86_64
const std::array<Form, 3> kAll = {{
    {"avx2", refill_avx2, dispatch::cpu_has_avx2()},
    {"sse2", refill_sse2, true},  // part of the x86-64 baseline
    {"portable", refill_portable, true},
}};
#else
const std::array<Form, 1> kAll = {{{"portable", refill_portable, true}}};
#endif

}  // namespace

dispatch::Forms<Form> forms(kAll);

}  // namespace quorvel::chacha
