// A radius map and a mask on a periodic box: the map and the mask wrap with
// the box, so the rule (no two points closer than the larger radius, every
// location within the larger of its own and a point's radius) holds on the
// torus, with distances the shorter way round, and across every join of
// copies laid side by side; a constant map is the periodic scalar fill bit
// for bit; the same bits for every thread count; the interpolation across
// the wrap against the contract's rule.

#include <gtest/gtest.h>

#include <quorvel_sampling/tiles.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/radius_map.hpp"
#include "engine_fixtures.hpp"

namespace {

using quorvel::Boundary;
using quorvel::Mask;
using quorvel::Point;
using quorvel::RadiusMap;
using quorvel::Tile;
using quorvel::TileIndex;
using quorvel::Tiling;
using quorvel::test::CaseRandom;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// floor(v) reduced modulo n, into [0, n).
std::uint64_t wrapped(double v, std::uint64_t n) {
    const double k = std::floor(v);
    const double m = k - std::floor(k / static_cast<double>(n)) * static_cast<double>(n);
    return static_cast<std::uint64_t>(m);
}

// A map (and mask) on a periodic box, read as the contract states it,
// written apart from the library's code: the pixel centres repeat with the
// box, u = x columns / width - 0.5, the piece from floor(u), t = u - floor(u).
struct TorusMap {
    std::string name;
    double width, height;
    std::vector<double> values;
    std::uint64_t rows, columns;
    std::vector<unsigned char> mask;  // empty: none
    std::uint64_t mask_rows = 0, mask_columns = 0;
    std::optional<double> tile_side;

