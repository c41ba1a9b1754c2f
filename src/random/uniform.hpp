#pragma once
// One double in [low, high] from one 64-bit value of the stream. Exact to the
// bit: 52 random bits form f in [0, 1), then f * (high - low) and + low are two
// separately rounded operations (the build forbids contracting them to an FMA).

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <source_location>

#include "errors/panic.hpp"
#include "random/binary64.hpp"
#include "random/random_stream.hpp"

namespace quorvel {

// The exponent bits of 1.0: OR-ed with 52 fraction bits, a double in [1, 2).
inline constexpr std::uint64_t kOneBits = 0x3FF0000000000000ull;
inline constexpr int kDiscardedLowBits = 12;

// The fraction in [0, 1) that a stream value gives: exact, no rounding.
inline double unit_fraction(std::uint64_t bits) noexcept {
    return std::bit_cast<double>(kOneBits | (bits >> kDiscardedLowBits)) + -1.0;
}

// The two failures of a draw, reported at `caller`. Out of line, to keep the
// inlined draw small.
[[noreturn]] void panic_empty_range(std::source_location caller);
[[noreturn]] void panic_non_finite_range(std::source_location caller);

// The value a stream value gives over [low, low + scale]: the product, then the
// sum, each rounded to nearest (ties to even). May round up to low + scale.
inline double place_in_range(std::uint64_t bits, double low, double scale) noexcept {
    double scaled = unit_fraction(bits) * scale;
    return scaled + low;
}

// Takes one stream value, after both checks passed; a failure takes none and
// is reported at the caller's call site, not here.
inline double uniform(RandomStream& rng, double low, double high,
                      std::source_location caller = std::source_location::current()) {
    if (!(high > low)) [[unlikely]] panic_empty_range(caller);
    double scale = high - low;
    if (!std::isfinite(scale)) [[unlikely]] panic_non_finite_range(caller);
    return place_in_range(rng.next_u64(), low, scale);
}

}  // namespace quorvel
