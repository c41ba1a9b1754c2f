// The fill runs on threads of its own while the calling thread, without the
// interpreter lock, waits for it in slices. After each slice it takes the lock
// back to report progress and to let signal handlers run; an exception from
// either (a KeyboardInterrupt from Ctrl-C) stops the fill, waits for its
// threads, frees its points and is raised. It returns the points with the seed
// they were made from, drawn here when none was given, so that a caller can
// repeat an unseeded fill. Once the interpreter exits, the waiting thread
// stops the fill and never takes the lock back (interpreter_exit.hpp).

#include "lib/tiles/fill_function.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lib/capi/boundary.hpp"
#include "lib/capi/python_error.hpp"
#include "lib/tiles/arguments.hpp"
#include "lib/tiles/background_fill.hpp"
#include "lib/tiles/lock_release.hpp"
#include "lib/tiles/map_arguments.hpp"
#include "lib/tiles/point_buffer.hpp"
#include "platform/process_id.hpp"
#include "random/entropy.hpp"

namespace quorvel::tiles_module {
namespace {

// How long the waiting thread leaves the interpreter alone at a time: short
// enough that Ctrl-C and progress feel immediate, long enough that taking the
// lock back costs nothing against the fill.
constexpr std::chrono::milliseconds kWaitSlice{50};

constexpr Py_ssize_t kArgumentCount = 8;

PyStatus report_progress(PyObject* progress, FillProgress now) {
    OwnedRef done = OwnedRef::steal(PyLong_FromUnsignedLongLong(now.done));
    if (!done) return fetch_python_error();
    OwnedRef total = OwnedRef::steal(PyLong_FromUnsignedLongLong(now.total));
    if (!total) return fetch_python_error();
    PyObject* call_arguments[] = {done.get(), total.get()};
    OwnedRef result = OwnedRef::steal(PyObject_Vectorcall(progress, call_arguments, 2, nullptr));
    if (!result) return fetch_python_error();
    return ok();
}

// The fill's threads are the parent's: a child that fork() made in a
// progress callback has none of them, and whatever they held locked stays
// locked in it. The child leaves the fill's state alone (never destroyed, so
// no thread is joined and no lock is taken) and gets an error.
PythonError forked_away(std::unique_ptr<BackgroundFill>& fill) {
    (void)fill.release();
    return PythonError::lazy(ExceptionKind::RuntimeError,
                             "the process was forked while the tiled fill ran: its threads stayed in the parent "
                             "process, and this child cannot go on with the fill");
}

void stop_fill(void* fill) noexcept {
    try {
        static_cast<BackgroundFill*>(fill)->stop_and_join();
    } catch (...) {
        // A thread that cannot be joined goes on until the process ends, as this one waits.
    }
}

// Waits for the fill; a failure of the interpreter's side while it waits ends it.
PyStatus wait_for(std::unique_ptr<BackgroundFill>& fill, PyObject* progress, std::uint64_t owner) {
    std::uint64_t reported = 0;
    for (;;) {
        bool ended = false;
        {
            // At the interpreter's exit the fill is stopped before the thread waits for the end.
            InterpreterLockReleased released(stop_fill, fill.get());
            ended = fill->wait_for(kWaitSlice);
        }
        FillProgress now = fill->progress();
        if (progress != nullptr && now.done > reported) {
            PyStatus reported_now = report_progress(progress, now);
            if (platform::process_id() != owner) return forked_away(fill);
            if (!reported_now) return reported_now;
            reported = now.done;
        }
        if (ended) return ok();
        const int signalled = PyErr_CheckSignals();
        // A signal's handler is Python code too.
        if (platform::process_id() != owner) return forked_away(fill);
        if (signalled < 0) return fetch_python_error();
    }
}

// The tiling of a radius map, or of one r and a mask (a map of one pixel,
// which reads r everywhere). The map's values, the mask's and `r` stay where
// they are: they must outlive the fill.
PyResult<Tiling> make_map_tiling(const TilingArguments& extents, const std::optional<HeldMap>& map,
                                 const std::optional<HeldMask>& mask, const double& r) {
    return call_library([&] {
        const RadiusMap radii = map ? map->map : RadiusMap(&r, 1, 1);
        return Tiling(extents.width, extents.height, radii, mask ? std::optional<Mask>(mask->mask) : std::nullopt,
                      extents.tile_side);
    });
}

PyResult<OwnedRef> fill(PyObject* const* arguments, Py_ssize_t count) {
    // periodic, the last, may be left out: an open rectangle.
    if (count != kArgumentCount && count != kArgumentCount + 1) return count_error("fill", kArgumentCount, count);
    // r is a number, or a radius map (a buffer); width, height and the tile
    // side are converted alike either way.
    const bool map_given = PyObject_CheckBuffer(arguments[2]) != 0;
    OwnedRef stand_in = OwnedRef::steal(PyFloat_FromDouble(1.0));
    if (!stand_in) return fetch_python_error();
    PyResult<TilingArguments> extents =
        convert_tiling(arguments[0], arguments[1], map_given ? stand_in.get() : arguments[2], arguments[4],
                       count > kArgumentCount ? arguments[kArgumentCount] : nullptr);
    if (!extents) return std::move(extents).error();
    std::optional<HeldMap> map;
    if (map_given) {
        PyResult<HeldMap> converted = convert_radius_map(arguments[2]);
        if (!converted) return std::move(converted).error();
        map = std::move(converted).value();
    }
    PyResult<std::optional<HeldMask>> mask = convert_mask(arguments[7]);
    if (!mask) return std::move(mask).error();
    if (extents.value().periodic && (map || mask.value())) {
        return PythonError::lazy(ExceptionKind::ValueError,
                                 "a periodic box takes one r: a radius map or a mask does not wrap yet");
    }
    const double r = extents.value().r;
    PyResult<std::optional<std::uint64_t>> seed = convert_seed(arguments[3]);
    if (!seed) return std::move(seed).error();
    PyResult<unsigned> threads = convert_threads(arguments[5]);
    if (!threads) return std::move(threads).error();
    PyResult<OwnedRef> progress = convert_progress(arguments[6]);
    if (!progress) return std::move(progress).error();
    // Every argument is checked before the fill starts and before entropy is
    // drawn: one r as the scalar fill checks it, a mask beside it then.
    PyResult<Tiling> tiling = map ? make_map_tiling(extents.value(), map, mask.value(), r) : make_tiling(extents.value());
    if (!tiling) return std::move(tiling).error();
    if (!map && mask.value()) {
        tiling = make_map_tiling(extents.value(), map, mask.value(), r);
        if (!tiling) return std::move(tiling).error();
    }

    const std::uint64_t used_seed = seed.value() ? *seed.value() : seed_from_entropy();
    FillRequest request{std::move(tiling).value(), used_seed, threads.value()};
    std::vector<Point> points;
    {
        const std::uint64_t owner = platform::process_id();
        // Inside call_library: a thread the system will not start is the
        // RuntimeError it is everywhere else.
        PyResult<std::unique_ptr<BackgroundFill>> started =
            call_library([&] { return std::make_unique<BackgroundFill>(request); });
        if (!started) return std::move(started).error();
        std::unique_ptr<BackgroundFill> background = std::move(started).value();
        if (PyStatus waited = wait_for(background, progress.value().get(), owner); !waited) {
            if (background) {
                InterpreterLockReleased released;
                background->stop_and_join();
            }
            return std::move(waited).error();
        }
        PyResult<std::vector<Point>> taken = call_library([&] { return background->take_points(); });
        if (!taken) return std::move(taken).error();
        points = std::move(taken).value();
    }
    PyResult<OwnedRef> buffer = make_point_buffer(std::move(points));
    if (!buffer) return buffer;
    OwnedRef seed_object = OwnedRef::steal(PyLong_FromUnsignedLongLong(used_seed));
    if (!seed_object) return fetch_python_error();
    return owned_or_fetch(PyTuple_Pack(2, buffer.value().get(), seed_object.get()));
}

}  // namespace

PyObject* fill_function(PyObject* /*module*/, PyObject* const* arguments, Py_ssize_t count) noexcept {
    return call_boundary([&] { return fill(arguments, count); });
}

PyObject* draw_seed_function(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    return call_boundary([] { return owned_or_fetch(PyLong_FromUnsignedLongLong(seed_from_entropy())); });
}

}  // namespace quorvel::tiles_module
