#pragma once
// Bridson's sampler with a radius that varies over the rectangle, the
// yardstick of the variable-radius benchmark: the tuned form of
// tuned_bridson.hpp (an active list, k = 30 candidates drawn by rejection
// from a square, the coordinates stored in the cells, padded grids read
// without bounds checks, nearest cells first), with
//
// - candidates in the annulus of the parent's own radius, [rho(p), 2 rho(p));
// - a candidate c refused when a point q lies closer than max(rho(c),
//   rho(q)), the larger disk keeping the other point out;
// - one grid per radius band: band k holds the points whose radius lies in
//   [lo 2^k, lo 2^(k+1)) (lo the map's smallest value; the last band runs to
//   its largest), in cells of side lo 2^k / sqrt 2, so that each cell holds
//   one point at most and every band's cells are as dense as its points; a
//   cell holds its point's coordinates, and its radius lies apart, read only
//   for a point closer than the band's largest radius and farther than both
//   the band's smallest and the candidate's;
// - a candidate reads a band only where the map lets that band's points lie
//   within reach (blocks of side the largest radius know the bands and the
//   largest radius around them), and only the cells within its reach there,
//   max(rho(c), the band's largest radius nearby): the dense parts read no
//   sparse band's wide neighbourhood and the sparse parts no dense band's
//   many empty cells.
//
// Like every Bridson sampler it is not maximal. Its draws come from its own
// xoshiro256+ (bridson.hpp).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "bridson.hpp"
#include "radius_map.hpp"

