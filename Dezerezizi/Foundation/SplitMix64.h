// The published SplitMix64 generator: a 64-bit state advanced by the golden
// gamma and mixed on every draw. The engines that draw from it keep their
// own rules over it (uniforms, Gaussians, draw order).
#pragma once

#include <cstdint>

namespace dezerezizi {

struct SplitMix64 {
  std::uint64_t state = 0;

  constexpr explicit SplitMix64(std::uint64_t seed = 0) noexcept : state(seed) {}

  constexpr std::uint64_t next() noexcept {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // The top 53 bits as a double in [0, 1).
  constexpr double nextUniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

}  // namespace dezerezizi
