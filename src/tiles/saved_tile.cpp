#include "tiles/saved_tile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engine/acceptance_grid.hpp"
#include "engine/geometry.hpp"
#include "engine/growth.hpp"
#include "engine/sampler_state.hpp"
#include "engine/radius_grid.hpp"
#include "engine/saved_words.hpp"
#include "tiles/tile_checksum.hpp"

namespace quorvel::tiles {
namespace {

// "QVTILE05" as a little-endian word: the format's name and version (02:
// the pool's lists as the pool holds them, codes included; 03: which stops;
// 04: the lattice's lines left over shared out among the tiles, the
// default's 17 rounds, the seed, and the checksum at the end; 05: the
// variant word, and of the schedule only its rounds, as there is one
// schedule), so that no saved tile of an earlier cut or schedule is taken
// for one of these.
constexpr std::uint64_t kMagic = 0x3530454C49545651ull;
// The word after the name: which kind of fill the tile belongs to, bits that
// fills of other kinds will set (bit 0 a periodic box, bit 1 a radius map,
// whose tile will carry a digest of its map too). 0 is an open rectangle with
// one r. Any other value is refused, as this version knows no other kind.
constexpr std::uint64_t kVariant = 0;
// A periodic box with one r: its tile carries after its start area the part
// of its pool's area beyond the box.
constexpr std::uint64_t kPeriodicVariant = 1;
// A radius map's tile: after its column and row come the grid's radius
// classes and a digest of the map's (and the mask's) pixels that the tile
// reads, so that a tile restored under another map is refused.
constexpr std::uint64_t kRadiusMapVariant = 2;
constexpr const char* kOtherMap =
    "quorvel::Tile::restore: the bytes are a saved tile of another radius map (or mask): the pixels it reads differ";
constexpr const char* kNotItsWindow =
    "quorvel::Tile::restore: the tiling's window of the radius map (or the mask) does not hold the pixels that the "
    "saved tile reads (Tiling::map_window)";
constexpr const char* kDamaged =
    "quorvel::Tile::restore: the bytes are not a saved tile, or were damaged: their checksum does not match";
constexpr const char* kOtherTiling =
    "quorvel::Tile::restore: the bytes are a saved tile of another tiling (width, height, r, tile side, schedule) "
    "or of another format";
constexpr const char* kOtherFill =
    "quorvel::Tile::restore: the bytes are a saved tile of another kind of fill (an open rectangle, a periodic box or "
    "a radius map: not this tiling's)";
constexpr const char* kOtherSeed = "quorvel::Tile::restore: the bytes are a saved tile of a fill with another seed";
constexpr const char* kNotATilesState =
    "quorvel::Tile::restore: the bytes are not a state that a tile of this tiling can be in";

// The squares and points of a saved tile are checked against everything
// that restore can check without the tile's history: within the tile, finite,
// its points apart by r as the engine's own test has them, its area as the
// tile's squares give it. How far a pool's running total may stray from the
// sum of its squares by rounding: its adds and takes, each off by half an ulp
// of the total, are far fewer than 2^23 for any tile.
constexpr int kAreaRoundingBits = 30;

// The tiling after the name and variant. Of the schedule, its rounds: the
// fill's one schedule is fixed by them and the constants of schedule.hpp,
// and a tile of a fill with other rounds is refused.
void write_tiling(SavedWordsWriter& out, const TileLayout& layout) {
    out.number(layout.width);
    out.number(layout.height);
    out.number(layout.r);
    out.word(layout.squares_per_tile);
    out.word(Schedule{}.rounds);
}

[[noreturn]] void refuse(const char* why) { throw std::invalid_argument(why); }

std::uint64_t variant_of(const TileLayout& layout) noexcept {
    return layout.field ? kRadiusMapVariant : layout.periodic ? kPeriodicVariant : kVariant;
}

// FNV-1a of the pixels of the map's window, and of the mask's, that the
// tile (column, row) reads, with the windows' places: values as their
// binary64 bits, flags as 0 or 1.
std::uint64_t map_digest(const TileLayout& layout, std::uint64_t column, std::uint64_t row) {
    SavedWordsWriter words;
    const PixelWindow map = layout.map_window_of(column, row);
    for (std::uint64_t w : {map.first_row, map.first_column, map.rows, map.columns}) words.word(w);
    for (std::uint64_t i = 0; i < map.rows; ++i) {
        for (std::uint64_t j = 0; j < map.columns; ++j) words.number(layout.field->map().value(map.first_row + i, map.first_column + j));
    }
    if (layout.field->mask()) {
        const PixelWindow mask = layout.mask_window_of(column, row);
        for (std::uint64_t w : {mask.first_row, mask.first_column, mask.rows, mask.columns}) words.word(w);
        for (std::uint64_t i = 0; i < mask.rows; ++i) {
            for (std::uint64_t j = 0; j < mask.columns; ++j) {
                words.word(layout.field->mask()->flag(mask.first_row + i, mask.first_column + j) ? 1 : 0);
            }
        }
    }
    const std::vector<std::byte> bytes = std::move(words).take();
    return tile_checksum(bytes);
}

double ulp_of(double v) { return std::nextafter(v, std::numeric_limits<double>::infinity()) - v; }

struct Extent {
    double x0, x1, y0, y1;
    // A square's corner lies in the tile's squares.
    bool holds_corner(double x, double y) const noexcept { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    // A dart lies in them, or on their far edges, where rounding of corner +
    // side can put it a few units in the last place beyond.
    bool holds_dart(double x, double y) const noexcept {
        return x >= x0 && x <= x1 + 8 * ulp_of(x1) && y >= y0 && y <= y1 + 8 * ulp_of(y1);
    }
};

Extent extent_of(const TileSquares& squares, double base) {
    return Extent{static_cast<double>(squares.first_column) * base, static_cast<double>(squares.end_column) * base,
                  static_cast<double>(squares.first_row) * base, static_cast<double>(squares.end_row) * base};
}

void check_pool(const SquarePool& pool, const Extent& extent, double start_area, bool laid_out) {
    if (!laid_out) {
        if (pool.square_count() != 0 || pool.total_area() != 0.0) refuse(kNotATilesState);
        return;
    }
    double sum = 0.0;
    for (std::uint64_t level = 0; level < pool.level_count(); ++level) {
        const double side = pool.square_side(level);
        for (const Corner& c : pool.corners(level)) {
            if (!extent.holds_corner(c.x, c.y)) refuse(kNotATilesState);
            sum += side * side;
        }
    }
    const double total = pool.total_area();
    const double slack = std::ldexp(start_area, -kAreaRoundingBits) + kStopArea;
    // The running total of a pool whose last square has gone may be a rounding
    // below zero (seen: -1.06e-14 of a start of 15.68), as far as above.
    if (!(total >= -slack && total <= start_area + slack && std::fabs(total - sum) <= slack)) refuse(kNotATilesState);
}

// A radius map's points: apart under its rule, each where the map allows one.
void check_varying_points(std::span<const Point> points, const TileLayout& layout, const TileSquares& squares,
                          const Extent& extent) {
    const CellWindow window = layout.window_of(squares);
    RadiusGrid grid(layout.r, layout.radius_classes, window.first, window.columns(), window.rows(), layout.grid_width,
                    layout.grid_height);
    grid.reserve_points(points.size());
    for (const Point& p : points) {
        if (!extent.holds_dart(p.x, p.y) || !window.contains(layout.global_cell(p.x, p.y))) refuse(kNotATilesState);
        const double rho = layout.field->at(p.x, p.y);
        if (rho == kNoPoint || grid.has_conflict(p.x, p.y, rho)) refuse(kNotATilesState);
        grid.insert(p.x, p.y, rho, true);
    }
}

void check_points(std::span<const Point> points, const TileLayout& layout, const TileSquares& squares,
                  const Extent& extent) {
    if (layout.field) {
        check_varying_points(points, layout, squares, extent);
        return;
    }
    const CellWindow window = layout.window_of(squares);
    AcceptanceGrid grid(layout.r, window.first, window.columns(), window.rows());
    grid.reserve_points(points.size());
    for (const Point& p : points) {
        // NaN fails every comparison of holds_dart.
        if (!extent.holds_dart(p.x, p.y) || !window.contains(layout.global_cell(p.x, p.y))) refuse(kNotATilesState);
        // A periodic box's darts stay inside it, where its squares reach past.
        if (layout.periodic && !(p.x < layout.width && p.y < layout.height)) refuse(kNotATilesState);
        if (grid.has_conflict(p.x, p.y)) refuse(kNotATilesState);
        grid.insert_point(p.x, p.y);
    }
}

}  // namespace

std::vector<std::byte> save_tile(const TileState& tile, const TileLayout& layout) {
    SavedWordsWriter out;
    out.word(kMagic);
    out.word(variant_of(layout));
    write_tiling(out, layout);
    out.word(tile.seed());
    out.word(tile.column());
    out.word(tile.row());
    if (layout.field) {
        out.word(layout.radius_classes);
        out.word(map_digest(layout, tile.column(), tile.row()));
    }
    out.word(tile.rounds_done());
    out.number(tile.start_area());
    if (layout.periodic) out.number(tile.beyond_area());
    const RandomStream::Saved rng = tile.rng().saved();
    for (std::uint32_t word : rng.key) out.word(word);
    out.word(rng.nonce);
    out.word(rng.values_taken);
    tile.pool().save(out);
    out.word(tile.points().size());
    for (const Point& p : tile.points()) {
        out.number(p.x);
        out.number(p.y);
    }
    std::vector<std::byte> bytes = std::move(out).take();
    SavedWordsWriter check;
    check.word(tile_checksum(bytes));
    const std::vector<std::byte> check_bytes = std::move(check).take();
    reserve_room(bytes, check_bytes.size());
    bytes.insert(bytes.end(), check_bytes.begin(), check_bytes.end());
    return bytes;
}

TileState restore_tile(const TileLayout& layout, std::uint64_t seed, std::span<const std::byte> bytes) {
    const Schedule schedule;
    // The checksum first: bytes damaged anywhere go no further.
    if (bytes.size() < 8) refuse(kDamaged);
    const std::span<const std::byte> body = bytes.first(bytes.size() - 8);
    SavedWordsReader check(bytes.last(8), kDamaged);
    if (check.word() != tile_checksum(body)) refuse(kDamaged);

    SavedWordsReader in(body, kNotATilesState);
    // A tile of an earlier format has another name.
    if (body.size() < 16) refuse(kOtherTiling);
    if (in.word() != kMagic) refuse(kOtherTiling);
    if (in.word() != variant_of(layout)) refuse(kOtherFill);
    // The tiling must be this one, word for word.
    {
        SavedWordsWriter header;
        write_tiling(header, layout);
        const std::vector<std::byte> wanted = std::move(header).take();
        const std::span<const std::byte> rest = body.subspan(16);
        if (rest.size() < wanted.size() || !std::equal(wanted.begin(), wanted.end(), rest.begin())) {
            refuse(kOtherTiling);
        }
        for (std::size_t k = 0; k < wanted.size() / 8; ++k) in.word();
    }
    if (in.word() != seed) refuse(kOtherSeed);
    const std::uint64_t column = in.word();
    const std::uint64_t row = in.word();
    if (column >= layout.columns || row >= layout.rows) refuse(kOtherTiling);
    if (layout.field) {
        if (!holds_its_pixels(layout, column, row)) refuse(kNotItsWindow);
        if (in.word() != layout.radius_classes) refuse(kOtherMap);
        if (in.word() != map_digest(layout, column, row)) refuse(kOtherMap);
    }
    const std::uint64_t rounds_done = in.word();
    if (rounds_done > schedule.rounds) in.refuse();
    TileState tile(layout, schedule, column, row, seed);
    TileState::Saved saved{SquarePool(), RandomStream::from_seed_u64(0), {}, in.number(),
                           static_cast<std::uint32_t>(rounds_done)};
    if (layout.periodic) saved.beyond_area = in.number();
    // The stream is the tile's own, keyed from the seed, column and row; only
    // its position is the tile's history.
    const RandomStream::Saved own = tile.rng().saved();
    RandomStream::Saved rng{};
    for (std::uint32_t& word : rng.key) {
        const std::uint64_t value = in.word();
        if (value > 0xFFFFFFFFu) in.refuse();
        word = static_cast<std::uint32_t>(value);
    }
    rng.nonce = in.word();
    rng.values_taken = in.word();
    if (rng.key != own.key || rng.nonce != own.nonce) refuse(kOtherSeed);
    if (rng.values_taken > (std::uint64_t{1} << 62)) in.refuse();
    saved.rng = RandomStream::from_saved(rng);
    // The pool's codes name columns and rows of this tile's window.
    const TileSquares& squares = tile.squares();
    saved.pool = SquarePool::restore(in, layout.base_size, squares.lattice_window());
    const std::uint64_t points = in.count(16);
    reserve_total(saved.points, points);
    for (std::uint64_t k = 0; k < points; ++k) {
        const double x = in.number();
        const double y = in.number();
        saved.points.push_back(Point{x, y});
    }
    if (!in.at_end()) in.refuse();

    // What the bytes say must be a state the tile can be in: before its first
    // step nothing at all; a finished tile no squares; between, the area of
    // its own squares of level 0 as its start.
    const Extent extent = extent_of(squares, layout.base_size);
    const bool started = rounds_done > 0;
    const bool finished = rounds_done == schedule.rounds;
    if (!started && (!saved.points.empty() || saved.start_area != 0.0 || saved.beyond_area != 0.0 ||
                     rng.values_taken != 0)) {
        refuse(kNotATilesState);
    }
    if (started && std::bit_cast<std::uint64_t>(saved.start_area) !=
                       std::bit_cast<std::uint64_t>(tile.laid_out_area())) {
        refuse(kNotATilesState);
    }
    check_pool(saved.pool, extent, saved.start_area, started && !finished);
    // Of a periodic box, the part beyond it is the pool's squares' own, as the
    // loop's running sum has it: within the total's slack of their sum.
    if (layout.periodic) {
        const double sum = SamplerState::beyond_area_of(saved.pool, layout.width, layout.height);
        const double slack = std::ldexp(saved.start_area, -kAreaRoundingBits) + kStopArea;
        if (!(std::fabs(saved.beyond_area - sum) <= slack)) refuse(kNotATilesState);
    }
    // A round ends once the area left is at most its stop (or no square is
    // left to pick): more than that is not the state after the rounds it
    // names. (Fewer rounds than the tile has done cannot be told from its
    // bytes; its scheduler compares advances() with the step it is at.)
    if (started && !finished) {
        // Of a periodic box, the area inside against the start's inside.
        const double stop = std::max(
            (saved.start_area - tile.laid_out_beyond_area()) *
                schedule.stop_fraction(static_cast<std::uint32_t>(rounds_done)),
            kStopArea);
        if (!(saved.pool.total_area() - saved.beyond_area <=
              stop + std::ldexp(saved.start_area, -kAreaRoundingBits) + kStopArea)) {
            refuse(kNotATilesState);
        }
    }
    check_points(saved.points, layout, squares, extent);
    tile.restore(std::move(saved));
    return tile;
}

}  // namespace quorvel::tiles