namespace bench {

struct VariablePoint {
    double x;
    double y;
    double rho;
};

inline std::vector<VariablePoint> variable_bridson_sample(const RadiusMap& map, std::uint64_t seed, int k = 30) {
    std::vector<VariablePoint> points;
    const double width = map.width();
    const double height = map.height();
    const double lo = map.smallest();
    const double hi = map.largest();
    if (!(hi > 0)) return points;  // +inf everywhere: nothing to fill

    // The bands, and the largest radius each can hold.
    int bands = 1;
    while (lo * std::ldexp(1.0, bands) <= hi) ++bands;
    std::vector<double> band_low(static_cast<std::size_t>(bands));
    std::vector<double> band_high(static_cast<std::size_t>(bands));
    for (int b = 0; b < bands; ++b) {
        band_low[static_cast<std::size_t>(b)] = lo * std::ldexp(1.0, b);
        band_high[static_cast<std::size_t>(b)] = std::min(hi, lo * std::ldexp(1.0, b + 1));
    }
    // By comparisons with the bands' bounds (a handful), not a library call a candidate.
    const auto band_of = [&](double rho) {
        int b = 0;
        while (b + 1 < bands && rho >= band_low[static_cast<std::size_t>(b + 1)]) ++b;
        return b;
    };

    // Blocks of side hi at least: a point that can conflict with a candidate
    // lies closer than hi, so in the candidate's block or one of its eight
    // neighbours. Each block knows the bands whose points can lie in it or in
    // those neighbours, and the largest radius there. 16 lo at least, so that
    // the blocks' tables stay in the caches where the radii vary little.
    const double block = std::max(hi, 16.0 * lo);
    const double per_block = 1.0 / block;  // a product, not a division, a lookup
    const double slack = 1e-9 * block;  // past the blocks' edges, where the product may round a place
    const auto block_columns = static_cast<std::int64_t>(std::ceil(width / block));
    const auto block_rows = static_cast<std::int64_t>(std::ceil(height / block));
    std::vector<std::uint32_t> own_bands(static_cast<std::size_t>(block_columns * block_rows), 0);
    std::vector<double> own_high(own_bands.size(), 0.0);
    for (std::int64_t by = 0; by < block_rows; ++by) {
        for (std::int64_t bx = 0; bx < block_columns; ++bx) {
            const RadiusMap::Bounds r = map.bounds(static_cast<double>(bx) * block - slack,
                                                   static_cast<double>(by) * block - slack,
                                                   std::min(width, static_cast<double>(bx + 1) * block + slack),
                                                   std::min(height, static_cast<double>(by + 1) * block + slack));
            std::uint32_t mask = 0;
            if (std::isfinite(r.low)) {
                const double top = std::isfinite(r.high) ? r.high : hi;
                for (int b = band_of(r.low); b <= band_of(top); ++b) mask |= 1u << b;
            }
            own_bands[static_cast<std::size_t>(by * block_columns + bx)] = mask;
            own_high[static_cast<std::size_t>(by * block_columns + bx)] = std::isfinite(r.high) ? r.high : hi;
        }
    }
    std::vector<std::uint32_t> near_bands(own_bands.size(), 0);
    std::vector<double> near_high(own_bands.size(), 0.0);
    for (std::int64_t by = 0; by < block_rows; ++by) {
        for (std::int64_t bx = 0; bx < block_columns; ++bx) {
            std::uint32_t mask = 0;
            double high = 0.0;
            for (std::int64_t y = std::max<std::int64_t>(by - 1, 0); y <= std::min(by + 1, block_rows - 1); ++y) {
                for (std::int64_t x = std::max<std::int64_t>(bx - 1, 0); x <= std::min(bx + 1, block_columns - 1); ++x) {
                    mask |= own_bands[static_cast<std::size_t>(y * block_columns + x)];
                    high = std::max(high, own_high[static_cast<std::size_t>(y * block_columns + x)]);
                }
            }
            near_bands[static_cast<std::size_t>(by * block_columns + bx)] = mask;
            near_high[static_cast<std::size_t>(by * block_columns + bx)] = high;
        }
    }

    // One grid a band, over the blocks where its points can lie and one block
    // more around them (where a candidate can read it), padded by the cells of
    // the widest reach, hi, so that no read is bounds-checked.
    struct Cell {
        double x;
        double y;
    };
    struct Offset {
        std::int64_t offset;
        double gap_squared;  // in cells: the least squared distance from the centre cell to this one
    };
    struct Grid {
        double cell = 0;
        double per_cell = 0;
        double x0 = 0;
        double y0 = 0;
        std::int64_t stride = 0;
        std::vector<Cell> cells;
        // Each cell's point's radius squared, apart from the cells: a test
        // reads it only for a point closer than the band's largest radius
        // and farther than both its smallest and the candidate's, which
        // where the radius varies slowly is almost never.
        std::vector<double> rho_squared;
        std::vector<std::int64_t> nearest_first;
        // within[g]: how many of nearest_first lie at a gap squared below g
        // cells, so that a read takes the first within[ceil(reach^2)] with no
        // test of the gap.
        std::vector<std::size_t> within;
    };
    constexpr double kFar = 1e30;  // an empty cell's point: every distance to it passes
    std::vector<Grid> grids(static_cast<std::size_t>(bands));
    for (int b = 0; b < bands; ++b) {
        std::int64_t bx0 = block_columns, by0 = block_rows, bx1 = -1, by1 = -1;
        for (std::int64_t by = 0; by < block_rows; ++by) {
            for (std::int64_t bx = 0; bx < block_columns; ++bx) {
                if (near_bands[static_cast<std::size_t>(by * block_columns + bx)] >> b & 1u) {
                    bx0 = std::min(bx0, bx);
                    bx1 = std::max(bx1, bx);
                    by0 = std::min(by0, by);
                    by1 = std::max(by1, by);
                }
            }
        }
        if (bx1 < 0) continue;
        Grid& grid = grids[static_cast<std::size_t>(b)];
        // A hair under lo 2^k / sqrt 2, so that two points whose places,
        // multiplied by per_cell, fall in one cell are closer than lo 2^k
        // and cannot both be in the band.
        grid.cell = lo * std::ldexp(1.0, b) / std::numbers::sqrt2 * (1.0 - 1e-12);
        grid.per_cell = 1.0 / grid.cell;
        const auto border = static_cast<std::int64_t>(std::ceil(hi / grid.cell)) + 1;
        grid.x0 = static_cast<double>(bx0) * block - static_cast<double>(border) * grid.cell;
        grid.y0 = static_cast<double>(by0) * block - static_cast<double>(border) * grid.cell;
        const auto columns = static_cast<std::int64_t>(std::ceil(static_cast<double>(bx1 + 1 - bx0) * block / grid.cell)) + 2 * border;
        const auto rows = static_cast<std::int64_t>(std::ceil(static_cast<double>(by1 + 1 - by0) * block / grid.cell)) + 2 * border;
        grid.stride = columns;
        grid.cells.assign(static_cast<std::size_t>(columns * rows), Cell{kFar, kFar});
        grid.rho_squared.assign(grid.cells.size(), 0.0);
        std::vector<Offset> ranked;
        for (std::int64_t dy = -border; dy <= border; ++dy) {
            for (std::int64_t dx = -border; dx <= border; ++dx) {
                const auto gx = static_cast<double>(std::max<std::int64_t>(std::abs(dx) - 1, 0));
                const auto gy = static_cast<double>(std::max<std::int64_t>(std::abs(dy) - 1, 0));
                // The centre cell first, then its neighbours, then by gap.
                const double own = dx == 0 && dy == 0 ? -1.0 : 0.0;
                ranked.push_back({dy * columns + dx, gx * gx + gy * gy + own});
            }
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const Offset& a, const Offset& o) {
            return a.gap_squared < o.gap_squared;
        });
        for (const Offset& o : ranked) grid.nearest_first.push_back(o.offset);
        const auto gaps = static_cast<std::size_t>(border * border) + 1;
        for (std::size_t g = 0; g <= gaps; ++g) {
            grid.within.push_back(static_cast<std::size_t>(std::count_if(
                ranked.begin(), ranked.end(), [g](const Offset& o) { return o.gap_squared < static_cast<double>(g); })));
        }
    }
    const auto stored = [](const Grid& grid, double x, double y) {
        return static_cast<std::int64_t>((y - grid.y0) * grid.per_cell) * grid.stride +
               static_cast<std::int64_t>((x - grid.x0) * grid.per_cell);
    };
    // Whether no point lies closer to (x, y) than max(rho, its own radius).
    const auto far_from_all = [&](double x, double y, double rho) {
        const auto bx = std::min(static_cast<std::int64_t>(x * per_block), block_columns - 1);
        const auto by = std::min(static_cast<std::int64_t>(y * per_block), block_rows - 1);
        const std::size_t at_block = static_cast<std::size_t>(by * block_columns + bx);
        std::uint32_t mask = near_bands[at_block];
        const double high = near_high[at_block];
        const double rho_squared = rho * rho;
        const auto clear_in = [&](int b) {
            const Grid& grid = grids[static_cast<std::size_t>(b)];
            const double reach = std::max(rho, std::min(band_high[static_cast<std::size_t>(b)], high)) * grid.per_cell;
            // The cells whose gap squared (a whole number) is at most the
            // reach squared, and a hair more so that rounding never leaves out
            // a cell whose nearest place is at the reach.
            const auto limit = static_cast<std::size_t>(reach * reach * (1.0 + 1e-9)) + 1;
            const std::int64_t* offsets = grid.nearest_first.data();
            const std::size_t reads = grid.within[std::min(limit, grid.within.size() - 1)];
            const std::int64_t at = stored(grid, x, y);
            const Cell* centre = grid.cells.data() + at;
            // Closer than this: too close whatever the point's radius (at
            // least the band's smallest). Farther than `unsure`: far enough
            // whatever it is (at most the band's largest nearby).
            const double least = band_low[static_cast<std::size_t>(b)];
            const double sure = std::max(rho_squared, least * least);
            const double largest = std::min(band_high[static_cast<std::size_t>(b)], high);
            const double unsure = largest * largest;
            for (std::size_t i = 0; i < reads; ++i) {
                const Cell q = centre[offsets[i]];
                const double dx = q.x - x;
                const double dy = q.y - y;
                const double d2 = dx * dx + dy * dy;
                if (d2 < sure) return false;
                if (d2 < unsure && d2 < grid.rho_squared[static_cast<std::size_t>(at + offsets[i])]) return false;
            }
            return true;
        };
        // The candidate's own band first: its likeliest conflicts.
        const int own = band_of(rho);
        if (mask >> own & 1u) {
            if (!clear_in(own)) return false;
            mask &= ~(1u << own);
        }
        for (; mask != 0; mask &= mask - 1) {
            if (!clear_in(std::countr_zero(mask))) return false;
        }
        return true;
    };

