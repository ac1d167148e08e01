// The whole-recording Sortformer diarizer against its goals.
//
// An hour of three harmonic voices. With the real-width random model made
// at benchmark time into build/bench-models/sortformer: the real-time
// factor on 8 threads (goal at least 30x) and on one (reported). With the
// build's scripted model on one core: the work around the model calls
// (mel spectrogram, window transposes, alignment, merge and the timeline
// rebuild; process CPU time with the bare model calls on the same inputs
// subtracted), goal under 2 s per hour. The speaker alignment of 100
// frames x 4 speakers (reported). OFFLINE_SORTFORMER_BENCH_MINUTES cuts the
// real-width runs to the first minutes of the hour.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/Diarization/Sortformer/OfflineSortformerDiarizer.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerFeatureLoader.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "bench/DiarizerBenchSupport.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::cpuNow;
using bench::since;

// An hour of the three harmonic voices, made once.
const std::vector<float>& hourOfVoices() {
  static const std::vector<float> audio = bench::harmonicVoices(3600, 21);
  return audio;
}

fs::path scriptedModel() {
  return fs::path(TIRLOW_BINARY_DIR) /
         "Dezerezizi/sortformer-models/scripted/hub/v3/fp16/SortformerOffline_v2.1.mlmodelc";
}

fs::path benchModel() {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "sortformer";
  const fs::path model = folder / "v3/fp16/SortformerOffline_v2.1.mlmodelc";
  if (!fs::exists(model)) {
    const std::string command =
        std::string(TIRLOW_BINARY_DIR) + "/Dezerezizi/make_sortformer_models bench " + folder.string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the bench models");
  }
  return model;
}

// Best CPU seconds of one bare model call on a full window.
double modelCallSeconds(const OfflineSortformerModels& models, int calls) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-16.0f, 2.0f);
  float* mel = models.melArray.data<float>();
  for (std::int64_t i = 0; i < models.melArray.count(); ++i) mel[i] = value(random);
  models.melLengthArray.data<std::int32_t>()[0] = static_cast<std::int32_t>(models.config.windowMelFrames());
  const platform::ml::DictionaryFeatureProvider input(
      {{"mel", models.melArray}, {"mel_length", models.melLengthArray}});
  (void)models.mainModel.prediction(input);
  double best = 1e9;
  for (int i = 0; i < calls; ++i) {
    const double start = cpuNow();
    benchmark::DoNotOptimize(models.mainModel.prediction(input));
    best = std::min(best, cpuNow() - start);
  }
  return best;
}

std::int64_t windowsOf(const OfflineSortformerConfig& config, std::int64_t melFrames) {
  const std::int64_t overlap =
      std::max<std::int64_t>(0, std::min(config.windowOutputFrames - 1, config.overlapOutputFrames));
  const std::int64_t step = (config.windowOutputFrames - overlap) * config.subsamplingFactor;
  std::int64_t windows = 0;
  for (std::int64_t E = 0; E < melFrames; E += step) {
    ++windows;
    if (melFrames - E < config.windowMelFrames()) break;
  }
  return windows;
}

