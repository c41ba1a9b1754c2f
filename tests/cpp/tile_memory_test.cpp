// Refused memory in the tiled fill: every request of a whole fill refused in
// turn. Driven through Tile, the advance that was refused is a
// std::bad_alloc that leaves the tile as it was, and the same advance again
// goes on to the undisturbed fill's points; through fill_tiled it is a
// std::bad_alloc and nothing stays allocated.
//
// This executable counts every memory request (counting_allocator.hpp), so
// its fills run on the calling thread alone.

#include <gtest/gtest.h>

#include <quorvel_sampling/tiles.hpp>

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "counting_allocator.hpp"

namespace {

using quorvel::Point;
using quorvel::Tile;
using quorvel::TileIndex;
using quorvel::Tiling;
namespace test = quorvel::test;

bool same_bits(std::span<const Point> a, std::span<const Point> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

constexpr double kWidth = 17, kHeight = 13, kR = 1, kTileSide = 4;
constexpr std::uint64_t kSeed = 4;

// The schedule through Tile; an advance refused memory is made again.
// Returns the points, and how many advances threw std::bad_alloc.
std::vector<Point> fill_retrying(const Tiling& tiling, std::uint64_t& refused) {
    std::vector<Tile> tiles;
    for (std::uint64_t row = 0; row < tiling.rows(); ++row) {
        for (std::uint64_t column = 0; column < tiling.columns(); ++column) {
            tiles.emplace_back(tiling, TileIndex{column, row}, kSeed);
        }
    }
    for (std::uint32_t step = 0; step < tiling.schedule_steps(); ++step) {
        for (Tile& tile : tiles) {
            if (!tiling.works_in(tile.index(), step)) continue;
            std::vector<Point> neighbours;
            for (const Tile& other : tiles) {
                if (&other != &tile) neighbours.insert(neighbours.end(), other.border_points().begin(),
                                                       other.border_points().end());
            }
            try {
                tile.advance(neighbours);
            } catch (const std::bad_alloc&) {
                ++refused;
                const bool armed = test::counter.armed;
                test::counter.armed = false;
                tile.advance(neighbours);
                test::counter.armed = armed;
            }
        }
    }
    std::vector<Point> points;
    for (const Tile& tile : tiles) points.insert(points.end(), tile.points().begin(), tile.points().end());
    return points;
}

class TiledRefusedMemory : public test::RefusableMemory {};

// Of the open rectangle and of the periodic box, whose pass keeps the part
// of its squares beyond the box and must give back its change too.
TEST_F(TiledRefusedMemory, ARefusedAdvanceLeavesTheTileAsItWasAndGoesOnTheSameAfter) {
  for (const quorvel::Boundary boundary : {quorvel::Boundary::open, quorvel::Boundary::periodic}) {
    SCOPED_TRACE(boundary == quorvel::Boundary::open ? "open" : "periodic");
    const Tiling tiling(kWidth, kHeight, kR, kTileSide, boundary);
    std::uint64_t none = 0;
    const std::vector<Point> undisturbed = fill_retrying(tiling, none);
    ASSERT_EQ(none, 0u);
    ASSERT_TRUE(same_bits(undisturbed, quorvel::fill_tiled(tiling, kSeed, [] {
        quorvel::TiledFillOptions options;
        options.threads = 1;
        return options;
    }()).points));
    std::vector<Point> points;
    const std::uint64_t requests = test::requests_of([&] {
        std::uint64_t refused = 0;
        points = fill_retrying(tiling, refused);
    });
    // Every tile's grid, squares and points, at each of its steps: far fewer
    // would mean the counter no longer sees the library's memory.
    ASSERT_GT(requests, tiling.tile_count() * (tiling.schedule_steps() / 4));
    std::uint64_t refusals_thrown = 0;
    for (std::uint64_t k = 1; k <= requests; ++k) {
        SCOPED_TRACE(testing::Message() << "request " << k << " of " << requests << " refused");
        std::uint64_t refused = 0;
        test::arm(k);
        try {
            points = fill_retrying(tiling, refused);
        } catch (const std::bad_alloc&) {
            // Outside an advance: building the tiles or the test's own vectors.
            test::disarm();
            continue;
        }
        test::disarm();
        refusals_thrown += refused;
        EXPECT_TRUE(same_bits(points, undisturbed));
    }
    // Most requests are the library's, made inside an advance.
    EXPECT_GT(refusals_thrown, requests / 4);
  }
}

TEST_F(TiledRefusedMemory, ARefusedFillIsABadAllocAndLeavesNothingAllocated) {
    quorvel::TiledFillOptions options;
    options.threads = 1;
    const std::uint64_t requests =
        test::requests_of([&] { quorvel::fill_tiled(kWidth, kHeight, kR, kSeed, std::nullopt, options); });
    ASSERT_GT(requests, 20u);
    for (std::uint64_t k = 1; k <= requests; ++k) {
        SCOPED_TRACE(testing::Message() << "request " << k << " of " << requests << " refused");
        const std::int64_t live = test::counter.live;
        test::arm(k);
        bool refused = false;
        try {
            quorvel::fill_tiled(kWidth, kHeight, kR, kSeed, std::nullopt, options);
        } catch (const std::bad_alloc&) {
            refused = true;
        }
        test::disarm();
        EXPECT_EQ(test::counter.live, live);
        // Only the result's room, asked for generously and done without when
        // refused, and the giving back of spare room take a refusal in their stride.
        if (!refused) {
            EXPECT_EQ(test::counter.refused, 1u);
        }
    }
}

}  // namespace