    Xoshiro256Plus rng(seed);
    std::vector<VariablePoint> active;
    const auto accept = [&](VariablePoint p) {
        Grid& grid = grids[static_cast<std::size_t>(band_of(p.rho))];
        const auto at = static_cast<std::size_t>(stored(grid, p.x, p.y));
        grid.cells[at] = {p.x, p.y};
        grid.rho_squared[at] = p.rho * p.rho;
        active.push_back(p);
        points.push_back(p);
    };
    // The first point: the first uniform draw where the map is finite.
    for (int attempt = 0; attempt < 1'000'000; ++attempt) {
        const double x = rng.unit() * width;
        const double y = rng.unit() * height;
        const double rho = map.at(x, y);
        if (std::isfinite(rho)) {
            accept({x, y, rho});
            break;
        }
    }
    while (!active.empty()) {
        const std::uint64_t slot = rng.below(active.size());
        const VariablePoint parent = active[slot];
        const double r_squared = parent.rho * parent.rho;
        const double four_r_squared = 4.0 * r_squared;
        const double reach = 2.0 * parent.rho;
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
            const double x = parent.x + dx;
            const double y = parent.y + dy;
            if (!(x >= 0 && x < width && y >= 0 && y < height)) continue;
            const double rho = map.at(x, y);
            if (!std::isfinite(rho) || !far_from_all(x, y, rho)) continue;
            accept({x, y, rho});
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
