// The report's write to standard error against what a real pipe and real
// signals do to it: a reader that has gone away (SIGPIPE, whose default action
// ends the process) and a signal handler that interrupts a write blocked on a
// full pipe (EINTR). Each case runs in a child process of its own (a death
// test), with its standard error replaced by the pipe; the child says what went
// wrong on a copy of the original standard error and exits 0 only when all is
// as it should be.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "errors/panic.hpp"
#include "platform/standard_error.hpp"

namespace {

int original_stderr = -1;

[[noreturn]] void child_fails(const std::string& why) {
    const std::string line = why + "\n";
    [[maybe_unused]] auto written = ::write(original_stderr, line.data(), line.size());
    std::_Exit(1);
}

void require(bool condition, const std::string& why) {
    if (!condition) child_fails(why + " (errno " + std::to_string(errno) + ")");
}

// Makes the write end of a new pipe the process's standard error; the read end.
int pipe_as_stderr() {
    original_stderr = ::dup(STDERR_FILENO);
    int ends[2];
    require(::pipe(ends) == 0, "pipe failed");
    require(::dup2(ends[1], STDERR_FILENO) == STDERR_FILENO, "dup2 failed");
    ::close(ends[1]);
    return ends[0];
}

bool sigpipe_in(const sigset_t& set) { return sigismember(&set, SIGPIPE) == 1; }

sigset_t thread_mask() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

bool sigpipe_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigpipe_in(pending);
}

// A report written after the reader closed its end: the process goes on,
// with SIGPIPE at its default action, unblocked and not pending, as before.
void write_to_a_pipe_without_reader() {
    require(std::signal(SIGPIPE, SIG_DFL) != SIG_ERR, "signal failed");
    const int reader = pipe_as_stderr();
    ::close(reader);
    require(!sigpipe_in(thread_mask()), "SIGPIPE blocked before the write");
    quorvel::write_panic_report("the reader is gone", std::source_location::current());
    quorvel::platform::write_standard_error("and a second write after it\n");
    require(!sigpipe_in(thread_mask()), "SIGPIPE left blocked after the write");
    require(!sigpipe_pending(), "SIGPIPE left pending after the write");
    // The disposition is untouched: a SIGPIPE raised now still ends the process.
    require(std::signal(SIGPIPE, SIG_DFL) == SIG_DFL, "the SIGPIPE handler was changed");
    std::_Exit(0);
}

TEST(StandardError, ReaderGoneDoesNotEndTheProcess) {
    EXPECT_EXIT(write_to_a_pipe_without_reader(), testing::ExitedWithCode(0), "");
}

// A SIGPIPE that the program had pending before the write is the program's,
// and is still pending after it.
void keep_a_pending_sigpipe() {
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    require(pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr) == 0, "pthread_sigmask failed");
    require(::kill(::getpid(), SIGPIPE) == 0, "kill failed");
    require(sigpipe_pending(), "the program's SIGPIPE is not pending");
    const int reader = pipe_as_stderr();
    ::close(reader);
    quorvel::platform::write_standard_error("the reader is gone\n");
    require(sigpipe_pending(), "the program's own SIGPIPE was taken away");
    require(sigpipe_in(thread_mask()), "the program's mask was not restored");
    std::_Exit(0);
}

TEST(StandardError, APendingSigpipeOfTheProgramStays) {
    EXPECT_EXIT(keep_a_pending_sigpipe(), testing::ExitedWithCode(0), "");
}

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

// The system call that thread `tid` is blocked in, from /proc: its number, or
// -1 while it runs (or cannot be read).
long blocked_in(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(file >> first) || first == "running") return -1;
    char* end = nullptr;
    const long number = std::strtol(first.c_str(), &end, 10);
    return end != first.c_str() && *end == '\0' ? number : -1;
}

// A report written while the pipe is full blocks in write(2); a handler
// installed without SA_RESTART interrupts it (EINTR) before a byte went out.
// Every byte of the report must still arrive once the pipe is read.
void write_through_an_interruption() {
    struct sigaction action {};
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked write returns EINTR
    require(sigaction(SIGUSR1, &action, nullptr) == 0, "sigaction failed");

    const int reader = pipe_as_stderr();
    // Fill the pipe to the last byte, without blocking; then make the
    // writing end block again, as standard error normally does.
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    require(::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK) == 0, "fcntl failed");
    std::string filler;
    const std::string chunk(4096, '.');
    while (true) {
        const ssize_t n = ::write(STDERR_FILENO, chunk.data(), chunk.size());
        if (n > 0) {
            filler.append(chunk, 0, static_cast<std::size_t>(n));
            continue;
        }
        require(n < 0 && errno == EAGAIN, "filling the pipe failed");
        // A page-sized write may not fit the last bytes; single bytes do.
        if (::write(STDERR_FILENO, ".", 1) == 1) {
            filler += '.';
            continue;
        }
        break;
    }
    require(::fcntl(STDERR_FILENO, F_SETFL, flags) == 0, "fcntl failed");

    const std::string report = "a report that a signal interrupted, header and message alike\n";
    std::atomic<pid_t> writer_tid{0};
    std::thread writer([&] {
        writer_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
        quorvel::platform::write_standard_error(report);
    });
    while (writer_tid.load() == 0) std::this_thread::yield();
    // Only a signal that lands while the write is blocked interrupts it.
    while (blocked_in(writer_tid.load()) != SYS_write) std::this_thread::yield();
    require(pthread_kill(writer.native_handle(), SIGUSR1) == 0, "pthread_kill failed");
    while (interruptions.load() == 0) std::this_thread::yield();

    // Read the filler; the writer then has room, goes on (or has given up),
    // and ends; then whatever it wrote is in the pipe.
    std::string arrived;
    char buffer[4096];
    while (arrived.size() < filler.size()) {
        const ssize_t n = ::read(reader, buffer, std::min(sizeof buffer, filler.size() - arrived.size()));
        require(n > 0, "reading the filler failed");
        arrived.append(buffer, static_cast<std::size_t>(n));
    }
    writer.join();
    require(::fcntl(reader, F_SETFL, O_NONBLOCK) == 0, "fcntl failed");
    arrived.clear();
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) arrived.append(buffer, static_cast<std::size_t>(n));
    require(arrived == report, "after the interruption the pipe got \"" + arrived + "\", not the report");
    std::_Exit(0);
}

TEST(StandardError, AnInterruptedWriteGoesOn) {
    EXPECT_EXIT(write_through_an_interruption(), testing::ExitedWithCode(0), "");
}

}  // namespace
