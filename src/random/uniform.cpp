/*
 * Turns a rejected range into a panic reported at the draw's call site.
 */
#include "random/uniform.hpp"

namespace quorvel {

void panic_empty_range(std::source_location caller) { panic("cannot sample empty range", caller); }

// Finite bounds can end here: -1e308 to 1e308 overflows to an infinite width.
void panic_non_finite_range(std::source_location caller) {
    panic(PanicKind::NonFiniteRange, "uniform draw failed: NonFinite", caller);
}

}  // namespace quorvel
