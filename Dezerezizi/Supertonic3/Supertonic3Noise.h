// The initial noise of the Supertonic-3 flow: standard normal values by
// Box-Muller, sqrt(−2 ln(max(u1, 0.0001))) × cos(2π u2), from uniforms of
// 24 random bits each. The bytes come from a random source, by default the
// system's (getrandom), taken in one block for a whole latent: the noise
// is not reproducible. Tests hand in a seeded source.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace dezerezizi::Supertonic3Noise {

// Fills the buffer with random bytes.
using RandomSource = std::function<void(std::span<std::uint8_t> bytes)>;

// getrandom(2) until the buffer is full; throws std::system_error when the
// system's source fails.
RandomSource systemRandomSource();

// Bytes each value takes: three for u1, then three for u2.
inline constexpr std::size_t bytesPerValue = 6;

// The uniform in [0, 1) of three bytes, least significant first.
inline float uniformOf(const std::uint8_t* bytes) noexcept {
  const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16;
  return static_cast<float>(bits) * 0x1.0p-24f;
}

// The formula in double precision, rounded once: the reference the fast
// fill keeps to within about 1e-6.
float boxMuller(float u1, float u2) noexcept;

// Fills `values` from bytesPerValue × values.size() bytes of the source.
void fillStandardNormal(std::span<float> values, const RandomSource& source);
// The same from bytes already drawn (bytesPerValue per value).
void standardNormalFromBytes(std::span<const std::uint8_t> bytes, std::span<float> values);

}  // namespace dezerezizi::Supertonic3Noise