void BM_ScriptedHourAroundTheModel(benchmark::State& state) {
  AppLogger::setMinimumLevel(AppLogger::Level::warning);
  const auto& config = OfflineSortformerConfig::defaults();
  const platform::ml::ModelConfiguration one{.intraOpThreads = 1};
  const auto& audio = hourOfVoices();
  for (auto _ : state) {
    OfflineSortformerDiarizer diarizer(config);
    diarizer.initializeWithModels(OfflineSortformerModels(platform::ml::Model::load(scriptedModel(), one), 0, config));
    const OfflineSortformerModels probe(platform::ml::Model::load(scriptedModel(), one), 0, config);
    const double call = modelCallSeconds(probe, 20);
    const auto start = Clock::now();
    const double cpuStart = cpuNow();
    const auto timeline = diarizer.diarize(audio);
    const double total = cpuNow() - cpuStart;
    const double windows = static_cast<double>(windowsOf(config, static_cast<std::int64_t>(audio.size()) / 160 + 1));
    state.counters["hour_wall_s"] = since(start);
    state.counters["hour_cpu_s"] = total;
    state.counters["windows"] = windows;
    state.counters["model_call_ms"] = call * 1e3;
    state.counters["around_model_s_per_hour"] = total - windows * call;
    state.counters["goal_around_s"] = 2.0;
    state.counters["speakers"] = static_cast<double>(timeline->speakers().size());
  }
  state.SetLabel("goal: under 2 s per hour around the model, one core");
}
BENCHMARK(BM_ScriptedHourAroundTheModel)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The front end's share of the work around the model: the log-mel
// spectrogram of the hour alone.
void BM_MelOfTheHour(benchmark::State& state) {
  const auto& audio = hourOfVoices();
  AudioMelSpectrogram mel(SortformerFeatureLoader::melConfiguration());
  for (auto _ : state) {
    const double cpuStart = cpuNow();
    benchmark::DoNotOptimize(mel.computeFlat(audio));
    state.counters["mel_cpu_s_per_hour"] = cpuNow() - cpuStart;
  }
  state.SetLabel("reported");
}
BENCHMARK(BM_MelOfTheHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The first OFFLINE_SORTFORMER_BENCH_MINUTES minutes of the hour when that
// is set (for a quick look on a slow machine), else all of it.
std::span<const float> benchAudio() {
  const auto& hour = hourOfVoices();
  const char* minutes = std::getenv("OFFLINE_SORTFORMER_BENCH_MINUTES");
  const double wanted = minutes ? std::clamp(std::atof(minutes), 0.1, 60.0) : 60.0;
  return std::span<const float>(hour).first(static_cast<std::size_t>(wanted * 60 * 16000));
}

void BM_BenchHour(benchmark::State& state) {
  AppLogger::setMinimumLevel(AppLogger::Level::warning);
  const int threads = static_cast<int>(state.range(0));
  const auto& config = OfflineSortformerConfig::defaults();
  const platform::ml::ModelConfiguration configuration{.intraOpThreads = threads};
  const auto model = platform::ml::Model::load(benchModel(), configuration);
  const auto audio = benchAudio();
  const double seconds = static_cast<double>(audio.size()) / 16000.0;
  for (auto _ : state) {
    OfflineSortformerDiarizer diarizer(config);
    diarizer.initializeWithModels(OfflineSortformerModels(model, 0, config));
    const auto start = Clock::now();
    const double cpuStart = cpuNow();
    benchmark::DoNotOptimize(diarizer.diarize(audio));
    const double wall = since(start);
    state.counters["threads"] = threads;
    state.counters["hour_wall_s"] = wall;
    state.counters["hour_cpu_s"] = cpuNow() - cpuStart;
    state.counters["audio_s"] = seconds;
    state.counters["realtime_factor"] = seconds / wall;
    state.counters["hardware_threads"] = static_cast<double>(std::thread::hardware_concurrency());
  }
  state.SetLabel(threads > 1 ? "goal: at least 30x real time on 8 cores" : "one core, reported");
}
BENCHMARK(BM_BenchHour)->Arg(8)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_BestSpeakerPermutation(benchmark::State& state) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> p(0.0f, 1.0f);
  std::vector<float> previous(400), current(400);
  for (auto& v : previous) v = p(random);
  for (auto& v : current) v = p(random);
  for (auto _ : state)
    benchmark::DoNotOptimize(OfflineSortformerDiarizer::bestSpeakerPermutation(previous, current, 100, 4));
  state.SetLabel("100 frames x 4 speakers, reported");
}
BENCHMARK(BM_BestSpeakerPermutation);

}  // namespace
}  // namespace dezerezizi

BENCHMARK_MAIN();
