// The cases of a live-audio sweep: the source rates a caller's device may
// run at, and the ways a stream may be cut into pieces (every piece of one
// size, from a single sample to 100 ms at 48 kHz, or sizes that change from
// piece to piece), with a test signal that differs from sample to sample.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace dezerezizi::testing {

inline const std::vector<double>& sweepRates() {
  static const std::vector<double> rates{8000, 22050, 44100, 48000};
  return rates;
}

struct PieceCut {
  std::string name;
  std::vector<std::int64_t> sizes;  // repeated until the signal ends
};

inline const std::vector<PieceCut>& pieceCuts() {
  static const std::vector<PieceCut> cuts = [] {
    std::vector<PieceCut> all;
    for (std::int64_t size : {1, 2, 3, 4, 5, 7, 13, 97, 160, 441, 1021, 4096, 4800})
      all.push_back({std::to_string(size), {size}});
    all.push_back({"changing", {1, 480, 3, 4800, 2, 97, 1021, 4}});
    return all;
  }();
  return cuts;
}

// Calls `piece` with consecutive pieces of `samples` cut as `cut` says.
inline void forEachPiece(std::span<const float> samples, const PieceCut& cut,
                         const std::function<void(std::span<const float>)>& piece) {
  std::size_t at = 0;
  for (std::size_t k = 0; at < samples.size(); ++k) {
    const auto size = static_cast<std::size_t>(cut.sizes[k % cut.sizes.size()]);
    const std::size_t n = std::min(size, samples.size() - at);
    piece(samples.subspan(at, n));
    at += n;
  }
}

// Two tones and a little deterministic noise: no two neighbours alike.
inline std::vector<float> sweepSignal(double rate, double seconds) {
  const auto n = static_cast<std::int64_t>(std::llround(rate * seconds));
  std::vector<float> values(static_cast<std::size_t>(n));
  std::uint32_t state = 12345u;
  for (std::int64_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.05;
    const double t = static_cast<double>(i) / rate;
    values[static_cast<std::size_t>(i)] =
        static_cast<float>(0.4 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1375 * t) + noise);
  }
  return values;
}

}  // namespace dezerezizi::testing
