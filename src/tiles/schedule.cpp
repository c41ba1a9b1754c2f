#include "tiles/schedule.hpp"

#include <cmath>

namespace quorvel::tiles {

Schedule Schedule::measured_variant(std::uint32_t rounds, ColourOrder order) {
    Schedule schedule;
    schedule.rounds = rounds < 1 ? 1 : rounds;
    schedule.ratio = schedule.rounds > 1 ? std::pow(0.1, 1.0 / static_cast<double>(schedule.rounds - 1)) : 0.5;
    schedule.order = order;
    return schedule;
}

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
    }
    return position;
}

std::uint32_t Schedule::step_of(unsigned colour, std::uint32_t round) const noexcept {
    const std::uint32_t first = kColours * (round - 1);
    std::uint32_t step = first;
    while (step < first + kColours - 1 && colour_in(step) != colour) ++step;
    return step;
}

double Schedule::stop_fraction(std::uint32_t round) const noexcept {
    double fraction = 1.0;
    for (std::uint32_t k = 0; k < round; ++k) fraction = fraction * ratio;
    return fraction;
}

}  // namespace quorvel::tiles
