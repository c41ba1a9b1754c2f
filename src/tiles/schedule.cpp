/*
 * Works out which colour advances in a step, which step a colour has in a round, and how far a
 * tile shrinks before it stops. Steps count from 0 and rounds from 1. Stops come from a table when
 * one is set, otherwise from powers of the ratio.
 */
#include "tiles/schedule.hpp"

#include <cmath>

namespace quorvel::tiles {

Schedule Schedule::measured_variant(std::uint32_t rounds, ColourOrder order) {
    Schedule schedule;
    schedule.rounds = rounds < 1 ? 1 : rounds;
    // With 3 rounds the ratio is 0.1^(1/2), about 0.316, so the stops are about 0.316 and 0.1. A
    // single round has no stop before the end, and 0.5 avoids dividing by zero.
    schedule.ratio = schedule.rounds > 1 ? std::pow(0.1, 1.0 / static_cast<double>(schedule.rounds - 1)) : 0.5;
    schedule.order = order;
    schedule.stops = nullptr;
    return schedule;
}

namespace {

// The staggered orders' colours: the pair half a round ahead, then the other.
constexpr unsigned kStaggered[kColours] = {1, 2, 0, 3};

}  // namespace

unsigned Schedule::colour_in(std::uint32_t step) const noexcept {
    const std::uint32_t round = step / kColours;  // from 0 here
    const unsigned position = step % kColours;
    switch (order) {
        case ColourOrder::palindromic:
            return round % 2 == 0 ? position : kColours - 1 - position;
        case ColourOrder::rotating:
            return (position + round) % kColours;
        case ColourOrder::fixed:
            break;
        case ColourOrder::staggered:
            return kStaggered[position];
        case ColourOrder::staggered_alternating:
            return round % 2 == 0 ? kStaggered[position] : kStaggered[position ^ 1u];
    }
    return position;
}

// The last step of the round is returned untested, as each order gives every colour one step per
// round. Palindromic colour 0 in round 2 passes steps 4, 5 and 6 and gets 7.
std::uint32_t Schedule::step_of(unsigned colour, std::uint32_t round) const noexcept {
    const std::uint32_t first = kColours * (round - 1);
    std::uint32_t step = first;
    while (step < first + kColours - 1 && colour_in(step) != colour) ++step;
    return step;
}

double Schedule::stop_fraction(std::uint32_t round, unsigned colour) const noexcept {
    const bool half_early =
        (order == ColourOrder::staggered || order == ColourOrder::staggered_alternating) && (colour == 1 || colour == 2);
    if (stops != nullptr) {
        // Round 1 has no earlier stop, so the whole start area, 1.0, stands in for it.
        const double before = round > 1 ? stops[round - 2] : 1.0;
        return half_early ? std::sqrt(before * stops[round - 1]) : stops[round - 1];
    }
    double fraction = 1.0;
    for (std::uint32_t k = 1; k < round; ++k) fraction = fraction * ratio;
    // sqrt is correctly rounded everywhere, as a product is.
    return fraction * (half_early ? std::sqrt(ratio) : ratio);
}

}  // namespace quorvel::tiles
