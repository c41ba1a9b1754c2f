#pragma once
// The tiled fill on a thread of its own, so that the thread that asked for it
// can wait in short slices: between them it reports progress and lets signals
// be handled. Nothing here touches the interpreter.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <quorvel_sampling/point.hpp>
#include <quorvel_sampling/tiles.hpp>

namespace quorvel::tiles_module {

// The tiling is the one the binding built when it checked the arguments: the
// fill uses it as it is.
struct FillRequest {
    Tiling tiling;
    std::uint64_t seed;
    unsigned threads;
};

struct FillProgress {
    std::uint64_t done;
    std::uint64_t total;
};

class BackgroundFill {
public:
    // Starts the fill at once.
    explicit BackgroundFill(const FillRequest& request);
    // Asks the fill to stop and waits for it: a fill given up on ends here.
    ~BackgroundFill() = default;
    BackgroundFill(const BackgroundFill&) = delete;
    BackgroundFill& operator=(const BackgroundFill&) = delete;

    // Waits until the fill has ended or `slice` has passed; true once it has ended.
    bool wait_for(std::chrono::milliseconds slice);
    FillProgress progress() const;
    // Asks the fill to stop and waits until its threads have ended.
    void stop_and_join();
    // Once wait_for() said the fill has ended: its points, or what ended it, rethrown.
    std::vector<Point> take_points();

private:
    void run(std::stop_token stop, FillRequest request);

    mutable std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
    FillProgress progress_{0, 0};
    std::vector<Point> points_;
    std::exception_ptr failure_;
    // Last, so that it is joined (its destructor asks it to stop first) before
    // anything it writes to goes away.
    std::jthread thread_;
};

}  // namespace quorvel::tiles_module
