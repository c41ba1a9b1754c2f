#include "tiles/fill.hpp"

#include <array>
#include <mutex>

#include "engine/growth.hpp"
#include "tiles/step_pool.hpp"
#include "tiles/tile_state.hpp"

namespace quorvel::tiles {

FillResult fill(const TileLayout& layout, const Schedule& schedule, std::uint64_t seed, const FillCalls& calls) {
    FillResult result;
    const std::uint64_t count = layout.columns * layout.rows;
    if (count == 0) return result;

    std::vector<TileState> tiles;
    reserve_total(tiles, count);
    for (std::uint64_t row = 0; row < layout.rows; ++row) {
        for (std::uint64_t column = 0; column < layout.columns; ++column) {
            tiles.emplace_back(layout, schedule, column, row, seed);
        }
    }
    // The tiles of each colour, in row-major order; which of them a worker
    // takes changes nothing in their points.
    std::array<std::vector<std::uint64_t>, kColours> by_colour;
    for (std::uint64_t i = 0; i < count; ++i) {
        by_colour[colour_of(tiles[i].column(), tiles[i].row())].push_back(i);
    }

    std::mutex calls_mutex;
    const std::uint64_t total_advances = count * schedule.rounds;
    std::uint64_t advances = 0;
    StepPool pool(calls.threads);
    for (std::uint32_t step = 0; step < schedule.step_count(); ++step) {
        const std::vector<std::uint64_t>& stepping = by_colour[schedule.colour_in(step)];
        auto advance = [&](std::uint64_t k) {
            TileState& tile = tiles[stepping[k]];
            // The eight neighbours' border points; none of them runs in this step.
            std::array<std::span<const Point>, 8> neighbours{};
            std::size_t found = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const std::uint64_t column = tile.column() + static_cast<std::uint64_t>(dx);
                    const std::uint64_t row = tile.row() + static_cast<std::uint64_t>(dy);
                    // Wrapping below 0 gives a value past the last column or row.
                    if (column >= layout.columns || row >= layout.rows) continue;
                    neighbours[found++] = tiles[row * layout.columns + column].border_points();
                }
            }
            tile.advance(std::span<const std::span<const Point>>(neighbours.data(), found));
            if (!calls.progress && !(calls.on_tile && tile.finished())) return;
            std::lock_guard lock(calls_mutex);
            if (calls.on_tile && tile.finished()) {
                calls.on_tile(tile.column(), tile.row(), tile.points());
                tile.release_points();
            }
            ++advances;
            if (calls.progress) calls.progress(advances, total_advances);
        };
        pool.run(stepping.size(), advance, calls.stop);
        if (calls.stop.stop_requested()) {
            result.stopped = true;
            return result;
        }
    }
    if (calls.on_tile) return result;

    std::uint64_t points = 0;
    for (const TileState& tile : tiles) points += tile.points().size();
    reserve_total(result.points, points);
    for (TileState& tile : tiles) {
        result.points.insert(result.points.end(), tile.points().begin(), tile.points().end());
        tile.release_points();
    }
    return result;
}

}  // namespace quorvel::tiles
