#pragma once
// The tiled fill: a maximal Poisson-disk set of a rectangle made by many
// threads, processes or machines at once, whose points depend only on
// (width, height, r, seed, tile side), never on how many workers make them or
// in which order the tiles of one step run. Its points differ from those of
// quorvel::Sampler (the sequential sampler) for the same seed; the guarantees
// are the same: no two points closer than r (but for the sequential sampler's
// rounding exception), every location of the rectangle within r of a point.
//
//     std::vector<quorvel::Point> points = quorvel::fill_tiled(3000.0, 3000.0, 1.0, 42).points;
//
// The lattice is the sequential sampler's: squares of side r / sqrt 2 with
// corners (j x side, k x side), admitted when the corner lies in
// [0, width) x [0, height). Tiles are blocks of about squares_per_tile() x
// squares_per_tile() lattice squares, so every square belongs to one tile:
// an axis of J lattice lines has floor(J / squares_per_tile()) tiles (one when
// fewer), the lines left over shared out one each to the first tiles.
// docs/tiled-fill.md is the contract: the schedule, the streams, the order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include <quorvel_sampling/export.hpp>
#include <quorvel_sampling/point.hpp>

namespace quorvel {

namespace tiles {
struct TileLayout;
}

// A tile's place in the tiling: its column, counted along x, and its row,
// counted along y, both from 0.
struct TileIndex {
    std::uint64_t column;
    std::uint64_t row;
    friend bool operator==(const TileIndex&, const TileIndex&) = default;
};

// What lies beyond the rectangle's edges.
enum class Boundary {
    // Nothing: the rectangle [0, width) x [0, height), its points up to
    // r / sqrt 2 past the far edges.
    open,
    // The box wraps: a torus, distances measured across the wrap, every
    // point in [0, width) x [0, height), every location of the torus within
    // r of a point. Copies of the box side by side fill the plane with the
    // same guarantees across every join (a simulation box, a tileable
    // pattern). Its tiles are an even number, at least two, along each side.
    periodic,
};

// A radius that varies over the rectangle: a raster of rows x columns values
// that spans it (row 0 at y = 0, column 0 at x = 0, each value taken at its
// pixel's centre), read between the centres by bilinear interpolation,
// clamped at the edges (on a periodic box, read across the wrap instead),
// in one fixed order of operations (docs/tiled-fill.md),
// so that a location's radius is the same double everywhere. A view: the
// values stay the caller's and must outlive every use of the Tiling made
// from them. row_stride is in values from one row's start to the next's (0:
// columns, a row-major array). Values are positive; +inf means no point
// there (and nothing to cover). A map whose values are all r gives the points
// of the scalar fill with r, bit for bit.
//
//     std::vector<float> radii(rows * columns);   // ... from an image, say
//     quorvel::Tiling tiling(width, height, quorvel::RadiusMap(radii.data(), rows, columns));
//     std::vector<quorvel::Point> points = quorvel::fill_tiled(tiling, seed).points;
// Where a view that holds only a window of a raster lies in it: the whole
// raster's rows and columns, and the whole raster's row and column of the
// view's first value.
struct RasterPlace {
    std::uint64_t raster_rows, raster_columns;
    std::uint64_t first_row, first_column;
};

// Which pixels of a raster: rows [first_row, first_row + rows) and columns
// [first_column, first_column + columns).
struct RasterWindow {
    std::uint64_t first_row = 0;
    std::uint64_t first_column = 0;
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    friend bool operator==(const RasterWindow&, const RasterWindow&) = default;
};

struct RadiusMap {
    RadiusMap(const float* values, std::uint64_t row_count, std::uint64_t column_count, std::int64_t stride = 0) noexcept
        : floats(values), rows(row_count), columns(column_count),
          row_stride(stride == 0 ? static_cast<std::int64_t>(column_count) : stride) {}
    RadiusMap(const double* values, std::uint64_t row_count, std::uint64_t column_count, std::int64_t stride = 0) noexcept
        : doubles(values), rows(row_count), columns(column_count),
          row_stride(stride == 0 ? static_cast<std::int64_t>(column_count) : stride) {}

