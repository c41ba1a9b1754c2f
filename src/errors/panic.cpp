#include "errors/panic.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

namespace quorvel {
namespace {

constexpr std::string_view kBacktraceVariable = "QUORVEL_BACKTRACE";
constexpr std::string_view kBacktraceNote = "note: set QUORVEL_BACKTRACE=1 to show a stack backtrace\n";
constexpr int kMaxBacktraceFrames = 128;

// Cleared by the first report of the process, which alone carries the note.
std::atomic<bool> first_report{true};
// A report turned off is not written at all, and leaves the note to the next
// one that is.
std::atomic<bool> reports_enabled{true};

bool backtraces_enabled() noexcept {
    const char* value = std::getenv(kBacktraceVariable.data());
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// write(2) may write less than asked; the report is small, so a short write
// only happens on a pipe under pressure or a signal, and we go on from there.
void write_all(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::string_view project_relative(std::string_view file_name) noexcept {
#ifdef QUORVEL_SOURCE_ROOT
    // -ffile-prefix-map normally does this at compile time; this covers
    // compilers that leave absolute paths in source locations.
    constexpr std::string_view root = QUORVEL_SOURCE_ROOT "/";
    if (file_name.starts_with(root)) file_name.remove_prefix(root.size());
#endif
    return file_name;
}

bool set_panic_reports(bool enabled) noexcept { return reports_enabled.exchange(enabled); }

void write_panic_report(std::string_view message, const std::source_location& location) noexcept {
    if (!reports_enabled.load()) return;
    try {
        std::string report = "\nthread '<unnamed>' panicked at ";
        report += project_relative(location.file_name());
        report += ':';
        report += std::to_string(location.line());
        report += ':';
        report += std::to_string(location.column());
        report += ":\n";
        report += message;
        report += '\n';
        write_all(STDERR_FILENO, report);
    } catch (...) {
        // Out of memory while formatting: the report is lost, the failure is not.
        write_all(STDERR_FILENO, "\nthread '<unnamed>' panicked (report lost: out of memory)\n");
    }
    bool first = first_report.exchange(false);
    if (backtraces_enabled()) {
        write_all(STDERR_FILENO, "stack backtrace:\n");
        void* frames[kMaxBacktraceFrames];
        int depth = ::backtrace(frames, kMaxBacktraceFrames);
        ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    } else if (first) {
        write_all(STDERR_FILENO, kBacktraceNote);
    }
}

void panic(std::string message, std::source_location location) {
    write_panic_report(message, location);
    throw Panic(std::move(message), location);
}

void resume_panic(std::string message, std::source_location location) {
    throw Panic(std::move(message), location);
}

void panic_index_out_of_bounds(std::uint64_t len, std::uint64_t index, std::source_location location) {
    panic("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
              std::to_string(index),
          location);
}

void panic_removal_index(std::uint64_t index, std::uint64_t len, std::source_location location) {
    panic("removal index (is " + std::to_string(index) + ") should be < len (is " + std::to_string(len) + ")",
          location);
}

void panic_capacity_overflow(std::source_location location) {
    panic("capacity overflow", location);
}

}  // namespace quorvel
