#pragma once
// Whether a point set is maximal, by random probes: the benchmarks' check
// that a fill leaves no place farther than r from every point.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "bridson.hpp"

namespace bench {

inline constexpr std::uint64_t kProbeSeed = 20241220;

// Probes uniform in [0, side)^2 that no point covers: none lies within r. The
// points go into a grid of cells of side r, so a probe looks at nine cells.
// The probes' generator is seeded alike in every program, so that two
// programs probe the same places.
template <class P>
std::uint64_t uncovered_probes(std::span<const P> points, double side, double r, std::uint64_t probes) {
    const auto columns = static_cast<std::int64_t>(side / r) + 2;  // room for points past the far edges
    std::vector<std::uint32_t> start(static_cast<std::size_t>(columns * columns) + 1, 0);
    const auto cell_of = [columns, r](double x, double y) {
        const auto cx = std::clamp<std::int64_t>(static_cast<std::int64_t>(x / r), 0, columns - 1);
        const auto cy = std::clamp<std::int64_t>(static_cast<std::int64_t>(y / r), 0, columns - 1);
        return static_cast<std::size_t>(cy * columns + cx);
    };
    for (const P& p : points) ++start[cell_of(p.x, p.y) + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    std::vector<BridsonPoint> sorted(points.size());
    for (const P& p : points) sorted[fill[cell_of(p.x, p.y)]++] = {p.x, p.y};

    Xoshiro256Plus rng(kProbeSeed);
    std::uint64_t uncovered = 0;
    for (std::uint64_t n = 0; n < probes; ++n) {
        const double x = rng.unit() * side;
        const double y = rng.unit() * side;
        const auto cx = static_cast<std::int64_t>(x / r);
        const auto cy = static_cast<std::int64_t>(y / r);
        bool covered = false;
        for (std::int64_t row = std::max<std::int64_t>(cy - 1, 0); row <= std::min(cy + 1, columns - 1) && !covered;
             ++row) {
            for (std::int64_t column = std::max<std::int64_t>(cx - 1, 0);
                 column <= std::min(cx + 1, columns - 1) && !covered; ++column) {
                const auto cell = static_cast<std::size_t>(row * columns + column);
                for (std::uint32_t i = start[cell]; i < start[cell + 1]; ++i) {
                    const double dx = sorted[i].x - x;
                    const double dy = sorted[i].y - y;
                    if (dx * dx + dy * dy < r * r) {
                        covered = true;
                        break;
                    }
                }
            }
        }
        if (!covered) ++uncovered;
    }
    return uncovered;
}

}  // namespace bench
