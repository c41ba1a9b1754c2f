// The tiled fill of a radius map and a mask, through <quorvel_sampling/tiles.hpp>:
// a constant map is the scalar fill bit for bit; the rule (no two points
// closer than the larger radius, every location within the larger of its own
// and a point's radius) checked exactly on ramps, steps, a stipple-like map
// and masks; the same bits for every thread count; the interpolation and the
// squares' lower bound against their definition; bad maps refused.

#include <gtest/gtest.h>

#include <quorvel_sampling/tiles.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/radius_map.hpp"
#include "engine_fixtures.hpp"

namespace {

using quorvel::Mask;
using quorvel::Point;
using quorvel::RadiusMap;
using quorvel::TiledFillOptions;
using quorvel::Tiling;
using quorvel::test::CaseRandom;

constexpr double kInf = std::numeric_limits<double>::infinity();

TiledFillOptions with_threads(unsigned threads) {
    TiledFillOptions options;
    options.threads = threads;
    return options;
}

// A raster of rows x columns filled by value(row, column).
template <class T>
std::vector<T> raster(std::uint64_t rows, std::uint64_t columns, const std::function<double(double, double)>& value) {
    std::vector<T> values(rows * columns);
    for (std::uint64_t i = 0; i < rows; ++i) {
        for (std::uint64_t j = 0; j < columns; ++j) values[i * columns + j] = static_cast<T>(value(i, j));
    }
    return values;
}

TEST(RadiusMap, AConstantMapIsTheScalarFillBitForBit) {
    struct Case {
        double width, height, r, tile_side;
        std::uint64_t rows, columns;
        std::uint64_t seed;
    };
    // Several r, sizes and tile sides, rasters coarser and finer than r, one
    // pixel, float and double values.
    const Case cases[] = {
        {40, 30, 1, 4, 3, 5, 1},
        {57.5, 43.2, 0.7, 5.5, 64, 80, 7},
        {100, 100, 1, 32, 1, 1, 3},
        {200, 3, 1, 4, 2, 300, 11},
        {33, 33, 2.5, 4.5, 17, 9, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", r " << c.r << ", tile " << c.tile_side
                                        << ", raster " << c.rows << " x " << c.columns);
        const std::vector<Point> scalar = quorvel::fill_tiled(c.width, c.height, c.r, c.seed, c.tile_side).points;
        ASSERT_GT(scalar.size(), 0u);
        const auto doubles = raster<double>(c.rows, c.columns, [&](double, double) { return c.r; });
        const auto floats = raster<float>(c.rows, c.columns, [&](double, double) { return c.r; });
        const std::vector<unsigned char> everywhere(c.rows * c.columns, 1);
        for (bool single : {false, true}) {
            // 0.7 is no float: the float map's r is the float nearest it.
            const double r = single ? static_cast<double>(static_cast<float>(c.r)) : c.r;
            const RadiusMap map = single ? RadiusMap(floats.data(), c.rows, c.columns)
                                         : RadiusMap(doubles.data(), c.rows, c.columns);
            const std::vector<Point> expected =
                r == c.r ? scalar : quorvel::fill_tiled(c.width, c.height, r, c.seed, c.tile_side).points;
            EXPECT_EQ(quorvel::fill_tiled(c.width, c.height, map, c.seed, std::nullopt, c.tile_side).points, expected);
            // A mask true everywhere changes nothing, of its own size or one pixel.
            EXPECT_EQ(quorvel::fill_tiled(c.width, c.height, map, c.seed, Mask(everywhere.data(), c.rows, c.columns),
                                          c.tile_side)
                          .points,
                      expected);
            const bool inside[1] = {true};
            EXPECT_EQ(quorvel::fill_tiled(c.width, c.height, map, c.seed, Mask(inside, 1, 1), c.tile_side).points,
                      expected);
        }
    }
}

// The map's value at (x, y) as the contract states it, written apart from
// the library's own code: the check of its interpolation, and the radius
// the rule's checks below use.
struct Reference {
    double width, height;
    std::vector<double> values;
    std::uint64_t rows, columns;
    std::vector<unsigned char> mask;  // empty: none
    std::uint64_t mask_rows = 0, mask_columns = 0;

