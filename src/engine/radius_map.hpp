#pragma once
// A radius that varies over the rectangle: the raster of radii and the mask
// as the caller holds them (never copied), read at a location by bilinear
// interpolation between pixel centres, and the lower bound of the radius
// over a square that decides whether the square is covered. Every value is
// computed in one fixed order of binary64 operations (docs/tiled-fill.md), so
// a location's radius is the same double on every machine; a raster whose
// values are all r gives r exactly, everywhere.
//
// The rule that pairs two radii, LargerDisk, is here too and nowhere else.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "errors/panic.hpp"

namespace quorvel {

inline constexpr double kNoPoint = std::numeric_limits<double>::infinity();

// The rule of the varying fill: two points p, q are never closer than
// max(rho(p), rho(q)), and a location y is covered by p when
// |y - p| < max(rho(y), rho(p)). The larger disk keeps the other point out,
// so the rule is symmetric. A rule of the sum of two radii would be another
// type with these two members (and a reach twice as far).
struct LargerDisk {
    // The distance below which a location of radius `a` and a point of
    // radius `b` conflict (or the point covers the location).
    static double separation(double a, double b) noexcept { return a < b ? b : a; }
    // The farthest from a query of radius `query` that a point whose radius
    // is at most `largest` can be and still count.
    static double reach(double query, double largest) noexcept { return query < largest ? largest : query; }
};

// Rows [first_row, first_row + rows) and columns likewise of a raster.
struct PixelWindow {
    std::uint64_t first_row, first_column, rows, columns;
};

// Row-major values, `row_stride` values from the start of a row to the next,
// of a raster of rows x columns: all of it, or (held_rows > 0) the window of
// held_rows x held_columns from (first_row, first_column) on, which is all
// that one tile reads. A read outside the window is a broken invariant.
struct RasterValues {
    const float* floats = nullptr;
    const double* doubles = nullptr;
    const unsigned char* flags = nullptr;  // a mask: nonzero = inside
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    std::int64_t row_stride = 0;
    std::uint64_t first_row = 0, first_column = 0;
    std::uint64_t held_rows = 0, held_columns = 0;

    std::uint64_t rows_held() const noexcept { return held_rows == 0 ? rows : held_rows; }
    // Whether the values held include every pixel of `window`.
    bool holds(const PixelWindow& window) const noexcept {
        if (held_rows == 0) return true;
        return window.first_row >= first_row && window.first_column >= first_column &&
               window.first_row + window.rows <= first_row + held_rows &&
               window.first_column + window.columns <= first_column + held_columns;
    }
    std::uint64_t columns_held() const noexcept { return held_rows == 0 ? columns : held_columns; }
    std::int64_t offset(std::uint64_t row, std::uint64_t column) const noexcept {
        if (held_rows == 0) return static_cast<std::int64_t>(row) * row_stride + static_cast<std::int64_t>(column);
        const std::uint64_t i = row - first_row, j = column - first_column;
        if (i >= held_rows) [[unlikely]] panic_index_out_of_bounds(held_rows, i);
        if (j >= held_columns) [[unlikely]] panic_index_out_of_bounds(held_columns, j);
        return static_cast<std::int64_t>(i) * row_stride + static_cast<std::int64_t>(j);
    }
    // The held values by their place in the window, for the checks.
    double held_value(std::uint64_t i, std::uint64_t j) const noexcept {
        const std::int64_t at = static_cast<std::int64_t>(i) * row_stride + static_cast<std::int64_t>(j);
        return floats != nullptr ? static_cast<double>(floats[at]) : doubles[at];
    }
    double value(std::uint64_t row, std::uint64_t column) const noexcept {
        const std::int64_t at = offset(row, column);
        return floats != nullptr ? static_cast<double>(floats[at]) : doubles[at];
    }
    bool flag(std::uint64_t row, std::uint64_t column) const noexcept { return flags[offset(row, column)] != 0; }
};



// What a check of the whole map found: its largest and smallest finite
// values (none when every value is +inf).
struct RadiusRange {
    std::optional<double> largest;
    std::optional<double> smallest;
};

// Throws std::invalid_argument naming `r` for an empty map or for the first
// value, in row-major order, that is NaN, zero or negative (its row and
// column); +inf is a value (no point there).
RadiusRange check_radius_map(const RasterValues& map);
// Throws std::invalid_argument naming `mask` for an empty mask.
void check_mask(const RasterValues& mask);

class RadiusField {
public:
    // `periodic`: the rectangle is a periodic box and the rasters wrap with
    // it (the pixel centres repeat with period width along x, height along
    // y), so the map is read across the wrap between the last and the first
    // column (row) instead of clamped, and the mask's pixels repeat too.
    RadiusField(double width, double height, const RasterValues& map, std::optional<RasterValues> mask,
                bool periodic = false);

