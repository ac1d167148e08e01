// The seeded Gaussian noise of the StyleTTS2 diffusion sampler: SplitMix64
// uniforms through the cosine branch of Box-Muller, two draws a variate,
// in double precision and rounded to float. The same seed gives the same
// noise on every machine; seed 0 stands for 0xdeadbeefcafebabe.
//
//   StyleTTS2NoiseSource noise(seed);
//   std::vector<float> init = noise.gaussians(256);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"

namespace dezerezizi {

struct StyleTTS2NoiseSource {
  static constexpr std::uint64_t zeroSeedReplacement = 0xdeadbeefcafebabeull;
  // The smallest positive normal double, which a uniform of 0 becomes.
  static constexpr double smallestUniform = 2.2250738585072014e-308;

  explicit StyleTTS2NoiseSource(std::uint64_t seed) noexcept
      : generator(seed == 0 ? zeroSeedReplacement : seed) {}

  std::uint64_t state() const noexcept { return generator.state; }

  // One normal variate from the next two uniforms.
  float nextGaussian() noexcept;
  std::vector<float> gaussians(std::size_t count);

  // sqrt(−2 ln u1) · cos(2π u2), zeros replaced first, rounded to float.
  static float boxMuller(double u1, double u2) noexcept;

  SplitMix64 generator;
};

}  // namespace dezerezizi
