#include "tiles/tile_state.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/acceptance_grid.hpp"
#include "engine/growth.hpp"
#include "engine/radius_grid.hpp"
#include "engine/sampler_state.hpp"
#include "engine/varying_fill.hpp"

namespace quorvel::tiles {

namespace {

constexpr const char* kNotNeighbourPoints =
    "quorvel::Tile::advance: the neighbours' points are not those of a fill: two of them, or one of them and one "
    "of this tile's, are closer than r (or not finite)";

constexpr const char* kOutsideBox =
    "quorvel::Tile::advance: the neighbours' points are not those of a fill: one of them lies outside the "
    "periodic box [0, width) x [0, height)";

// Room for the points of a tile's first round before its array grows.
constexpr std::uint64_t kFirstRoundPoints = 256;

}  // namespace

RandomStream tile_stream(std::uint64_t seed, std::uint64_t column, std::uint64_t row) noexcept {
    return RandomStream::from_seed_u64(seed, column + ((row + 1) << 32));
}

TileState::TileState(const TileLayout& layout, const Schedule& schedule, std::uint64_t column, std::uint64_t row,
                     std::uint64_t seed)
    : layout_(layout), schedule_(schedule), column_(column), row_(row), seed_(seed), squares_(layout.squares_of(column, row)),
      window_(layout.window_of(squares_)), pool_(layout.base_size, squares_.lattice_window()), rng_(tile_stream(seed, column, row)),
      reaches_past_box_(layout.periodic && (squares_.end_column == layout.lattice_columns ||
                                             squares_.end_row == layout.lattice_rows)) {}

void TileState::advance(std::span<const std::span<const Point>> neighbours) {
    if (finished()) return;
    const std::uint32_t round = rounds_done_ + 1;
    // The squares of level 0 are laid out at the first step only, so tiles
    // waiting for theirs hold none.
    if (!laid_out_) {
        SquarePool laid_out(layout_.base_size, squares_.lattice_window());
        lay_out(laid_out);
        pool_ = std::move(laid_out);
        start_area_ = pool_.total_area();
        if (layout_.periodic) {
            beyond_area_ = SamplerState::beyond_area_of(pool_, layout_.width, layout_.height);
            start_beyond_ = beyond_area_;
        }
        laid_out_ = true;
    }
    // A round's loop runs once: when what follows it is refused memory, the
    // same advance again only finishes the round.
    if (!generated_) {
        // Never below the sequential sampler's stop: an area it would not
        // throw a dart into gets none in any round either.
        const double stop = round < schedule_.rounds
                                ? std::max((start_area_ - start_beyond_) * schedule_.stop_fraction(round), kStopArea)
                                : kStopArea;
        if (layout_.field) {
            generate_varying_round(neighbours, stop);
        } else {
            generate_round(neighbours, stop);
        }
        generated_ = true;
    }
    find_border_points();
    rounds_done_ = round;
    generated_ = false;
    if (finished()) {
        // The leftover squares are no longer needed, nor the room the points
        // grew to: a finished tile keeps its points and border points alone.
        pool_ = SquarePool(layout_.base_size, squares_.lattice_window());
        points_.shrink_to_fit();
        radii_ = std::vector<double>();
    }
}

bool TileState::neighbour_image(const Point& p, double& x, double& y) const {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) throw std::invalid_argument(kNotNeighbourPoints);
    if (!layout_.periodic) return true;
    if (!(p.x >= 0.0 && p.x < layout_.width && p.y >= 0.0 && p.y < layout_.height)) {
        throw std::invalid_argument(kOutsideBox);
    }
    return layout_.image_near(squares_, x, y);
}