    const float* floats = nullptr;    // the values, when they are float
    const double* doubles = nullptr;  // the values, when they are double
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    std::int64_t row_stride = 0;

    // Set when the view holds only a window of the map, rows x columns of
    // it: the part that one tile reads, Tiling::map_window, for a worker that
    // never holds the whole map. The whole map's largest and smallest finite
    // values, which a window cannot find, come with it; every worker's
    // tiling of the same map is then the same, and so are its tiles' points.
    struct Window : RasterPlace {
        double largest, smallest;
    };
    std::optional<Window> window;
};

// Where to fill: a raster of its own rows x columns spanning the rectangle as
// a RadiusMap does, read pixel by pixel (no interpolation); false (0) means
// outside, where there is no point and nothing to cover, as if the radius
// there were +inf. A view, as RadiusMap is.
struct Mask {
    Mask(const bool* flags, std::uint64_t row_count, std::uint64_t column_count, std::int64_t stride = 0) noexcept
        : Mask(reinterpret_cast<const unsigned char*>(flags), row_count, column_count, stride) {}
    Mask(const unsigned char* flags, std::uint64_t row_count, std::uint64_t column_count, std::int64_t stride = 0) noexcept
        : values(flags), rows(row_count), columns(column_count),
          row_stride(stride == 0 ? static_cast<std::int64_t>(column_count) : stride) {}

    const unsigned char* values = nullptr;  // nonzero: inside
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    std::int64_t row_stride = 0;

    // Set when the view holds only a window of the mask (Tiling::mask_window).
    std::optional<RasterPlace> window;
};

// How a rectangle is cut into tiles, and the schedule that fills them.
class QUORVEL_SAMPLING_API Tiling {
public:
    // tile_side is in units of r; none gives default_tile_side(). A tile is
    // ceil(tile_side x sqrt 2) lattice squares a side or a few more (the lines
    // left over shared out), so at least tile_side x r wide unless the
    // rectangle is narrower. Throws std::invalid_argument unless r > 0 (NaN
    // included; the message names r), or when tile_side is below 4 or NaN,
    // the smallest side measured free of seams (it names
    // tile_side); std::length_error when the lattice or the tiles cannot be
    // counted (2^53 lattice lines, 2^32 tiles along a side). width and height
    // are not checked: zero, negative or NaN extents give no tiles. A
    // periodic box's are: std::invalid_argument, naming width or height, for
    // one that is not positive and finite or is too small for two tiles
    // along it (the message gives the smallest that works). With no tile
    // side given, a periodic box too small for two tiles of the default a
    // side takes the largest that it holds two of along its shorter side,
    // down to 4 r.
    Tiling(double width, double height, double r, std::optional<double> tile_side = std::nullopt,
           Boundary boundary = Boundary::open);
    // A radius map, and a mask when given: no two points closer than
    // max(rho(p), rho(q)), every location y within max(rho(y), rho(p)) of a
    // point p, no point where the mask is false. r() is then the map's
    // largest finite value R: the tile side is in units of R (the same
    // default), the lattice is the one of r = R, and at a tile's first step
    // its squares are split where the map is smaller. Throws
    // std::invalid_argument naming r for an empty map or the first value
    // that is NaN, zero or negative (its row and column), naming mask for an
    // empty mask; what the scalar constructor throws for the tile side and
    // the extents. A map with no finite value gives no tiles.
    // Boundary::periodic: the box wraps and the map and the mask with it
    // (their pixel centres repeat with period width and height, the map read
    // across the wrap between its last and first column and row), the
    // guarantees hold on the torus, and the box is refused or its default
    // tile side made smaller as the scalar constructor's is, for r = R.
    Tiling(double width, double height, const RadiusMap& r, std::optional<Mask> mask = std::nullopt,
           std::optional<double> tile_side = std::nullopt, Boundary boundary = Boundary::open);
    // Copies share the layout. No move of its own: a moved-from tiling is
    // still the same tiling, never one without a layout.
    Tiling(const Tiling&) = default;
    Tiling& operator=(const Tiling&) = default;

