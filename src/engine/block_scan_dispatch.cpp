#include <array>

#include "engine/block_scan.hpp"
#include "engine/block_scan_forms.hpp"

namespace quorvel::block_scan {
namespace {

#if QUORVEL_X86_64
const std::array<Form, 3> kAll = {{
    {"avx2", cover_avx2, cover_children_avx2, conflict_avx2, dispatch::cpu_has_avx2()},
    {"sse2", cover_sse2, cover_children_sse2, conflict_sse2, true},  // part of the x86-64 baseline
    {"portable", cover_portable, cover_children_portable, conflict_portable, true},
}};
#else
const std::array<Form, 1> kAll = {{{"portable", cover_portable, cover_children_portable, conflict_portable, true}}};
#endif

}  // namespace

// Defined in the dispatch's own file, so that no file built for a wider
// instruction set carries its initialisation.
dispatch::Forms<Form> forms(kAll);

}  // namespace quorvel::block_scan
