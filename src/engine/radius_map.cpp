#include "engine/radius_map.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel {
namespace {

std::string pixel_name(std::uint64_t row, std::uint64_t column) {
    return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

// The integers strictly between lo and hi that lie in [0, n - 1], with lo
// and hi themselves: the abscissae of the corners of the bilinear pieces
// that [lo, hi] meets (beyond the first and last pixel centres the map is
// constant along the axis, so no corner there adds anything).
template <class Visit>
void piece_corners(double lo, double hi, std::uint64_t n, Visit visit) {
    visit(lo);
    const double last = static_cast<double>(n - 1);
    double k = std::floor(lo) + 1.0;
    if (k < 0.0) k = 0.0;
    for (; k < hi && k <= last; k += 1.0) visit(k);
    if (hi != lo) visit(hi);
}

// The corners along one axis of a square a few pixels wide, kept to be
// combined with every corner of the other axis.
constexpr int kFewCorners = 8;

}  // namespace

RadiusRange check_radius_map(const RasterValues& map) {
    if (map.rows == 0 || map.columns == 0 || map.rows_held() == 0 || map.columns_held() == 0 ||
        (map.floats == nullptr && map.doubles == nullptr)) {
        throw std::invalid_argument("r: the radius map is empty (it needs at least one row and one column of values)");
    }
    RadiusRange range;
    for (std::uint64_t i = 0; i < map.rows_held(); ++i) {
        for (std::uint64_t j = 0; j < map.columns_held(); ++j) {
            const double value = map.held_value(i, j);
            if (!(value > 0.0)) {
                const char* what = std::isnan(value) ? "NaN" : value == 0.0 ? "zero" : "negative";
                throw std::invalid_argument("r: the radius map's value at " +
                                            pixel_name(map.first_row + i, map.first_column + j) + " is " + what +
                                            " (the first such pixel); every radius must be positive, +inf for no "
                                            "point there");
            }
            if (value == kNoPoint) continue;
            if (!range.largest || value > *range.largest) range.largest = value;
            if (!range.smallest || value < *range.smallest) range.smallest = value;
        }
    }
    return range;
}

void check_mask(const RasterValues& mask) {
    if (mask.rows == 0 || mask.columns == 0 || mask.rows_held() == 0 || mask.columns_held() == 0 ||
        mask.flags == nullptr) {
        throw std::invalid_argument("mask: the mask is empty (it needs at least one row and one column)");
    }
}

RadiusField::RadiusField(double width, double height, const RasterValues& map, std::optional<RasterValues> mask,
                         bool periodic)
    : map_(map), mask_(mask), sx_(static_cast<double>(map.columns) / width),
      sy_(static_cast<double>(map.rows) / height), periodic_(periodic) {
    if (mask_) {
        mask_sx_ = static_cast<double>(mask_->columns) / width;
        mask_sy_ = static_cast<double>(mask_->rows) / height;
    }
}

std::uint64_t RadiusField::mask_cell(double scaled, std::uint64_t n) noexcept {
    if (!(scaled > 0.0)) return 0;
    if (scaled >= static_cast<double>(n)) return n - 1;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled));
}

std::uint64_t RadiusField::wrapped_mask_cell(double scaled, std::uint64_t n) noexcept {
    const auto count = static_cast<std::int64_t>(n);
    std::int64_t j = static_cast<std::int64_t>(std::floor(scaled)) % count;
    if (j < 0) j += count;
    return static_cast<std::uint64_t>(j);
}

bool RadiusField::masked_whole(double x0, double y0, double x1, double y1) const noexcept {
    if (periodic_) {
        // The pixels floor(x0 s) to floor(x1 s), each reduced modulo n; one
        // period of them at most, which is every pixel along the axis.
        const auto along = [](double lo, double hi, std::uint64_t n) {
            const double first = std::floor(lo);
            const double span = std::floor(hi) - first + 1.0;
            return std::pair<double, std::uint64_t>{first, span < static_cast<double>(n) ? static_cast<std::uint64_t>(span) : n};
        };
        const auto [first_column, columns] = along(x0 * mask_sx_, x1 * mask_sx_, mask_->columns);
        const auto [first_row, rows] = along(y0 * mask_sy_, y1 * mask_sy_, mask_->rows);
        for (std::uint64_t i = 0; i < rows; ++i) {
            const std::uint64_t row = wrapped_mask_cell(first_row + static_cast<double>(i), mask_->rows);
            for (std::uint64_t j = 0; j < columns; ++j) {
                if (mask_->flag(row, wrapped_mask_cell(first_column + static_cast<double>(j), mask_->columns))) {
                    return false;
                }
            }
        }
        return true;
    }
    const std::uint64_t first_column = mask_cell(x0 * mask_sx_, mask_->columns);
    const std::uint64_t last_column = mask_cell(x1 * mask_sx_, mask_->columns);
    const std::uint64_t first_row = mask_cell(y0 * mask_sy_, mask_->rows);
    const std::uint64_t last_row = mask_cell(y1 * mask_sy_, mask_->rows);
    for (std::uint64_t i = first_row; i <= last_row; ++i) {
        for (std::uint64_t j = first_column; j <= last_column; ++j) {
            if (mask_->flag(i, j)) return false;
        }
    }
    return true;
}

