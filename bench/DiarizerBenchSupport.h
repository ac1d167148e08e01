// What the diarizer benchmarks share: clocks, and speaker turns of three
// harmonic voices.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
inline double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU seconds of the whole process: the figures of one core stay those of
// the work itself when other programs share the core.
inline double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Three harmonic voices (110, 200 and 320 Hz) in turns of 3 to 6 s with
// 0.5 s pauses, over a faint noise floor, at 16 kHz. The same seed gives
// the same samples.
inline std::vector<float> harmonicVoices(double seconds, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.001f);
  std::uniform_real_distribution<double> length(3.0, 6.0);
  std::vector<float> out(static_cast<std::size_t>(16000 * seconds));
  for (auto& v : out) v = noise(random);
  const double pitches[3] = {110, 200, 320};
  double at = 0.3;
  for (int turn = 0; at < seconds - 1; ++turn) {
    const double end = std::min(seconds - 0.5, at + length(random));
    const double f = pitches[turn % 3];
    for (auto i = static_cast<std::size_t>(at * 16000); i < static_cast<std::size_t>(end * 16000); ++i) {
      const double x = 2 * M_PI * f * static_cast<double>(i) / 16000.0;
      out[i] += static_cast<float>(0.2 * (std::sin(x) + 0.4 * std::sin(2 * x) + 0.2 * std::sin(3 * x)));
    }
    at = end + 0.5;
  }
  return out;
}

}  // namespace bench
