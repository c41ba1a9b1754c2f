// The C++ front end of the tiled fill: quorvel::Tiling, quorvel::Tile and
// quorvel::fill_tiled over src/tiles, with the engine's failures turned into
// the exceptions the public header names, as quorvel::Sampler's are.

#include <quorvel_sampling/sampler.hpp>
#include <quorvel_sampling/tiles.hpp>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "errors/panic.hpp"
#include "tiles/fill.hpp"
#include "tiles/saved_tile.hpp"
#include "tiles/tile_state.hpp"
#include "tiles/tiling_internals.hpp"

namespace quorvel {

using tiles::TilingInternals;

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

unsigned worker_count(unsigned threads, const tiles::TileLayout& layout) {
    if (threads > kMaxTiledFillThreads) {
        throw std::invalid_argument("quorvel::fill_tiled: threads must be at most " +
                                    std::to_string(kMaxTiledFillThreads) + " (0: one for each core)");
    }
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // No step has more tiles than a quarter of them, rounded up along each axis.
    const std::uint64_t busiest = ((layout.columns + 1) / 2) * ((layout.rows + 1) / 2);
    return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, busiest)));
}

}  // namespace

Tiling::Tiling(double width, double height, double r, std::optional<double> tile_side)
    : width_(width), height_(height), r_(r), tile_side_(tile_side.value_or(default_tile_side())) {
    const tiles::TileLayout layout = tiles::TileLayout::make(width, height, r, tile_side_);
    squares_per_tile_ = layout.squares_per_tile;
    columns_ = layout.columns;
    rows_ = layout.rows;
    TilingInternals::set_schedule(*this, tiles::Schedule{});
}

double Tiling::default_tile_side() noexcept { return tiles::kDefaultTileSide; }
double Tiling::width() const noexcept { return width_; }
double Tiling::height() const noexcept { return height_; }
double Tiling::r() const noexcept { return r_; }
std::uint64_t Tiling::squares_per_tile() const noexcept { return squares_per_tile_; }
std::uint64_t Tiling::columns() const noexcept { return columns_; }
std::uint64_t Tiling::rows() const noexcept { return rows_; }
std::uint64_t Tiling::tile_count() const noexcept { return columns_ * rows_; }
std::uint32_t Tiling::step_count() const noexcept { return TilingInternals::schedule(*this).step_count(); }

bool Tiling::works_in(TileIndex tile, std::uint32_t step) const noexcept {
    const tiles::Schedule schedule = TilingInternals::schedule(*this);
    return tile.column < columns_ && tile.row < rows_ && step < schedule.step_count() &&
           tiles::colour_of(tile.column, tile.row) == schedule.colour_in(step);
}

struct Tile::State {
    tiles::TileLayout layout;
    tiles::Schedule schedule;
    tiles::TileState tile;
};

Tile::Tile(const Tiling& tiling, TileIndex index, std::uint64_t seed) {
    if (index.column >= tiling.columns() || index.row >= tiling.rows()) {
        throw std::out_of_range("quorvel::Tile: the tiling has no tile at column " + std::to_string(index.column) +
                                ", row " + std::to_string(index.row));
    }
    const tiles::TileLayout layout = TilingInternals::layout(tiling);
    const tiles::Schedule schedule = TilingInternals::schedule(tiling);
    state_ = run_tiles("quorvel::Tile", [&] {
        return std::make_unique<State>(State{layout, schedule, tiles::TileState(layout, schedule, index.column,
                                                                                index.row, seed)});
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

std::uint32_t Tile::steps_done() const noexcept { return state_->tile.rounds_done(); }
bool Tile::finished() const noexcept { return state_->tile.finished(); }
std::span<const Point> Tile::points() const noexcept { return state_->tile.points(); }
std::span<const Point> Tile::border_points() const noexcept { return state_->tile.border_points(); }

std::vector<std::byte> Tile::save() const {
    return run_tiles("quorvel::Tile::save",
                     [&] { return tiles::save_tile(state_->tile, state_->layout, state_->schedule); });
}

Tile Tile::restore(const Tiling& tiling, std::uint64_t seed, std::span<const std::byte> bytes) {
    const tiles::TileLayout layout = TilingInternals::layout(tiling);
    const tiles::Schedule schedule = TilingInternals::schedule(tiling);
    return run_tiles("quorvel::Tile::restore", [&] {
        return Tile(
            std::make_unique<State>(State{layout, schedule, tiles::restore_tile(layout, schedule, seed, bytes)}));
    });
}

Tile Tile::clone() const {
    return run_tiles("quorvel::Tile::clone", [&] { return Tile(std::make_unique<State>(*state_)); });
}

std::size_t Tile::held_bytes() const noexcept { return state_->tile.held_bytes(); }

std::vector<Point> fill_tiled(const Tiling& tiling, std::uint64_t seed, const TiledFillOptions& options,
                              bool* stopped) {
    if (stopped != nullptr) *stopped = false;
    const tiles::TileLayout layout = TilingInternals::layout(tiling);
    tiles::FillCalls calls;
    calls.threads = worker_count(options.threads, layout);
    calls.stop = options.stop;
    calls.progress = options.progress;
    if (options.on_tile) {
        calls.on_tile = [&options](std::uint64_t column, std::uint64_t row, std::span<const Point> points) {
            options.on_tile(TileIndex{column, row}, points);
        };
    }
    tiles::FillResult result = run_tiles(
        "quorvel::fill_tiled", [&] { return tiles::fill(layout, TilingInternals::schedule(tiling), seed, calls); });
    if (stopped != nullptr) *stopped = result.stopped;
    return std::move(result.points);
}

std::vector<Point> fill_tiled(double width, double height, double r, std::uint64_t seed,
                              const TiledFillOptions& options, bool* stopped) {
    return fill_tiled(Tiling(width, height, r, options.tile_side), seed, options, stopped);
}

}  // namespace quorvel
