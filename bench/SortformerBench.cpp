// The streaming Sortformer diarizer against its goals.
//
// Scripted model (the build's generated bundle), an hour of three tone
// voices in 20 ms pieces, one core: the work outside the model call per
// 0.48 s chunk (goal ≤ 1 ms; process CPU time, the model call's own time
// measured on full-size inputs and subtracted) and the resident growth over the hour (goal under
// 16 MiB). Speaker-cache compression of 219 frames × 4 speakers (goal under
// 100 µs). Real-width random models made at benchmark time into
// build/bench-models/sortformer, on 8 cores and on one: latency per chunk
// (from the call that completes a chunk to its update) and the real-time
// factor per size, and each model call against its bare OpenBLAS products
// in the same run (goal within 1.3×). Goals: fastV2_1 at least 1.2× real
// time on 8 cores, efficientV2_1 at least 1× on one core.

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "Dezerezizi/Diarization/Sortformer/SortformerDiarizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/SystemInfo.h"
#include "bench/DiarizerBenchSupport.h"

extern "C" void openblas_set_num_threads(int);

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::cpuNow;
using bench::since;

// A minute of the three harmonic voices.
std::vector<float> minuteOfVoices(std::uint64_t seed) { return bench::harmonicVoices(60, seed); }

fs::path scriptedModel() {
  return fs::path(TIRLOW_BINARY_DIR) / "Dezerezizi/sortformer-models/scripted/hub/v3/fp16/Sortformer_v2.1.mlmodelc";
}

// The fastest of `calls` model calls with full cache and FIFO, in seconds.
double modelCallSeconds(const SortformerModels& models, const SortformerConfig& config, int calls) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-16.0f, 2.0f);
  std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * config.melFeatures));
  for (auto& v : chunk) v = value(random);
  std::vector<float> cache(static_cast<std::size_t>(config.spkcacheLen * config.preEncoderDims), 0.3f);
  std::vector<float> fifo(static_cast<std::size_t>(config.fifoLen * config.preEncoderDims), 0.3f);
  (void)models.runMainModel(chunk, config.chunkMelFrames(), cache, config.spkcacheLen, fifo, config.fifoLen);
  double best = 1e9;
  // Wall time, as the bare products are timed: on several threads the
  // process's CPU time would count every thread's share.
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(
        models.runMainModel(chunk, config.chunkMelFrames(), cache, config.spkcacheLen, fifo, config.fifoLen));
    best = std::min(best, since(start));
  }
  return best;
}

void BM_ScriptedHour(benchmark::State& state) {
  AppLogger::setMinimumLevel(AppLogger::Level::warning);
  const auto& config = SortformerConfig::defaults();
  const platform::ml::ModelConfiguration one{.intraOpThreads = 1};
  const auto minute = minuteOfVoices(11);
  for (auto _ : state) {
    SortformerDiarizer diarizer(config);
    diarizer.initializeWithModels(SortformerModels(config, platform::ml::Model::load(scriptedModel(), one), 0));
    const SortformerModels probe(config, platform::ml::Model::load(scriptedModel(), one), 0);
    const double call = modelCallSeconds(probe, config, 200);
    double residentAfterMinute = 0;
    const auto start = Clock::now();
    const double cpuStart = cpuNow();
    for (int m = 0; m < 60; ++m) {
      for (std::size_t at = 0; at < minute.size(); at += 320)
        benchmark::DoNotOptimize(
            diarizer.processSamples(std::span<const float>(minute).subspan(at, 320), std::nullopt, {}));
      if (m == 0) residentAfterMinute = static_cast<double>(SystemInfo::residentMemoryBytes().value_or(0));
    }
    const double total = cpuNow() - cpuStart;
    state.counters["hour_wall_s"] = since(start);
    const double residentAfterHour = static_cast<double>(SystemInfo::residentMemoryBytes().value_or(0));
    const double chunks = static_cast<double>(diarizer.numFramesProcessed()) / config.chunkLen;
    state.counters["hour_cpu_s"] = total;
    state.counters["chunks"] = chunks;
    state.counters["model_call_ms"] = call * 1e3;
    state.counters["outside_model_ms_per_chunk"] = (total / chunks - call) * 1e3;
    state.counters["goal_outside_ms"] = 1.0;
    state.counters["resident_growth_MiB"] = (residentAfterHour - residentAfterMinute) / 1048576.0;
    state.counters["goal_growth_MiB"] = 16.0;
    state.counters["speakers"] = static_cast<double>(diarizer.timeline()->speakers().size());
  }
}
BENCHMARK(BM_ScriptedHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Compression(benchmark::State& state) {
  const auto& config = SortformerConfig::defaults();
  const SortformerStateUpdater updater(config);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> p(0.0f, 1.0f);
  SortformerStreamingState full(config);
  full.spkcacheLength = 219;
  full.spkcache.resize(219 * 512);
  for (auto& v : full.spkcache) v = p(random);
  full.spkcachePreds.emplace(219 * 4);
  for (auto& v : *full.spkcachePreds) v = p(random);
  double total = 0, best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    SortformerStreamingState copy = full;
    state.ResumeTiming();
    const auto start = Clock::now();
    updater.compressSpkcache(copy);
    const double seconds = since(start);
    benchmark::DoNotOptimize(copy.spkcache.data());
    total += seconds;
    best = std::min(best, seconds);
  }
  state.counters["us_per_compression"] = total / static_cast<double>(state.iterations()) * 1e6;
  state.counters["best_us"] = best * 1e6;
  state.counters["goal_us"] = 100;
}
BENCHMARK(BM_Compression)->Iterations(2000);

