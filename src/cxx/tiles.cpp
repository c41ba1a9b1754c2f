// The C++ front end of the tiled fill: quorvel::Tiling, quorvel::Tile and
// quorvel::fill_tiled over src/tiles, with the engine's failures turned into
// the exceptions the public header names, as quorvel::Sampler's are.

#include <quorvel_sampling/sampler.hpp>
#include <quorvel_sampling/tiles.hpp>

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/radius_map.hpp"
#include "errors/panic.hpp"
#include "tiles/fill.hpp"
#include "tiles/saved_tile.hpp"
#include "tiles/tile_state.hpp"

namespace quorvel {

namespace {

// Runs a step of the tiled fill and lets through what the header promises:
// the failures that arguments explain as standard exceptions, other internal
// failures as PanicError, and everything else (std::bad_alloc, the standard
// exceptions of the checks, whatever a callback throws) as it is.
template <class Step>
auto run_tiles(const char* call, Step step) -> decltype(step()) {
    try {
        ArgumentFailuresUnreported thrown_as_standard_exceptions;
        return step();
    } catch (const Panic& failure) {
        const std::string engine = " (" + failure.message() + ")";
        switch (failure.kind()) {
            case PanicKind::CapacityOverflow:
                throw std::length_error(std::string(call) + ": the points or squares would need more room than one "
                                                            "allocation can hold" + engine);
            case PanicKind::NonFiniteRange:
                throw std::domain_error(std::string(call) + ": width and height are so large that the squares' "
                                                            "total area is infinite, and no dart can be drawn over it" +
                                        engine);
            case PanicKind::EntropyRefused:  // the tiled fill always has its seed: it never draws entropy
            case PanicKind::BrokenInvariant:
                break;
        }
        throw PanicError(message_or_default(failure.message().c_str()));
    }
}

// The fill itself runs one worker for each core when asked for 0, and no
// more than its tiles can keep busy (tiles::worker_count).
unsigned checked_threads(unsigned threads) {
    if (threads > kMaxTiledFillThreads) {
        throw std::invalid_argument("quorvel::fill_tiled: threads must be at most " +
                                    std::to_string(kMaxTiledFillThreads) + " (0: one for each core)");
    }
    return threads;
}

}  // namespace

Tiling::Tiling(double width, double height, double r, std::optional<double> tile_side, Boundary boundary)
    : layout_(std::make_shared<const tiles::TileLayout>(
          tiles::TileLayout::make(width, height, r, tile_side.value_or(default_tile_side()), boundary,
                                  tile_side.has_value()))) {}

namespace {

RasterValues raster_of(const RadiusMap& map) {
    if (!map.window) return RasterValues{map.floats, map.doubles, nullptr, map.rows, map.columns, map.row_stride};
    const RadiusMap::Window& w = *map.window;
    return RasterValues{map.floats,     map.doubles,    nullptr,  w.raster_rows, w.raster_columns,
                        map.row_stride, w.first_row,    w.first_column, map.rows,      map.columns};
}

RasterValues raster_of(const Mask& mask) {
    if (!mask.window) return RasterValues{nullptr, nullptr, mask.values, mask.rows, mask.columns, mask.row_stride};
    const RasterPlace& w = *mask.window;
    return RasterValues{nullptr,         nullptr,     mask.values,    w.raster_rows, w.raster_columns,
                        mask.row_stride, w.first_row, w.first_column, mask.rows,     mask.columns};
}

// A window must lie in its raster, and the largest and smallest radii that
// come with it must be radii.
void check_window(const RasterValues& raster, const char* name) {
    if (raster.held_rows == 0) return;
    if (raster.first_row > raster.rows || raster.held_rows > raster.rows - raster.first_row ||
        raster.first_column > raster.columns || raster.held_columns > raster.columns - raster.first_column) {
        throw std::invalid_argument(std::string(name) + ": the window does not lie in the raster it names");
    }
}

tiles::TileLayout varying_layout(double width, double height, const RadiusMap& r, std::optional<Mask> mask,
                                 double tile_side) {
    const RasterValues map = raster_of(r);
    std::optional<RasterValues> flags;
    if (mask) flags = raster_of(*mask);
    try {
        check_window(map, "r");
        RadiusRange range = check_radius_map(map);
        if (r.window) {
            const double largest = r.window->largest, smallest = r.window->smallest;
            if (!(smallest > 0.0) || !(smallest <= largest) || !std::isfinite(largest)) {
                throw std::invalid_argument("r: a window's largest and smallest radii must be finite, positive, "
                                            "the smallest at most the largest");
            }
            range = RadiusRange{largest, smallest};
        }
        if (flags) {
            check_window(*flags, "mask");
            check_mask(*flags);
        }
        return tiles::TileLayout::make_varying(width, height, std::make_shared<const RadiusField>(width, height, map, flags),
                                               range, tile_side);
    } catch (const std::invalid_argument& error) {
        const std::string what = error.what();
        // The layout's own messages name the class already.
        if (what.rfind("quorvel::", 0) == 0) throw;
        throw std::invalid_argument("quorvel::Tiling: " + what);
    }
}

}  // namespace

Tiling::Tiling(double width, double height, const RadiusMap& r, std::optional<Mask> mask,
               std::optional<double> tile_side)
    : layout_(std::make_shared<const tiles::TileLayout>(
          varying_layout(width, height, r, mask, tile_side.value_or(default_tile_side())))) {}

bool Tiling::has_radius_map() const noexcept { return layout_->field != nullptr; }

namespace {

RasterWindow public_window(const PixelWindow& w) { return RasterWindow{w.first_row, w.first_column, w.rows, w.columns}; }

void check_tile(const tiles::TileLayout& layout, TileIndex tile) {
    if (tile.column >= layout.columns || tile.row >= layout.rows) {
        throw std::out_of_range("quorvel::Tiling: the tiling has no tile at column " + std::to_string(tile.column) +
                                ", row " + std::to_string(tile.row));
    }
}

}  // namespace

RasterWindow Tiling::map_window(TileIndex tile) const {
    check_tile(*layout_, tile);
    return public_window(layout_->map_window_of(tile.column, tile.row));
}

RasterWindow Tiling::mask_window(TileIndex tile) const {
    check_tile(*layout_, tile);
    return public_window(layout_->mask_window_of(tile.column, tile.row));
}

double Tiling::default_tile_side() noexcept { return tiles::kDefaultTileSide; }
double Tiling::width() const noexcept { return layout_->width; }
double Tiling::height() const noexcept { return layout_->height; }
double Tiling::r() const noexcept { return layout_->r; }
Boundary Tiling::boundary() const noexcept { return layout_->periodic ? Boundary::periodic : Boundary::open; }
std::uint64_t Tiling::squares_per_tile() const noexcept { return layout_->squares_per_tile; }
std::uint64_t Tiling::columns() const noexcept { return layout_->columns; }
std::uint64_t Tiling::rows() const noexcept { return layout_->rows; }
std::uint64_t Tiling::tile_count() const noexcept { return layout_->columns * layout_->rows; }
std::uint32_t Tiling::schedule_steps() const noexcept { return tiles::Schedule{}.step_count(); }

bool Tiling::works_in(TileIndex tile, std::uint32_t step) const noexcept {
    const tiles::Schedule schedule;
    return tile.column < columns() && tile.row < rows() && step < schedule.step_count() &&
           tiles::colour_of(tile.column, tile.row) == schedule.colour_in(step);
}

std::vector<TileIndex> Tiling::neighbours(TileIndex tile) const {
    if (tile.column >= columns() || tile.row >= rows()) {
        throw std::out_of_range("quorvel::Tiling::neighbours: the tiling has no tile at column " +
                                std::to_string(tile.column) + ", row " + std::to_string(tile.row));
    }
    std::vector<TileIndex> around;
    around.reserve(8);
    tiles::for_each_neighbour(*layout_, tile.column, tile.row,
                              [&](std::uint64_t column, std::uint64_t row) { around.push_back({column, row}); });
    return around;
}

struct Tile::State {
    Tiling tiling;  // the tiling it belongs to, whose layout save() writes
    tiles::TileState tile;
};

Tile::Tile(const Tiling& tiling, TileIndex index, std::uint64_t seed) {
    if (index.column >= tiling.columns() || index.row >= tiling.rows()) {
        throw std::out_of_range("quorvel::Tile: the tiling has no tile at column " + std::to_string(index.column) +
                                ", row " + std::to_string(index.row));
    }
    // A tiling made from a window of the map holds the pixels of the tiles
    // whose reads it contains, and of no others.
    if (const tiles::TileLayout& layout = tiling.layout(); layout.field) {
        if (!tiles::holds_its_pixels(layout, index.column, index.row)) {
            throw std::invalid_argument("quorvel::Tile: the tiling's window of the radius map (or the mask) does not "
                                        "hold the pixels that the tile at column " + std::to_string(index.column) +
                                        ", row " + std::to_string(index.row) + " reads (Tiling::map_window)");
        }
    }
    state_ = run_tiles("quorvel::Tile", [&] {
        return std::make_unique<State>(State{tiling, tiles::TileState(tiling.layout(), tiles::Schedule{},
                                                                      index.column, index.row, seed)});
    });
}

Tile::Tile(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Tile::Tile(Tile&&) noexcept = default;
Tile& Tile::operator=(Tile&&) noexcept = default;
Tile::~Tile() = default;

TileIndex Tile::index() const noexcept { return TileIndex{state_->tile.column(), state_->tile.row()}; }
std::uint64_t Tile::seed() const noexcept { return state_->tile.seed(); }

void Tile::advance(std::span<const Point> neighbours) {
    run_tiles("quorvel::Tile::advance", [&] {
        const std::span<const Point> all[1] = {neighbours};
        state_->tile.advance(all);
    });
}

void Tile::advance(std::span<const std::span<const Point>> neighbours) {
    run_tiles("quorvel::Tile::advance", [&] { state_->tile.advance(neighbours); });
}

std::uint32_t Tile::advances() const noexcept { return state_->tile.rounds_done(); }
bool Tile::finished() const noexcept { return state_->tile.finished(); }
std::span<const Point> Tile::points() const noexcept { return state_->tile.points(); }
std::span<const Point> Tile::border_points() const noexcept { return state_->tile.border_points(); }

std::vector<std::byte> Tile::save() const {
    return run_tiles("quorvel::Tile::save",
                     [&] { return tiles::save_tile(state_->tile, state_->tiling.layout()); });
}

Tile Tile::restore(const Tiling& tiling, std::uint64_t seed, std::span<const std::byte> bytes) {
    return run_tiles("quorvel::Tile::restore", [&] {
        return Tile(std::make_unique<State>(
            State{tiling, tiles::restore_tile(tiling.layout(), seed, bytes)}));
    });
}

Tile Tile::clone() const {
    return run_tiles("quorvel::Tile::clone", [&] { return Tile(std::make_unique<State>(*state_)); });
}

std::size_t Tile::held_bytes() const noexcept { return state_->tile.held_bytes(); }

TiledFill fill_tiled(const Tiling& tiling, std::uint64_t seed, const TiledFillOptions& options) {
    const tiles::TileLayout& layout = tiling.layout();
    tiles::FillCalls calls;
    calls.threads = checked_threads(options.threads);
    calls.stop = options.stop;
    calls.progress = options.progress;
    if (options.on_tile) {
        calls.on_tile = [&options](std::uint64_t column, std::uint64_t row, std::span<const Point> points) {
            options.on_tile(TileIndex{column, row}, points);
        };
    }
    tiles::FillResult result =
        run_tiles("quorvel::fill_tiled", [&] { return tiles::fill(layout, tiles::Schedule{}, seed, calls); });
    return TiledFill{std::move(result.points), result.stopped};
}

TiledFill fill_tiled(double width, double height, double r, std::uint64_t seed, std::optional<double> tile_side,
                     const TiledFillOptions& options) {
    return fill_tiled(Tiling(width, height, r, tile_side), seed, options);
}

TiledFill fill_tiled(double width, double height, const RadiusMap& r, std::uint64_t seed, std::optional<Mask> mask,
                     std::optional<double> tile_side, const TiledFillOptions& options) {
    return fill_tiled(Tiling(width, height, r, mask, tile_side), seed, options);
}

}  // namespace quorvel
