#include "lib/tiles/background_fill.hpp"

#include <utility>

#include <quorvel_sampling/tiles.hpp>

#include "errors/exception_record.hpp"

namespace quorvel::tiles_module {

BackgroundFill::BackgroundFill(const FillRequest& request)
    : thread_([this](std::stop_token stop, FillRequest copy) { run(std::move(stop), std::move(copy)); }, request) {}

void BackgroundFill::run(std::stop_token stop, FillRequest request) {
    make_exception_record();
    std::vector<Point> points;
    std::exception_ptr failure;
    try {
        TiledFillOptions options;
        options.threads = request.threads;
        options.stop = stop;
        options.progress = [this](std::uint64_t done, std::uint64_t total) {
            std::lock_guard lock(mutex_);
            progress_ = {done, total};
        };
        points = fill_tiled(request.tiling, request.seed, options).points;
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    points_ = std::move(points);
    failure_ = std::move(failure);
    ended_ = true;
    ended_changed_.notify_all();
}

bool BackgroundFill::wait_for(std::chrono::milliseconds slice) {
    std::unique_lock lock(mutex_);
    return ended_changed_.wait_for(lock, slice, [this] { return ended_; });
}

FillProgress BackgroundFill::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void BackgroundFill::stop_and_join() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

std::vector<Point> BackgroundFill::take_points() {
    // The join makes the worker's last writes visible, so the result is read without the mutex.
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(points_);
}

}  // namespace quorvel::tiles_module