    double at(double x, double y) const {
        if (!mask.empty()) {
            const double sx = static_cast<double>(mask_columns) / width, sy = static_cast<double>(mask_rows) / height;
            if (!mask[wrapped(y * sy, mask_rows) * mask_columns + wrapped(x * sx, mask_columns)]) return kInf;
        }
        auto lerp = [](double a, double b, double t) {
            if (t == 0) return a;
            if (a == kInf || b == kInf) return kInf;
            return a + t * (b - a);
        };
        const double u = x * (static_cast<double>(columns) / width) - 0.5;
        const double v = y * (static_cast<double>(rows) / height) - 0.5;
        const double tu = u - std::floor(u), tv = v - std::floor(v);
        const std::uint64_t j0 = wrapped(u, columns), j1 = (j0 + 1) % columns;
        const std::uint64_t i0 = wrapped(v, rows), i1 = (i0 + 1) % rows;
        auto p = [&](std::uint64_t i, std::uint64_t j) { return values[i * columns + j]; };
        return lerp(lerp(p(i0, j0), p(i0, j1), tu), lerp(p(i1, j0), p(i1, j1), tu), tv);
    }
    Tiling tiling() const {
        std::optional<Mask> flags;
        if (!mask.empty()) flags = Mask(mask.data(), mask_rows, mask_columns);
        return Tiling(width, height, RadiusMap(values.data(), rows, columns), flags, tile_side, Boundary::periodic);
    }
    std::vector<Point> fill(std::uint64_t seed, unsigned threads = 1) const {
        quorvel::TiledFillOptions options;
        options.threads = threads;
        return quorvel::fill_tiled(tiling(), seed, options).points;
    }
    double largest() const {
        double most = 0;
        for (double value : values) most = value != kInf && value > most ? value : most;
        return most;
    }
};

TorusMap torus_map(std::string name, double width, double height, std::uint64_t rows, std::uint64_t columns,
                   const std::function<double(double, double)>& value_at_centre, std::optional<double> tile_side) {
    TorusMap map{std::move(name), width, height, {}, rows, columns, {}, 0, 0, tile_side};
    for (std::uint64_t i = 0; i < rows; ++i) {
        for (std::uint64_t j = 0; j < columns; ++j) {
            map.values.push_back(value_at_centre((static_cast<double>(j) + 0.5) * width / static_cast<double>(columns),
                                                 (static_cast<double>(i) + 0.5) * height / static_cast<double>(rows)));
        }
    }
    return map;
}

void add_mask(TorusMap& map, std::uint64_t rows, std::uint64_t columns, const std::function<bool(double, double)>& inside) {
    map.mask_rows = rows;
    map.mask_columns = columns;
    for (std::uint64_t i = 0; i < rows; ++i) {
        for (std::uint64_t j = 0; j < columns; ++j) {
            map.mask.push_back(inside((static_cast<double>(j) + 0.5) * map.width / static_cast<double>(columns),
                                      (static_cast<double>(i) + 0.5) * map.height / static_cast<double>(rows))
                                   ? 1
                                   : 0);
        }
    }
}

// The shorter way round, along one axis.
double torus_gap(double a, double b, double extent) {
    const double d = std::fabs(a - b);
    return std::min(d, extent - d);
}

// Small boxes where a fault at the wrap has few places to hide: a map that
// wraps smoothly (sines of x / width and y / height) on a square box and a
// very oblong one, with tiles of 4 R and the default (which a small box
// shrinks); a step from 1 to 2 in mid-box, whose other step lies on the
// wrap; float pixels coarser than R; a mask whose hole sits on the box's
// corner (it wraps into all four) with a band along the left edge; +inf
// pixels on the last column, beside the first across the wrap.
std::vector<TorusMap> torus_maps() {
    std::vector<TorusMap> maps;
    maps.push_back(torus_map("wrapping sines", 40, 26, 13, 40, [](double x, double y) {
        return 1.4 + 0.4 * std::sin(2 * kPi * x / 40) + 0.2 * std::cos(2 * kPi * y / 26);
    }, 4));
    maps.push_back(torus_map("oblong wrapping ramp, default tiles", 120, 17, 1, 48, [](double x, double) {
        return 1.25 + 0.75 * std::sin(2 * kPi * x / 120);
    }, std::nullopt));
    maps.push_back(torus_map("step 1 to 2, a step on the wrap", 32, 20, 1, 8, [](double x, double) {
        return x < 16 ? 1.0 : 2.0;
    }, 4));
    {
        TorusMap floats = torus_map("float pixels coarser than R", 30, 30, 5, 7, [](double x, double y) {
            return static_cast<double>(static_cast<float>(0.9 + 0.3 * std::fmod(x * 0.37 + y * 0.21, 2.0)));
        }, 4.5);
        maps.push_back(floats);
    }
    {
        TorusMap hole = torus_map("mask with a hole on the corner and a band on the edge", 36, 28, 4, 6,
                                  [](double x, double y) { return 1.0 + 0.3 * std::cos(2 * kPi * (x / 36 + y / 28)); }, 4);
        add_mask(hole, 56, 72, [](double x, double y) {
            const double dx = torus_gap(x, 0, 36), dy = torus_gap(y, 0, 28);
            return dx * dx + dy * dy > 64 && !(x < 2.5);
        });
        maps.push_back(hole);
    }
    maps.push_back(torus_map("+inf pixels on the last column", 30, 24, 6, 10, [](double x, double y) {
        return x > 27 ? kInf : 1.2 + 0.2 * std::sin(2 * kPi * y / 24);
    }, 4));
    return maps;
}

// Every pair of points closer than max(rho(p), rho(q)) on the torus: none
// in a fill. The boxes are small: every pair is tested.
std::size_t torus_pairs_too_close(const TorusMap& map, const std::vector<Point>& points) {
    std::vector<double> radius;
    for (const Point& p : points) radius.push_back(map.at(p.x, p.y));
    std::size_t close = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            const double dx = torus_gap(points[i].x, points[j].x, map.width);
            const double dy = torus_gap(points[i].y, points[j].y, map.height);
            const double m = std::max(radius[i], radius[j]);
            if (dx * dx + dy * dy < m * m) ++close;
        }
    }
    return close;
}

