#pragma once
// quorvel::Sampler: maximal Poisson-disk point sets in a rectangle by
// hierarchical dart throwing, reproducible bit for bit for an integer seed on
// every compiler, architecture and system, and the same points, in the same
// order, as the Python module's QuorvelSampler for the same arguments and seed.
//
//     quorvel::Sampler sampler(100.0, 50.0, 2.0, 42);   // width, height, r, seed
//     std::span<const quorvel::Point> points = sampler.generate();
//
// Errors are exceptions, as the standard library throws them for bad input:
//
//     r not greater than 0, or NaN           std::invalid_argument  (constructor)
//     width or height whose grid no single   std::length_error      (constructor)
//       allocation can hold (an infinite
//       extent, or r tiny against them)
//     r so large that the area of a square   std::domain_error      (generate)
//       of side r / sqrt 2 is infinite
//       (r above about 1.9e154, whatever
//       width and height)
//     width and height so large for r that   std::domain_error      (generate)
//       the squares' total area is infinite
//     no random bytes from the operating     std::system_error      (constructor,
//       system, for an unseeded sampler                               unseeded only)
//     memory refused                         std::bad_alloc         (either)
//     a broken invariant of the library      quorvel::PanicError    (either)
//
// None of them ends the process, and the library calls no abort.
//
// Standard error. Only a broken invariant writes to it: a report at the point
// of failure, before the PanicError is thrown:
//
//     <empty line>
//     thread '<unnamed>' panicked at FILE:LINE:COLUMN:
//     MESSAGE
//
// then, after the first report of the process only, the line
// "note: set QUORVEL_BACKTRACE=1 to show a stack backtrace", or, when the
// environment variable QUORVEL_BACKTRACE is 1, a stack backtrace instead (on
// systems without one, musl and Windows, a line that says so).
// set_failure_reports(false) turns the reports off; the exception is thrown
// all the same. Bad input, refused memory and refused entropy write nothing,
// and nothing the library writes ends the process, also when standard error
// is a pipe whose reader has gone away (the write gives up silently).
//
// Threads. The library starts none. Different samplers may be used from
// different threads at the same time; one sampler is used by one thread at a
// time, as a standard container is.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

#include <quorvel_sampling/export.hpp>
#include <quorvel_sampling/point.hpp>
#include <quorvel_sampling/version.hpp>

namespace quorvel {

// A broken invariant: a check inside the library that no argument should be
// able to fail did fail. what() is the check's message (such as "index out of
// bounds: the len is 3 but the index is 7"), the same text the Python module's
// PanicError would carry; the source location is in the report on standard
// error. No argument is known to cause it: bad arguments throw the standard
// exceptions above.
class QUORVEL_SAMPLING_API PanicError : public std::runtime_error {
public:
    explicit PanicError(const std::string& message);
    PanicError(const PanicError&) noexcept = default;
    PanicError& operator=(const PanicError&) noexcept = default;
    ~PanicError() override;
};

// Whether a broken invariant writes its report to standard error (on until
// turned off). Returns the setting before the call. It holds for the whole
// process and may be called from any thread.
QUORVEL_SAMPLING_API bool set_failure_reports(bool enabled) noexcept;

class QUORVEL_SAMPLING_API Sampler {
public:
    // A sampler for the rectangle [0, width) x [0, height) and the minimum
    // distance r. With a seed, its points are the same on every machine and
    // build; without one, the stream is keyed from the operating system's
    // entropy (32 bytes, drawn here). width and height are not checked: zero,
    // negative or NaN extents give no points, whatever the other extent and r.
    // Throws std::invalid_argument("r must be positive") unless r > 0 (NaN
    // included), before allocating anything or drawing entropy;
    // std::length_error when the grid for width, height and r would need more
    // cells than one allocation can hold (an infinite extent, or r tiny
    // against the extents); std::system_error, without a seed only, when the
    // operating system gives no random bytes (code() is the system's error
    // code, errno on Linux and the BSDs; a source that answers with no bytes
    // and no error is given up after a few tries, as EIO); std::bad_alloc
    // when memory is refused. what() names the call and ends with the
    // engine's message in parentheses, as in "quorvel::Sampler: width and
    // height are too large for r: ... (capacity overflow)" (for
    // std::system_error, followed by the system's text for the code).
    // Nothing is written to standard error.
    Sampler(double width, double height, double r, std::optional<std::uint64_t> seed = std::nullopt);

    // Throws darts until the rectangle is full, then returns every accepted
    // point in order of acceptance. x >= 0 and y >= 0; points may lie beyond
    // the far edges by less than r / sqrt 2. No two are closer than r, but for
    // a pair that rounding in the grid's lookup lets fall short of r by a few
    // units in the last place. The set is maximal: every location of the
    // rectangle lies within r of a point, but for an area of at most 2^-52 in
    // all, in the units of the coordinates (the darts stop there whatever r
    // is, which keeps a seed's points fixed). That is nothing for an ordinary
    // r but not for a tiny one: in a square of side 30 r (seed 1) it leaves
    // 0.008 % of the area farther than r from every point at r = 1e-8, 1.4 %
    // at 1e-9, and at r = 2^-30 only the first 506 of the 666 points of r = 1;
    // Sampler(1e-8, 1e-8, 1e-9, 1) gives none. For r below about 1e-6, sample
    // in units of r (width / r, height / r, 1.0) and scale the points by r.
    // A further call returns the same points again without drawing.
    // The span refers to the sampler's own points: it stays valid until the
    // next call of generate() on this sampler, or until the sampler that holds
    // them (this one, or the one it was moved into) is destroyed.
    // Throws std::domain_error when the squares' area is infinite and no
    // dart can be drawn: r so large that the area of one square is (r above
    // about 1.9e154, "quorvel::Sampler::generate: r is so large that the area
    // of a square is infinite, ... (uniform draw failed: NonFinite)"), or
    // width and height so large for r that the squares' total area is
    // ("... width and height are so large for r that ..."); before any draw,
    // and again on every further call; std::length_error if
    // the points or squares would outgrow one allocation; std::bad_alloc when
    // memory is refused; PanicError on a broken invariant. The sampler keeps
    // what it had done: the next call goes on from there, and once memory is
    // there it ends with exactly the points an undisturbed call gives for the
    // seed.
    std::span<const Point> generate();

    // Moving hands the whole state over; the moved-from sampler holds no
    // points, and generate() on it returns an empty span.
    Sampler(Sampler&& other) noexcept;
    Sampler& operator=(Sampler&& other) noexcept;
    // Not copyable: the state holds the grid of the whole rectangle. Another
    // sampler with the same arguments and seed gives the same points.
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
    ~Sampler();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
