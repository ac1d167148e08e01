// The Paraformer recogniser with a bench pack of real widths and random
// weights (made here on first need into build/bench-models/, never by the
// build):
//   - buildTimestampedSegments for 30 s: 128 tokens over 8,404 classes, 500
//     CIF weights and 480,000 samples (goal: under 1 ms);
//   - a 20 s utterance through transcribeWithTimestamps as a real-time
//     factor on one thread (goal: at least 8) and on eight (goal: at least 25).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Paraformer/ParaformerManager.h"
#include "bench/OneUtteranceBenchSupport.h"
#include "bench/BenchSignals.h"

using namespace dezerezizi;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

std::filesystem::path benchFolder() {
  return onebench::benchPack("Paraformer/models/make_paraformer_models.py", "paraformer-50-blocks", 50);
}

ParaformerManager& manager() {
  static ParaformerManager instance(ParaformerModels::load(benchFolder(), ParaformerPrecision::fp16));
  return instance;
}

using tirlow::benchsignals::speechLike;

using onebench::limitThreads;

void BM_TimestampedSegments30s(benchmark::State& state) {
  constexpr std::int64_t tokens = 128, classes = 8404;
  MultiArray logits({1, tokens, classes}, MultiArrayDataType::float32);
  std::mt19937 random(9);
  std::normal_distribution<float> normal;
  for (std::int64_t i = 0; i < tokens * classes; ++i) logits.data<float>()[i] = normal(random);
  // Tokens of about 0.23 s: weights that fire 128 times over 500 frames.
  std::vector<float> alphas(500);
  for (std::size_t i = 0; i < alphas.size(); ++i) alphas[i] = 0.256f + 0.1f * std::sin(0.7f * static_cast<float>(i));
  const auto samples = speechLike(30 * 16000);
  TokenVocabulary vocabulary;
  for (std::int64_t id = 0; id < classes; ++id) vocabulary.emplace(id, id % 7 == 0 ? "b@@" : "\u4e00");
  for (auto _ : state) {
    benchmark::DoNotOptimize(paraformer::buildTimestampedSegments(logits, tokens, alphas, samples, vocabulary));
  }
  state.counters["goal_ms"] = 1;
}
BENCHMARK(BM_TimestampedSegments30s)->Unit(benchmark::kMillisecond);

void BM_Utterance20s(benchmark::State& state) {
  const auto guard = limitThreads(static_cast<int>(state.range(0)));
  const auto audio = speechLike(20 * 16000);
  auto& recogniser = manager();
  (void)recogniser.transcribeWithTimestamps(audio);  // warm
  for (auto _ : state) benchmark::DoNotOptimize(recogniser.transcribeWithTimestamps(audio));
  state.counters["rtf"] = benchmark::Counter(20.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["goal_rtf"] = state.range(0) == 1 ? 8 : 25;
}
BENCHMARK(BM_Utterance20s)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