void TileState::generate_round(std::span<const std::span<const Point>> neighbours, double stop) {
    AcceptanceGrid grid(layout_.r, window_.first, window_.columns(), window_.rows());
    // The points the tile has, and room for half as many again before the
    // array grows: the rounds after the first add fewer. They are r apart
    // (restore checks a saved tile's), so they go in untested.
    grid.reserve_points(points_.empty() ? kFirstRoundPoints : points_.size() + points_.size() / 2);
    for (const Point& p : points_) grid.insert_point(p.x, p.y);
    // Points of a fill are r apart by the very test that has_conflict makes,
    // in the same cells (the grid is a window of the global one) and either
    // way round: of two points within r of each other, the later was tested
    // against the earlier. So a neighbour's point that fails it, against the
    // tile's own or another neighbour's, is not a fill's: refused, before the
    // tile has changed. Without that, a cell could be handed any number of
    // points, each of them walked over by the next (10^5 of them in one cell
    // took seconds, 3 million minutes); now a cell holds the few that fit at
    // distance r, and a step's cost is linear in what it is given. Only the
    // neighbours' points are tested, the few near the borders.
    // Of a periodic box, a neighbour's point goes in at its image beside the
    // tile (across the wrap, or where it is), so a scheduler hands every
    // tile the same border points whichever side they lie on. Points outside
    // the box are no fill's.
    for (std::span<const Point> points : neighbours) {
        for (const Point& p : points) {
            double x = p.x;
            double y = p.y;
            if (!neighbour_image(p, x, y)) continue;
            if (!window_.contains(layout_.global_cell(x, y))) continue;
            if (grid.has_conflict(x, y)) throw std::invalid_argument(kNotNeighbourPoints);
            grid.insert_outside_point(x, y);
        }
    }
    // The grid holds them now, in the same order.
    points_ = std::vector<Point>();

    // The tile's parts go into the engine's state for the step and come back
    // out of it however it ends.
    // A periodic box's last tiles have squares reaching past its far edges,
    // whose part beyond is the first tiles' to fill: a dart there is split
    // on as if it conflicted, so the points stay in the box. The other
    // tiles' squares and darts lie inside it (their far edges are a lattice
    // line's corner, below width and height), where the rule and the area
    // beyond, 0 for every square, change nothing: they run the open loop.
    SamplerState state = SamplerState::from_parts(
        layout_.width, layout_.height, layout_.base_size,
        SamplerState::Parts{std::move(grid), std::move(pool_), rng_, beyond_area_},
        reaches_past_box_ ? SamplerState::Darts::inside_rectangle : SamplerState::Darts::anywhere_in_square);
    auto take_back = [&] {
        SamplerState::Parts parts = std::move(state).release();
        pool_ = std::move(parts.pool);
        rng_ = parts.rng;
        beyond_area_ = parts.beyond_area;
        points_ = parts.grid.take_points();
    };
    try {
        state.generate_until(stop);
        // Between its steps a tile keeps little more than it holds: the
        // lists the round emptied give their room back, those still growing
        // keep theirs, and the points keep no room beyond an eighth.
        state.give_back_room_between_runs();
    } catch (...) {
        take_back();
        throw;
    }
    take_back();
}

void TileState::find_border_points() {
    const double reach = kBorderReach * layout_.r;
    const double x0 = static_cast<double>(squares_.first_column) * layout_.base_size;
    const double x1 = layout_.border_x1(squares_);
    const double y0 = static_cast<double>(squares_.first_row) * layout_.base_size;
    const double y1 = layout_.border_y1(squares_);
    std::vector<Point> border;
    for (const Point& p : points_) {
        if (p.x - x0 < reach || x1 - p.x < reach || p.y - y0 < reach || y1 - p.y < reach) {
            reserve_one_more(border);
            border.push_back(p);
        }
    }
    border.shrink_to_fit();
    border_ = std::move(border);
}

void TileState::lay_out(SquarePool& pool) const {
    if (layout_.field) {
        lay_out_following(pool, layout_.width, layout_.height, *layout_.field);
    } else {
        lay_out_level0(pool, layout_.width, layout_.height);
    }
}

double TileState::laid_out_area() const {
    SquarePool laid_out(layout_.base_size, squares_.lattice_window());
    lay_out(laid_out);
    return laid_out.total_area();
}

