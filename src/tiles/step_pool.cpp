/*
 * Runs one step at a time over a fixed set of helper threads and the caller. run publishes the
 * step under the mutex and raises the generation, which wakes the helpers; all workers then claim
 * indices from one counter. The caller returns only when every helper has reported back, so the
 * step's fields stay unchanged while workers read them without the lock.
 */
#include "tiles/step_pool.hpp"

#include "errors/panic.hpp"

namespace quorvel::tiles {

StepPool::StepPool(unsigned threads) {
    const unsigned helpers = threads > 1 ? threads - 1 : 0;
    helpers_.reserve(helpers);
    // A thread the system refuses ends the construction; those started stop
    // and are joined by the vector's destructor.
    for (unsigned k = 0; k < helpers; ++k) {
        helpers_.emplace_back([this](std::stop_token shutdown) { help(shutdown); });
    }
}

// The helpers are joined after this body, when helpers_ is destroyed; it is declared last, so the
// mutex and conditions they use still exist then.
StepPool::~StepPool() {
    for (std::jthread& helper : helpers_) helper.request_stop();
    wake_.notify_all();
}

void StepPool::work() {
    while (!failed_.load(std::memory_order_relaxed) && !stop_.stop_requested()) {
        // Each index goes to one worker. The counter may run past count_, by at most one for each
        // worker.
        const std::uint64_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) return;
        try {
            (*task_)(i);
        } catch (...) {
            std::lock_guard lock(mutex_);
            // Only the first failure is kept; later ones from tasks already running are dropped.
            if (!failure_) failure_ = std::current_exception();
            failed_.store(true, std::memory_order_relaxed);
        }
    }
}

void StepPool::help(std::stop_token shutdown) {
    // Failures that arguments explain are thrown on to the caller's thread,
    // which turns them into standard exceptions: no report here either.
    ArgumentFailuresUnreported thrown_as_standard_exceptions;
    std::uint64_t seen = 0;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, shutdown, [&] { return generation_ != seen; })) return;
            seen = generation_;
        }
        work();
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        idle_.notify_one();
    }
}

void StepPool::run(std::uint64_t count, const std::function<void(std::uint64_t)>& task, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        count_ = count;
        stop_ = std::move(stop);
        next_.store(0, std::memory_order_relaxed);
        failed_.store(false, std::memory_order_relaxed);
        failure_ = nullptr;
        // Counts every helper, even when there are fewer tasks: one that wakes late finds no index
        // left and still reports back, so none can miss a generation.
        busy_ = static_cast<unsigned>(helpers_.size());
        ++generation_;
    }
    wake_.notify_all();
    work();
    std::exception_ptr failure;
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return busy_ == 0; });
        failure = failure_;
        failure_ = nullptr;
        task_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvel::tiles
