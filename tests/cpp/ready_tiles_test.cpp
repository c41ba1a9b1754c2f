// Which tiles of a tiled fill may take their next step, and in which order,
// without threads: the rule that keeps a fill without barriers between its
// steps to the points of the step-by-step order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "tiles/fill.hpp"
#include "tiles/layout.hpp"
#include "tiles/ready_tiles.hpp"
#include "tiles/schedule.hpp"

namespace quorvel::tiles {
namespace {

TileLayout layout_of(std::uint64_t columns, std::uint64_t rows) {
    TileLayout layout;
    layout.columns = columns;
    layout.rows = rows;
    return layout;
}

// Takes every ready tile, in the order they are handed out.
std::vector<std::uint64_t> take_all(ReadyTiles& ready) {
    std::vector<std::uint64_t> taken;
    while (!ready.empty()) taken.push_back(ready.take());
    return taken;
}

struct ReadinessCase {
    const char* what;
    std::uint64_t columns, rows;
    std::uint32_t step_count;
    std::vector<std::uint32_t> next_steps;  // row by row from the first
    std::vector<std::uint64_t> handed_out;  // the ready tiles, in order
};

// A tile is ready exactly when every neighbour's next step lies beyond its
// own; finished tiles (next step = step count) are never ready.
const ReadinessCase kReadinessCases[] = {
    {"one tile, no neighbours", 1, 1, 8, {0}, {0}},
    {"one tile, finished", 1, 1, 8, {8}, {}},
    {"a row: the fill's first step", 3, 1, 8, {0, 1, 0}, {0, 2}},
    {"a row: level neighbours wait for each other", 3, 1, 8, {0, 0, 0}, {}},
    {"a row: between finished neighbours", 3, 1, 8, {8, 5, 8}, {1}},
    {"a column: the fill's first step", 1, 3, 8, {0, 2, 0}, {0, 2}},
    {"a column: the middle tile ahead of both", 1, 3, 8, {6, 3, 7}, {1}},
    {"a corner neighbour holds a tile back", 2, 2, 8, {0, 1, 2, 0}, {}},
    {"3 x 3: the fill's first step, the corners", 3, 3, 8, {0, 1, 0, 2, 3, 2, 0, 1, 0}, {0, 2, 6, 8}},
    {"3 x 3: the centre behind all eight", 3, 3, 8, {3, 3, 3, 3, 2, 3, 3, 3, 3}, {4}},
    {"3 x 3: one of eight neighbours level", 3, 3, 8, {3, 3, 3, 3, 2, 3, 3, 3, 2}, {}},
    // Tiles 2 (row 0, step 3), 0 (row 0, step 5) and 6 (row 2, step 1) are
    // ready: the lowest row first, whatever the step, then the earlier step.
    {"3 x 3: lowest row first, then earliest step", 3, 3, 8, {5, 6, 3, 6, 6, 6, 1, 2, 6}, {2, 0, 6}},
};

TEST(ReadyTiles, ATileIsReadyWhenEveryNeighbourIsPastItsStepLowestRowFirst) {
    for (const ReadinessCase& c : kReadinessCases) {
        const TileLayout layout = layout_of(c.columns, c.rows);
        ReadyTiles ready(layout, c.step_count, c.next_steps);
        EXPECT_EQ(take_all(ready), c.handed_out) << c.what;
    }
}

// A tile that has taken its step queues itself and the neighbours that it
// held back, and only those.
TEST(ReadyTiles, ATileDoneQueuesItselfAndTheNeighboursItHeldBack) {
    const TileLayout layout = layout_of(3, 1);
    ReadyTiles ready(layout, 8, {0, 1, 0});
    ASSERT_EQ(ready.take(), 0u);
    // Tile 1 still waits for tile 2; tile 0 waits for tile 1.
    EXPECT_EQ(ready.done(0, 2), 0u);
    EXPECT_EQ(take_all(ready), std::vector<std::uint64_t>{2});
    // Now tile 1 is behind both.
    EXPECT_EQ(ready.done(2, 2), 1u);
    EXPECT_EQ(take_all(ready), std::vector<std::uint64_t>{1});
    // Tile 1 finished: both neighbours, level at step 2, are ready.
    EXPECT_EQ(ready.done(1, 8), 2u);
    EXPECT_EQ(take_all(ready), (std::vector<std::uint64_t>{0, 2}));
}

// The whole schedule, run as workers would run it: up to `workers` tiles
// taken at once and done in a shuffled order. Whenever a tile takes step s,
// no neighbour is running and each has taken every step of its own before s
// and none after it, which is what the step-by-step order shows that step;
// every tile takes each of its steps once, in order; and no more tiles run
// at once than most_at_once(), which the first step reaches.
TEST(ReadyTiles, TheScheduleRunOutOfOrderShowsEveryStepTheNeighboursOfTheStepByStepOrder) {
    const Schedule schedule;
    const std::uint32_t steps = schedule.step_count();
    struct Shape {
        std::uint64_t columns, rows;
    };
    const Shape shapes[] = {{1, 1}, {1, 5}, {5, 1}, {3, 3}, {4, 6}, {7, 2}};
    std::mt19937_64 random(20270104);
    for (const Shape& shape : shapes) {
        for (const unsigned workers : {1u, 3u, 16u}) {
            SCOPED_TRACE(testing::Message() << shape.columns << " x " << shape.rows << ", " << workers << " workers");
            const TileLayout layout = layout_of(shape.columns, shape.rows);
            const std::uint64_t count = shape.columns * shape.rows;
            // Each tile's steps in the schedule's order, and how many it has taken.
            std::vector<std::vector<std::uint32_t>> own_steps(count);
            std::vector<std::size_t> taken(count, 0);
            std::vector<std::uint32_t> next_steps(count);
            for (std::uint64_t i = 0; i < count; ++i) {
                const unsigned colour = colour_of(i % shape.columns, i / shape.columns);
                for (std::uint32_t round = 1; round <= schedule.rounds; ++round) {
                    own_steps[i].push_back(schedule.step_of(colour, round));
                }
                next_steps[i] = own_steps[i][0];
            }
            const auto next_of = [&](std::uint64_t i) {
                return taken[i] < own_steps[i].size() ? own_steps[i][taken[i]] : steps;
            };
            // The last step a tile has taken, or none (-1).
            const auto last_of = [&](std::uint64_t i) -> std::int64_t { 
                return taken[i] == 0 ? std::int64_t{-1} : std::int64_t{own_steps[i][taken[i] - 1]};
            };

            ReadyTiles ready(layout, steps, next_steps);
            std::vector<bool> running(count, false);
            std::vector<std::uint64_t> at_once;
            std::uint64_t most_running = 0;
            std::uint64_t first_ready = 0;
            {
                ReadyTiles probe(layout, steps, next_steps);
                first_ready = take_all(probe).size();
            }
            while (true) {
                while (at_once.size() < workers && !ready.empty()) {
                    const std::uint64_t i = ready.take();
                    ASSERT_FALSE(running[i]);
                    ASSERT_LT(taken[i], own_steps[i].size());
                    const std::uint32_t step = own_steps[i][taken[i]];
                    const std::uint64_t column = i % shape.columns, row = i / shape.columns;
                    for_each_neighbour(layout, column, row, [&](std::uint64_t c, std::uint64_t r) {
                        const std::uint64_t n = r * shape.columns + c;
                        EXPECT_FALSE(running[n]) << "tile " << i << " step " << step << " beside running " << n;
                        EXPECT_LT(last_of(n), std::int64_t{step}) << "tile " << i << " step " << step << ", by " << n;
                        EXPECT_GT(next_of(n), step) << "tile " << i << " step " << step << ", by " << n;
                    });
                    running[i] = true;
                    at_once.push_back(i);
                }
                most_running = std::max<std::uint64_t>(most_running, at_once.size());
                if (at_once.empty()) break;
                std::shuffle(at_once.begin(), at_once.end(), random);
                const std::uint64_t i = at_once.back();
                at_once.pop_back();
                running[i] = false;
                ++taken[i];
                ready.done(i, next_of(i));
            }
            for (std::uint64_t i = 0; i < count; ++i) EXPECT_EQ(taken[i], own_steps[i].size()) << "tile " << i;
            EXPECT_LE(most_running, ReadyTiles::most_at_once(layout));
            EXPECT_EQ(first_ready, ReadyTiles::most_at_once(layout));
        }
    }
}

// The workers a fill runs on: one for each core when asked for none, never
// more than the tiles that can run at once, at least one.
TEST(ReadyTiles, AFillRunsOnNoMoreWorkersThanItsTilesCanKeepBusy) {
    struct Case {
        std::uint64_t columns, rows;
        unsigned threads;
        unsigned workers;
    };
    const Case cases[] = {
        {1, 1, 8, 1}, {2, 2, 8, 1}, {3, 3, 8, 4}, {5, 1, 8, 3}, {1, 5, 2, 2}, {9, 9, 8, 8}, {4, 4, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(worker_count(c.threads, layout_of(c.columns, c.rows)), c.workers) << c.columns << " x " << c.rows;
    }
    const TileLayout wide = layout_of(1u << 12, 1u << 12);
    EXPECT_EQ(worker_count(0, wide), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace quorvel::tiles
