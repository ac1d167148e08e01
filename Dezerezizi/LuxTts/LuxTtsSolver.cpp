/*
 * Stateless arithmetic for one flow-matching pass. LuxTtsSynthesizer::synthesize calls
 * timeSchedule and uniformDurations, and works out the formulas of featuresLength and eulerStep
 * inline.
 */
#include "Dezerezizi/LuxTts/LuxTtsSolver.h"

#include <cmath>
#include <stdexcept>

#include "Dezerezizi/LuxTts/LuxTtsError.h"

namespace dezerezizi::LuxTtsSolver {

double featuresLength(double promptFrames, double promptTokens, double textTokens, double speed) {
  // 100 prompt frames over 20 tokens are 5 frames a token, so 30 text tokens give 100 + 150 = 250
  // at speed 1.
  return promptFrames + std::ceil(promptFrames / promptTokens * textTokens / speed);
}

std::vector<double> timeSchedule(int steps, double shift) {
  std::vector<double> times;
  if (steps < 0) return times;
  times.reserve(static_cast<std::size_t>(steps) + 1);
  for (int j = 0; j <= steps; ++j) {
    const double u = steps == 0 ? 0.0 : static_cast<double>(j) / steps;
    // With shift 0.5, four steps give 0, 1/7, 1/3, 0.6 and 1: the ends stay fixed and the early
    // steps shrink.
    times.push_back(shift * u / ((shift - 1.0) * u + 1.0));
  }
  return times;
}

std::vector<int> uniformDurations(int tokens, int frames) {
  const int each = tokens > 0 ? frames / tokens : 0;
  if (each < 1) throw LuxTtsError::degenerateDuration(frames, tokens);
  // Prefilled with the pad slot: 3 tokens over 10 frames give 0 0 0 1 1 1 2 2 2 3.
  std::vector<int> durations(static_cast<std::size_t>(frames), tokens);
  for (int token = 0; token < tokens; ++token) {
    for (int f = token * each; f < (token + 1) * each; ++f) durations[static_cast<std::size_t>(f)] = token;
  }
  return durations;
}

std::vector<double> eulerStep(std::span<const double> x, std::span<const double> v, bool isLast, double t,
                              double tNext) {
  if (x.size() != v.size()) throw std::invalid_argument("eulerStep: x and v differ in length");
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double x1 = x[i] + (1.0 - t) * v[i];
    out[i] = isLast ? x1 : (1.0 - tNext) * (x[i] - t * v[i]) + tNext * x1;
  }
  return out;
}

}  // namespace dezerezizi::LuxTtsSolver
