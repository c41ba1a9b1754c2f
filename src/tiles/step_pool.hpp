#pragma once
// The workers of a tiled fill: std::jthreads that, with the calling thread,
// run the tiles of one step, each tile claimed from a shared counter, and all
// finish the step before the next begins. Which worker runs a tile changes
// nothing in its points: a tile reads only tiles that do not run in its step.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quorvel::tiles {

class StepPool {
public:
    // `threads` workers in all, the calling thread among them (at least one).
    explicit StepPool(unsigned threads);
    ~StepPool();
    StepPool(const StepPool&) = delete;
    StepPool& operator=(const StepPool&) = delete;

    unsigned threads() const noexcept { return static_cast<unsigned>(helpers_.size()) + 1; }

    // Runs task(i) for every i in [0, count) and returns once all have ended.
    // `stop` is checked before each task: once it is requested, no further
    // task starts. The first exception a task throws ends the step the same
    // way and is thrown here once every worker is idle again.
    void run(std::uint64_t count, const std::function<void(std::uint64_t)>& task, std::stop_token stop);

private:
    void help(std::stop_token shutdown);
    // Claims and runs tasks of the present step until none is left.
    void work();

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::uint64_t generation_ = 0;  // steps begun
    unsigned busy_ = 0;             // helpers still in the present step
    const std::function<void(std::uint64_t)>* task_ = nullptr;
    std::uint64_t count_ = 0;
    std::stop_token stop_;
    std::atomic<std::uint64_t> next_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;
    std::vector<std::jthread> helpers_;
};

}  // namespace quorvel::tiles
