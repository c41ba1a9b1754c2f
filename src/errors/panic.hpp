#pragma once
// Internal failures: a broken invariant or an impossible request found by a
// check. `panic` writes the failure report to standard error at the point of
// failure (before anything unwinds), then throws `Panic`, which only the front
// ends catch: the Python binding's call boundaries and quorvel::Sampler's
// methods. Nothing here touches the interpreter.

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace quorvel {

// What a failure says about its cause. The Python module reports and raises
// every kind alike; the C++ front end answers the kinds that a caller's
// arguments explain with the exceptions the standard library uses for them.
enum class PanicKind : std::uint8_t {
    BrokenInvariant,   // a check that no argument can fail
    CapacityOverflow,  // an array that would outgrow a single allocation
    NonFiniteRange,    // a draw over an infinite span
    EntropyRefused,    // the operating system gave no random bytes; carries its error code
};

class Panic final : public std::exception {
public:
    Panic(PanicKind kind, std::string message, std::source_location location, int system_code = 0) noexcept
        : kind_(kind), message_(std::move(message)), location_(location), system_code_(system_code) {}

    const char* what() const noexcept override { return message_.c_str(); }
    PanicKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& location() const noexcept { return location_; }
    // The operating system's error code (errno; on Windows the NTSTATUS) of an
    // EntropyRefused failure, 0 for every other kind.
    int system_code() const noexcept { return system_code_; }

private:
    PanicKind kind_;
    std::string message_;
    std::source_location location_;
    int system_code_;
};

// The message of a failure that carries none of its own (an empty panic, or a
// foreign exception without a text), the same from either front end.
inline constexpr const char* kNoPanicMessage = "panic from native code";
inline const char* message_or_default(const char* what) noexcept {
    return (what != nullptr && *what != '\0') ? what : kNoPanicMessage;
}

// Writes the report for a failure at `location`, then throws `Panic`.
[[noreturn]] void panic(std::string message,
                        std::source_location location = std::source_location::current());
[[noreturn]] void panic(PanicKind kind, std::string message,
                        std::source_location location = std::source_location::current());

// While one lives on a thread, a panic of a kind other than BrokenInvariant is
// thrown without a report: the C++ front end turns those into standard
// exceptions, which write nothing. Nests; a broken invariant is reported
// whatever scope is open.
class ArgumentFailuresUnreported {
public:
    ArgumentFailuresUnreported() noexcept;
    ~ArgumentFailuresUnreported();
    ArgumentFailuresUnreported(const ArgumentFailuresUnreported&) = delete;
    ArgumentFailuresUnreported& operator=(const ArgumentFailuresUnreported&) = delete;

private:
    bool outer_;
};

// Throws `Panic` without a report: for a failure already reported once, such as
// a panic that comes back through Python code and is resumed.
[[noreturn]] void resume_panic(std::string message,
                               std::source_location location = std::source_location::current());

// The report itself: a line break, "thread '<unnamed>' panicked at FILE:LINE:COL:",
// the message, all in a single write; then the backtrace when QUORVEL_BACKTRACE=1
// (or a line saying that the system has none), or, after the first report of
// the process only, the note naming that switch.
void write_panic_report(std::string_view message, const std::source_location& location) noexcept;

// Whether write_panic_report writes anything (on until turned off); returns the
// setting before the call. The C++ library lets its callers turn it off.
bool set_panic_reports(bool enabled) noexcept;

// The path of a source file relative to the project root.
std::string_view project_relative(std::string_view file_name) noexcept;

// The failures of broken internal limits, out of line and marked cold: they
// guard the engine's hottest paths, which should carry no trace of them.
[[noreturn, gnu::cold]] void panic_index_out_of_bounds(std::uint64_t len, std::uint64_t index,
                                                       std::source_location location = std::source_location::current());

// A square's index, drawn from a list of `len`, that is not in the list.
[[noreturn, gnu::cold]] void panic_removal_index(std::uint64_t index, std::uint64_t len,
                                                 std::source_location location = std::source_location::current());

// The operating system refused its random bytes with `system_code`; `message`
// says so in the platform's words.
[[noreturn, gnu::cold]] void panic_entropy_refused(int system_code, std::string message,
                                                   std::source_location location = std::source_location::current());

[[noreturn, gnu::cold]] void panic_capacity_overflow(std::source_location location = std::source_location::current());

}  // namespace quorvel