double RadiusField::lower_bound(double x0, double y0, double side) const noexcept {
    const double x1 = x0 + side;
    const double y1 = y0 + side;
    if (mask_ && masked_whole(x0, y0, x1, y1)) return kNoPoint;
    const double u0 = x0 * sx_ - 0.5;
    const double u1 = x1 * sx_ - 0.5;
    const double v0 = y0 * sy_ - 0.5;
    const double v1 = y1 * sy_ - 0.5;
    if (periodic_) return periodic_lower_bound(u0, v0, u1, v1);
    // Most squares lie within one bilinear piece: its four values serve the
    // four corners, each corner's value the very double map_at gives it.
    const Spot left = spot(u0, map_.columns), right = spot(u1, map_.columns);
    const Spot bottom = spot(v0, map_.rows), top = spot(v1, map_.rows);
    if (left.first == right.first && bottom.first == top.first && (left.t != 0.0 || left.first == right.second) &&
        (bottom.t != 0.0 || bottom.first == top.second)) {
        const double v00 = map_.value(bottom.first, left.first), v01 = map_.value(bottom.first, left.second);
        const double low_left = lerp(v00, v01, left.t), low_right = lerp(v00, v01, right.t);
        double least = low_left < low_right ? low_left : low_right;
        if (bottom.t != 0.0 || top.t != 0.0) {
            const double v10 = map_.value(bottom.second, left.first), v11 = map_.value(bottom.second, left.second);
            const double high_left = lerp(v10, v11, left.t), high_right = lerp(v10, v11, right.t);
            const double corners[4] = {lerp(low_left, high_left, bottom.t), lerp(low_right, high_right, bottom.t),
                                       lerp(low_left, high_left, top.t), lerp(low_right, high_right, top.t)};
            least = kNoPoint;
            for (double value : corners) least = value < least ? value : least;
        }
        return least;
    }
    // A few pixels wide: the corners' places between pixel centres found
    // once along each axis, the values at every pair of them.
    Spot across[kFewCorners], up[kFewCorners];
    int across_count = 0, up_count = 0;
    piece_corners(u0, u1, map_.columns, [&](double u) {
        if (across_count < kFewCorners) across[across_count] = spot(u, map_.columns);
        ++across_count;
    });
    piece_corners(v0, v1, map_.rows, [&](double v) {
        if (up_count < kFewCorners) up[up_count] = spot(v, map_.rows);
        ++up_count;
    });
    double least = kNoPoint;
    if (across_count <= kFewCorners && up_count <= kFewCorners) {
        // value_at's expressions, each pixel row's interpolation along x made
        // once for all the corners that share the row (a row serves the
        // corners below and above it): the same doubles from a quarter of
        // the reads. The columns the corners read are one run, from the
        // first corner's pixel to the last's second.
        const std::uint64_t first_column = across[0].first;
        const std::uint64_t last_column = across[across_count - 1].second;
        const std::uint64_t first_row = up[0].first;
        double along[kFewCorners + 2][kFewCorners];
        std::uint32_t made = 0;  // the rows of `along` made, by row - first_row
        const auto row_along = [&](std::uint64_t row) -> const double* {
            const std::uint64_t at = row - first_row;
            if (!(made >> at & 1u)) {
                made |= 1u << at;
                double pixels[kFewCorners + 2];
                for (std::uint64_t c = first_column; c <= last_column; ++c) {
                    pixels[c - first_column] = map_.value(row, c);
                }
                for (int j = 0; j < across_count; ++j) {
                    along[at][j] = lerp(pixels[across[j].first - first_column],
                                        pixels[across[j].second - first_column], across[j].t);
                }
            }
            return along[at];
        };
        for (int i = 0; i < up_count; ++i) {
            const double* low = row_along(up[i].first);
            if (up[i].t == 0.0) {
                for (int j = 0; j < across_count; ++j) least = low[j] < least ? low[j] : least;
                continue;
            }
            const double* high = row_along(up[i].second);
            for (int j = 0; j < across_count; ++j) {
                const double value = lerp(low[j], high[j], up[i].t);
                if (value < least) least = value;
            }
        }
        return least;
    }
    piece_corners(v0, v1, map_.rows, [&](double v) {
        piece_corners(u0, u1, map_.columns, [&](double u) {
            const double value = map_at(u, v);
            if (value < least) least = value;
        });
    });
    return least;
}

