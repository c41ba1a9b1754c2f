#pragma once
// One tile through the schedule, driving the engine: between its steps it
// keeps its squares, its points and its stream; for each step it builds a
// grid over the window of the global grid that its tests can reach, holding
// its own points and its neighbours' border points, runs the engine's loop
// until the round's stop, and frees that grid again, so a tile waiting for
// its next step holds little more than its points.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <quorvel_sampling/point.hpp>

#include "engine/square_pool.hpp"
#include "random/random_stream.hpp"
#include "tiles/layout.hpp"
#include "tiles/schedule.hpp"

namespace quorvel::tiles {

// The tile's stream: ChaCha12 keyed from the seed as the sequential sampler
// keys it, on the stream number column + (row + 1) x 2^32, so no tile shares
// another's stream or the sequential sampler's (number 0).
RandomStream tile_stream(std::uint64_t seed, std::uint64_t column, std::uint64_t row) noexcept;

class TileState {
public:
    TileState(const TileLayout& layout, const Schedule& schedule, std::uint64_t column, std::uint64_t row,
              std::uint64_t seed);

    std::uint64_t column() const noexcept { return column_; }
    std::uint64_t row() const noexcept { return row_; }
    std::uint64_t seed() const noexcept { return seed_; }
    // Rounds done: the tile's next advance is part of round rounds_done() + 1.
    std::uint32_t rounds_done() const noexcept { return rounds_done_; }
    bool finished() const noexcept { return rounds_done_ >= schedule_.rounds; }

    // The tile's part of its next round. `neighbours` are spans of points
    // from outside the tile (the border points of its neighbours as they
    // stand); those outside the cells its tests can reach are left out.
    // Refused memory (std::bad_alloc) leaves the tile as it was, and the same
    // call again goes on exactly as an undisturbed one would.
    void advance(std::span<const std::span<const Point>> neighbours);

    std::span<const Point> points() const noexcept { return points_; }
    // The points within kBorderReach x r of the tile's boundary, as of its
    // last advance: all that its neighbours' tests can reach.
    std::span<const Point> border_points() const noexcept { return border_; }
    // Gives up the tile's points (once handed on); its border points stay.
    void release_points() noexcept { points_ = std::vector<Point>(); }

    // The radii of points(), in their order, for a tile of a varying radius
    // (none for the scalar fill).
    std::span<const double> radii() const noexcept { return radii_; }
    // Passes of the loop and cells read by its tests so far, for a tile of a
    // varying radius: what the measuring tools report a point.
    std::uint64_t picks() const noexcept { return picks_; }
    std::uint64_t cells_read() const noexcept { return cells_read_; }

    // What the tile holds between its steps, in bytes.
    std::size_t held_bytes() const noexcept;

    // For saving and restoring a tile between processes.
    const TileSquares& squares() const noexcept { return squares_; }
    const SquarePool& pool() const noexcept { return pool_; }
    const RandomStream& rng() const noexcept { return rng_; }
    double start_area() const noexcept { return start_area_; }
    struct Saved {
        SquarePool pool;
        RandomStream rng;
        std::vector<Point> points;
        double start_area;
        std::uint32_t rounds_done;
        double beyond_area = 0.0;  // of a periodic box: the pool's area beyond it
    };
    // Takes over `saved`, once it is known to be what this tile can hold:
    // restore_tile (saved_tile.hpp) checks that.
    void restore(Saved saved);
    // The area of the tile's squares of level 0 as its first step sums it,
    // and of a periodic box its part beyond the box.
    double laid_out_area() const;
    double laid_out_beyond_area() const;
    // Of a periodic box, the part of the pool's area beyond it as the loop
    // keeps it (0 otherwise).
    double beyond_area() const noexcept { return beyond_area_; }

private:
    // The engine's loop over the tile's squares until `stop`, in a grid
    // built for it from the tile's points and `neighbours`.
    void generate_round(std::span<const std::span<const Point>> neighbours, double stop);
    // The same for a varying radius, in the grid of radius classes.
    void generate_varying_round(std::span<const std::span<const Point>> neighbours, double stop);
    void lay_out(SquarePool& pool) const;
    // A neighbour's point p, at (x, y) as given: refused when it is not
    // finite or, of a periodic box, lies outside the box; moved to its image
    // beside the tile, and false when none lies near it.
    bool neighbour_image(const Point& p, double& x, double& y) const;
    // border_ from points_; refused memory leaves it as it was.
    void find_border_points();

    TileLayout layout_;
    Schedule schedule_;
    std::uint64_t column_, row_;
    std::uint64_t seed_;
    TileSquares squares_;
    CellWindow window_;
    SquarePool pool_;
    RandomStream rng_;
    std::vector<Point> points_;
    std::vector<Point> border_;
    std::vector<double> radii_;
    std::uint64_t picks_ = 0;
    std::uint64_t cells_read_ = 0;
    double start_area_ = 0.0;
    // Of a periodic box, the part of the pool's area beyond it (the last
    // tiles' squares reach past its far edges): a round's stop counts the
    // area inside alone.
    double beyond_area_ = 0.0;
    double start_beyond_ = 0.0;  // its part of start_area_
    // A periodic box's tile of the last column or row, whose squares reach
    // past the box.
    bool reaches_past_box_ = false;
    std::uint32_t rounds_done_ = 0;
    bool laid_out_ = false;
    bool generated_ = false;  // the loop of round rounds_done_ + 1 has run
};

}  // namespace quorvel::tiles
