#pragma once
// A straightforward Bridson sampler, the yardstick of the C++ benchmark: what a
// C++ program would otherwise write or take from a header, in the textbook
// form. A background grid of cells of side r / sqrt 2 (one point a cell at
// most), an active list, and for a point drawn from that list up to k = 30
// candidates uniform in the annulus [r, 2r) around it; the first candidate
// inside the rectangle and at least r from every point is accepted and becomes
// active, and a point whose k candidates all fail leaves the list. Its own
// fast generator (xoshiro256+, seeded by splitmix64) supplies every draw.
//
// It is not maximal: a gap that none of the k candidates happened to hit stays
// empty. Its points depend on the compiler's sqrt, cos and sin.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace bench {

struct BridsonPoint {
    double x;
    double y;
};

// xoshiro256+: four words of state, one addition, shifts and rotations a draw.
class Xoshiro256Plus {
public:
    explicit Xoshiro256Plus(std::uint64_t seed) {
        for (std::uint64_t& word : s_) {
            seed += 0x9E3779B97F4A7C15u;  // splitmix64
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
            word = z ^ (z >> 31);
        }
    }

    std::uint64_t next() noexcept {
        const std::uint64_t result = s_[0] + s_[3];
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = (s_[3] << 45) | (s_[3] >> 19);
        return result;
    }

    // Uniform in [0, 1): the top 53 bits.
    double unit() noexcept { return static_cast<double>(next() >> 11) * 0x1p-53; }

    // Uniform in [0, n) for n > 0, as the textbook writes it: the remainder,
    // whose bias for n far below 2^64 is beyond measuring.
    std::uint64_t below(std::uint64_t n) noexcept { return next() % n; }

private:
    std::uint64_t s_[4];
};

inline std::vector<BridsonPoint> bridson_sample(double width, double height, double r, std::uint64_t seed,
                                                int k = 30) {
    const double cell = r / std::numbers::sqrt2;
    const auto columns = static_cast<std::int64_t>(std::ceil(width / cell));
    const auto rows = static_cast<std::int64_t>(std::ceil(height / cell));
    const double r_squared = r * r;
    constexpr std::uint32_t kEmpty = ~std::uint32_t{0};

    Xoshiro256Plus rng(seed);
    std::vector<std::uint32_t> grid(static_cast<std::size_t>(columns * rows), kEmpty);
    std::vector<BridsonPoint> points;
    std::vector<std::uint32_t> active;

    const auto accept = [&](BridsonPoint p) {
        const auto column = static_cast<std::int64_t>(p.x / cell);
        const auto row = static_cast<std::int64_t>(p.y / cell);
        grid[static_cast<std::size_t>(row * columns + column)] = static_cast<std::uint32_t>(points.size());
        active.push_back(static_cast<std::uint32_t>(points.size()));
        points.push_back(p);
    };
    // A point within r of q lies at most two cells away (2 * r / sqrt 2 > r).
    const auto far_from_all = [&](BridsonPoint q) {
        const auto column = static_cast<std::int64_t>(q.x / cell);
        const auto row = static_cast<std::int64_t>(q.y / cell);
        for (std::int64_t y = std::max<std::int64_t>(row - 2, 0); y <= std::min(row + 2, rows - 1); ++y) {
            for (std::int64_t x = std::max<std::int64_t>(column - 2, 0); x <= std::min(column + 2, columns - 1); ++x) {
                const std::uint32_t index = grid[static_cast<std::size_t>(y * columns + x)];
                if (index == kEmpty) continue;
                const double dx = points[index].x - q.x;
                const double dy = points[index].y - q.y;
                if (dx * dx + dy * dy < r_squared) return false;
            }
        }
        return true;
    };

    if (!(width > 0 && height > 0 && r > 0)) return points;
    accept({rng.unit() * width, rng.unit() * height});
    while (!active.empty()) {
        const std::uint64_t slot = rng.below(active.size());
        const BridsonPoint centre = points[active[slot]];
        bool placed = false;
        for (int attempt = 0; attempt < k && !placed; ++attempt) {
            // Uniform over the annulus's area: the radius from r^2 + u (4 r^2 - r^2).
            const double angle = 2.0 * std::numbers::pi * rng.unit();
            const double radius = std::sqrt(r_squared * (1.0 + 3.0 * rng.unit()));
            const BridsonPoint candidate{centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)};
            if (!(candidate.x >= 0 && candidate.x < width && candidate.y >= 0 && candidate.y < height)) continue;
            if (!far_from_all(candidate)) continue;
            accept(candidate);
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
