// The tones of the scripted encoder's symbols, for tests and benchmarks alike
// (no test framework here).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "Dezerezizi/LFM3Audio/LFM3AudioLogMel.h"

namespace dezerezizi::testing {

// Symbol s's tone: the frequency at which the front end's band 52 + 3 (s - 1),
// the band the scripted encoder reads for s, stands out most from the rest,
// and by how much (no tone found: a margin below zero).
struct LFM3ToneSearch {
  std::vector<double> frequencies = std::vector<double>(24, 0.0);
  std::vector<double> margins = std::vector<double>(24, -1.0);
};

inline LFM3ToneSearch lfm3SearchTones() {
  const LFM3AudioLogMel mel;
  LFM3ToneSearch found;
  std::vector<float> tone(400);
  for (double f = 50; f < 7950; f += 2) {
    for (int n = 0; n < 400; ++n) tone[n] = static_cast<float>(0.2 * std::sin(2 * M_PI * f * n / 16000.0));
    const auto frame = mel.compute(tone);
    int top = 0;
    for (int b = 1; b < 128; ++b) top = frame.data[b] > frame.data[top] ? b : top;
    double second = -1e9;
    for (int b = 0; b < 128; ++b) {
      if (b != top) second = std::max<double>(second, frame.data[b]);
    }
    if (top < 52 || (top - 52) % 3 != 0 || (top - 52) / 3 >= 24) continue;
    const auto s = static_cast<std::size_t>((top - 52) / 3);
    if (frame.data[top] - second > found.margins[s]) {
      found.margins[s] = frame.data[top] - second;
      found.frequencies[s] = f;
    }
  }
  return found;
}

}  // namespace dezerezizi::testing