// Random locations of the torus where rho is finite that no point covers
// under the rule: none in a maximal fill. A location left uncovered would
// lie in the area of at most 2^-52 a tile that a fill leaves unsplit, so a
// probe fails only on a fault, never by chance; 20 000 of them miss a hole
// of 1/2000 of the box with odds e^-10.
std::size_t torus_uncovered(const TorusMap& map, const std::vector<Point>& points, int probes, std::uint64_t seed) {
    std::vector<double> radius;
    for (const Point& p : points) radius.push_back(map.at(p.x, p.y));
    CaseRandom random(seed);
    std::size_t uncovered = 0;
    for (int n = 0; n < probes; ++n) {
        const double x = random.uniform(0, map.width), y = random.uniform(0, map.height);
        const double rho = map.at(x, y);
        if (rho == kInf) continue;
        bool covered = false;
        for (std::size_t k = 0; k < points.size() && !covered; ++k) {
            const double dx = torus_gap(x, points[k].x, map.width), dy = torus_gap(y, points[k].y, map.height);
            const double m = std::max(rho, radius[k]);
            covered = dx * dx + dy * dy < m * m;
        }
        if (!covered) ++uncovered;
    }
    return uncovered;
}

constexpr int kProbes = 20000;

TEST(PeriodicMap, TheRuleHoldsOnTheTorusWithEveryPointInTheBox) {
    for (const TorusMap& map : torus_maps()) {
        SCOPED_TRACE(map.name);
        const std::vector<Point> points = map.fill(7);
        ASSERT_GT(points.size(), 50u);
        for (const Point& p : points) {
            ASSERT_TRUE(p.x >= 0 && p.x < map.width && p.y >= 0 && p.y < map.height) << p.x << ", " << p.y;
            ASSERT_NE(map.at(p.x, p.y), kInf) << "a point where the map allows none: " << p.x << ", " << p.y;
        }
        EXPECT_EQ(torus_pairs_too_close(map, points), 0u);
        EXPECT_EQ(torus_uncovered(map, points, kProbes, 3), 0u);
    }
}

// The same fill as 3 x 3 copies of the box, each point carrying the radius
// of its original: no pair too close anywhere, and every location of the
// middle copy and the joins around it (the copies' middle half on each
// side, where every location's covering points lie in the arrangement)
// covered.
TEST(PeriodicMap, CopiesSideBySideMeetWithoutAPairTooCloseOrAGap) {
    for (const TorusMap& map : torus_maps()) {
        SCOPED_TRACE(map.name);
        const std::vector<Point> points = map.fill(5);
        std::vector<Point> copies;
        std::vector<double> radius;
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                for (const Point& p : points) {
                    copies.push_back({p.x + a * map.width, p.y + b * map.height});
                    radius.push_back(map.at(p.x, p.y));
                }
            }
        }
        std::size_t close = 0;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            for (std::size_t j = i + 1; j < copies.size(); ++j) {
                const double dx = copies[i].x - copies[j].x, dy = copies[i].y - copies[j].y;
                const double m = std::max(radius[i], radius[j]);
                if (dx * dx + dy * dy < m * m) ++close;
            }
        }
        EXPECT_EQ(close, 0u);
        CaseRandom random(11);
        std::size_t uncovered = 0;
        for (int n = 0; n < kProbes; ++n) {
            // A location of the box, and the copy it is read in.
            const double x = random.uniform(0, map.width), y = random.uniform(0, map.height);
            const double rho = map.at(x, y);
            const double cx = x + (x < map.width / 2 ? 2 : 1) * map.width;
            const double cy = y + (y < map.height / 2 ? 2 : 1) * map.height;
            if (rho == kInf) continue;
            bool covered = false;
            for (std::size_t k = 0; k < copies.size() && !covered; ++k) {
                const double dx = cx - copies[k].x, dy = cy - copies[k].y;
                const double m = std::max(rho, radius[k]);
                covered = dx * dx + dy * dy < m * m;
            }
            if (!covered) ++uncovered;
        }
        EXPECT_EQ(uncovered, 0u);
    }
}