double RadiusField::periodic_lower_bound(double u0, double v0, double u1, double v1) const noexcept {
    // The map repeats, so its pieces' corners lie at every integer: those
    // strictly between lo and hi, one period of them at most (the pieces
    // repeat after that), and lo and hi themselves. Each corner's value is
    // the very double map_at gives its location.
    const auto corners = [](double lo, double hi, std::uint64_t n, auto visit) {
        visit(lo);
        const double first = std::floor(lo) + 1.0;
        const double end = first + static_cast<double>(n);
        for (double k = first; k < hi && k < end; k += 1.0) visit(k);
        if (hi != lo) visit(hi);
    };
    Spot across[kFewCorners], up[kFewCorners];
    int across_count = 0, up_count = 0;
    corners(u0, u1, map_.columns, [&](double u) {
        if (across_count < kFewCorners) across[across_count] = wrapped_spot(u, map_.columns);
        ++across_count;
    });
    corners(v0, v1, map_.rows, [&](double v) {
        if (up_count < kFewCorners) up[up_count] = wrapped_spot(v, map_.rows);
        ++up_count;
    });
    double least = kNoPoint;
    if (across_count <= kFewCorners && up_count <= kFewCorners) {
        for (int i = 0; i < up_count; ++i) {
            for (int j = 0; j < across_count; ++j) {
                const double value = value_at(across[j], up[i]);
                if (value < least) least = value;
            }
        }
        return least;
    }
    corners(v0, v1, map_.rows, [&](double v) {
        corners(u0, u1, map_.columns, [&](double u) {
            const double value = map_at(u, v);
            if (value < least) least = value;
        });
    });
    return least;
}

namespace {

// Pixels first to last along an axis of n, for reads whose scaled
// coordinate (x times pixels a unit, less the half pixel of the centres for
// the map) lies in [lo, hi]: the floor of each and the pixel after it, one
// more each way for rounding, clamped to the raster.
void pixel_span(double lo, double hi, std::uint64_t n, std::uint64_t& first, std::uint64_t& count) {
    const double low = std::floor(lo) - 1.0, high = std::floor(hi) + 2.0;
    const double last = static_cast<double>(n - 1);
    const double a = low < 0.0 ? 0.0 : low > last ? last : low;
    const double b = high < 0.0 ? 0.0 : high > last ? last : high;
    first = static_cast<std::uint64_t>(a);
    count = static_cast<std::uint64_t>(b) - first + 1;
}

// The same on a periodic box, where reads past either end wrap: a span
// that reaches past either end of the raster takes the whole axis (a
// window is one block of pixels, and the wrapped pixels lie at the far end).
void wrapped_pixel_span(double lo, double hi, std::uint64_t n, std::uint64_t& first, std::uint64_t& count) {
    const double low = std::floor(lo) - 1.0, high = std::floor(hi) + 2.0;
    if (low < 0.0 || high > static_cast<double>(n - 1)) {
        first = 0;
        count = n;
        return;
    }
    pixel_span(lo, hi, n, first, count);
}

}  // namespace

PixelWindow RadiusField::map_pixels(double x0, double y0, double x1, double y1) const noexcept {
    PixelWindow window{};
    const auto span = periodic_ ? wrapped_pixel_span : pixel_span;
    span(x0 * sx_ - 0.5, x1 * sx_ - 0.5, map_.columns, window.first_column, window.columns);
    span(y0 * sy_ - 0.5, y1 * sy_ - 0.5, map_.rows, window.first_row, window.rows);
    return window;
}

PixelWindow RadiusField::mask_pixels(double x0, double y0, double x1, double y1) const noexcept {
    if (!mask_) return PixelWindow{0, 0, 0, 0};
    PixelWindow window{};
    const auto span = periodic_ ? wrapped_pixel_span : pixel_span;
    span(x0 * mask_sx_, x1 * mask_sx_, mask_->columns, window.first_column, window.columns);
    span(y0 * mask_sy_, y1 * mask_sy_, mask_->rows, window.first_row, window.rows);
    return window;
}

}  // namespace quorvel
