// The offline diarizer end to end on real-width models with random weights
// (made at benchmark time into build/bench-models/): 10 minutes of two
// voices on every core and 2 minutes on one core with one intra-op thread.
// Prints the real-time factor (audio seconds per processing second; goal
// ≥ 1.5 on 8 cores), the factor per core, and the share of the run's CPU
// time spent outside the four models' predictions (goal ≤ 10 %): the same
// predictions are replayed alone, on the same inputs in the same batches,
// and their CPU time is set against the run's. (Stage wall times overlap:
// the two preparation threads wait on each other, and on one core each
// one's wall time holds the other's work.)

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <algorithm>
#include <string>
#include <thread>

#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"
#include "Dezerezizi/Diarization/Offline/OfflineEmbeddingExtractor.h"
#include "Dezerezizi/Diarization/Offline/PLDATransform.h"
#include "Dezerezizi/Foundation/ZeroCopyDiarizerFeatureProvider.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Logging/Log.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;

OfflineDiarizerModels loadBenchModels(const platform::ml::ModelConfiguration& configuration) {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "diarizer";
  if (!fs::exists(folder / "plda-parameters.json")) {
    const std::string command = std::string(TIRLOW_BINARY_DIR) + "/Dezerezizi/make_diarizer_models bench " + folder.string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the bench models");
  }
  using platform::ml::Model;
  return OfflineDiarizerModels{Model::load(folder / "Segmentation.mlmodelc", configuration),
                               Model::load(folder / "FBank.mlmodelc", configuration),
                               Model::load(folder / "Embedding.mlmodelc", configuration),
                               Model::load(folder / "PldaRho.mlmodelc", configuration),
                               OfflineDiarizerModels::loadPLDAPsi(folder), 0};
}

// CPU time of every thread of the process.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The run's predictions alone: segmentation of every window in the run's
// batches, FBank of every window, one embedding per local speaker embedded
// (with its weights) and the PLDA projection of them all. Returns their
// CPU time.
double replayPredictionsCpuSeconds(const OfflineDiarizerModels& models, const OfflineDiarizerConfig& config,
                                   const std::vector<float>& audio, const PreparedDiarization& prepared) {
  using platform::ml::MultiArray;
  using platform::ml::MultiArrayDataType;
  const std::int64_t window = config.segmentation.windowSamples();
  const auto& seg = prepared.segmentation;
  const auto samplesAt = [&](std::int64_t chunk, float* out) {
    const auto first = static_cast<std::int64_t>(std::llround(seg.chunkOffsets[static_cast<std::size_t>(chunk)] * 16000));
    const std::int64_t available = std::clamp<std::int64_t>(static_cast<std::int64_t>(audio.size()) - first, 0, window);
    std::fill(out, out + window, 0.0f);
    std::copy_n(audio.begin() + first, available, out);
  };
  OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, std::nullopt, config);
  PLDATransform plda;
  plda.pldaRhoModel = models.pldaRhoModel;
  plda.psi = models.pldaPsi;
  std::vector<float> samples(static_cast<std::size_t>(window));
  std::vector<MultiArray> features;
  const double start = cpuSeconds();
  for (std::int64_t first = 0; first < seg.numChunks; first += config.segmentation.batchSize) {
    const std::int64_t k = std::min(config.segmentation.batchSize, seg.numChunks - first);
    MultiArray input({k, 1, window}, MultiArrayDataType::float32);
    for (std::int64_t i = 0; i < k; ++i) samplesAt(first + i, input.data<float>() + i * window);
    benchmark::DoNotOptimize(models.segmentationModel.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", input}})));
  }
  for (std::int64_t chunk = 0; chunk < seg.numChunks; ++chunk) {
    samplesAt(chunk, samples.data());
    features.push_back(extractor.runFbank(extractor.makeAudioArray(samples.data(), window)));
  }
  std::vector<std::vector<float>> embeddings;
  if (!extractor.windowsPerCall) {
    for (const auto& e : prepared.timedEmbeddings)
      embeddings.push_back(extractor.runEmbedding(features[static_cast<std::size_t>(e.chunkIndex)],
                                                  extractor.makeWeightsArray(e.frameWeights)));
  } else {
    // Every mask of a window in one call, a few windows per call, as the
    // run does.
    std::vector<MultiArray> group;
    std::vector<std::vector<std::vector<float>>> masks;
    const auto flush = [&] {
      if (group.empty()) return;
      for (auto& window : extractor.runEmbeddingWindows(group, masks))
        for (auto& e : window) embeddings.push_back(std::move(e));
      group.clear();
      masks.clear();
    };
    std::int64_t current = -1;
    for (const auto& e : prepared.timedEmbeddings) {
      if (e.chunkIndex != current) {
        if (static_cast<std::int64_t>(group.size()) == extractor.windowBatchLimit) flush();
        group.push_back(features[static_cast<std::size_t>(e.chunkIndex)]);
        masks.emplace_back();
        current = e.chunkIndex;
      }
      masks.back().push_back(LinearFrameMap(static_cast<std::int64_t>(e.frameWeights.size()), extractor.weightFrameCount)
                                 .resample(e.frameWeights));
    }
    flush();
  }
  benchmark::DoNotOptimize(plda.transform(embeddings));
  return cpuSeconds() - start;
}

