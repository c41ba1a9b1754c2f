// The C++ front end: quorvel::Sampler over the engine's SamplerState, with the
// engine's failures turned into the exceptions the public header names: those
// that bad arguments or the system cause into the standard library's, the
// rest into PanicError. The Python binding (src/lib) does the same for the interpreter,
// where all of them stay panics: both go through SamplerState::create and
// SamplerState::generate, so their points agree.

#include <quorvel_sampling/sampler.hpp>

#include <cmath>
#include <exception>
#include <new>
#include <source_location>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "engine/sampler_state.hpp"
#include "errors/error_value.hpp"
#include "errors/panic.hpp"

namespace quorvel {

struct Sampler::State {
    SamplerState engine;
};

namespace {

enum class Call { construction, generate };

// What a draw over an infinite span, in generate(), is to be blamed on: one
// square of side r / sqrt 2 whose area alone overflows (r above about 1.9e154,
// whatever the extents), or the extents, whose many squares add up to more
// than the largest double.
enum class InfiniteArea { of_a_square, of_all_squares };

// Each failure that a caller's arguments or the system explain, in the
// standard library's words: what() says which call failed, why, and the
// engine's own message.
[[noreturn]] void throw_standard_failure(const Panic& failure, Call call, InfiniteArea blame) {
    const std::string engine = " (" + failure.message() + ")";
    if (failure.kind() == PanicKind::EntropyRefused) {
        // Only construction asks for entropy, and only without a seed.
        throw std::system_error(std::error_code(failure.system_code(), std::system_category()),
                                "quorvel::Sampler: the operating system gave no random bytes for an unseeded "
                                "sampler" + engine);
    }
    if (failure.kind() == PanicKind::CapacityOverflow) {
        if (call == Call::construction) {
            throw std::length_error("quorvel::Sampler: width and height are too large for r: the grid would need "
                                    "more cells than one allocation can hold" + engine);
        }
        throw std::length_error("quorvel::Sampler::generate: the points or squares would need more room than one "
                                "allocation can hold" + engine);
    }
    // A draw over an infinite span; only generate() draws.
    if (blame == InfiniteArea::of_a_square) {
        throw std::domain_error("quorvel::Sampler::generate: r is so large that the area of a square is "
                                "infinite, and no dart can be drawn over it" + engine);
    }
    throw std::domain_error("quorvel::Sampler::generate: width and height are so large for r that the squares' "
                            "total area is infinite, and no dart can be drawn over it" + engine);
}

// Runs one step of the engine and lets through only what the header promises:
// std::bad_alloc as it is, the failures that bad arguments or the system cause
// as standard exceptions (without a report: the scope below keeps the engine
// quiet about them), every other internal failure as PanicError. That Panic
// was reported when it began; any other exception is a broken invariant as
// well, reported here, as the Python binding's boundary reports it.
template <class Step>
auto run_engine(Call call, Step step, InfiniteArea blame = InfiniteArea::of_all_squares) -> decltype(step()) {
    try {
        ArgumentFailuresUnreported thrown_as_standard_exceptions;
        return step();
    } catch (const Panic& failure) {
        if (failure.kind() != PanicKind::BrokenInvariant) throw_standard_failure(failure, call, blame);
        throw PanicError(message_or_default(failure.message().c_str()));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& other) {
        const char* message = message_or_default(other.what());
        write_panic_report(message, std::source_location::current());
        throw PanicError(message);
    } catch (...) {
        write_panic_report(kNoPanicMessage, std::source_location::current());
        throw PanicError(kNoPanicMessage);
    }
}

}  // namespace

PanicError::PanicError(const std::string& message) : std::runtime_error(message) {}
// Defined here, so the class's type information lives in the library alone and
// a handler in the caller's code matches what the library throws.
PanicError::~PanicError() = default;

bool set_failure_reports(bool enabled) noexcept { return set_panic_reports(enabled); }

Sampler::Sampler(double width, double height, double r, std::optional<std::uint64_t> seed) {
    Expected<SamplerState> created =
        run_engine(Call::construction, [&] { return SamplerState::create(width, height, r, seed); });
    if (!created) {
        // The engine's one expected failure is the check of r (a ValueError in Python).
        LazyError error = std::move(created).error();
        if (error.kind == ExceptionKind::ValueError) throw std::invalid_argument(error.message);
        throw PanicError(error.message);
    }
    state_ = run_engine(Call::construction, [&] { return std::make_unique<State>(State{std::move(created).value()}); });
}

std::span<const Point> Sampler::generate() {
    if (!state_) return {};
    const double base_size = state_->engine.base_size();
    const InfiniteArea blame =
        std::isinf(base_size * base_size) ? InfiniteArea::of_a_square : InfiniteArea::of_all_squares;
    return run_engine(Call::generate, [&] { return state_->engine.generate(); }, blame);
}

Sampler::Sampler(Sampler&& other) noexcept = default;
Sampler& Sampler::operator=(Sampler&& other) noexcept = default;
Sampler::~Sampler() = default;

}  // namespace quorvel
