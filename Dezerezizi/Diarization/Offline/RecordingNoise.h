// How far a recording's speech stands above its own noise floor, measured
// on the signal itself so that the clustering can allow for the noise: a
// room's noise draws every voice's features toward its own, shrinking the
// distances between voices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Dezerezizi/Foundation/AudioSampleSource.h"

namespace dezerezizi {

struct RecordingNoise {
  // Speech level over noise floor in dB, of the plain signal and of its
  // first difference (which tilts it toward the high bands, where a rumble
  // or hum has no power); each clamped to [0, kClear].
  double plainDb = kClear;
  double slopedDb = kClear;
  static constexpr double kClear = 60.0;

  // The larger of the two: noise confined to the low bands leaves the
  // voices' higher bands, and most of their features, clear.
  double snrDb() const { return std::max(plainDb, slopedDb); }

  // 20 ms frames; the floor is the 5th percentile of the frames' power, the
  // speech level the 90th of the frames standing 3 dB or more above it (so
  // that a recording mostly of pauses still finds its speech). A floor of
  // exact silence counts as clear, a recording with nothing above its floor
  // as all noise.
  static RecordingNoise measure(const AudioSampleSource& audio, std::int64_t sampleRate) {
    const std::int64_t frame = std::max<std::int64_t>(1, sampleRate / 50);
    const std::int64_t count = audio.sampleCount();
    std::vector<double> plain, sloped;
    plain.reserve(static_cast<std::size_t>(count / frame + 1));
    sloped.reserve(plain.capacity());
    constexpr std::int64_t block = 1 << 16;
    std::vector<float> buffer(static_cast<std::size_t>(block / frame * frame));
    float previous = 0;
    for (std::int64_t start = 0; start + frame <= count; start += static_cast<std::int64_t>(buffer.size())) {
      const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), (count - start) / frame * frame);
      audio.copySamples(buffer.data(), start, n);
      for (std::int64_t f = 0; f < n; f += frame) {
        double p = 0, d = 0;
        for (std::int64_t i = f; i < f + frame; ++i) {
          const double x = buffer[static_cast<std::size_t>(i)];
          p += x * x;
          d += (x - previous) * (x - previous);
          previous = buffer[static_cast<std::size_t>(i)];
        }
        // A frame with a sample that is no number says nothing of the noise
        // (and would break the percentiles' ordering).
        if (!std::isfinite(p) || !std::isfinite(d)) {
          previous = 0;
          continue;
        }
        plain.push_back(p / static_cast<double>(frame));
        sloped.push_back(d / static_cast<double>(frame));
      }
    }
    RecordingNoise out;
    out.plainDb = ratioDb(plain);
    out.slopedDb = ratioDb(sloped);
    return out;
  }

 private:
  static double ratioDb(std::vector<double>& powers) {
    if (powers.size() < 20) return kClear;
    const auto at = [](std::vector<double>& values, double q) {
      const auto k = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
      std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
      return values[k];
    };
    const double floor = at(powers, 0.05);
    if (!(floor > 0)) return kClear;
    std::vector<double> above;
    for (double p : powers)
      if (p >= 2 * floor) above.push_back(p);
    if (above.size() < std::max<std::size_t>(1, powers.size() / 100)) return 0.0;
    return std::clamp(10.0 * std::log10(at(above, 0.90) / floor), 0.0, kClear);
  }
};

}  // namespace dezerezizi
