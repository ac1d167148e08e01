/*
 * Expands a 64-bit seed into four state words and draws integers, unit floats and Gaussian noise
 * from them. The draws all go through xoshiroStep, which advances the words by reference, so the
 * sequence of calls decides the numbers a seed yields. systemSeed stands apart: it asks an
 * installed override first, then the operating system, and a mutex guards the override's slot.
 */
#include "Dezerezizi/PocketTts/SeededRNG.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace dezerezizi {

namespace {

constexpr std::uint32_t unitBound = 16777217;  // 2^24 + 1
constexpr float unitScale = 0x1p-24f;
// Keeps ln finite at u1 = 0; a subnormal, so nothing here may flush denormals.
constexpr float smallestSubnormal = 0x1p-149f;
// One unit in the last place below the float nearest 2 pi.
const float twoPi = std::bit_cast<float>(std::uint32_t{0x40C90FDA});

inline std::uint64_t xoshiroStep(std::uint64_t& s0, std::uint64_t& s1, std::uint64_t& s2, std::uint64_t& s3) noexcept {
  const std::uint64_t result = std::rotl(s1 * 5, 7) * 9;
  const std::uint64_t t = s1 << 17;
  s2 ^= s0;
  s3 ^= s1;
  s1 ^= s2;
  s0 ^= s3;
  s2 ^= t;
  s3 = std::rotl(s3, 45);
  return result;
}

inline std::uint32_t lemireBounded(std::uint64_t& s0, std::uint64_t& s1, std::uint64_t& s2, std::uint64_t& s3,
                                   std::uint32_t bound) noexcept {
  std::uint64_t m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(xoshiroStep(s0, s1, s2, s3))) * bound;
  if (static_cast<std::uint32_t>(m) < bound) {
    // Low halves below 2^32 mod bound are redrawn, which leaves each result equally many inputs.
    // For bound 10 the threshold is 6, so low halves 0 to 5 are rejected. The threshold is below
    // the bound, so the outer test skips the division for most small bounds.
    const std::uint32_t threshold = (0u - bound) % bound;
    while (static_cast<std::uint32_t>(m) < threshold) {
      m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(xoshiroStep(s0, s1, s2, s3))) * bound;
    }
  }
  return static_cast<std::uint32_t>(m >> 32);
}

std::mutex& overrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::uint64_t()>& seedOverride() {
  static std::function<std::uint64_t()> source;
  return source;
}

}  // namespace

SeededRNG::SeededRNG(std::uint64_t seed) {
  for (int k = 1; k <= 4; ++k) {
    // Multiplying by k equals adding the constant k times, wrapping modulo 2^64. Different k give
    // different z and the mixing is one-to-one, so at most one word is zero; four zeros would make
    // xoshiroStep return 0 for ever.
    std::uint64_t z = seed + static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    state[static_cast<std::size_t>(k - 1)] = z ^ (z >> 31);
  }
}

std::uint64_t SeededRNG::next() noexcept { return xoshiroStep(state[0], state[1], state[2], state[3]); }

std::uint32_t SeededRNG::nextBounded(std::uint32_t bound) {
  if (bound == 0) throw std::invalid_argument("SeededRNG::nextBounded needs a bound above 0");
  return lemireBounded(state[0], state[1], state[2], state[3], bound);
}

float SeededRNG::nextUnitFloat() noexcept {
  return static_cast<float>(lemireBounded(state[0], state[1], state[2], state[3], unitBound)) * unitScale;
}

std::vector<float> SeededRNG::latentNoise(int count, float temperature) {
  std::vector<float> out(static_cast<std::size_t>(count > 0 ? count : 0));
  fillLatentNoise(out, temperature);
  return out;
}

void SeededRNG::fillLatentNoise(std::span<float> out, float temperature) noexcept {
  // Works on local copies; without the write-back at the end the next call would repeat this
  // noise.
  std::uint64_t s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
  const float scale = std::sqrt(temperature);
  for (float& value : out) {
    const float u1 = static_cast<float>(lemireBounded(s0, s1, s2, s3, unitBound)) * unitScale;
    const float u2 = static_cast<float>(lemireBounded(s0, s1, s2, s3, unitBound)) * unitScale;
    // At u1 = 0 the logarithm is about -103.3 and r about 14.4, its largest value; at u1 = 1 the
    // addend rounds away and r is 0.
    const float r = std::sqrt(-2.0f * std::log(u1 + smallestSubnormal));
    value = scale * (r * std::cos(u2 * twoPi));
  }
  state = {s0, s1, s2, s3};
}

std::uint64_t SeededRNG::systemSeed() {
  {
    std::lock_guard lock(overrideMutex());
    // The source runs with the mutex held, so it must not call systemSeed or create or destroy an
    // override itself.
    if (seedOverride()) return seedOverride()();
  }
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  std::uint64_t seed;
  std::memcpy(&seed, bytes, sizeof seed);
  return seed;
}

SeededRNG::ScopedSystemSeedOverride::ScopedSystemSeedOverride(std::function<std::uint64_t()> source) {
  std::lock_guard lock(overrideMutex());
  previous_ = std::exchange(seedOverride(), std::move(source));
}

// Puts back what the constructor displaced, so nested overrides must end in reverse order of
// creation.
SeededRNG::ScopedSystemSeedOverride::~ScopedSystemSeedOverride() {
  std::lock_guard lock(overrideMutex());
  seedOverride() = std::move(previous_);
}

}  // namespace dezerezizi