    // The tile side, in units of r, that keeps one tile's state within a core's
    // own cache.
    static double default_tile_side() noexcept;

    double width() const noexcept;
    double height() const noexcept;
    double r() const noexcept;
    Boundary boundary() const noexcept;
    bool periodic() const noexcept { return boundary() == Boundary::periodic; }
    // Whether the radius varies (a map, or a mask).
    bool has_radius_map() const noexcept;
    // The pixels of the map, and of the mask, that the tile's steps read
    // (its squares, its darts and its neighbours' border points): a tiling
    // made from views of these windows alone gives the tile the same points.
    // Empty windows for a tiling without a map (or without a mask). Throws
    // std::out_of_range when the tiling has no tile `tile`.
    RasterWindow map_window(TileIndex tile) const;
    RasterWindow mask_window(TileIndex tile) const;
    // Lattice squares along a tile's side.
    std::uint64_t squares_per_tile() const noexcept;
    std::uint64_t columns() const noexcept;  // tiles along x
    std::uint64_t rows() const noexcept;     // tiles along y
    std::uint64_t tile_count() const noexcept;

    // The schedule is a sequence of steps; in each, the tiles that works_in()
    // names advance, all at once, and none of them reads another's points.
    // Every tile works in one step of each round: schedule_steps() / 4 rounds.
    std::uint32_t schedule_steps() const noexcept;
    bool works_in(TileIndex tile, std::uint32_t step) const noexcept;
    // The tiles around `tile` (up to eight, fewer at the rectangle's edges;
    // of a periodic box those across the wrap too, each once), those whose
    // border points its advance reads, row by row from the one below and
    // left of it. Throws std::out_of_range when the tiling has no
    // tile `tile`.
    std::vector<TileIndex> neighbours(TileIndex tile) const;

    // The library's own view of the cut (its type is in no installed header):
    // what Tile and fill_tiled work from, made once by the constructor.
    const tiles::TileLayout& layout() const noexcept { return *layout_; }

private:
    // Shared by the copies of a tiling: a layout never changes once made.
    std::shared_ptr<const tiles::TileLayout> layout_;
};

// One tile through the schedule: its squares, its own random stream (keyed
// from the seed and its index alone), its points. This is the primitive that
// every scheduler (the thread pool of fill_tiled, the Python module, a Dask
// graph) drives: advance each tile in the steps that name it, handing it its
// neighbours' border points.
class QUORVEL_SAMPLING_API Tile {
public:
    // Throws std::out_of_range when the tiling has no tile `index`.
    Tile(const Tiling& tiling, TileIndex index, std::uint64_t seed);
    Tile(Tile&&) noexcept;
    Tile& operator=(Tile&&) noexcept;
    ~Tile();

    TileIndex index() const noexcept;
    // The seed of the fill the tile belongs to.
    std::uint64_t seed() const noexcept;
    // The tile's part of the next step that names it. `neighbours` holds the
    // points of the eight neighbouring tiles that lie within r of this tile
    // (their border_points() as they stand now); more points of the fill do no
    // harm, and those beyond the cells the tile's tests read are left out.
    // Of a periodic box each point is read at its image (shifted by 0 or
    // -+width, 0 or -+height) beside the tile, so the neighbours' border
    // points go in as they are; a point outside the box is refused.
    // Points that no fill makes (two closer than r to each other, one closer
    // than r to the tile's own, duplicates, NaN or infinite coordinates) are
    // refused with std::invalid_argument, the tile left as it was. Does
    // nothing on a finished tile. Throws what fill_tiled throws; std::bad_alloc
    // leaves the tile as it was, and the same call again goes on as if
    // undisturbed.
    void advance(std::span<const Point> neighbours);
    // The same with the neighbours' points as the spans they come in (one for
    // each neighbour's border_points(), say): nothing is copied to join them.
    // advance() is the step of a tile with no neighbours.
    void advance(std::span<const std::span<const Point>> neighbours = {});
    // The tile's advances so far, one for each step that named it (not the
    // schedule's steps, which count every colour's); finished() once every
    // round is done.
    std::uint32_t advances() const noexcept;
    bool finished() const noexcept;
    // The tile's own points, in order of acceptance. The span stays valid
    // until the tile's next advance, restore or destruction.
    std::span<const Point> points() const noexcept;
    // Its points within 1.5 r of its boundary (r, and room for rounding), as
    // of its last advance: what its neighbours need. Valid as points() is.
    std::span<const Point> border_points() const noexcept;