TEST(PeriodicMap, TheSameBitsWithOneTwoAndAllThreads) {
    for (const TorusMap& map : torus_maps()) {
        SCOPED_TRACE(map.name);
        const std::vector<Point> one = map.fill(13, 1);
        EXPECT_EQ(map.fill(13, 2), one);
        EXPECT_EQ(map.fill(13, 0), one);
    }
}

TEST(PeriodicMap, AConstantMapIsThePeriodicScalarFillBitForBit) {
    struct Case {
        double width, height, r;
        std::optional<double> tile_side;
        std::uint64_t rows, columns, seed;
    };
    // Square and oblong boxes, the smallest that holds two tiles a side, a
    // width a whole number of squares, an r that is not 1, rasters coarser
    // and finer than r, the default tile side on a box too small for it.
    const Case cases[] = {
        {40, 40, 1, 4, 3, 5, 1},
        {7.8, 7.8, 1, 4, 1, 1, 2},
        {300, 8, 1, 4, 2, 300, 3},
        {16.263455967290593, 12, 1, 4, 7, 3, 4},
        {57.5, 43.2, 0.7, 5.5, 64, 80, 7},
        {60, 50, 1, std::nullopt, 4, 4, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", r " << c.r << ", raster " << c.rows
                                        << " x " << c.columns);
        const std::vector<Point> scalar =
            quorvel::fill_tiled(Tiling(c.width, c.height, c.r, c.tile_side, Boundary::periodic), c.seed).points;
        ASSERT_GT(scalar.size(), 0u);
        const std::vector<double> values(c.rows * c.columns, c.r);
        const std::vector<unsigned char> everywhere(c.rows * c.columns, 1);
        const RadiusMap map(values.data(), c.rows, c.columns);
        const Tiling mapped(c.width, c.height, map, std::nullopt, c.tile_side, Boundary::periodic);
        EXPECT_EQ(mapped.columns(), Tiling(c.width, c.height, c.r, c.tile_side, Boundary::periodic).columns());
        EXPECT_EQ(quorvel::fill_tiled(mapped, c.seed).points, scalar);
        // A mask true everywhere changes nothing.
        EXPECT_EQ(quorvel::fill_tiled(Tiling(c.width, c.height, map, Mask(everywhere.data(), c.rows, c.columns),
                                             c.tile_side, Boundary::periodic),
                                      c.seed)
                      .points,
                  scalar);
    }
}

