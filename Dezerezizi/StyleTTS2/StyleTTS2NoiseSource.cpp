/*
 * Turns pairs of uniforms into normal variates, advancing the one generator by two draws for each.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2NoiseSource.h"

#include <cmath>
#include <numbers>

namespace dezerezizi {

float StyleTTS2NoiseSource::boxMuller(double u1, double u2) noexcept {
  // ln 0 is minus infinity and would make the radius infinite.
  if (u1 == 0.0) u1 = smallestUniform;
  if (u2 == 0.0) u2 = smallestUniform;
  const double radius = std::sqrt(-2.0 * std::log(u1));
  return static_cast<float>(radius * std::cos(2.0 * std::numbers::pi * u2));
}

float StyleTTS2NoiseSource::nextGaussian() noexcept {
  // Drawn in separate statements because the evaluation order of call arguments is unspecified,
  // and swapping the two would change the noise.
  const double u1 = generator.nextUniform();
  const double u2 = generator.nextUniform();
  return boxMuller(u1, u2);
}

std::vector<float> StyleTTS2NoiseSource::gaussians(std::size_t count) {
  std::vector<float> out(count);
  for (float& value : out) value = nextGaussian();
  return out;
}

}  // namespace dezerezizi
