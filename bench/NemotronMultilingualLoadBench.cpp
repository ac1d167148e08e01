// The multilingual Nemotron recogniser's loading, on one core, with the
// bench variant (real widths, random weights; made on first need into
// build/bench-models/):
//   - the shared preload of the 1120 ms variant, once, for reference;
//   - equipping 8 managers from it: the time of each `loadSharedModels`
//     (goal: at most 20 ms) and the resident memory each manager adds
//     beside the shared set (goal: at most 16 MiB);
//   - a second load of a folder that holds only packages against the first,
//     which compiled them (goal: at most 1 % of the first, nothing
//     compiled again);
//   - the biased arg-max over 13,088 logits with 50 candidates (goal: at
//     most 10 µs) beside the plain arg-max over the same logits.
// Run pinned: nice -n -15 taskset -c 5 build/bench/NemotronMultilingualLoadBench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/SystemInfo.h"
#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "bench/NemotronMultilingualBenchSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

fs::path benchVariant() { return bench::nemotronMultilingualVariant(); }

platform::ml::ModelConfiguration oneThread() { return bench::nemotronOneThread(); }

const SharedNemotronMultilingualModels& shared() {
  static const SharedNemotronMultilingualModels models = [] {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    return SharedNemotronMultilingualModels::preload(benchVariant(), oneThread());
  }();
  return models;
}

void BM_PreloadShared1120(benchmark::State& state) {
  AppLogger::setMinimumLevel(AppLogger::Level::error);
  const fs::path folder = benchVariant();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto models = SharedNemotronMultilingualModels::preload(folder, oneThread());
    state.SetIterationTime(since(start));
    benchmark::DoNotOptimize(models.encoder);
  }
}
BENCHMARK(BM_PreloadShared1120)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EquipEightManagers(benchmark::State& state) {
  const auto& models = shared();
  double worstMs = 0;
  double perManagerMiB = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<StreamingNemotronMultilingualAsrManager>> managers;
    const double before = static_cast<double>(SystemInfo::residentMemoryBytes().value_or(0));
    double total = 0;
    for (int i = 0; i < 8; ++i) {
      auto manager = std::make_unique<StreamingNemotronMultilingualAsrManager>(oneThread());
      const auto start = Clock::now();
      manager->loadSharedModels(models);
      const double seconds = since(start);
      total += seconds;
      worstMs = std::max(worstMs, seconds * 1e3);
      managers.push_back(std::move(manager));
    }
    const double after = static_cast<double>(SystemInfo::residentMemoryBytes().value_or(0));
    // Later rounds reuse what the first freed: the first round tells.
    perManagerMiB = std::max(perManagerMiB, (after - before) / 8 / (1024.0 * 1024.0));
    state.SetIterationTime(total / 8);
  }
  state.counters["worstMs"] = worstMs;
  state.counters["goalMs"] = 20;
  state.counters["MiBPerManager"] = perManagerMiB;
  state.counters["goalMiB"] = 16;
}
BENCHMARK(BM_EquipEightManagers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The bench variant with every network as a package ("Manifest.json" and
// "Data/main.onnx"), as a folder that ships no compiled model.
fs::path packageOnlyFolder(const fs::path& parent) {
  const fs::path source = benchVariant();
  const fs::path folder = parent / "packages";
  fs::create_directories(folder);
  fs::copy_file(source / "metadata.json", folder / "metadata.json");
  fs::copy_file(source / "tokenizer.json", folder / "tokenizer.json");
  for (const std::string name : {"encoder", "decoder", "joint", "decoder_joint", "decoder_joint_argmax",
                                 "decoder_joint_noencproj", "joint_noencproj_batched"}) {
    const fs::path compiled = source / (name + ".mlmodelc");
    const fs::path package = folder / (name + ".mlpackage");
    fs::create_directories(package / "Data");
    fs::copy_file(compiled / "coremldata.bin", package / "Manifest.json");
    fs::copy_file(compiled / "weights" / "main.onnx", package / "Data" / "main.onnx");
  }
  return folder;
}

void BM_SecondLoadOfPackages(benchmark::State& state) {
  AppLogger::setMinimumLevel(AppLogger::Level::error);
  double ratio = 0;
  double firstSeconds = 0;
  for (auto _ : state) {
    auto temp = platform::PrivateTempFolder::create("nemotron-packages-", fs::path(TIRLOW_BINARY_DIR) / "bench-models");
    const fs::path folder = packageOnlyFolder(temp.path());
    auto start = Clock::now();
    {
      StreamingNemotronMultilingualAsrManager manager(oneThread());
      manager.loadModels(folder);
    }
    firstSeconds = since(start);
    start = Clock::now();
    {
      StreamingNemotronMultilingualAsrManager manager(oneThread());
      manager.loadModels(folder);
    }
    const double second = since(start);
    ratio = second / firstSeconds;
    state.SetIterationTime(second);
  }
  state.counters["firstSeconds"] = firstSeconds;
  state.counters["ofFirst"] = ratio;
  state.counters["goalOfFirst"] = 0.01;
}
BENCHMARK(BM_SecondLoadOfPackages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

std::vector<float> benchLogits() {
  std::vector<float> logits(13088);
  std::uint32_t seed = 7;
  for (float& v : logits) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / 16777216.0f * 8.0f - 4.0f;
  }
  return logits;
}

// Terms "w2000", "w2001" ... until the bias offers 50 candidates at a
// fresh start (pieces "▁w<id>" and their prefixes).
std::unique_ptr<StreamingNemotronMultilingualAsrManager> biasedManager(std::size_t& candidates) {
  auto manager = std::make_unique<StreamingNemotronMultilingualAsrManager>(oneThread());
  manager->loadSharedModels(shared());
  std::vector<CustomVocabularyTerm> terms;
  for (int id = 2000; id < 3000; ++id) {
    terms.emplace_back("w" + std::to_string(id));
    manager->setVocabularyTerms(terms);
    auto bias = *manager->vocabularyBias();
    candidates = bias.candidates().size();
    if (candidates >= 50) break;
  }
  return manager;
}

void BM_BiasedArgmax50(benchmark::State& state) {
  std::size_t candidates = 0;
  auto manager = biasedManager(candidates);
  const auto logits = benchLogits();
  for (auto _ : state) benchmark::DoNotOptimize(manager->biasedArgmax(logits));
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["goalUs"] = 10;
}
BENCHMARK(BM_BiasedArgmax50)->Unit(benchmark::kMicrosecond);

void BM_PlainArgmaxReference(benchmark::State& state) {
  const auto logits = benchLogits();
  for (auto _ : state) {
    const auto best = std::max_element(logits.begin(), logits.end()) - logits.begin();
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_PlainArgmaxReference)->Unit(benchmark::kMicrosecond);

void BM_UnbiasedArgmax(benchmark::State& state) {
  StreamingNemotronMultilingualAsrManager manager(oneThread());
  const auto logits = benchLogits();
  for (auto _ : state) benchmark::DoNotOptimize(manager.biasedArgmax(logits));
}
BENCHMARK(BM_UnbiasedArgmax)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
