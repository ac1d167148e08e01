// The reproducible noise of PocketTts: xoshiro256** seeded by SplitMix64,
// a uniform float in [0, 1] with both ends possible, and the Gaussian latent
// noise of one generation step. A plain value: copies advance on their own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace dezerezizi {

struct SeededRNG {
  std::array<std::uint64_t, 4> state{};  // s0, s1, s2, s3

  SeededRNG() = default;
  // The first four SplitMix64 outputs started at the seed.
  explicit SeededRNG(std::uint64_t seed);
  explicit SeededRNG(const std::array<std::uint64_t, 4>& words) : state(words) {}

  // One xoshiro256** step.
  std::uint64_t next() noexcept;
  // Uniform in [0, bound) by Lemire's multiply-and-reject on 32 bits.
  // Throws std::invalid_argument for a bound of 0.
  std::uint32_t nextBounded(std::uint32_t bound);
  // k / 2^24 for k uniform over 0 ... 2^24, so 0.0 and 1.0 both occur.
  float nextUnitFloat() noexcept;
  // Gaussian noise of standard deviation sqrt(temperature), the cosine half
  // of Box-Muller: two unit floats (u1 first) per value.
  std::vector<float> latentNoise(int count, float temperature);
  void fillLatentNoise(std::span<float> out, float temperature) noexcept;

  bool operator==(const SeededRNG&) const = default;

  // 8 bytes of the system's random source (getrandom), for runs given no seed.
  static std::uint64_t systemSeed();

  // While alive, systemSeed() returns what `source` gives, so a test knows
  // the seed a run drew. Overrides nest; the innermost wins.
  class ScopedSystemSeedOverride {
   public:
    explicit ScopedSystemSeedOverride(std::function<std::uint64_t()> source);
    ~ScopedSystemSeedOverride();
    ScopedSystemSeedOverride(const ScopedSystemSeedOverride&) = delete;
    ScopedSystemSeedOverride& operator=(const ScopedSystemSeedOverride&) = delete;

   private:
    std::function<std::uint64_t()> previous_;
  };
};

}  // namespace dezerezizi