    // rho at (x, y): the bilinear map, +inf where the mask is false.
    double at(double x, double y) const noexcept {
        if (mask_ && !inside(x, y)) return kNoPoint;
        return map_at(x * sx_ - 0.5, y * sy_ - 0.5);
    }
    bool periodic() const noexcept { return periodic_; }
    // A lower bound of rho over the square [x0, x0 + side] x [y0, y0 + side]:
    // the exact minimum of the bilinear map over it (at the corners of its
    // bilinear pieces), +inf when the mask is false on every pixel the square
    // touches.
    double lower_bound(double x0, double y0, double side) const noexcept;

    // The pixels of the map, and of the mask, that reads at locations in
    // [x0, x1] x [y0, y1] can touch: a tile's window of them.
    PixelWindow map_pixels(double x0, double y0, double x1, double y1) const noexcept;
    PixelWindow mask_pixels(double x0, double y0, double x1, double y1) const noexcept;
    const RasterValues& map() const noexcept { return map_; }
    const std::optional<RasterValues>& mask() const noexcept { return mask_; }

private:
    struct Spot {
        std::uint64_t first;
        std::uint64_t second;
        double t;
    };
    // Where u (v) falls between pixel centres along an axis of n of them,
    // clamped at the edges.
    static Spot spot(double u, std::uint64_t n) noexcept {
        if (!(u > 0.0)) return {0, 0, 0.0};
        if (u >= static_cast<double>(n - 1)) return {n - 1, n - 1, 0.0};
        const auto j = static_cast<std::uint64_t>(static_cast<std::int64_t>(u));
        return {j, j + 1, u - static_cast<double>(j)};
    }
    static double lerp(double a, double b, double t) noexcept {
        if (t == 0.0) return a;
        if (a == kNoPoint || b == kNoPoint) return kNoPoint;
        return a + t * (b - a);
    }
    // The same on a periodic box: u falls in the piece from floor(u) to
    // floor(u) + 1, t = u - floor(u), and the pixels are those two numbers
    // reduced modulo n (so u in [-0.5, 0) reads the last pixel and the
    // first, t = u + 1). `piece` keeps floor(u) unreduced, to tell pieces
    // apart on a raster of one or two pixels along the axis.
    static Spot wrapped_spot(double u, std::uint64_t n, double& piece) noexcept {
        piece = std::floor(u);
        const double t = u - piece;
        const auto count = static_cast<std::int64_t>(n);
        std::int64_t j = static_cast<std::int64_t>(piece) % count;
        if (j < 0) j += count;
        const auto first = static_cast<std::uint64_t>(j);
        return {first, first + 1 == n ? 0 : first + 1, t};
    }
    static Spot wrapped_spot(double u, std::uint64_t n) noexcept {
        double piece;
        return wrapped_spot(u, n, piece);
    }
    double map_at(double u, double v) const noexcept {
        if (periodic_) return value_at(wrapped_spot(u, map_.columns), wrapped_spot(v, map_.rows));
        return value_at(spot(u, map_.columns), spot(v, map_.rows));
    }
    double periodic_lower_bound(double u0, double v0, double u1, double v1) const noexcept;
    double value_at(const Spot& across, const Spot& up) const noexcept {
        const double low = lerp(map_.value(up.first, across.first), map_.value(up.first, across.second), across.t);
        if (up.t == 0.0) return low;
        const double high = lerp(map_.value(up.second, across.first), map_.value(up.second, across.second), across.t);
        return lerp(low, high, up.t);
    }
    // The mask pixel of a coordinate along an axis of n pixels.
    static std::uint64_t mask_cell(double scaled, std::uint64_t n) noexcept;
    // Of a periodic box: floor(scaled) modulo n.
    static std::uint64_t wrapped_mask_cell(double scaled, std::uint64_t n) noexcept;
    std::uint64_t mask_cell_of(double scaled, std::uint64_t n) const noexcept {
        return periodic_ ? wrapped_mask_cell(scaled, n) : mask_cell(scaled, n);
    }
    bool inside(double x, double y) const noexcept {
        return mask_->flag(mask_cell_of(y * mask_sy_, mask_->rows), mask_cell_of(x * mask_sx_, mask_->columns));
    }
    bool masked_whole(double x0, double y0, double x1, double y1) const noexcept;

    RasterValues map_;
    std::optional<RasterValues> mask_;
    double sx_, sy_;
    double mask_sx_ = 0.0, mask_sy_ = 0.0;
    bool periodic_ = false;
};

}  // namespace quorvel
