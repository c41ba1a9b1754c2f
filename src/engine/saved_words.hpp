#pragma once
// The bytes of a state written out to be read back in another process or on
// another machine: little-endian words of 8 or 4 bytes, the same on every
// system, doubles as their binary64 bits. The writer only appends; the reader
// refuses (std::invalid_argument with its owner's message) whatever the
// writer cannot have written: bytes that end early, or a count of items that
// the bytes left cannot hold, so that a count read never becomes an
// allocation larger than the input.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvel {

class SavedWordsWriter {
public:
    void word(std::uint64_t value) { append(value, 8); }
    void word32(std::uint32_t value) { append(value, 4); }
    void number(double value) { word(std::bit_cast<std::uint64_t>(value)); }
    std::vector<std::byte> take() && { return std::move(bytes_); }

private:
    void append(std::uint64_t value, int bytes) {
        for (int b = 0; b < bytes; ++b) bytes_.push_back(static_cast<std::byte>(value >> (8 * b)));
    }

    std::vector<std::byte> bytes_;
};

class SavedWordsReader {
public:
    // `refusal` is the message of the std::invalid_argument that refuses the
    // bytes; it must outlive the reader.
    SavedWordsReader(std::span<const std::byte> bytes, const char* refusal) noexcept
        : bytes_(bytes), refusal_(refusal) {}

    std::uint64_t word() { return take(8); }
    std::uint32_t word32() { return static_cast<std::uint32_t>(take(4)); }
    double number() { return std::bit_cast<double>(word()); }
    // A count of items of `item_bytes` bytes each that the rest can hold.
    std::uint64_t count(std::uint64_t item_bytes) {
        const std::uint64_t value = word();
        if (value > (bytes_.size() - at_) / item_bytes) refuse();
        return value;
    }
    bool at_end() const noexcept { return at_ == bytes_.size(); }
    [[noreturn]] void refuse() const { throw std::invalid_argument(refusal_); }

private:
    std::uint64_t take(std::size_t bytes) {
        if (bytes_.size() - at_ < bytes) refuse();
        std::uint64_t value = 0;
        for (std::size_t b = 0; b < bytes; ++b) value |= static_cast<std::uint64_t>(bytes_[at_ + b]) << (8 * b);
        at_ += bytes;
        return value;
    }

    std::span<const std::byte> bytes_;
    std::size_t at_ = 0;
    const char* refusal_;
};

}  // namespace quorvel