// ---- real widths ----

struct BenchSize {
  const SortformerConfig* config;
  const char* model;
};
const BenchSize kSizes[] = {{&SortformerConfig::fastV2_1, "Sortformer_v2.1"},
                            {&SortformerConfig::efficientV2_1, "SortformerEfficient_v2.1"},
                            {&SortformerConfig::highContextV2_1, "SortformerReveroHigh_v2.1"}};

fs::path benchModel(const char* name) {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "sortformer";
  const fs::path model = folder / "v3/fp16" / (std::string(name) + ".mlmodelc");
  if (!fs::exists(model)) {
    const std::string command =
        std::string(TIRLOW_BINARY_DIR) + "/Dezerezizi/make_sortformer_models bench " + folder.string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the bench models");
  }
  return model;
}

// The model's matrix products, in the order it runs them.
std::vector<bench::Gemm> modelProducts(const SortformerConfig& config) {
  const std::int64_t T = config.chunkLen + config.chunkLeftContext + config.chunkRightContext;
  const std::int64_t N = config.spkcacheLen + config.fifoLen + T;
  std::vector<bench::Gemm> out{{1, T, 512, 4096, false}};
  const auto backbone = bench::backboneProducts(N);
  out.insert(out.end(), backbone.begin(), backbone.end());
  out.push_back({1, N, 4, 192, false});
  return out;
}

void BM_RealWidths(benchmark::State& state) {
  AppLogger::setMinimumLevel(AppLogger::Level::warning);
  const BenchSize& size = kSizes[state.range(0)];
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int threads = state.range(1) == 1 ? 1 : std::max(2, std::min(8, cores));
  const SortformerConfig& config = *size.config;
  const platform::ml::ModelConfiguration configuration{.intraOpThreads = threads};
  const auto model = platform::ml::Model::load(benchModel(size.model), configuration);
  // Enough audio for a few chunks of this size.
  const double chunkSeconds = config.chunkLen * 0.08;
  const int chunks = state.range(0) == 2 ? 3 : 8;
  const double seconds = (config.chunkLen + config.chunkRightContext) * 0.08 + chunks * chunkSeconds;
  std::vector<float> audio = minuteOfVoices(17);
  while (audio.size() < static_cast<std::size_t>(seconds * 16000))
    audio.insert(audio.end(), audio.begin(), audio.end());
  audio.resize(static_cast<std::size_t>(seconds * 16000));

  const SortformerModels probe(config, model, 0);
  bench::Products products(modelProducts(config));
  for (auto _ : state) {
    SortformerDiarizer diarizer(config);
    diarizer.initializeWithModels(SortformerModels(config, model, 0));
    double latency = 0, worst = 0, busy = 0;
    int updates = 0;
    const auto start = Clock::now();
    for (std::size_t at = 0; at < audio.size(); at += 320) {
      const auto call = Clock::now();
      const auto update = diarizer.processSamples(
          std::span<const float>(audio).subspan(at, std::min<std::size_t>(320, audio.size() - at)), std::nullopt, {});
      const double s = since(call);
      busy += s;
      if (update) {
        latency += s;
        worst = std::max(worst, s);
        ++updates;
      }
    }
    const double wall = since(start);
    (void)wall;
    // Model calls and their bare products in turns, best of each.
    double bestCall = 1e9, bestProducts = 1e9;
    for (int i = 0; i < 3; ++i) {
      bestCall = std::min(bestCall, modelCallSeconds(probe, config, 1));
      openblas_set_num_threads(threads);
      bestProducts = std::min(bestProducts, products.run());
      openblas_set_num_threads(1);
    }
    const double processedSeconds = static_cast<double>(diarizer.numFramesProcessed()) * 0.08;
    state.counters["threads"] = threads;
    state.counters["chunks"] = updates;
    state.counters["latency_ms_per_chunk"] = updates ? latency / updates * 1e3 : 0;
    state.counters["worst_latency_ms"] = worst * 1e3;
    state.counters["realtime_factor"] = processedSeconds / busy;
    state.counters["model_call_ms"] = bestCall * 1e3;
    state.counters["products_ms"] = bestProducts * 1e3;
    state.counters["call_over_products"] = bestCall / bestProducts;
  }
  const char* names[] = {"fastV2_1", "efficientV2_1", "highContextV2_1"};
  std::string goal = "goal: call within 1.3x of its products";
  if (state.range(0) == 0 && threads > 1) goal += "; real-time factor at least 1.2";
  if (state.range(0) == 1 && threads == 1) goal += "; real-time factor at least 1";
  state.SetLabel(std::string(names[state.range(0)]) + ", " + goal);
}
BENCHMARK(BM_RealWidths)->ArgsProduct({{0, 1, 2}, {8, 1}})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace dezerezizi

BENCHMARK_MAIN();
