#include "lib/tiles/interpreter_exit.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "lib/capi/boundary.hpp"
#include "lib/capi/owned_ref.hpp"

namespace quorvel::tiles_module {
namespace {

// Constructed on first use and never destroyed: threads that wait for the
// process's end still read them while the process exits.
struct ExitWatch {
    std::mutex mutex;
    std::condition_variable retaken;
    bool exiting = false;
    std::uint64_t taking_back = 0;  // threads between may_take_lock_back() and lock_taken_back()
};

ExitWatch& watch() noexcept {
    static ExitWatch* const the_watch = new ExitWatch();
    return *the_watch;
}

PyObject* at_exit(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    ExitWatch& state = watch();
    {
        std::lock_guard lock(state.mutex);
        state.exiting = true;
    }
    // The threads taking the lock back need it to get through.
    Py_BEGIN_ALLOW_THREADS
    {
        std::unique_lock lock(state.mutex);
        state.retaken.wait(lock, [&] { return state.taking_back == 0; });
    }
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyMethodDef at_exit_definition = {"_quorvel_tiles_at_exit", at_exit, METH_NOARGS, nullptr};

}  // namespace

PyStatus watch_interpreter_exit() {
    (void)watch();
    PyResult<OwnedRef> atexit = owned_or_fetch(PyImport_ImportModule("atexit"));
    if (!atexit) return std::move(atexit).error();
    PyResult<OwnedRef> hook = owned_or_fetch(PyCFunction_New(&at_exit_definition, nullptr));
    if (!hook) return std::move(hook).error();
    PyResult<OwnedRef> registered =
        owned_or_fetch(PyObject_CallMethod(atexit.value().get(), "register", "O", hook.value().get()));
    if (!registered) return std::move(registered).error();
    return ok();
}

bool may_take_lock_back() noexcept {
    ExitWatch& state = watch();
    std::lock_guard lock(state.mutex);
    if (state.exiting) return false;
    ++state.taking_back;
    return true;
}

void lock_taken_back() noexcept {
    ExitWatch& state = watch();
    std::lock_guard lock(state.mutex);
    if (--state.taking_back == 0) state.retaken.notify_all();
}

void wait_for_process_end() noexcept {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace quorvel::tiles_module
