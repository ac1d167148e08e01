// Whole-file reading as 16 kHz mono (decode, mix, resample) of three
// minutes of stereo 44.1 kHz audio in each source format, against
// `ffmpeg -i FILE -ac 1 -ar 16000 -f f32le -` on the same file in the same
// run, the two taking turns so that a busy machine slows both alike.
// "vsFfmpeg" is ffmpeg's best time over ours (goal: at least 1);
// "realTime" is the audio's duration over our best time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "AudioBenchInputs.h"
#include "TirlowEngine/Audio/AudioSource.h"

namespace {

double ffmpegSeconds(const std::filesystem::path& file) {
  return bench::runTool(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-ac", "1", "-ar", "16000", "-f", "f32le", "-"});
}

void readMono16k(benchmark::State& state, const std::string& format) {
  const auto file = bench::AudioBenchInputs::shared().file(format);
  const auto source = tirlow::AudioSource::open(file);
  double best = 1e300;
  double reference = 1e300;
  for (auto _ : state) {
    state.PauseTiming();
    reference = std::min(reference, ffmpegSeconds(file));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto samples = source->readMono16k();
    benchmark::DoNotOptimize(samples.data());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["ffmpegSeconds"] = reference;
  state.counters["vsFfmpeg"] = reference / best;
  state.counters["realTime"] = bench::AudioBenchInputs::seconds / best;
}

}  // namespace

BENCHMARK_CAPTURE(readMono16k, wav, std::string("wav"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(readMono16k, aiff, std::string("aiff"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(readMono16k, caf, std::string("caf"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(readMono16k, flac, std::string("flac"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(readMono16k, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(readMono16k, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
