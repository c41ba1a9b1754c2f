#pragma once
// The engine's plain values and the numeric constants its results depend on.

#include <cmath>
#include <cstdint>
#include <limits>

// Point, the pair (x, y) of doubles, is the public header's and not defined
// here: the library hands the engine's own points to C++ callers.
#include <quorvel_sampling/point.hpp>

#include "random/binary64.hpp"

namespace quorvel {

// The double nearest to sqrt(2) (0x3FF6A09E667F3BCD). A level-0 square has side
// r / kSqrt2, the quotient and not r * (1 / sqrt 2), which differs in the last bit.
inline constexpr double kSqrt2 = 1.4142135623730951;

// The loop stops once the area still to be covered is at most 2^-52 (an
// absolute area, whatever the rectangle and r).
inline constexpr double kStopArea = 0x1p-52;

// A square's lower-left corner.
struct Corner {
    double x;
    double y;
    friend bool operator==(const Corner&, const Corner&) = default;
};

class SquarePool;

// An active square as the pool hands it out: its subdivision level and the
// lower-left corner that the pool's own conversion gave it. Only the pool
// makes one, so a square the loop splits is always one the pool holds, and a
// corner is never derived from a stored code anywhere else.
class Square {
public:
    std::uint64_t level() const noexcept { return level_; }
    double x() const noexcept { return corner_.x; }
    double y() const noexcept { return corner_.y; }
    Corner corner() const noexcept { return corner_; }
    friend bool operator==(const Square&, const Square&) = default;

private:
    friend class SquarePool;
    Square(std::uint64_t level, Corner corner) noexcept : level_(level), corner_(corner) {}

    std::uint64_t level_;
    Corner corner_;
};

// Double to unsigned 64-bit, saturating: NaN and negatives give 0, 2^64 and
// above give 2^64 - 1, anything else its integral part.
inline std::uint64_t saturating_u64(double value) noexcept {
    constexpr double two_to_64 = 18446744073709551616.0;
    if (!(value > 0.0)) return 0;
    if (value >= two_to_64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// saturating_u64(floor(value)), without a call to floor: for a positive value
// below 2^63, truncation toward zero is the floor.
inline std::uint64_t saturating_floor_u64(double value) noexcept {
    if (!(value > 0.0)) return 0;
    if (value < 0x1p63) return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    return saturating_u64(value);
}

}  // namespace quorvel
