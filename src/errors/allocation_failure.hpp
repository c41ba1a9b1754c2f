#pragma once
// Memory that cannot be obtained for a valid size. It is an ordinary
// `std::bad_alloc`, so the binding raises it as Python's MemoryError and the
// process goes on; this subclass also remembers how many bytes were asked for.

#include <cstddef>
#include <new>
#include <string>

namespace quorvel {

class AllocationFailure final : public std::bad_alloc {
public:
    explicit AllocationFailure(std::size_t bytes)
        : bytes_(bytes), text_("memory allocation of " + std::to_string(bytes) + " bytes failed") {}

    std::size_t bytes() const noexcept { return bytes_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::size_t bytes_;
    std::string text_;
};

}  // namespace quorvel
