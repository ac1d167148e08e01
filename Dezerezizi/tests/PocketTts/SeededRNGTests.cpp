// The noise generator: the published SplitMix64 and xoshiro256** values,
// independent copies, the bounded draw's rejection edge, both ends of the
// unit float, the latent noise against a float32 transcription, and the
// system seed's test override.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "Dezerezizi/PocketTts/SeededRNG.h"

using namespace dezerezizi;

namespace {

constexpr std::uint32_t unitBound = 16777217;
constexpr std::uint32_t threshold = 16776961;  // (2^32 - u) mod u

std::uint64_t inverse64(std::uint64_t odd) {
  std::uint64_t x = odd;  // Newton's iteration doubles the correct bits
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}

std::uint32_t inverse32(std::uint32_t odd) {
  std::uint32_t x = odd;
  for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
  return x;
}

// The s1 whose step outputs `x`: x = rotl(s1 * 5, 7) * 9.
std::uint64_t s1For(std::uint64_t x) { return std::rotr(x * inverse64(9), 7) * inverse64(5); }

// A generator whose next two outputs are `first` and `second`: the second
// step reads s1 ^ s2 ^ s0.
SeededRNG giving(std::uint64_t first, std::uint64_t second) {
  const std::uint64_t s0 = 0x0123456789ABCDEFull, s3 = 0x0F1E2D3C4B5A6978ull;
  const std::uint64_t s1 = s1For(first);
  return SeededRNG({s0, s1, s1 ^ s0 ^ s1For(second), s3});
}

// An output whose low word times the bound has the given low word.
std::uint64_t drawWithProductLow(std::uint32_t low) { return low * inverse32(unitBound); }

TEST(SeededRNG, SeedZeroGivesThePublishedStateAndOutputs) {
  SeededRNG rng(0);
  EXPECT_EQ(rng.state, (std::array<std::uint64_t, 4>{0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull,
                                                     0x06C45D188009454Full, 0xF88BB8A8724C81ECull}));
  const std::uint64_t expected[] = {0x99EC5F36CB75F2B4ull, 0xBF6E1F784956452Aull, 0x1A5F849D4933E6E0ull};
  SeededRNG same(0);
  for (const auto value : expected) {
    EXPECT_EQ(rng.next(), value);
    EXPECT_EQ(same.next(), value);
  }
}

TEST(SeededRNG, ACopyContinuesTheSequenceAndAdvancesOnItsOwn) {
  SeededRNG rng(12345);
  rng.next();
  SeededRNG copy = rng;
  const std::uint64_t a = rng.next(), b = rng.next();
  EXPECT_EQ(copy.next(), a);
  // The copy stays behind until it draws itself.
  SeededRNG late = copy;
  EXPECT_EQ(copy.next(), b);
  EXPECT_EQ(late.next(), b);
  EXPECT_NE(SeededRNG(1).next(), SeededRNG(2).next());
}

TEST(SeededRNG, TheBoundedDrawRedrawsExactlyBelowTheThreshold) {
  // Below the threshold: the draw is taken again.
  const std::uint64_t second = 0x8000000000000000ull + 977;
  ASSERT_GE(static_cast<std::uint32_t>(static_cast<std::uint32_t>(second) * unitBound), threshold);
  SeededRNG redrawn = giving(drawWithProductLow(threshold - 1), second);
  SeededRNG after = redrawn;
  after.next(), after.next();
  EXPECT_EQ(
      redrawn.nextBounded(unitBound),
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(second)) * unitBound) >> 32));
  EXPECT_EQ(redrawn, after);
  // At the threshold (and still below the bound): taken.
  const std::uint64_t first = drawWithProductLow(threshold);
  SeededRNG kept = giving(first, second);
  SeededRNG once = kept;
  once.next();
  EXPECT_EQ(
      kept.nextBounded(unitBound),
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(first)) * unitBound) >> 32));
  EXPECT_EQ(kept, once);
  EXPECT_THROW(SeededRNG(3).nextBounded(0), std::invalid_argument);
  SeededRNG small(4);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(small.nextBounded(3), 3u);
}

TEST(SeededRNG, TheUnitFloatReachesBothEnds) {
  // k = 0: product 16777217, high word 0; k = 2^24: a draw of 2^32 - 1.
  EXPECT_EQ(giving(1, 1).nextUnitFloat(), 0.0f);
  EXPECT_EQ(giving(0xFFFFFFFFull, 1).nextUnitFloat(), 1.0f);
}

TEST(SeededRNG, LatentNoiseIsTheCosineHalfOfBoxMuller) {
  // u1 = u2 = 0: the largest value, sqrt(-2 ln 2^-149) = 14.372121.
  for (const float temperature : {1.0f, 0.49f, 0.7f}) {
    const auto noise = giving(1, 1).latentNoise(1, temperature);
    ASSERT_EQ(noise.size(), 1u);
    EXPECT_NEAR(noise[0], 14.372121f * std::sqrt(temperature), 2e-5) << temperature;
    EXPECT_TRUE(std::isfinite(noise[0]));
  }
  // Against a float32 transcription over fresh draws.
  const float twoPi = 6.283185f;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(twoPi), 0x40C90FDAu);
  for (const std::uint64_t seed : {0ull, 7ull, 0xDEADBEEFull}) {
    SeededRNG rng(seed);
    SeededRNG reference = rng;
    const auto noise = rng.latentNoise(32, 0.7f);
    ASSERT_EQ(noise.size(), 32u);
    for (int i = 0; i < 32; ++i) {
      const float u1 = reference.nextUnitFloat();
      const float u2 = reference.nextUnitFloat();
      const float expected = sqrtf(0.7f) * (sqrtf(-2.0f * logf(u1 + 0x1p-149f)) * cosf(u2 * twoPi));
      EXPECT_NEAR(noise[static_cast<std::size_t>(i)], expected, 1e-6) << seed << " " << i;
    }
    EXPECT_EQ(rng, reference);
  }
}

TEST(SeededRNG, TemperatureZeroGivesZerosButAdvances) {
  SeededRNG rng(99);
  SeededRNG start = rng;
  const auto noise = rng.latentNoise(32, 0.0f);
  for (const float value : noise) EXPECT_EQ(value, 0.0f);
  int steps = 0;
  while (start != rng && steps < 1000) start.next(), ++steps;
  EXPECT_EQ(start, rng);
  EXPECT_GE(steps, 64);
}

TEST(SeededRNG, TheSystemSeedCanBeFixedByATest) {
  {
    SeededRNG::ScopedSystemSeedOverride outer([] { return std::uint64_t{42}; });
    EXPECT_EQ(SeededRNG::systemSeed(), 42u);
    {
      SeededRNG::ScopedSystemSeedOverride inner([] { return std::uint64_t{7}; });
      EXPECT_EQ(SeededRNG::systemSeed(), 7u);
    }
    EXPECT_EQ(SeededRNG::systemSeed(), 42u);
  }
  // The system's random source again: two draws of 64 bits differ.
  EXPECT_NE(SeededRNG::systemSeed(), SeededRNG::systemSeed());
}

}  // namespace
