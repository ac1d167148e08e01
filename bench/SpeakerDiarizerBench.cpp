// The segmentation-plus-embedding diarizer on real-width models with
// random weights (made at benchmark time into build/bench-models/), over
// the two espeak-ng voices of the diarization fixtures repeated to length:
// 10 minutes on every core and 1 minute on one core with one intra-op
// thread. Prints the real-time factor (goal ≥ 4 on 8 cores), the time per
// 10 s chunk in segmentation, embeddings and labelling, and the share of
// the run's CPU time outside the two models' predictions (goal ≤ 5 %): the
// same predictions are replayed alone on the same inputs and their CPU
// time is set against the run's. Both models have made their sessions
// (one first chunk) before the run is timed.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "Dezerezizi/Diarization/DiarizerManager/DiarizerManager.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/ZeroCopyDiarizerFeatureProvider.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Logging/Log.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

DiarizerModels loadBenchModels(const platform::ml::ModelConfiguration& configuration) {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "voice-diarizer";
  if (!fs::exists(folder / "voice_embedding_v2.mlmodelc")) {
    const std::string command =
        std::string(TIRLOW_BINARY_DIR) + "/Dezerezizi/make_diarizer_models bench-voice " + folder.string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the bench models");
  }
  return DiarizerModels::load(folder / "powerset_segmentation.mlmodelc", folder / "voice_embedding_v2.mlmodelc",
                              configuration);
}

// The fixture's two voices, repeated to `seconds`.
std::vector<float> twoVoices(double seconds) {
  const fs::path wav = fs::path(TIRLOW_BINARY_DIR) / "Dezerezizi" / "diarization-fixtures" / "voices-two.wav";
  const auto voices = AudioConverter(16000.0, AudioConverter::ResamplerQuality::balanced).resampleAudioFile(wav);
  if (voices.empty()) throw std::runtime_error("no fixture audio at " + wav.string());
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = voices[i % voices.size()];
  return out;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The run's predictions alone: one segmentation per chunk and one
// embedding per clean mask with enough activity, on the same inputs.
// The masks are worked out first, untimed.
double replayPredictionsCpuSeconds(const DiarizerModels& models, const DiarizerConfig& config, const std::vector<float>& audio) {
  const std::int64_t chunk = 160000;
  const auto n = static_cast<std::int64_t>(audio.size());
  SegmentationProcessor processor;
  struct Call {
    MultiArray waveform;
    MultiArray mask;
  };
  std::vector<MultiArray> inputs;
  std::vector<Call> calls;
  for (std::int64_t c = 0; c < n; c += chunk) {
    MultiArray input({1, 1, chunk}, MultiArrayDataType::float32);
    std::memcpy(input.data<float>(), audio.data() + c, static_cast<std::size_t>(std::min(chunk, n - c)) * sizeof(float));
    const std::span<const float> window(input.data<float>(), static_cast<std::size_t>(chunk));
    const auto segmentation = processor.getSegments(window, models.segmentationModel, chunk);
    const auto& frames = segmentation[0];
    for (std::size_t s = 0; s < 3; ++s) {
      MultiArray mask({3, static_cast<std::int64_t>(frames.size())}, MultiArrayDataType::float32);
      float activity = 0;
      for (std::size_t f = 0; f < frames.size(); ++f) {
        const float sum = frames[f][0] + frames[f][1] + frames[f][2];
        const float value = sum < 2 ? frames[f][s] : 0.0f;
        mask.data<float>()[f] = value;
        activity += value;
      }
      if (activity < config.minActiveFramesCount) continue;
      MultiArray waveform({3, chunk}, MultiArrayDataType::float32);
      std::memcpy(waveform.data<float>(), window.data(), static_cast<std::size_t>(chunk) * sizeof(float));
      calls.push_back({waveform, mask});
    }
    inputs.push_back(input);
  }
  const double start = cpuSeconds();
  for (const auto& input : inputs)
    benchmark::DoNotOptimize(models.segmentationModel.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", input}})));
  for (const auto& call : calls)
    benchmark::DoNotOptimize(models.embeddingModel.prediction(
        ZeroCopyDiarizerFeatureProvider({{"waveform", call.waveform}, {"mask", call.mask}})));
  return cpuSeconds() - start;
}

void run(benchmark::State& state, double seconds, int cores, const platform::ml::ModelConfiguration& configuration) {
  const auto models = loadBenchModels(configuration);
  const auto audio = twoVoices(seconds);
  DiarizerConfig config;
  config.debugMode = true;
  double wall = 0, runCpu = 0;
  PipelineTimings timings;
  {
    // Each model makes its session on its first prediction: once per
    // process, not per chunk, so not part of the run.
    DiarizerManager warm(config);
    warm.initialize(models);
    warm.performCompleteDiarization(std::span<const float>(audio).first(std::min<std::size_t>(audio.size(), 160000)));
  }
  for (auto _ : state) {
    DiarizerManager diarizer(config);
    diarizer.initialize(models);
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto result = diarizer.performCompleteDiarization(audio);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runCpu = cpuSeconds() - cpuStart;
    timings = *result.timings;
    benchmark::DoNotOptimize(result);
  }
  const double chunks = std::ceil(seconds / 10.0);
  const double predictionsCpu = replayPredictionsCpuSeconds(models, config, audio);
  state.counters["realTimeFactor"] = seconds / wall;
  state.counters["realTimeFactorPerCore"] = seconds / wall / cores;
  state.counters["segmentationMsPerChunk"] = timings.segmentationSeconds * 1000 / chunks;
  state.counters["embeddingsMsPerChunk"] = timings.embeddingExtractionSeconds * 1000 / chunks;
  state.counters["labellingMsPerChunk"] = timings.speakerClusteringSeconds * 1000 / chunks;
  state.counters["cpuSeconds"] = runCpu;
  state.counters["predictionCpuSeconds"] = predictionsCpu;
  state.counters["outsideModelsShare"] = runCpu > 0 ? 1.0 - predictionsCpu / runCpu : 0;
  state.counters["goalRealTimeFactor8Cores"] = 4;
  state.counters["goalOutsideShare"] = 0.05;
}

void BM_TenMinutesTwoVoicesAllCores(benchmark::State& state) {
  run(state, 600, static_cast<int>(std::thread::hardware_concurrency()), {});
}
BENCHMARK(BM_TenMinutesTwoVoicesAllCores)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_OneMinuteOneCore(benchmark::State& state) {
  cpu_set_t saved, one;
  sched_getaffinity(0, sizeof saved, &saved);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) {
      CPU_SET(c, &one);
      break;
    }
  sched_setaffinity(0, sizeof one, &one);
  run(state, 60, 1, {.intraOpThreads = 1});
  sched_setaffinity(0, sizeof saved, &saved);
}
BENCHMARK(BM_OneMinuteOneCore)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace dezerezizi

int main(int argc, char** argv) {
  platform::log::setSinks({});
  dezerezizi::AppLogger::setMinimumLevel(dezerezizi::AppLogger::Level::error);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