// The map read across the wrap, to the bit, against the rule written apart
// here: at locations by the last column and row, where the piece runs from
// the last pixel centre to the first; and a square's lower bound, which
// must never lie above the map anywhere in the square, on squares that
// cross the wrap (a periodic box's last tiles have squares reaching past
// its far edges).
TEST(PeriodicMap, TheInterpolationAcrossTheWrapIsTheContractsToTheBit) {
    TorusMap map = torus_map("awkward", 7.3, 5.1, 5, 6, [](double x, double y) {
        return 0.3 + std::fmod(x * 1.37 + y * y * 0.71, 2.9);
    }, std::nullopt);
    map.values[11] = kInf;  // the last pixel of row 1
    add_mask(map, 3, 4, [](double x, double y) { return x + y > 1.5; });
    const quorvel::RasterValues values{nullptr, map.values.data(), nullptr, map.rows, map.columns, 6};
    const quorvel::RasterValues flags{nullptr, nullptr, map.mask.data(), map.mask_rows, map.mask_columns, 4};
    const quorvel::RadiusField field(map.width, map.height, values, flags, true);
    CaseRandom random(5);
    for (int n = 0; n < 20000; ++n) {
        // Half the locations within a pixel of the box's edges.
        const bool edge = n % 2 == 0;
        double x = random.uniform(0, map.width), y = random.uniform(0, map.height);
        if (edge) {
            x = std::fmod(map.width - 0.6 + random.uniform(0, 1.2), map.width);
            y = std::fmod(map.height - 0.5 + random.uniform(0, 1.0), map.height);
        }
        const double expected = map.at(x, y), got = field.at(x, y);
        ASSERT_TRUE(expected == got || (std::isnan(expected) && std::isnan(got))) << x << ", " << y;
    }
    for (int n = 0; n < 4000; ++n) {
        const double side = random.uniform(0.01, 3.0);
        const double x0 = random.uniform(map.width - side, map.width + 0.3);
        const double y0 = random.uniform(map.height - side, map.height + 0.3);
        const double bound = field.lower_bound(x0, y0, side);
        for (int k = 0; k < 30; ++k) {
            const double x = std::fmod(x0 + random.uniform(0, side), map.width);
            const double y = std::fmod(y0 + random.uniform(0, side), map.height);
            // A square's corners are read at their own, unreduced
            // coordinates, the location here at its reduced one: u = x
            // columns / width - 0.5 below 16, where a few roundings of it
            // (4 units in the last place, 2^-49 each) move the value by at
            // most that times the largest step between two pixels, 2.9.
            const double slack = 2.9 * 4 * 0x1p-49;
            const double rho = map.at(x, y);
            ASSERT_LE(bound, rho + slack) << x0 << ", " << y0 << ", side " << side;
        }
    }
}

// Drives the tiles (one for each of `whole`'s, row by row) through the
// schedule by hand, calling after(tile) after each advance; their points.
std::vector<Point> drive_by_hand(const Tiling& whole, std::vector<Tile>& tiles,
                                 const std::function<void(Tile&)>& after = {}) {
    for (std::uint32_t step = 0; step < whole.schedule_steps(); ++step) {
        for (Tile& tile : tiles) {
            if (!whole.works_in(tile.index(), step)) continue;
            std::vector<std::span<const Point>> borders;
            for (const TileIndex n : whole.neighbours(tile.index())) {
                borders.push_back(tiles[n.row * whole.columns() + n.column].border_points());
            }
            tile.advance(borders);
            if (after) after(tile);
        }
    }
    std::vector<Point> all;
    for (const Tile& tile : tiles) all.insert(all.end(), tile.points().begin(), tile.points().end());
    return all;
}

// A tile of a map on a periodic box saved at every step and restored goes
// on as before; its bytes name both the map and the periodic box (variant
// 3), and the open tiling of the same map refuses them.
TEST(PeriodicMap, ATileSavedAndRestoredAtEveryStepGoesOnAsBefore) {
    const TorusMap map = torus_maps()[4];  // the mask's hole on the corner: squares past both far edges
    const Tiling tiling = map.tiling();
    std::optional<Mask> flags = Mask(map.mask.data(), map.mask_rows, map.mask_columns);
    const Tiling open(map.width, map.height, RadiusMap(map.values.data(), map.rows, map.columns), flags, map.tile_side);
    std::vector<Tile> tiles;
    for (std::uint64_t row = 0; row < tiling.rows(); ++row) {
        for (std::uint64_t column = 0; column < tiling.columns(); ++column) tiles.emplace_back(tiling, TileIndex{column, row}, 9);
    }
    const std::vector<Point> all = drive_by_hand(tiling, tiles, [&](Tile& tile) {
        const std::vector<std::byte> saved = tile.save();
        std::uint64_t variant = 0;
        std::memcpy(&variant, saved.data() + 8, 8);
        ASSERT_EQ(variant, 3u);
        EXPECT_THROW((void)Tile::restore(open, 9, saved), std::invalid_argument);
        tile = Tile::restore(tiling, 9, saved);
        EXPECT_EQ(tile.save(), saved);
    });
    EXPECT_EQ(all, map.fill(9));
}