double TileState::laid_out_beyond_area() const {
    if (!layout_.periodic) return 0.0;
    SquarePool laid_out(layout_.base_size, squares_.lattice_window());
    lay_out(laid_out);
    return SamplerState::beyond_area_of(laid_out, layout_.width, layout_.height);
}

void TileState::generate_varying_round(std::span<const std::span<const Point>> neighbours, double stop) {
    const RadiusField& field = *layout_.field;
    RadiusGrid grid(layout_.r, layout_.radius_classes, window_.first, window_.columns(), window_.rows(),
                    layout_.grid_width, layout_.grid_height);
    std::uint64_t neighbour_points = 0;
    for (std::span<const Point> points : neighbours) neighbour_points += points.size();
    grid.reserve_points((points_.empty() ? kFirstRoundPoints : points_.size() + points_.size() / 2) +
                        neighbour_points);
    // The tile's own points were tested when they were accepted, their
    // radii kept with them.
    for (std::size_t i = 0; i < points_.size(); ++i) grid.insert_reserved(points_[i].x, points_[i].y, radii_[i], true);
    // A neighbour's point is tested under the rule at its own radius, as it
    // was tested when its tile accepted it; one that fails, or lies where
    // the map allows no point, is not a fill's.
    for (std::span<const Point> points : neighbours) {
        for (const Point& p : points) {
            // Of a periodic box, as in the scalar round: the point goes in at
            // its image beside the tile, with its radius where it lies.
            double x = p.x;
            double y = p.y;
            if (!neighbour_image(p, x, y)) continue;
            if (!grid.in_window(x, y)) continue;
            const double rho = field.at(p.x, p.y);
            if (rho == kNoPoint || grid.has_conflict(x, y, rho)) throw std::invalid_argument(kNotNeighbourPoints);
            grid.insert_reserved(x, y, rho, false);
        }
    }
    VaryingLoop loop{layout_.width, layout_.height, field, grid, pool_, rng_};
    loop.darts_inside = reaches_past_box_;
    loop.beyond_area = beyond_area_;
    const std::uint64_t cells_before = grid.cells_read();
    // The grid holds the tile's points now: they come back from it however
    // the loop ends (refused memory leaves the pass undone, not the round).
    auto take_back = [&] {
        points_ = grid.take_points();
        radii_ = grid.take_radii();
        picks_ += loop.picks;
        beyond_area_ = loop.beyond_area;
        cells_read_ += grid.cells_read() - cells_before;
    };
    points_ = std::vector<Point>();
    radii_ = std::vector<double>();
    try {
        loop.generate_until(stop);
        pool_.shrink_half_empty();
    } catch (...) {
        take_back();
        throw;
    }
    take_back();
}

void TileState::restore(Saved saved) {
    pool_ = std::move(saved.pool);
    rng_ = saved.rng;
    points_ = std::move(saved.points);
    // A radius map's points keep their radii beside them, the map's values
    // at them, as the loop found them.
    if (layout_.field) {
        std::vector<double> radii;
        reserve_total(radii, points_.size());
        for (const Point& p : points_) radii.push_back(layout_.field->at(p.x, p.y));
        radii_ = std::move(radii);
    }
    start_area_ = saved.start_area;
    rounds_done_ = saved.rounds_done;
    beyond_area_ = saved.beyond_area;
    laid_out_ = rounds_done_ > 0;
    start_beyond_ = laid_out_ ? laid_out_beyond_area() : 0.0;
    if (rounds_done_ > 0) find_border_points();
}

}  // namespace quorvel::tiles

namespace quorvel::tiles {

std::size_t TileState::held_bytes() const noexcept {
    return (points_.capacity() + border_.capacity()) * sizeof(Point) + radii_.capacity() * sizeof(double) +
           pool_.square_count() * sizeof(Corner);
}

}  // namespace quorvel::tiles
