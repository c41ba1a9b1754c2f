#pragma once
// The variable-radius benchmark's checks of a point set under the rule "no two
// points closer than max(rho(p), rho(q))": the pairs that break it, and the
// share of random probes y left uncovered, with no point p closer than
// max(rho(y), rho(p)). Both read each point's radius from the map, not from the
// sampler, and search a grid of their own (cells of the map's smallest
// radius, points sorted by cell), so that they share nothing with the
// samplers they check.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "bridson.hpp"
#include "coverage.hpp"
#include "radius_map.hpp"

namespace bench {

// The points sorted by cell, with each point's radius.
class RuleGrid {
public:
    template <class P>
    RuleGrid(std::span<const P> points, const RadiusMap& map)
        : cell_(map.smallest()),
          columns_(static_cast<std::int64_t>(map.width() / cell_) + 1),
          rows_(static_cast<std::int64_t>(map.height() / cell_) + 1) {
        std::vector<std::uint32_t> count(static_cast<std::size_t>(columns_ * rows_) + 1, 0);
        for (const P& p : points) ++count[cell_of(p.x, p.y) + 1];
        for (std::size_t i = 1; i < count.size(); ++i) count[i] += count[i - 1];
        start_ = count;
        sorted_.resize(points.size());
        for (const P& p : points) sorted_[count[cell_of(p.x, p.y)]++] = {p.x, p.y, map.at(p.x, p.y)};
    }

    struct Entry {
        double x;
        double y;
        double rho;
    };

    // Calls visit(entry) for every point within `reach` of (x, y) or nearer
    // (whole cells), until visit returns true; returns whether it did.
    template <class Visit>
    bool any_within(double x, double y, double reach, Visit visit) const {
        const auto cx = static_cast<std::int64_t>(x / cell_);
        const auto cy = static_cast<std::int64_t>(y / cell_);
        const auto n = static_cast<std::int64_t>(std::ceil(reach / cell_));
        for (std::int64_t row = std::max<std::int64_t>(cy - n, 0); row <= std::min(cy + n, rows_ - 1); ++row) {
            for (std::int64_t column = std::max<std::int64_t>(cx - n, 0); column <= std::min(cx + n, columns_ - 1);
                 ++column) {
                const auto at = static_cast<std::size_t>(row * columns_ + column);
                for (std::uint32_t i = start_[at]; i < start_[at + 1]; ++i) {
                    if (visit(sorted_[i])) return true;
                }
            }
        }
        return false;
    }

    const std::vector<Entry>& entries() const { return sorted_; }

private:
    std::size_t cell_of(double x, double y) const {
        const auto cx = std::clamp<std::int64_t>(static_cast<std::int64_t>(x / cell_), 0, columns_ - 1);
        const auto cy = std::clamp<std::int64_t>(static_cast<std::int64_t>(y / cell_), 0, rows_ - 1);
        return static_cast<std::size_t>(cy * columns_ + cx);
    }

    double cell_;
    std::int64_t columns_;
    std::int64_t rows_;
    std::vector<std::uint32_t> start_;
    std::vector<Entry> sorted_;
};

// Pairs closer than the larger of their radii, each counted once. A pair that
// breaks the rule is closer than the radius of one of its points, so every
// point looks within its own radius alone.
inline std::uint64_t pairs_too_close(const RuleGrid& grid) {
    std::uint64_t found = 0;
    for (const RuleGrid::Entry& p : grid.entries()) {
        grid.any_within(p.x, p.y, p.rho, [&](const RuleGrid::Entry& q) {
            const double dx = q.x - p.x;
            const double dy = q.y - p.y;
            const double d2 = dx * dx + dy * dy;
            // Each pair once: from the point of the larger radius (the first
            // in the list when the radii are equal), itself left out.
            const bool from_here = p.rho > q.rho || (p.rho == q.rho && (&p < &q));
            if (from_here && d2 < p.rho * p.rho) ++found;
            return false;
        });
    }
    return found;
}

// Probes uniform in the rectangle (the probe generator of coverage.hpp) not
// covered: no point p with |y - p| < max(rho(y), rho(p)). Where rho(y) is
// +inf there is nothing to cover and the probe counts as covered.
inline std::uint64_t probes_uncovered(const RuleGrid& grid, const RadiusMap& map, std::uint64_t probes) {
    Xoshiro256Plus rng(kProbeSeed);
    std::uint64_t uncovered = 0;
    for (std::uint64_t n = 0; n < probes; ++n) {
        const double x = rng.unit() * map.width();
        const double y = rng.unit() * map.height();
        const double rho = map.at(x, y);
        if (!std::isfinite(rho)) continue;
        const auto covers = [&](const RuleGrid::Entry& p) {
            const double dx = p.x - x;
            const double dy = p.y - y;
            const double larger = std::max(rho, p.rho);
            return dx * dx + dy * dy < larger * larger;
        };
        // Within the probe's own radius first, which settles almost every
        // probe; then out to the largest radius, for a point whose disk
        // reaches it.
        if (!grid.any_within(x, y, rho, covers) && !grid.any_within(x, y, map.largest(), covers)) ++uncovered;
    }
    return uncovered;
}

}  // namespace bench
