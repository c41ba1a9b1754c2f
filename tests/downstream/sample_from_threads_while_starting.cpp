// Eight threads that make their points while the program starts: a static
// initialiser starts them and waits for them, before any initialiser of the
// library has necessarily run (the program's own run first where the linker
// places them in link order), so that the first refill and the first test of
// the grid, which choose the processor's forms, run on one of them while the
// others then use the forms chosen. Each prints
// nothing; the program exits 1 unless every thread's points are those of a
// sampler made in main. Built with ThreadSanitizer by scripts/sanitize.sh,
// where a form read before its choice is published is a reported race.
//
//     sample_from_threads_while_starting

#include <quorvel_sampling/sampler.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <span>
#include <string>
#include <thread>

#include "sha256.hpp"

namespace {

constexpr int kThreads = 8;

std::string sampled() {
    quorvel::Sampler sampler(20.0, 20.0, 1.0, 7);
    const std::span<const quorvel::Point> points = sampler.generate();
    return std::to_string(points.size()) + " points, sha256 " + quorvel::test::points_sha256(points);
}

// The first thread samples alone; the other seven start sampling once it has
// finished, all at once, told so by a relaxed flag. The flag orders them in
// time but makes nothing of the first thread's visible to them, just as for
// threads that happen to come later: they find the forms chosen, and read
// them. Without the wait they might all go through the chooser themselves,
// and a missing publication would go unseen.
std::array<std::string, kThreads> sampled_by_threads() {
    std::array<std::string, kThreads> results;
    std::array<std::thread, kThreads> threads;
    std::atomic<bool> first_done{false};
    std::atomic<int> others_done{0};
    threads[0] = std::thread([&] {
        results[0] = sampled();
        first_done.store(true, std::memory_order_relaxed);
        // Alive until the others are done: the sanitizer compares their reads
        // with the writes of a thread that still runs.
        while (others_done.load(std::memory_order_relaxed) < kThreads - 1) std::this_thread::yield();
    });
    for (int i = 1; i < kThreads; ++i) {
        threads[i] = std::thread([&, i] {
            while (!first_done.load(std::memory_order_relaxed)) std::this_thread::yield();
            results[i] = sampled();
            others_done.fetch_add(1, std::memory_order_relaxed);
        });
    }
    for (std::thread& thread : threads) thread.join();
    return results;
}

const std::array<std::string, kThreads> kWhileStarting = sampled_by_threads();

}  // namespace

int main() {
    const std::string expected = sampled();
    int failed = 0;
    for (int i = 0; i < kThreads; ++i) {
        if (kWhileStarting[i] != expected) {
            std::printf("thread %d while starting: %s; in main: %s\n", i, kWhileStarting[i].c_str(), expected.c_str());
            failed = 1;
        }
    }
    std::printf("20 x 20, r 1, seed 7, by %d threads while starting: %s\n", kThreads,
                failed ? "differ" : expected.c_str());
    return failed;
}
