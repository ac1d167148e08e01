// Building the waveform peaks of three minutes of stereo 44.1 kHz audio
// (reading the whole source once). "realTime" is the audio's duration over
// the build time; goal: at least 200.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "AudioBenchInputs.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/WaveformPeaks.h"

namespace {

void buildPeaks(benchmark::State& state, const std::string& format) {
  const auto source = tirlow::AudioSource::open(bench::AudioBenchInputs::shared().file(format));
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto peaks = tirlow::WaveformPeaks::build(*source);
    benchmark::DoNotOptimize(peaks.levels.data());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["realTime"] = bench::AudioBenchInputs::seconds / best;
}

}  // namespace

BENCHMARK_CAPTURE(buildPeaks, wav, std::string("wav"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(buildPeaks, flac, std::string("flac"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(buildPeaks, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(buildPeaks, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
