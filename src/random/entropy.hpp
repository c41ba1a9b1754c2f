#pragma once
// The random bytes of everything that is not given a seed, from the operating
// system's source (src/platform): drawn here alone, so that an unseeded
// sequential sampler and an unseeded tiled fill take them and report a
// refusal the same way.

#include <cstdint>
#include <span>

namespace quorvel {

// Fills `bytes` (at most 256) from the system's source in one request. A
// refusal is a panic of kind EntropyRefused that keeps the system's error
// code, which the front ends turn into std::system_error (C++) or OSError
// (Python); nothing is filled then.
void draw_entropy(std::span<std::uint8_t> bytes);

// A seed drawn from 8 bytes of the system's source, read little-endian. What
// an unseeded tiled fill runs on: unlike a stream keyed from entropy it can be
// told to the caller, who passes it back as the seed to repeat the fill.
std::uint64_t seed_from_entropy();

}  // namespace quorvel
