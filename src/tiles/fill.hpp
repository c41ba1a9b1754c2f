#pragma once
// The tiled fill in one process: every tile through every step of the
// schedule on a pool of workers (the calling thread and std::jthreads), the
// points handed out tile by tile.

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

#include <quorvel_sampling/point.hpp>

#include "tiles/layout.hpp"
#include "tiles/schedule.hpp"

namespace quorvel::tiles {

struct FillCalls {
    // Workers in all, the calling thread among them; 0: one for each core.
    // Never more than worker_count() gives.
    unsigned threads = 1;
    std::stop_token stop;
    // Serialised: one call at a time, whichever worker makes it.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    std::function<void(std::uint64_t column, std::uint64_t row, std::span<const Point> points)> on_tile;
};

struct FillResult {
    std::vector<Point> points;  // none when on_tile takes them, or when stopped
    bool stopped = false;
    // For a varying radius, the loop's passes and the cells its tests read,
    // summed over the tiles: what the measuring tools report a point.
    std::uint64_t picks = 0;
    std::uint64_t cells_read = 0;
};

// The workers that a fill asking for `threads` runs on: one for each core
// when it asks for 0, and never more than the tiles that can run at once.
unsigned worker_count(unsigned threads, const TileLayout& layout);

// The tiles' own points, tile by tile in row-major order (rows from y = 0
// up, each from x = 0), each tile's in order of acceptance; with on_tile, each
// finished tile's points go there instead and none are kept.
FillResult fill(const TileLayout& layout, const Schedule& schedule, std::uint64_t seed, const FillCalls& calls);

}  // namespace quorvel::tiles