// Two alternating voices: harmonic tones with a wandering pitch and
// syllable-like bursts over a noise floor.
std::vector<float> twoVoices(double seconds) {
  const auto n = static_cast<std::size_t>(seconds * 16000);
  std::vector<float> out(n);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0, 0.001f);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000;
    const bool second = static_cast<int>(t / 4.0) % 2 == 1;
    const double f0 = (second ? 220 : 110) * (1 + 0.05 * std::sin(2 * M_PI * 0.7 * t));
    phase += 2 * M_PI * f0 / 16000;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    out[i] = static_cast<float>(0.2 * envelope * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.3 * std::sin(3 * phase))) +
             noise(random);
  }
  return out;
}

void run(benchmark::State& state, double seconds, int cores, const platform::ml::ModelConfiguration& configuration) {
  const auto models = loadBenchModels(configuration);
  OfflineDiarizerManager manager;
  manager.initialize(models);
  const auto audio = twoVoices(seconds);
  double wall = 0, runCpu = 0;
  for (auto _ : state) {
    testing::FdCapture err(STDERR_FILENO);
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(manager.process(audio));
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runCpu = cpuSeconds() - cpuStart;
    err.finish();
  }
  // The replay needs the run's windows and embeddings; preparing again is
  // not timed.
  PreparedDiarization prepared;
  {
    testing::FdCapture err(STDERR_FILENO);
    prepared = manager.prepare(audio);
    err.finish();
  }
  const double predictionsCpu = replayPredictionsCpuSeconds(models, manager.config, audio, prepared);
  state.counters["realTimeFactor"] = seconds / wall;
  state.counters["realTimeFactorPerCore"] = seconds / wall / cores;
  state.counters["cpuSeconds"] = runCpu;
  state.counters["predictionCpuSeconds"] = predictionsCpu;
  state.counters["outsideModelsShare"] = runCpu > 0 ? 1.0 - predictionsCpu / runCpu : 0;
  state.counters["goalRealTimeFactor8Cores"] = 1.5;
  state.counters["goalOutsideShare"] = 0.10;
}

void BM_TenMinutesTwoVoicesAllCores(benchmark::State& state) {
  run(state, 600, static_cast<int>(std::thread::hardware_concurrency()), {});
}
BENCHMARK(BM_TenMinutesTwoVoicesAllCores)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_TwoMinutesOneCore(benchmark::State& state) {
  cpu_set_t saved, one;
  sched_getaffinity(0, sizeof saved, &saved);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) {
      CPU_SET(c, &one);
      break;
    }
  sched_setaffinity(0, sizeof one, &one);
  run(state, 120, 1, {.intraOpThreads = 1});
  sched_setaffinity(0, sizeof saved, &saved);
}
BENCHMARK(BM_TwoMinutesOneCore)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One window through FBank and the embedding network, one mask: the
// network's rate on `threads` threads (pinned to that many cores by the
// caller), in float32 or reduced precision.
void BM_EmbeddingWindow(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool reduced = state.range(1) != 0;
  const auto models = loadBenchModels({.intraOpThreads = threads, .reducedPrecision = reduced});
  OfflineDiarizerConfig config;
  OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, std::nullopt, config);
  const auto audio = twoVoices(10);
  const auto features = extractor.runFbank(extractor.makeAudioArray(audio.data(), static_cast<std::int64_t>(audio.size())));
  const auto weights = extractor.makeWeightsArray(std::vector<float>(589, 1.0f));
  extractor.runEmbedding(features, weights);
  const double cpuStart = cpuSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(extractor.runEmbedding(features, weights));
  const double cpu = cpuSeconds() - cpuStart;
  // The reduced-precision embedding against float32's (goal ≥ 0.999).
  if (reduced) {
    const auto exact = loadBenchModels({.intraOpThreads = threads, .reducedPrecision = false});
    OfflineEmbeddingExtractor plain(exact.fbankModel, exact.embeddingModel, std::nullopt, config);
    const auto a = extractor.runEmbedding(features, weights);
    const auto b = plain.runEmbedding(features, weights);
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) dot += a[i] * b[i], aa += a[i] * a[i], bb += b[i] * b[i];
    state.counters["cosineToFloat32"] = aa > 0 && bb > 0 ? dot / std::sqrt(aa * bb) : 0;
  }
  // 45.3 GFLOP per window: the 34-layer trunk's products.
  state.counters["GFLOPs"] = benchmark::Counter(45.3 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpuSecondsPerWindow"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EmbeddingWindow)->Args({1, 0})->Args({1, 1})->Args({8, 0})->Args({8, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
