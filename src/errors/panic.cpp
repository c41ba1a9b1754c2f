#include "errors/panic.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/backtrace.hpp"
#include "platform/standard_error.hpp"
#include "platform/thread_flag.hpp"

namespace quorvel {
namespace {

constexpr std::string_view kBacktraceVariable = "QUORVEL_BACKTRACE";
constexpr std::string_view kBacktraceNote = "note: set QUORVEL_BACKTRACE=1 to show a stack backtrace\n";

// Cleared by the first report of the process, which alone carries the note.
std::atomic<bool> first_report{true};
// A report turned off is not written at all, and leaves the note to the next
// one that is.
std::atomic<bool> reports_enabled{true};
// Whether an ArgumentFailuresUnreported is open on this thread: a slot of the
// system's (platform/thread_flag.hpp), since the tiled fill's worker threads
// open one, and a C++ thread_local of a module loaded by dlopen() would be
// allocated at their first touch, where refused memory ends the process.
bool argument_failures_unreported() noexcept { return platform::thread_flag(); }

bool backtraces_enabled() noexcept {
    const char* value = std::getenv(kBacktraceVariable.data());
    return value != nullptr && std::strcmp(value, "1") == 0;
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
        platform::write_standard_error(report);
    } catch (...) {
        // Out of memory while formatting: the report is lost, the failure is not.
        platform::write_standard_error("\nthread '<unnamed>' panicked (report lost: out of memory)\n");
    }
    bool first = first_report.exchange(false);
    if (backtraces_enabled()) {
        platform::write_backtrace();
    } else if (first) {
        platform::write_standard_error(kBacktraceNote);
    }
}

void panic(std::string message, std::source_location location) {
    panic(PanicKind::BrokenInvariant, std::move(message), location);
}

void panic(PanicKind kind, std::string message, std::source_location location) {
    if (kind == PanicKind::BrokenInvariant || !argument_failures_unreported()) write_panic_report(message, location);
    throw Panic(kind, std::move(message), location);
}

ArgumentFailuresUnreported::ArgumentFailuresUnreported() noexcept : outer_(argument_failures_unreported()) {
    // A slot that cannot be set leaves such failures reported: a report too
    // many, never a failure lost.
    (void)platform::set_thread_flag(true);
}

ArgumentFailuresUnreported::~ArgumentFailuresUnreported() { (void)platform::set_thread_flag(outer_); }

void resume_panic(std::string message, std::source_location location) {
    throw Panic(PanicKind::BrokenInvariant, std::move(message), location);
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

void panic_entropy_refused(int system_code, std::string message, std::source_location location) {
    if (!argument_failures_unreported()) write_panic_report(message, location);
    throw Panic(PanicKind::EntropyRefused, std::move(message), location, system_code);
}

void panic_capacity_overflow(std::source_location location) {
    panic(PanicKind::CapacityOverflow, "capacity overflow", location);
}

}  // namespace quorvel