    double at(double x, double y) const {
        if (!mask.empty()) {
            auto pixel = [](double scaled, std::uint64_t n) -> std::uint64_t {
                if (!(scaled > 0)) return 0;
                return std::min<std::uint64_t>(static_cast<std::uint64_t>(scaled), n - 1);
            };
            const double sx = static_cast<double>(mask_columns) / width, sy = static_cast<double>(mask_rows) / height;
            if (!mask[pixel(y * sy, mask_rows) * mask_columns + pixel(x * sx, mask_columns)]) return kInf;
        }
        struct Axis {
            std::uint64_t j, k;
            double t;
        };
        auto axis = [](double u, std::uint64_t n) -> Axis {
            if (!(u > 0)) return {0, 0, 0};
            const double j = std::floor(u);
            if (j >= static_cast<double>(n - 1)) return {n - 1, n - 1, 0};
            return {static_cast<std::uint64_t>(j), static_cast<std::uint64_t>(j) + 1, u - j};
        };
        auto lerp = [](double a, double b, double t) {
            if (t == 0) return a;
            if (a == kInf || b == kInf) return kInf;
            return a + t * (b - a);
        };
        const double sx = static_cast<double>(columns) / width, sy = static_cast<double>(rows) / height;
        const Axis across = axis(x * sx - 0.5, columns), up = axis(y * sy - 0.5, rows);
        auto v = [&](std::uint64_t i, std::uint64_t j) { return values[i * columns + j]; };
        return lerp(lerp(v(up.j, across.j), v(up.j, across.k), across.t),
                    lerp(v(up.k, across.j), v(up.k, across.k), across.t), up.t);
    }
    std::optional<Mask> mask_view() const {
        if (mask.empty()) return std::nullopt;
        return Mask(mask.data(), mask_rows, mask_columns);
    }
    std::vector<Point> fill(std::uint64_t seed, std::optional<double> tile_side = std::nullopt,
                            unsigned threads = 1) const {
        return quorvel::fill_tiled(width, height, RadiusMap(values.data(), rows, columns), seed, mask_view(),
                                   tile_side, with_threads(threads))
            .points;
    }
    double largest() const {
        double most = 0;
        for (double value : values) most = value != kInf && value > most ? value : most;
        return most;
    }
};

Reference map_of(double width, double height, std::uint64_t rows, std::uint64_t columns,
                 const std::function<double(double, double)>& value_at_centre) {
    Reference map{width, height, {}, rows, columns, {}, 0, 0};
    map.values = raster<double>(rows, columns, [&](double i, double j) {
        return value_at_centre((j + 0.5) * width / static_cast<double>(columns),
                               (i + 0.5) * height / static_cast<double>(rows));
    });
    return map;
}

void add_mask(Reference& map, std::uint64_t rows, std::uint64_t columns, const std::function<bool(double, double)>& inside) {
    map.mask_rows = rows;
    map.mask_columns = columns;
    map.mask = raster<unsigned char>(rows, columns, [&](double i, double j) {
        return inside((j + 0.5) * map.width / static_cast<double>(columns), (i + 0.5) * map.height / static_cast<double>(rows)) ? 1 : 0;
    });
}

// Every pair closer than max(rho(p), rho(q)), found in cells of side the
// largest radius (the pair's distance is below it); none in a fill.
std::size_t pairs_too_close(const Reference& map, const std::vector<Point>& points) {
    const double side = map.largest();
    const auto columns = static_cast<std::uint64_t>(map.width / side) + 2;
    const auto rows = static_cast<std::uint64_t>(map.height / side) + 2;
    std::vector<std::vector<std::size_t>> cells(columns * rows);
    auto cell = [&](const Point& p) {
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(p.y / side), rows - 1) * columns +
               std::min<std::uint64_t>(static_cast<std::uint64_t>(p.x / side), columns - 1);
    };
    for (std::size_t i = 0; i < points.size(); ++i) cells[cell(points[i])].push_back(i);
    std::vector<double> radius(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) radius[i] = map.at(points[i].x, points[i].y);
    std::size_t close = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint64_t c = cell(points[i]);
        const std::uint64_t cx = c % columns, cy = c / columns;
        for (std::uint64_t y = cy > 0 ? cy - 1 : 0; y <= std::min(cy + 1, rows - 1); ++y) {
            for (std::uint64_t x = cx > 0 ? cx - 1 : 0; x <= std::min(cx + 1, columns - 1); ++x) {
                for (std::size_t j : cells[y * columns + x]) {
                    if (j <= i) continue;
                    const double dx = points[i].x - points[j].x, dy = points[i].y - points[j].y;
                    const double m = std::max(radius[i], radius[j]);
                    if (dx * dx + dy * dy < m * m) ++close;
                }
            }
        }
    }
    return close;
}

