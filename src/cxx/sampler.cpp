// The C++ front end: quorvel::Sampler over the engine's SamplerState, with the
// engine's failures turned into the exceptions the public header names. The
// Python binding (src/lib) does the same for the interpreter: both go through
// SamplerState::create and SamplerState::generate, so their points agree.

#include <quorvel_sampling/sampler.hpp>

#include <exception>
#include <new>
#include <source_location>
#include <utility>

#include "engine/sampler_state.hpp"
#include "errors/error_value.hpp"
#include "errors/panic.hpp"

namespace quorvel {

struct Sampler::State {
    SamplerState engine;
};

namespace {

// Runs one step of the engine and lets through only what the header promises:
// std::bad_alloc as it is, every internal failure as PanicError. A Panic was
// reported when it began; any other exception is a broken invariant as well,
// reported here, as the Python binding's boundary reports it.
template <class Step>
auto run_engine(Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const Panic& failure) {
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
    Expected<SamplerState> created = run_engine([&] { return SamplerState::create(width, height, r, seed); });
    if (!created) {
        // The engine's one expected failure is the check of r (a ValueError in Python).
        LazyError error = std::move(created).error();
        if (error.kind == ExceptionKind::ValueError) throw std::invalid_argument(error.message);
        throw PanicError(error.message);
    }
    state_ = run_engine([&] { return std::make_unique<State>(State{std::move(created).value()}); });
}

std::span<const Point> Sampler::generate() {
    if (!state_) return {};
    return run_engine([&] { return state_->engine.generate(); });
}

Sampler::Sampler(Sampler&& other) noexcept = default;
Sampler& Sampler::operator=(Sampler&& other) noexcept = default;
Sampler::~Sampler() = default;

}  // namespace quorvel
