#pragma once
// A radius map for the variable-radius benchmarks: a raster of rows x columns
// values spanning the rectangle (row 0 at y = 0, column 0 at x = 0, each
// value taken at its pixel's centre), read at a location by bilinear
// interpolation between pixel centres, clamped at the edges, in the same
// order of operations as the library's tiled fill reads its map, so that the
// yardstick and the fill see the same radius at the same place. +inf is a
// radius too: no point there and nothing to cover.
//
// Its two generators are the benchmark's maps: a ramp along x and a
// stipple-like map from a picture drawn by formula.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

class RadiusMap {
public:
    // `values` row-major, rows x columns, every one positive (+inf allowed).
    RadiusMap(double width, double height, std::int64_t rows, std::int64_t columns, std::vector<double> values)
        : width_(width), height_(height), rows_(rows), columns_(columns), values_(std::move(values)),
          sx_(static_cast<double>(columns) / width), sy_(static_cast<double>(rows) / height) {
        if (!(width > 0 && height > 0) || rows < 1 || columns < 1 ||
            values_.size() != static_cast<std::size_t>(rows * columns)) {
            throw std::invalid_argument("a radius map needs a positive rectangle and rows x columns values");
        }
        smallest_ = std::numeric_limits<double>::infinity();
        largest_ = 0.0;
        for (const double v : values_) {
            if (!(v > 0)) throw std::invalid_argument("a radius map's values must be positive");
            smallest_ = std::min(smallest_, v);
            if (std::isfinite(v)) largest_ = std::max(largest_, v);
        }
    }

    double width() const { return width_; }
    double height() const { return height_; }
    std::int64_t rows() const { return rows_; }
    std::int64_t columns() const { return columns_; }
    // The values, row-major: what the library's fill is given as its map.
    const std::vector<double>& values() const { return values_; }
    // The smallest value, and the largest finite one (0 when none is finite).
    double smallest() const { return smallest_; }
    double largest() const { return largest_; }
    double value(std::int64_t row, std::int64_t column) const {
        return values_[static_cast<std::size_t>(row * columns_ + column)];
    }

    // The radius at (x, y): u = x C / w - 0.5 between the two nearest pixel
    // centres, t its fraction, clamped to the first and last column; the
    // same along y; the two rows' interpolations, then between them.
    double at(double x, double y) const {
        const Axis across = axis(x * sx_ - 0.5, columns_);
        const Axis down = axis(y * sy_ - 0.5, rows_);
        const double top = lerp(value(down.first, across.first), value(down.first, across.second), across.t);
        const double bottom = lerp(value(down.second, across.first), value(down.second, across.second), across.t);
        return lerp(top, bottom, down.t);
    }

    // Bounds of the radius over [x0, x1] x [y0, y1]: the extremes of the
    // pixel values that the interpolation there can weigh (a bilinear value
    // is a weighted mean of four of them). Not tight, always safe.
    struct Bounds {
        double low;
        double high;
    };
    Bounds bounds(double x0, double y0, double x1, double y1) const {
        const auto span = [](double u0, double u1, std::int64_t n) {
            const auto first = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(u0)), 0, n - 1);
            const auto last = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(u1)) + 1, 0, n - 1);
            return std::pair{first, last};
        };
        const auto [c0, c1] = span(x0 * sx_ - 0.5, x1 * sx_ - 0.5, columns_);
        const auto [r0, r1] = span(y0 * sy_ - 0.5, y1 * sy_ - 0.5, rows_);
        Bounds b{std::numeric_limits<double>::infinity(), 0.0};
        for (std::int64_t row = r0; row <= r1; ++row) {
            for (std::int64_t column = c0; column <= c1; ++column) {
                const double v = value(row, column);
                b.low = std::min(b.low, v);
                b.high = std::max(b.high, v);
            }
        }
        return b;
    }

