// The tiled fill in one process: the tiles take their steps as soon as
// their neighbours let them (ready_tiles.hpp), on as many workers as tiles
// can run at once, and finished rows of tiles are handed out as they come.

#include "tiles/fill.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/growth.hpp"
#include "errors/exception_record.hpp"
#include "errors/panic.hpp"
#include "tiles/ready_tiles.hpp"
#include "tiles/tile_state.hpp"

namespace quorvel::tiles {

unsigned worker_count(unsigned threads, const TileLayout& layout) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, ReadyTiles::most_at_once(layout))));
}

namespace {

class Wavefront {
public:
    Wavefront(const TileLayout& layout, const Schedule& schedule, std::uint64_t seed, const FillCalls& calls)
        : layout_(layout), schedule_(schedule), calls_(calls), count_(layout.columns * layout.rows),
          total_steps_(count_ * schedule.rounds) {
        reserve_total(tiles_, count_);
        for (std::uint64_t row = 0; row < layout.rows; ++row) {
            for (std::uint64_t column = 0; column < layout.columns; ++column) {
                tiles_.emplace_back(layout, schedule, column, row, seed);
            }
        }
        std::vector<std::uint32_t> next_steps(count_, 0);
        for (std::uint64_t i = 0; i < count_; ++i) next_steps[i] = next_step_of(i);
        ready_.emplace(layout, schedule.step_count(), std::move(next_steps));
        finished_in_row_.assign(layout.rows, 0);
        if (!calls.on_tile) reserve_result();
    }

    FillResult run() {
        {
            std::vector<std::jthread> helpers;
            const unsigned extra = worker_count(calls_.threads, layout_) - 1;
            try {
                for (unsigned k = 0; k < extra; ++k) helpers.emplace_back([this] { work(); });
            } catch (...) {
                fail(std::current_exception());
            }
            work();
        }  // the helpers are joined here
        if (failure_) std::rethrow_exception(failure_);
        FillResult result;
        for (const TileState& tile : tiles_) {
            result.picks += tile.picks();
            result.cells_read += tile.cells_read();
        }
        if (calls_.stop.stop_requested() && finished_ < count_) {
            result.stopped = true;
            return result;
        }
        result.points = std::move(result_);
        return result;
    }

private:
    // The step the tile takes next; one past the last when it has finished.
    std::uint32_t next_step_of(std::uint64_t i) const noexcept {
        const TileState& tile = tiles_[i];
        if (tile.finished()) return schedule_.step_count();
        return schedule_.step_of(colour_of(tile.column(), tile.row()), tile.rounds_done() + 1);
    }

    template <class Visit>
    void for_each_neighbour(std::uint64_t i, Visit visit) const {
        tiles::for_each_neighbour(layout_, i % layout_.columns, i / layout_.columns,
                                  [&](std::uint64_t c, std::uint64_t r) { visit(r * layout_.columns + c); });
    }

    void fail(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = failure;
        wake_.notify_all();
    }

    bool should_end() const { return failure_ != nullptr || finished_ == count_; }

    void work() {
        make_exception_record();
        // Failures that arguments explain are thrown on to the caller, which
        // turns them into standard exceptions: no report on any worker.
        ArgumentFailuresUnreported thrown_as_standard_exceptions;
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, calls_.stop, [&] { return should_end() || !ready_->empty(); });
            if (should_end() || calls_.stop.stop_requested()) break;
            const std::uint64_t i = ready_->take();
            lock.unlock();
            try {
                advance(i);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            lock.lock();
            const bool finished = tiles_[i].finished();
            if (finished) ++finished_;
            // One worker woken for each tile queued (this one takes the
            // next itself): waking them all for each tile that ends would
            // have most of them contend for the lock only to sleep again.
            const unsigned queued = ready_->done(i, next_step_of(i));
            if (should_end()) {
                wake_.notify_all();
            } else {
                for (unsigned k = 1; k < queued; ++k) wake_.notify_one();
            }
            if (finished && !calls_.on_tile) {
                lock.unlock();
                try {
                    hand_out_finished_rows(i / layout_.columns);
                } catch (...) {
                    fail(std::current_exception());
                    return;
                }
                lock.lock();
            }
        }
        wake_.notify_all();
    }

    // One step of tile i: its neighbours' border points as they stand (none
    // of them runs meanwhile), then the callbacks, one call at a time.
    void advance(std::uint64_t i) {
        TileState& tile = tiles_[i];
        std::array<std::span<const Point>, 8> neighbours{};
        std::size_t found = 0;
        for_each_neighbour(i, [&](std::uint64_t n) { neighbours[found++] = tiles_[n].border_points(); });
        tile.advance(std::span<const std::span<const Point>>(neighbours.data(), found));
        if (!calls_.progress && !(calls_.on_tile && tile.finished())) return;
        std::lock_guard calls_lock(calls_mutex_);
        if (calls_.on_tile && tile.finished()) {
            calls_.on_tile(tile.column(), tile.row(), tile.points());
            tile.release_points();
        }
        ++steps_done_;
        if (calls_.progress) calls_.progress(steps_done_, total_steps_);
    }

    // Room for as many points as disks of radius r / 2 can be packed into
    // the rectangle grown by r: never touched beyond what is written, so it
    // costs no memory, and the points are never copied to grow it. Refused,
    // the result grows as it must.
    void reserve_result() {
        const double r = layout_.r;
        const double most = 2.0 / std::sqrt(3.0) * (layout_.width / r + 2.0) * (layout_.height / r + 2.0) + 16.0;
        if (!(most < 1e18)) return;
        try {
            reserve_total(result_, static_cast<std::uint64_t>(most));
        } catch (const std::bad_alloc&) {
        }
    }

    // Rows of finished tiles go into the result in order, each as soon as it
    // and every row below it have finished, and their tiles give up their
    // points: only the band that is still being filled holds points twice.
    void hand_out_finished_rows(std::uint64_t row) {
        std::lock_guard result_lock(result_mutex_);
        ++finished_in_row_[row];
        while (next_row_ < layout_.rows && finished_in_row_[next_row_] == layout_.columns) {
            for (std::uint64_t column = 0; column < layout_.columns; ++column) {
                TileState& tile = tiles_[next_row_ * layout_.columns + column];
                reserve_room(result_, tile.points().size());
                result_.insert(result_.end(), tile.points().begin(), tile.points().end());
                tile.release_points();
            }
            ++next_row_;
        }
    }

    const TileLayout& layout_;
    const Schedule& schedule_;
    const FillCalls& calls_;
    const std::uint64_t count_;
    const std::uint64_t total_steps_;
    std::vector<TileState> tiles_;

    // Under mutex_: where each tile stands and which are ready.
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<ReadyTiles> ready_;  // made once the tiles are
    std::uint64_t finished_ = 0;
    std::exception_ptr failure_;

    std::mutex calls_mutex_;  // the callbacks, one call at a time
    std::uint64_t steps_done_ = 0;

    std::mutex result_mutex_;  // the rows handed out
    std::vector<std::uint64_t> finished_in_row_;
    std::uint64_t next_row_ = 0;
    std::vector<Point> result_;
};

}  // namespace

FillResult fill(const TileLayout& layout, const Schedule& schedule, std::uint64_t seed, const FillCalls& calls) {
    if (layout.columns == 0 || layout.rows == 0) return {};
    Wavefront wavefront(layout, schedule, seed, calls);
    return wavefront.run();
}

}  // namespace quorvel::tiles
