// The recogniser's log-mel front end over 10 s of 16 kHz audio. Goal: under
// 5 ms per call.
#include <benchmark/benchmark.h>

#include <random>

#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"

namespace {
void melOfTenSeconds(benchmark::State& state) {
  std::mt19937 random(1);
  std::normal_distribution<float> normal(0, 0.1f);
  std::vector<float> audio(160000);
  for (auto& v : audio) v = normal(random);
  dezerezizi::AudioMelSpectrogram mel({});
  for (auto _ : state) {
    auto features = mel.computeFlat(audio);
    benchmark::DoNotOptimize(features.features.data());
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["per_call"] = benchmark::Counter(calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Seconds of audio per second of work, and the 5 ms goal over the time
  // per call (above 1 meets the goal).
  state.counters["realtime_x"] = benchmark::Counter(10.0 * calls, benchmark::Counter::kIsRate);
  state.counters["goal_5ms_over_time"] = benchmark::Counter(0.005 * calls, benchmark::Counter::kIsRate);
}
}  // namespace

BENCHMARK(melOfTenSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
