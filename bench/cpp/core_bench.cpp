// Speed of the random source and the engine: the keystream refill and
// next_u64 on every refill form the processor can run, the uniform draw, and a
// whole generate at 1000 x 1000, r = 1, seed 1.
//
// Cycles are counted with the time-stamp counter, which ticks at a fixed rate;
// the context line core_cycles_per_tsc_tick converts them into core clock
// cycles (measured with a chain of dependent additions, one per core cycle).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dispatch/forms.hpp"
#include "engine/sampler_state.hpp"
#include "random/chacha.hpp"
#include "random/random_stream.hpp"
#include "random/uniform.hpp"

#if QUORVEL_X86_64
#include <x86intrin.h>
#endif

namespace {

using namespace quorvel;

constexpr double kBytesPerRefill = chacha::kRefillWords * sizeof(std::uint32_t);
constexpr double kBytesPerValue = sizeof(std::uint64_t);

#if QUORVEL_X86_64
std::uint64_t ticks() noexcept { return __rdtsc(); }

// Best of several trials: a trial that loses the processor part of the time
// can only come out slower.
double core_cycles_per_tick() {
    constexpr int kTrials = 7;
    constexpr std::uint64_t kRounds = 2'000'000;
    constexpr std::uint64_t kAddsPerRound = 10;
    double best = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        std::uint64_t x = 0;
        const std::uint64_t start = ticks();
        for (std::uint64_t i = 0; i < kRounds; ++i) {
            // Ten additions each waiting for the previous one: ten core cycles.
            asm volatile(".rept 10\n\tadd $1, %0\n\t.endr" : "+r"(x));
        }
        const std::uint64_t elapsed = ticks() - start;
        benchmark::DoNotOptimize(x);
        best = std::max(best, static_cast<double>(kRounds * kAddsPerRound) / static_cast<double>(elapsed));
    }
    return best;
}
#else
std::uint64_t ticks() noexcept { return 0; }
double core_cycles_per_tick() { return 0; }
#endif

// Seconds of the timed region per item, printed with its SI prefix (ns, us).
benchmark::Counter per_item(double items) {
    return benchmark::Counter(items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void report_cycles(benchmark::State& state, std::uint64_t elapsed_ticks, double bytes_per_iteration) {
    const double bytes = bytes_per_iteration * static_cast<double>(state.iterations());
    state.counters["tsc_ticks_per_byte"] = static_cast<double>(elapsed_ticks) / bytes;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void bench_refill(benchmark::State& state, chacha::RefillFn refill) {
    const chacha::Key key = RandomStream::from_seed_u64(1).key();
    alignas(64) std::array<std::uint32_t, chacha::kRefillWords> out{};
    std::uint64_t counter = 0;
    const std::uint64_t start = ticks();
    for (auto _ : state) {
        refill(key, counter, 0, out.data());
        benchmark::DoNotOptimize(out);
        counter += chacha::kBlocksPerRefill;
    }
    report_cycles(state, ticks() - start, kBytesPerRefill);
}

void bench_next_u64(benchmark::State& state, const chacha::Form* form) {
    dispatch::ScopedForm<chacha::Form> forced(chacha::forms, *form);
    RandomStream rng = RandomStream::from_seed_u64(1);
    const std::uint64_t start = ticks();
    for (auto _ : state) benchmark::DoNotOptimize(rng.next_u64());
    report_cycles(state, ticks() - start, kBytesPerValue);
    state.counters["time_per_value"] = per_item(static_cast<double>(state.iterations()));
}

// Draws over bounds that change from draw to draw, as the engine's do, so that
// no check can be hoisted out of the loop.
void bench_uniform(benchmark::State& state) {
    constexpr std::size_t kRanges = 1024;
    RandomStream bounds_rng = RandomStream::from_seed_u64(2);
    std::array<double, kRanges> lows{};
    for (double& low : lows) low = uniform(bounds_rng, 0.0, 1000.0);
    constexpr double kSide = 0.7071067811865475;

    RandomStream rng = RandomStream::from_seed_u64(1);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kRanges; ++i) benchmark::DoNotOptimize(uniform(rng, lows[i], lows[i] + kSide));
    }
    state.counters["time_per_draw"] = per_item(static_cast<double>(state.iterations() * kRanges));
}

void bench_generate(benchmark::State& state) {
    double points = 0;
    double draws = 0;
    double engine_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SamplerState sampler = SamplerState::create(1000, 1000, 1, 1).value();
        state.ResumeTiming();
        std::span<const Point> generated = sampler.generate();
        benchmark::DoNotOptimize(generated.data());
        points += static_cast<double>(generated.size());
        draws += static_cast<double>(sampler.rng().values_taken());
        engine_bytes += static_cast<double>(sampler.memory_bytes());
        state.PauseTiming();
        // The state's arrays are freed outside the timed region.
        { SamplerState gone = std::move(sampler); }
        state.ResumeTiming();
    }
    state.counters["points"] = points / static_cast<double>(state.iterations());
    state.counters["draws"] = draws / static_cast<double>(state.iterations());
    // The state's arrays after the run, against the 16 bytes of a point itself.
    state.counters["engine_bytes_per_point"] = engine_bytes / points;
    state.counters["time_per_point"] = per_item(points);
}

// With repetitions: the least disturbed run, for figures that interference
// from other work on the machine can only make larger.
double smallest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    for (const chacha::Form& form : chacha::forms.all()) {
        if (!form.supported) continue;
        const std::string name(form.name);
        benchmark::RegisterBenchmark(("refill/" + name).c_str(), bench_refill, form.refill)
            ->ComputeStatistics("min", smallest);
        benchmark::RegisterBenchmark(("next_u64/" + name).c_str(), bench_next_u64, &form)
            ->ComputeStatistics("min", smallest);
    }
    benchmark::RegisterBenchmark("uniform", bench_uniform)->ComputeStatistics("min", smallest);
    benchmark::RegisterBenchmark("generate/1000x1000_r1_seed1", bench_generate)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);

    benchmark::AddCustomContext("selected_refill", std::string(chacha::forms.selected().name));
    benchmark::AddCustomContext("core_cycles_per_tsc_tick", std::to_string(core_cycles_per_tick()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
