#pragma once
// Bridson's sampler as a careful C++ programmer tunes it, the second yardstick
// of the C++ benchmark beside the textbook form of bridson.hpp: the same
// algorithm (cells of side r / sqrt 2, an active list, k = 30 candidates in the
// annulus [r, 2r) around an active point), with the draws and reads made cheap:
//
// - a candidate is an offset uniform in the square [-2r, 2r)^2, kept when its
//   length lies in [r, 2r) (3 pi / 16 of them): two draws, one product sum,
//   no sqrt, cos or sin;
// - each cell holds its point's coordinates, so a test reads the cells and
//   nothing else, and an empty cell holds a point so far off that every
//   distance to it passes: no branch on emptiness;
// - the grid has a border of two empty cells on every side, so the 5 x 5
//   cells around any candidate inside the rectangle are stored and read
//   without a bounds check;
// - the cells are read nearest first, so a candidate that fails (most do)
//   stops at the first close point, usually in its own cell or a neighbour's;
// - the active list holds coordinates, not indices into the points.
//
// Its own xoshiro256+ generator (bridson.hpp) supplies every draw. Like the
// textbook form it is not maximal.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "bridson.hpp"

namespace bench {

inline std::vector<BridsonPoint> tuned_bridson_sample(double width, double height, double r, std::uint64_t seed,
                                                      int k = 30) {
    std::vector<BridsonPoint> points;
    if (!(width > 0 && height > 0 && r > 0)) return points;

    const double cell = r / std::numbers::sqrt2;
    const double r_squared = r * r;
    const double four_r_squared = 4.0 * r_squared;
    constexpr std::int64_t kBorder = 2;  // a point within r of a candidate is at most two cells away
    const auto columns = static_cast<std::int64_t>(std::ceil(width / cell));
    const auto rows = static_cast<std::int64_t>(std::ceil(height / cell));
    const std::int64_t stride = columns + 2 * kBorder;
    // An empty cell's point is this far off: its squared distance, about 1e60,
    // passes every test and cannot overflow.
    constexpr double kFar = 1e30;

    // The 5 x 5 cells around a candidate's, nearest first: by the least
    // distance between a point of that cell and one of the candidate's, in
    // cells (0 for the cell and its eight neighbours, whose own cell comes
    // first, then 1, then the corners at sqrt 2 cells = r, which can hold a
    // point only at r up to rounding and come last).
    std::array<std::int64_t, 25> offsets{};
    {
        struct Ranked {
            int rank;
            std::int64_t offset;
        };
        std::vector<Ranked> ranked;
        for (std::int64_t dy = -2; dy <= 2; ++dy) {
            for (std::int64_t dx = -2; dx <= 2; ++dx) {
                const std::int64_t gx = std::max<std::int64_t>(std::abs(dx) - 1, 0);
                const std::int64_t gy = std::max<std::int64_t>(std::abs(dy) - 1, 0);
                const int own = dx == 0 && dy == 0 ? -1 : 0;
                ranked.push_back({own + static_cast<int>(4 * (gx * gx + gy * gy) + std::abs(dx) + std::abs(dy)),
                                  dy * stride + dx});
            }
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
        for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = ranked[i].offset;
    }

    std::vector<BridsonPoint> grid(static_cast<std::size_t>(stride * (rows + 2 * kBorder)), BridsonPoint{kFar, kFar});
    const auto stored = [&](double x, double y) {
        return (static_cast<std::int64_t>(y / cell) + kBorder) * stride + static_cast<std::int64_t>(x / cell) + kBorder;
    };
    const auto far_from_all = [&](std::int64_t at, double x, double y) {
        const BridsonPoint* centre = grid.data() + at;
        for (const std::int64_t offset : offsets) {
            const BridsonPoint p = centre[offset];
            const double dx = p.x - x;
            const double dy = p.y - y;
            if (dx * dx + dy * dy < r_squared) return false;
        }
        return true;
    };

    Xoshiro256Plus rng(seed);
    std::vector<BridsonPoint> active;
    const auto accept = [&](std::int64_t at, BridsonPoint p) {
        grid[static_cast<std::size_t>(at)] = p;
        active.push_back(p);
        points.push_back(p);
    };
    {
        const BridsonPoint first{rng.unit() * width, rng.unit() * height};
        accept(stored(first.x, first.y), first);
    }
    const double reach = 2.0 * r;
    while (!active.empty()) {
        const std::uint64_t slot = rng.below(active.size());
        const BridsonPoint centre = active[slot];
        bool placed = false;
        for (int attempt = 0; attempt < k && !placed; ++attempt) {
            double dx = 0.0;
            double dy = 0.0;
            double d2 = 0.0;
            do {
                dx = reach * (2.0 * rng.unit() - 1.0);
                dy = reach * (2.0 * rng.unit() - 1.0);
                d2 = dx * dx + dy * dy;
            } while (d2 < r_squared || d2 >= four_r_squared);
            const BridsonPoint candidate{centre.x + dx, centre.y + dy};
            if (!(candidate.x >= 0 && candidate.x < width && candidate.y >= 0 && candidate.y < height)) continue;
            const std::int64_t at = stored(candidate.x, candidate.y);
            if (!far_from_all(at, candidate.x, candidate.y)) continue;
            accept(at, candidate);
            placed = true;
        }
        if (!placed) {
            active[slot] = active.back();
            active.pop_back();
        }
    }
    return points;
}

}  // namespace bench
