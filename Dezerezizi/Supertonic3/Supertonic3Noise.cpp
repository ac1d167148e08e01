/*
 * Turns random bytes into standard normal floats. fillStandardNormal asks the source for the bytes
 * of the whole span at once, and standardNormalFromBytes converts them block by block, taking the
 * radius from a batch of logarithms and the cosine from two tables. The tables are built on first
 * use and only read afterwards. boxMuller works out the same formula for a single pair.
 */
#include "Dezerezizi/Supertonic3/Supertonic3Noise.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <system_error>
#include <vector>

#include "platform/dsp/Vector/VectorOps.h"

namespace dezerezizi::Supertonic3Noise {

namespace {

// Keeps the logarithm finite when the three bytes of u1 are zero, and so bounds the output:
// sqrt(−2 ln 0.0001) is about 4.29, the largest magnitude a value can have.
constexpr float supertonicSmallestUniform = 0.0001f;
// Values per pass, so that the scratch rows stay in the first-level cache.
constexpr std::size_t supertonicNoiseBlock = 1024;

// cos(2π k / 2^24) as cos(a + b) of the top and bottom 12 bits of k: two
// tables of 4096 angles each, made once.
struct SupertonicCosineTables {
  std::array<float, 4096> cosHigh, sinHigh, cosLow, sinLow;
  SupertonicCosineTables() {
    for (int i = 0; i < 4096; ++i) {
      // High entry i stands for k = 4096 × i and low entry i for k = i, hence the divisors 2^12
      // and 2^24.
      const double high = 2.0 * std::numbers::pi * i / 4096.0;
      const double low = 2.0 * std::numbers::pi * i / 16777216.0;
      cosHigh[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(high));
      sinHigh[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(high));
      cosLow[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(low));
      sinLow[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(low));
    }
  }
};

const SupertonicCosineTables& supertonicCosineTables() {
  static const SupertonicCosineTables tables;
  return tables;
}

// Same byte order as uniformOf, but kept as an integer because the table lookup needs its bits:
// bytes 1, 0, 0 give 1 and bytes 0, 0, 1 give 65,536.
std::uint32_t noiseBits(const std::uint8_t* bytes) noexcept {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16;
}

}  // namespace

RandomSource systemRandomSource() {
  return [](std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      // getrandom may deliver fewer bytes than asked, so each pass goes on from where the last one
      // ended. An interrupted call has written nothing and is simply repeated.
      const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "getrandom");
      }
      filled += static_cast<std::size_t>(got);
    }
  };
}

float boxMuller(float u1, float u2) noexcept {
  const double radius = std::sqrt(-2.0 * std::log(std::max(u1, supertonicSmallestUniform)));
  return static_cast<float>(radius * std::cos(2.0 * std::numbers::pi * static_cast<double>(u2)));
}

// The caller must supply at least bytesPerValue bytes for each value; the spans are not compared
// here. A last block shorter than the rest is handled by count.
void standardNormalFromBytes(std::span<const std::uint8_t> bytes, std::span<float> values) {
  const SupertonicCosineTables& t = supertonicCosineTables();
  std::array<float, supertonicNoiseBlock> logs;
  for (std::size_t base = 0; base < values.size(); base += supertonicNoiseBlock) {
    const std::size_t count = std::min(supertonicNoiseBlock, values.size() - base);
    const std::uint8_t* in = bytes.data() + base * bytesPerValue;
    for (std::size_t i = 0; i < count; ++i)
      logs[i] = std::max(uniformOf(in + i * bytesPerValue), supertonicSmallestUniform);
    platform::dsp::naturalLogs(logs.data(), logs.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t k = noiseBits(in + i * bytesPerValue + 3);
      // For k = 8,388,608, which is u2 = 0.5, high is 2048 and low is 0, so the angle sum gives
      // cos π × 1 − sin π × 0 = −1.
      const std::size_t high = k >> 12, low = k & 4095;
      const float cosine = t.cosHigh[high] * t.cosLow[low] - t.sinHigh[high] * t.sinLow[low];
      // The uniforms stay below 1, so their logarithms are not positive and the root never sees a
      // negative number.
      values[base + i] = std::sqrt(-2.0f * logs[i]) * cosine;
    }
  }
}

void fillStandardNormal(std::span<float> values, const RandomSource& source) {
  // Nothing to fill means the source is not called, so a seeded source does not advance.
  if (values.empty()) return;
  std::vector<std::uint8_t> bytes(values.size() * bytesPerValue);
  source(bytes);
  standardNormalFromBytes(bytes, values);
}

}  // namespace dezerezizi::Supertonic3Noise