// Each tile made from a tiling that holds a copy of its own windows of the
// map and the mask alone, as a worker that never holds the whole raster
// would: a tile by the wrap reads the pixels at the raster's far end, so
// its window spans the whole axis there, and the points are the same.
TEST(PeriodicMap, ATileWorkingFromItsOwnWindowsGivesTheSamePoints) {
    for (const TorusMap& map : torus_maps()) {
        SCOPED_TRACE(map.name);
        const Tiling whole = map.tiling();
        double smallest = kInf;
        for (double value : map.values) smallest = std::min(smallest, value);
        struct Held {
            std::vector<double> values;
            std::vector<unsigned char> mask;
        };
        std::vector<Held> held;
        held.reserve(whole.tile_count());
        std::vector<Tile> tiles;
        for (std::uint64_t row = 0; row < whole.rows(); ++row) {
            for (std::uint64_t column = 0; column < whole.columns(); ++column) {
                const quorvel::RasterWindow w = whole.map_window({column, row});
                ASSERT_LE(w.first_row + w.rows, map.rows);
                ASSERT_LE(w.first_column + w.columns, map.columns);
                Held& h = held.emplace_back();
                for (std::uint64_t i = 0; i < w.rows; ++i) {
                    for (std::uint64_t j = 0; j < w.columns; ++j) {
                        h.values.push_back(map.values[(w.first_row + i) * map.columns + w.first_column + j]);
                    }
                }
                RadiusMap view(h.values.data(), w.rows, w.columns);
                view.window = RadiusMap::Window{{map.rows, map.columns, w.first_row, w.first_column}, map.largest(), smallest};
                std::optional<Mask> mask;
                if (!map.mask.empty()) {
                    const quorvel::RasterWindow m = whole.mask_window({column, row});
                    for (std::uint64_t i = 0; i < m.rows; ++i) {
                        for (std::uint64_t j = 0; j < m.columns; ++j) {
                            h.mask.push_back(map.mask[(m.first_row + i) * map.mask_columns + m.first_column + j]);
                        }
                    }
                    mask = Mask(h.mask.data(), m.rows, m.columns);
                    mask->window = quorvel::RasterPlace{map.mask_rows, map.mask_columns, m.first_row, m.first_column};
                }
                tiles.emplace_back(Tiling(map.width, map.height, view, mask, map.tile_side, Boundary::periodic),
                                   TileIndex{column, row}, 7);
            }
        }
        EXPECT_EQ(drive_by_hand(whole, tiles), map.fill(7));
    }
}

TEST(PeriodicMap, BoxesThatCannotBeFilledAreRefusedNamingWidthOrHeight) {
    const std::vector<double> values(4, 2.0);
    const RadiusMap map(values.data(), 2, 2);
    // Two tiles of 4 R = 8 a side need about 17: R, not the smallest radius, sizes the tiles.
    EXPECT_THROW(Tiling(12, 40, map, std::nullopt, 4.0, Boundary::periodic), std::invalid_argument);
    try {
        Tiling(40, 12, map, std::nullopt, 4.0, Boundary::periodic);
        ADD_FAILURE() << "a box too low for two tiles was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("height"), std::string::npos) << error.what();
    }
    for (double bad : {0.0, -3.0, kInf, std::numeric_limits<double>::quiet_NaN()}) {
        try {
            Tiling(bad, 40, map, std::nullopt, 4.0, Boundary::periodic);
            ADD_FAILURE() << "width " << bad << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("width"), std::string::npos) << error.what();
        }
    }
    // Nothing to fill: no tiles, no points, on a box of any size.
    const std::vector<double> nowhere(4, kInf);
    const Tiling empty(5, 5, RadiusMap(nowhere.data(), 2, 2), std::nullopt, std::nullopt, Boundary::periodic);
    EXPECT_EQ(empty.tile_count(), 0u);
    EXPECT_TRUE(empty.periodic());
    EXPECT_TRUE(quorvel::fill_tiled(empty, 1).points.empty());
}

}  // namespace
