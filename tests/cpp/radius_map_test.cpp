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

}  // namespace
