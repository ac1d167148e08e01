/*
 * Computes a decreasing noise schedule by interpolating between the rho-th roots of its two
 * limits.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2DiffusionSchedule.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace dezerezizi::StyleTTS2DiffusionSchedule {

std::vector<double> karrasSigmas(int steps, double sigmaMin, double sigmaMax, double rho) {
  // A single step would make the ramp below divide 0 by 0.
  if (steps < 2) {
    throw std::invalid_argument("StyleTTS2 karrasSigmas: steps must be at least 2, got " + std::to_string(steps));
  }
  const double high = std::pow(sigmaMax, 1.0 / rho);
  const double low = std::pow(sigmaMin, 1.0 / rho);
  std::vector<double> sigmas(static_cast<std::size_t>(steps) + 1, 0.0);
  for (int i = 0; i < steps; ++i) {
    const double ramp = static_cast<double>(i) / static_cast<double>(steps - 1);
    // With 3 steps, limits 1 and 9 and rho 2, the roots 3, 2, 1 give 9, 4, 1, then the preset 0.
    sigmas[static_cast<std::size_t>(i)] = std::pow(high + ramp * (low - high), rho);
  }
  return sigmas;
}

}  // namespace dezerezizi::StyleTTS2DiffusionSchedule
