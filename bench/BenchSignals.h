// Speech-like input for the benchmarks that need audio but not words: voiced
// stretches of 0.2 to 1.5 s (a few harmonics of a gliding 100 to 250 Hz
// fundamental) with pauses of 0.3 to 1.2 s, at 16 kHz, the same on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tirlow::benchsignals {

inline std::vector<float> speechLike(std::size_t total, std::uint32_t seed = 12345) {
  std::vector<float> out;
  out.reserve(total);
  std::uint32_t state = seed;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  double phase = 0;
  while (out.size() < total) {
    const auto voiced = static_cast<std::size_t>((0.2 + 1.3 * next()) * 16000);
    const double f0 = 100 + 150 * next();
    for (std::size_t i = 0; i < voiced && out.size() < total; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(voiced);
      phase += 2 * M_PI * f0 * (1 + 0.2 * std::sin(M_PI * t)) / 16000;
      double v = 0;
      for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
      out.push_back(static_cast<float>(0.1 * v * std::sin(M_PI * t)));
    }
    out.resize(std::min(total, out.size() + static_cast<std::size_t>((0.3 + 0.9 * next()) * 16000)), 0.0f);
  }
  return out;
}

}  // namespace tirlow::benchsignals
