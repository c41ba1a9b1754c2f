#pragma once
// What the tests of the tiled fill share: a fill's arguments, the schedule
// driven through Tile alone as any other scheduler drives it, a comparison
// of points bit for bit, and the points by cell for searches of a
// neighbourhood, of a rectangle or of a periodic box.

#include <gtest/gtest.h>

#include <quorvel_sampling/tiles.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixtures.hpp"

namespace quorvel::test {

struct TileCase {
    double width, height, r, tile_side;
    std::uint64_t seed;
};

inline std::string name_of(const TileCase& c) {
    std::ostringstream out;
    out << c.width << " x " << c.height << ", r " << c.r << ", tile " << c.tile_side << ", seed " << c.seed;
    return out.str();
}

// A tile's points as the schedule left them.
struct TilePoints {
    TileIndex index;
    std::vector<Point> points;
};

// The schedule driven through Tile alone, as any other scheduler drives it:
// in each step the tiles that work in it advance, in an order shuffled by
// `order_seed` (none: row-major), each handed its neighbours' border points.
inline std::vector<TilePoints> fill_by_tiles(const Tiling& tiling, std::uint64_t seed,
                                             std::optional<std::uint64_t> order_seed = std::nullopt) {
    std::vector<Tile> tiles;
    for (std::uint64_t row = 0; row < tiling.rows(); ++row) {
        for (std::uint64_t column = 0; column < tiling.columns(); ++column) {
            tiles.emplace_back(tiling, TileIndex{column, row}, seed);
        }
    }
    CaseRandom shuffle(order_seed.value_or(0));
    for (std::uint32_t step = 0; step < tiling.schedule_steps(); ++step) {
        std::vector<std::size_t> working;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            if (tiling.works_in(tiles[i].index(), step)) working.push_back(i);
        }
        if (order_seed) {
            for (std::size_t i = working.size(); i > 1; --i) std::swap(working[i - 1], working[shuffle.next() % i]);
        }
        for (std::size_t i : working) {
            // Each neighbour's border as it lies, no copy joining them.
            std::vector<std::span<const Point>> borders;
            for (const TileIndex n : tiling.neighbours(tiles[i].index())) {
                borders.push_back(tiles[n.row * tiling.columns() + n.column].border_points());
            }
            tiles[i].advance(borders);
        }
    }
    std::vector<TilePoints> result;
    for (const Tile& tile : tiles) {
        EXPECT_TRUE(tile.finished());
        result.push_back({tile.index(), {tile.points().begin(), tile.points().end()}});
    }
    return result;
}

inline std::vector<Point> concatenated(const std::vector<TilePoints>& tiles) {
    std::vector<Point> all;
    for (const TilePoints& tile : tiles) all.insert(all.end(), tile.points.begin(), tile.points.end());
    return all;
}

inline bool same_bits(std::span<const Point> a, std::span<const Point> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// The points by cell of side r, for searches of a neighbourhood; with
// `wrap` the cells of a periodic box of width x height, whose columns and
// rows wrap around modulo their counts.
class PointCells {
public:
    PointCells(std::span<const Point> points, double r, std::optional<std::pair<double, double>> wrap = std::nullopt)
        : r_(r) {
        if (wrap) {
            wrap_columns_ = static_cast<std::int64_t>(std::ceil(wrap->first / r));
            wrap_rows_ = static_cast<std::int64_t>(std::ceil(wrap->second / r));
        }
        for (std::size_t i = 0; i < points.size(); ++i) cells_[key(points[i].x, points[i].y, 0, 0)].push_back(i);
    }
    // Every point whose cell is within two of the location's along each axis:
    // all points within r of it (of a periodic box, of its nearest image),
    // however the quotients round. A cell reached twice round a short wrapped
    // axis is visited once.
    template <class Visit>
    void near(double x, double y, Visit visit) const {
        std::set<std::pair<std::int64_t, std::int64_t>> seen;
        for (std::int64_t dx = -2; dx <= 2; ++dx) {
            for (std::int64_t dy = -2; dy <= 2; ++dy) {
                const auto cell = key(x, y, dx, dy);
                if (!seen.insert(cell).second) continue;
                const auto found = cells_.find(cell);
                if (found == cells_.end()) continue;
                for (std::size_t i : found->second) visit(i);
            }
        }
    }

private:
    std::pair<std::int64_t, std::int64_t> key(double x, double y, std::int64_t dx, std::int64_t dy) const {
        std::int64_t cx = static_cast<std::int64_t>(std::floor(x / r_)) + dx;
        std::int64_t cy = static_cast<std::int64_t>(std::floor(y / r_)) + dy;
        if (wrap_columns_ > 0) {
            // The last cell of a box that is not a whole number of r is cut
            // short: cell ceil(width / r) - 1 holds all up to the width.
            cx = ((cx % wrap_columns_) + wrap_columns_) % wrap_columns_;
            cy = ((cy % wrap_rows_) + wrap_rows_) % wrap_rows_;
        }
        return {cx, cy};
    }
    double r_;
    std::int64_t wrap_columns_ = 0, wrap_rows_ = 0;
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> cells_;
};

}  // namespace quorvel::test