private:
    struct Axis {
        std::int64_t first;
        std::int64_t second;
        double t;
    };
    static Axis axis(double u, std::int64_t n) {
        if (!(u > 0)) return {0, std::min<std::int64_t>(1, n - 1), 0.0};
        auto j = static_cast<std::int64_t>(u);
        if (j >= n - 1) return {n - 1, n - 1, 0.0};
        return {j, j + 1, u - static_cast<double>(j)};
    }
    static double lerp(double a, double b, double t) {
        if (t == 0.0) return a;
        if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
        return a + t * (b - a);
    }

    double width_;
    double height_;
    std::int64_t rows_;
    std::int64_t columns_;
    std::vector<double> values_;
    double sx_;
    double sy_;
    double smallest_ = 0.0;
    double largest_ = 0.0;
};

// A ramp along x: rho from a at x = 0 to b at x = width, the same on every
// row. The pixel centres hold a + (b - a)(j + 0.5) / C, so the interpolation
// is the straight line between them and is held at its end values within
// half a pixel of the left and right edges.
inline RadiusMap ramp_map(double width, double height, double a, double b, std::int64_t columns = 1024) {
    std::vector<double> values(static_cast<std::size_t>(columns));
    for (std::int64_t j = 0; j < columns; ++j) {
        values[static_cast<std::size_t>(j)] = a + (b - a) * (static_cast<double>(j) + 0.5) / static_cast<double>(columns);
    }
    return RadiusMap(width, height, 1, columns, std::move(values));
}

// The picture the stipple map is drawn from, at (u, v) in the unit square:
// its darkness from 0 (white) to 1 (black), a soft gradient from dark at the
// bottom to light at the top and four Gaussian blobs, two dark and two light.
inline double stipple_darkness(double u, double v) {
    struct Blob {
        double u, v, spread, weight;
    };
    constexpr Blob kBlobs[] = {
        {0.30, 0.35, 0.12, 0.75}, {0.70, 0.65, 0.08, 0.65}, {0.62, 0.25, 0.10, -0.45}, {0.25, 0.78, 0.07, -0.40}};
    double d = 0.15 + 0.35 * (1.0 - v);
    for (const Blob& blob : kBlobs) {
        const double du = (u - blob.u) / blob.spread;
        const double dv = (v - blob.v) / blob.spread;
        d += blob.weight * std::exp(-0.5 * (du * du + dv * dv));
    }
    return std::clamp(d, 0.0, 1.0);
}

// A stipple-like map: dots as dense as the picture is dark, rho =
// lo / sqrt(e + (1 - e) d) with e = (lo / hi)^2, so that black gives lo and
// white hi, on a raster of `pixels` x `pixels` sampled at the pixel centres.
inline RadiusMap stipple_map(double width, double height, double lo, double hi, std::int64_t pixels = 256) {
    const double e = (lo / hi) * (lo / hi);
    std::vector<double> values(static_cast<std::size_t>(pixels * pixels));
    for (std::int64_t row = 0; row < pixels; ++row) {
        for (std::int64_t column = 0; column < pixels; ++column) {
            const double d = stipple_darkness((static_cast<double>(column) + 0.5) / static_cast<double>(pixels),
                                              (static_cast<double>(row) + 0.5) / static_cast<double>(pixels));
            values[static_cast<std::size_t>(row * pixels + column)] = std::clamp(lo / std::sqrt(e + (1.0 - e) * d), lo, hi);
        }
    }
    return RadiusMap(width, height, pixels, pixels, std::move(values));
}

// The mean of 1 / rho^2 over the rectangle, by the midpoint rule on a grid of
// `steps` x `steps`: times the area and the constant map's points per r^2,
// the points a maximal fill of the map holds.
inline double mean_inverse_square(const RadiusMap& map, int steps = 1024) {
    double sum = 0.0;
    for (int i = 0; i < steps; ++i) {
        for (int j = 0; j < steps; ++j) {
            const double rho = map.at((j + 0.5) * map.width() / steps, (i + 0.5) * map.height() / steps);
            if (std::isfinite(rho)) sum += 1.0 / (rho * rho);
        }
    }
    return sum / (static_cast<double>(steps) * steps);
}

}  // namespace bench