// Random locations of the rectangle where rho is finite that no point covers
// under the rule: none in a maximal fill. Each probe checks every point
// within the largest radius, so a hole of any area a is missed with odds
// (1 - a / area)^probes.
std::size_t uncovered_probes(const Reference& map, const std::vector<Point>& points, std::uint64_t probes,
                             std::uint64_t seed) {
    const double side = map.largest();
    const auto columns = static_cast<std::uint64_t>(map.width / side) + 2;
    const auto rows = static_cast<std::uint64_t>(map.height / side) + 2;
    std::vector<std::vector<std::size_t>> cells(columns * rows);
    auto cell_of = [&](double x, double y) {
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(y / side), rows - 1) * columns +
               std::min<std::uint64_t>(static_cast<std::uint64_t>(x / side), columns - 1);
    };
    std::vector<double> radius(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        cells[cell_of(points[i].x, points[i].y)].push_back(i);
        radius[i] = map.at(points[i].x, points[i].y);
    }
    CaseRandom random(seed);
    std::size_t uncovered = 0;
    for (std::uint64_t n = 0; n < probes; ++n) {
        const double x = random.uniform(0, map.width), y = random.uniform(0, map.height);
        const double rho = map.at(x, y);
        if (rho == kInf) continue;
        const std::uint64_t c = cell_of(x, y);
        const std::uint64_t cx = c % columns, cy = c / columns;
        bool covered = false;
        for (std::uint64_t j = cy > 0 ? cy - 1 : 0; j <= std::min(cy + 1, rows - 1) && !covered; ++j) {
            for (std::uint64_t i = cx > 0 ? cx - 1 : 0; i <= std::min(cx + 1, columns - 1) && !covered; ++i) {
                for (std::size_t k : cells[j * columns + i]) {
                    const double dx = x - points[k].x, dy = y - points[k].y;
                    const double m = std::max(rho, radius[k]);
                    if (dx * dx + dy * dy < m * m) {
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

// Points where the map allows none (the mask false, rho +inf).
std::size_t points_where_none_may_be(const Reference& map, const std::vector<Point>& points) {
    return static_cast<std::size_t>(
        std::count_if(points.begin(), points.end(), [&](const Point& p) { return map.at(p.x, p.y) == kInf; }));
}

constexpr double kPi = 3.14159265358979323846;

// The maps the rule is checked on: a ramp, a step one pixel wide, a
// stipple-like picture from 1 to 8 in float pixels, +inf pixels, and masks
// (a disk; two disks, one with a hole, joined by a thin neck).
struct MapCase {
    std::string name;
    Reference map;
    std::optional<double> tile_side;
};

std::vector<MapCase> map_cases() {
    std::vector<MapCase> cases;
    cases.push_back({"ramp 1 to 4", map_of(160, 60, 1, 64, [](double x, double) { return 1 + 3 * x / 160; }), 4});
    cases.push_back({"step 1 to 2", map_of(128, 64, 1, 256, [](double x, double) { return x < 64 ? 1.0 : 2.0; }),
                     std::nullopt});
    {
        // Float pixels: the values the fill reads are the floats'.
        Reference stipple = map_of(150, 150, 64, 64, [](double x, double y) {
            double tone = 0.5 + 0.5 * std::sin(2 * kPi * x / 61) * std::sin(2 * kPi * y / 47);
            if ((x - 100) * (x - 100) + (y - 40) * (y - 40) < 400) tone = 1 - tone;
            return static_cast<double>(static_cast<float>(1 + 7 * tone));
        });
        cases.push_back({"stipple 1 to 8", stipple, 4});
    }
    cases.push_back({"+inf pixels", map_of(90, 70, 14, 18, [](double x, double y) {
                         return (x > 30 && x < 45 && y > 20 && y < 50) ? kInf : 1.5 + y / 70;
                     }), 5});
    {
        Reference disk = map_of(100, 100, 1, 1, [](double, double) { return 1.0; });
        add_mask(disk, 200, 200, [](double x, double y) { return (x - 50) * (x - 50) + (y - 50) * (y - 50) < 1600; });
        cases.push_back({"disk mask", disk, std::nullopt});
    }
    {
        Reference shape = map_of(120, 60, 6, 12, [](double x, double) { return 0.8 + x / 100; });
        add_mask(shape, 120, 240, [](double x, double y) {
            const double a = (x - 30) * (x - 30) + (y - 30) * (y - 30);
            const double b = (x - 90) * (x - 90) + (y - 30) * (y - 30);
            const bool neck = x > 30 && x < 90 && std::fabs(y - 30) < 0.75;
            return (a < 625 && a > 64) || b < 625 || neck;
        });
        cases.push_back({"shape with a hole and a neck", shape, 4});
    }
    return cases;
}

TEST(RadiusMap, TheFillKeepsTheRuleOnEveryMap) {
    for (const MapCase& c : map_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<Point> points = c.map.fill(7, c.tile_side);
        ASSERT_GT(points.size(), 100u);

        EXPECT_EQ(pairs_too_close(c.map, points), 0u);
        EXPECT_EQ(points_where_none_may_be(c.map, points), 0u);
        // 20 000 probes miss a hole of 1/2000 of the area with odds e^-10.
        EXPECT_EQ(uncovered_probes(c.map, points, 20000, 3), 0u);
        for (const Point& p : points) {
            ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x < c.map.width + c.map.largest() && p.y < c.map.height + c.map.largest());
        }
    }
}

TEST(RadiusMap, TheSameBitsWithOneTwoAndAllThreads) {
    for (const MapCase& c : map_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<Point> one = c.map.fill(11, c.tile_side, 1);
        EXPECT_EQ(c.map.fill(11, c.tile_side, 2), one);
        EXPECT_EQ(c.map.fill(11, c.tile_side, 0), one);
    }
}

TEST(RadiusMap, TheInterpolationIsTheContractsToTheBit) {
    // Pixel values that round differently in every order of operations.
    Reference map = map_of(7.3, 5.1, 5, 6, [](double x, double y) { return 0.3 + std::fmod(x * 1.37 + y * y * 0.71, 2.9); });
    map.values[7] = kInf;
    add_mask(map, 3, 4, [](double x, double y) { return x + y > 1.5; });
    const quorvel::RasterValues values{nullptr, map.values.data(), nullptr, map.rows, map.columns,
                                       static_cast<std::int64_t>(map.columns)};
    const quorvel::RasterValues flags{nullptr, nullptr, map.mask.data(), map.mask_rows, map.mask_columns,
                                      static_cast<std::int64_t>(map.mask_columns)};
    const quorvel::RadiusField field(map.width, map.height, values, flags);
    CaseRandom random(5);
    for (int n = 0; n < 20000; ++n) {
        // Beyond the edges too, where the map is clamped.
        const double x = random.uniform(-1, 8.5), y = random.uniform(-1, 6);
        const double expected = map.at(x, y), got = field.at(x, y);
        ASSERT_TRUE(expected == got || (std::isnan(expected) && std::isnan(got))) << x << ", " << y;
    }
    // A pixel's centre has the pixel's value (on a rectangle where the
    // centre's coordinates are exact).
    const quorvel::RadiusField exact(12, 10, values, std::nullopt);
    EXPECT_EQ(exact.at(3.5 * 2, 2.5 * 2), map.values[2 * 6 + 3]);
    EXPECT_EQ(exact.at(0, 0), map.values[0]);  // clamped at the edges
    EXPECT_EQ(exact.at(12, 10), map.values[4 * 6 + 5]);
}

TEST(RadiusMap, ASquaresBoundIsTheMinimumOfTheMapOverIt) {
    // Sharp and smooth pixels; squares from a tenth of a pixel to many.
    const Reference map = map_of(40, 30, 12, 16, [](double x, double y) {
        return 1 + std::fabs(std::sin(x * 0.9) * std::cos(y * 0.4)) * 5 + (x > 20 ? 2 : 0);
    });
    const quorvel::RasterValues values{nullptr, map.values.data(), nullptr, map.rows, map.columns,
                                       static_cast<std::int64_t>(map.columns)};
    const quorvel::RadiusField field(map.width, map.height, values, std::nullopt);
    // The map's slope is at most the largest difference of neighbouring
    // pixels times the pixels a unit along each axis: between samples h
    // apart, the minimum lies at most slope x h below the smallest sample.
    double step = 0;
    for (std::uint64_t i = 0; i < map.rows; ++i) {
        for (std::uint64_t j = 0; j < map.columns; ++j) {
            if (j + 1 < map.columns) step = std::max(step, std::fabs(map.values[i * map.columns + j + 1] - map.values[i * map.columns + j]));
            if (i + 1 < map.rows) step = std::max(step, std::fabs(map.values[(i + 1) * map.columns + j] - map.values[i * map.columns + j]));
        }
    }
    const double slope = step * std::max(16 / 40.0, 12 / 30.0) * 2;
    CaseRandom random(9);
    for (int n = 0; n < 3000; ++n) {
        const double side = std::exp(random.uniform(std::log(0.25), std::log(12.0)));
        const double x0 = random.uniform(-1, 40), y0 = random.uniform(-1, 30);
        const double bound = field.lower_bound(x0, y0, side);
        constexpr int kSamples = 48;
        const double h = side / kSamples;
        double least = kInf;
        for (int i = 0; i <= kSamples; ++i) {
            for (int j = 0; j <= kSamples; ++j) least = std::min(least, map.at(x0 + j * h, y0 + i * h));
        }
        // Never above a value in the square (a bound above would certify a
        // location the rule leaves uncovered), never far below the least.
        ASSERT_LE(bound, least * (1 + 1e-15)) << x0 << ", " << y0 << ", side " << side;
        ASSERT_GE(bound, least - slope * h) << x0 << ", " << y0 << ", side " << side;
    }
}

TEST(RadiusMap, BadMapsAndMasksAreRefusedNamingTheArgument) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Bad {
        double value;
        const char* words;
    };
    for (const Bad& bad : {Bad{nan, "NaN"}, Bad{0.0, "zero"}, Bad{-1.0, "negative"}, Bad{-kInf, "negative"}}) {
        std::vector<double> values(4 * 5, 1.0);
        values[2 * 5 + 3] = bad.value;
        values[3 * 5 + 1] = bad.value;  // a later one: the first is named
        try {
            Tiling(10, 10, RadiusMap(values.data(), 4, 5));
            ADD_FAILURE() << bad.words;
        } catch (const std::invalid_argument& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find("r: "), std::string::npos) << what;
            EXPECT_NE(what.find("row 2, column 3"), std::string::npos) << what;
            EXPECT_NE(what.find(bad.words), std::string::npos) << what;
        }
    }
    const double one = 1.0;
    const unsigned char inside = 1;
    auto message = [](const std::function<void()>& make) -> std::string {
        try {
            make();
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        return "nothing thrown";
    };
    EXPECT_NE(message([&] { Tiling(10, 10, RadiusMap(&one, 0, 1)); }).find("r: the radius map is empty"), std::string::npos);
    EXPECT_NE(message([&] { Tiling(10, 10, RadiusMap(&one, 1, 0)); }).find("r: the radius map is empty"), std::string::npos);
    EXPECT_NE(message([&] { Tiling(10, 10, RadiusMap(static_cast<const double*>(nullptr), 1, 1)); }).find("empty"),
              std::string::npos);
    EXPECT_NE(message([&] { Tiling(10, 10, RadiusMap(&one, 1, 1), Mask(&inside, 0, 3)); }).find("mask: the mask is empty"),
              std::string::npos);
    // The tile side is checked as for one r, in units of the largest radius.
    EXPECT_NE(message([&] { Tiling(10, 10, RadiusMap(&one, 1, 1), std::nullopt, 3.5); }).find("tile_side"),
              std::string::npos);
}

TEST(RadiusMap, AMapOfInfinityOrAMaskFalseEverywhereGivesNoPoints) {
    const std::vector<double> none(6, kInf);
    const Tiling nowhere(50, 40, RadiusMap(none.data(), 2, 3));
    EXPECT_EQ(nowhere.tile_count(), 0u);
    EXPECT_TRUE(quorvel::fill_tiled(nowhere, 1).points.empty());
    const std::vector<double> ones(6, 1.0);
    const std::vector<unsigned char> outside(12, 0);
    EXPECT_TRUE(quorvel::fill_tiled(50, 40, RadiusMap(ones.data(), 2, 3), 1, Mask(outside.data(), 3, 4)).points.empty());
}

TEST(RadiusMap, ATileWorkingFromItsOwnWindowOfTheMapGivesTheSamePoints) {
    // Each tile made from a tiling that holds a copy of its own windows of
    // the map and the mask alone (a read beyond them would be a broken
    // invariant, or other values), as a worker that never holds the whole
    // map would, driven through the schedule by hand.
    for (const MapCase& c : map_cases()) {
        SCOPED_TRACE(c.name);
        const Reference& map = c.map;
        const Tiling whole(map.width, map.height, RadiusMap(map.values.data(), map.rows, map.columns), map.mask_view(),
                           c.tile_side);
        double smallest = kInf;
        for (double value : map.values) smallest = std::min(smallest, value);
        struct Held {
            std::vector<double> values;
            std::vector<unsigned char> mask;
        };
        std::vector<Held> held;
        std::vector<quorvel::Tile> tiles;
        held.reserve(whole.tile_count());
        for (std::uint64_t row = 0; row < whole.rows(); ++row) {
            for (std::uint64_t column = 0; column < whole.columns(); ++column) {
                const quorvel::RasterWindow w = whole.map_window({column, row});
                ASSERT_GT(w.rows * w.columns, 0u);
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
                tiles.emplace_back(Tiling(map.width, map.height, view, mask, c.tile_side), quorvel::TileIndex{column, row}, 7);
            }
        }
        for (std::uint32_t step = 0; step < whole.schedule_steps(); ++step) {
            for (quorvel::Tile& tile : tiles) {
                if (!whole.works_in(tile.index(), step)) continue;
                std::vector<std::span<const Point>> borders;
                for (quorvel::TileIndex n : whole.neighbours(tile.index())) {
                    borders.push_back(tiles[n.row * whole.columns() + n.column].border_points());
                }
                tile.advance(borders);
            }
        }
        std::vector<Point> points;
        for (const quorvel::Tile& tile : tiles) points.insert(points.end(), tile.points().begin(), tile.points().end());
        EXPECT_EQ(points, map.fill(7, c.tile_side));
    }
    // A tile whose pixels a window lacks is refused, not read beyond it.
    const std::vector<double> values(4 * 4, 1.0);
    RadiusMap corner(values.data(), 4, 4);
    corner.window = RadiusMap::Window{{64, 64, 0, 0}, 1.0, 1.0};
    const Tiling part(100, 100, corner, std::nullopt, 4);
    EXPECT_THROW(quorvel::Tile(part, quorvel::TileIndex{part.columns() - 1, part.rows() - 1}, 1), std::invalid_argument);
}

TEST(RadiusMap, ATileOfAMapSavedAndRestoredAtEveryStepGoesOnAsBefore) {
    for (const MapCase& c : map_cases()) {
        SCOPED_TRACE(c.name);
        const Reference& map = c.map;
        const Tiling tiling(map.width, map.height, RadiusMap(map.values.data(), map.rows, map.columns), map.mask_view(),
                            c.tile_side);
        std::vector<quorvel::Tile> tiles;
        for (std::uint64_t row = 0; row < tiling.rows(); ++row) {
            for (std::uint64_t column = 0; column < tiling.columns(); ++column) tiles.emplace_back(tiling, quorvel::TileIndex{column, row}, 7);
        }
        for (std::uint32_t step = 0; step < tiling.schedule_steps(); ++step) {
            for (quorvel::Tile& tile : tiles) {
                if (!tiling.works_in(tile.index(), step)) continue;
                std::vector<std::span<const Point>> borders;
                for (quorvel::TileIndex n : tiling.neighbours(tile.index())) {
                    borders.push_back(tiles[n.row * tiling.columns() + n.column].border_points());
                }
                tile.advance(borders);
                tile = quorvel::Tile::restore(tiling, 7, tile.save());
            }
        }
        std::vector<Point> points;
        for (const quorvel::Tile& tile : tiles) points.insert(points.end(), tile.points().begin(), tile.points().end());
        EXPECT_EQ(points, map.fill(7, c.tile_side));
    }
    // Bytes of one map's tile are refused by a tiling of another map, of one
    // r, or of the same map with another smallest radius (other classes).
    const Reference ramp = map_cases()[0].map;
    const Tiling tiling(ramp.width, ramp.height, RadiusMap(ramp.values.data(), ramp.rows, ramp.columns), std::nullopt, 4);
    quorvel::Tile tile(tiling, quorvel::TileIndex{1, 1}, 3);
    tile.advance();
    const std::vector<std::byte> bytes = tile.save();
    EXPECT_EQ(quorvel::Tile::restore(tiling, 3, bytes).points().size(), tile.points().size());
    std::vector<double> other = ramp.values;
    other[3] = std::nextafter(other[3], 0.0);  // a pixel the tile reads, one ulp less
    auto refusal = [&](const Tiling& elsewhere) -> std::string {
        try {
            quorvel::Tile::restore(elsewhere, 3, bytes);
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        return "accepted";
    };
    EXPECT_NE(refusal(Tiling(ramp.width, ramp.height, RadiusMap(other.data(), ramp.rows, ramp.columns), std::nullopt, 4))
                  .find("another radius map"),
              std::string::npos);
    EXPECT_NE(refusal(Tiling(ramp.width, ramp.height, ramp.largest(), 4)).find("another kind of fill"), std::string::npos);
    RadiusMap finer(ramp.values.data(), ramp.rows, ramp.columns);
    finer.window = RadiusMap::Window{{ramp.rows, ramp.columns, 0, 0}, ramp.largest(), 0.25};
    EXPECT_NE(refusal(Tiling(ramp.width, ramp.height, finer, std::nullopt, 4)).find("another radius map"), std::string::npos);
}

TEST(RadiusMap, TheTilingsRIsTheLargestFiniteRadius) {
    const std::vector<float> values = {1.0f, 3.5f, std::numeric_limits<float>::infinity(), 0.25f};
    const Tiling tiling(40, 40, RadiusMap(values.data(), 2, 2), std::nullopt, 4);
    EXPECT_EQ(tiling.r(), 3.5);
    EXPECT_TRUE(tiling.has_radius_map());
    EXPECT_EQ(tiling.squares_per_tile(), Tiling(40, 40, 3.5, 4).squares_per_tile());
    EXPECT_EQ(tiling.columns(), Tiling(40, 40, 3.5, 4).columns());
    EXPECT_FALSE(Tiling(40, 40, 3.5).has_radius_map());
}

}  // namespace
