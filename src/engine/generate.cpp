#include "engine/sampler_state.hpp"
#include "random/uniform.hpp"

namespace quorvel {

std::span<const Point> SamplerState::generate() {
    while (true) {
        if (pool_.total_area() <= kStopArea) break;
        double u = uniform(rng_, 0.0, pool_.total_area());
        std::optional<Square> picked = pool_.pick_square(u);
        if (!picked) break;
        const Square square = *picked;
        if (is_covered(square)) continue;

        double side = pool_.square_side(square.level);
        double x = uniform(rng_, square.x, square.x + side);
        double y = uniform(rng_, square.y, square.y + side);
        if (grid_.has_conflict(x, y)) {
            double half = side * 0.5;
            std::uint64_t child = square.level + 1;
            push_child(child, square.x, square.y);
            push_child(child, square.x + half, square.y);
            push_child(child, square.x, square.y + half);
            push_child(child, square.x + half, square.y + half);
        } else {
            grid_.insert_point(x, y);
        }
    }
    return grid_.points();
}

}  // namespace quorvel