    // For passing a tile between processes: restore(tiling, seed, save()) is
    // the same tile, on any machine. The bytes carry the tiling, the seed, the
    // tile's index and a checksum of them all (docs/tiled-fill.md). restore
    // throws std::invalid_argument, saying which, when the bytes fail their
    // checksum, are a tile of another tiling or seed, or hold a state that no
    // tile of this tiling can be in; what it accepts keeps every guarantee
    // that it can check without the tile's history (points finite, within
    // the tile and r apart, squares within it and their area the tile's).
    std::vector<std::byte> save() const;
    static Tile restore(const Tiling& tiling, std::uint64_t seed, std::span<const std::byte> bytes);

    // The same tile, on its own from here on: what a scheduler that treats
    // each step's result as a value (a Dask graph) advances, leaving the
    // tile it read as it was. Much cheaper than restore(save()).
    Tile clone() const;
    // The memory the tile holds now (its points, border points and squares),
    // in bytes: what a scheduler counts when it decides what to spill.
    std::size_t held_bytes() const noexcept;

private:
    struct State;
    explicit Tile(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// How fill_tiled runs; what it makes is fixed by the tiling and the seed alone.
struct TiledFillOptions {
    // Worker threads (std::jthread); 0: one for each core.
    unsigned threads = 0;
    // A stop request ends the fill early: fill_tiled returns no points and
    // says that it stopped.
    std::stop_token stop;
    // Called as tiles advance, one call at a time: the tiles' steps done and
    // their total (every tile takes one step each round, so the count moves
    // evenly; done == total once every tile has finished).
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Called once for each finished tile with its points, one call at a time,
    // in no fixed order. When set, fill_tiled keeps no points and returns none.
    std::function<void(TileIndex tile, std::span<const Point> points)> on_tile;
};

// What a fill_tiled call made: its points (none when on_tile took them or a
// stop ended it) and whether a stop request ended it before every tile had
// finished.
struct TiledFill {
    std::vector<Point> points;
    bool stopped = false;
};

// Every point of the tiled fill, tile by tile in row-major order (rows from
// y = 0 up, each from x = 0), each tile's in order of acceptance. Throws what
// Tiling's constructor throws; std::invalid_argument for more than
// kMaxTiledFillThreads threads (naming threads); std::domain_error when the
// squares' area is infinite (as quorvel::Sampler::generate); std::bad_alloc
// when memory is refused, std::system_error when a thread cannot be started;
// whatever progress or on_tile throws, once every worker has stopped.
QUORVEL_SAMPLING_API TiledFill fill_tiled(const Tiling& tiling, std::uint64_t seed,
                                          const TiledFillOptions& options = {});
// The same as fill_tiled(Tiling(width, height, r, tile_side), seed, options).
QUORVEL_SAMPLING_API TiledFill fill_tiled(double width, double height, double r, std::uint64_t seed,
                                          std::optional<double> tile_side = std::nullopt,
                                          const TiledFillOptions& options = {});

// The same as fill_tiled(Tiling(width, height, r, mask, tile_side), seed, options).
QUORVEL_SAMPLING_API TiledFill fill_tiled(double width, double height, const RadiusMap& r, std::uint64_t seed,
                                          std::optional<Mask> mask = std::nullopt,
                                          std::optional<double> tile_side = std::nullopt,
                                          const TiledFillOptions& options = {});

// More worker threads than any machine runs usefully: refused.
inline constexpr unsigned kMaxTiledFillThreads = 1u << 16;

}  // namespace quorvel
