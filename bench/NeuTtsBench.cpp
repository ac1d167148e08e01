// The NeuTts engine on one core (run pinned: taskset -c N), each against its
// goal:
// - filling the 56 decode states from the prefill's two float32 caches of
//   29,360,128 values: at most 2 times a memcpy of the source bytes, both
//   timed in turn in the same run;
// - sampleTopK with k = 50 over 215,000 logits: at most 150 µs, and at least
//   5 times faster than fully sorting the same logits with their ids (same
//   run);
// - on the bench decode model, one decode step as the synthesizer runs it
//   (inputs rewritten, prediction, logits read back, top-k draw): at most
//   1.1 times a bare decode prediction with the same state, both timed in
//   turn in the same run (wall and CPU time), with the ms per code.
// The bench models are made on first need into build/bench-models/neutts/.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/NeuTts/NeuTtsConstants.h"
#include "Dezerezizi/NeuTts/NeuTtsSynthesizer.h"
#include "platform/ml/testing/FunctionModel.h"
#include "BenchTiming.h"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
namespace C = dezerezizi::NeuTtsConstants;
using dezerezizi::NeuTtsSynthesizer;

using tirlow::benchtiming::processSeconds;
using tirlow::benchtiming::Timed;


void BM_KeyValueTransferAgainstMemcpy(benchmark::State& state) {
  ml::ModelDescription description;
  for (int i = 0; i < C::layerCount; ++i) {
    for (const char* kind : {"kv_k_", "kv_v_"}) {
      const std::string name = kind + std::to_string(i);
      description.stateDescriptionsByName.emplace(
          name, ml::test::featureOf(name, ml::MultiArrayDataType::float16, {C::valuesPerLayer}));
    }
  }
  const ml::Model decode = ml::test::functionModel(
      description,
      [](const ml::FeatureProvider&, const ml::test::StateBuffers&) { return ml::DictionaryFeatureProvider(); });
  const ml::State states = decode.makeState();
  constexpr std::int64_t count = C::layerCount * C::valuesPerLayer;
  ml::MultiArray kvK({C::layerCount, C::valuesPerLayer}, ml::MultiArrayDataType::float32);
  ml::MultiArray kvV({C::layerCount, C::valuesPerLayer}, ml::MultiArrayDataType::float32);
  for (std::int64_t i = 0; i < count; ++i) {
    kvK.data<float>()[i] = static_cast<float>(i % 977) * 0.01f;
    kvV.data<float>()[i] = -static_cast<float>(i % 991) * 0.01f;
  }
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
  std::vector<char> copyK(bytes), copyV(bytes);
  Timed fill, copy;
  for (auto _ : state) {
    fill.add([&] { NeuTtsSynthesizer::loadKVCache(states, kvK, kvV); });
    copy.add([&] {
      std::memcpy(copyK.data(), kvK.dataPointer(), bytes);
      std::memcpy(copyV.data(), kvV.dataPointer(), bytes);
      benchmark::DoNotOptimize(copyV.data());
    });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["fill_ms"] = fill.wall * 1000 / n;
  state.counters["fill_cpu_ms"] = fill.cpu * 1000 / n;
  state.counters["memcpy_ms"] = copy.wall * 1000 / n;
  state.counters["memcpy_cpu_ms"] = copy.cpu * 1000 / n;
  state.counters["ratio_vs_memcpy"] = fill.wall / copy.wall;
  state.counters["cpu_ratio_vs_memcpy"] = fill.cpu / copy.cpu;
  state.counters["goal_ratio"] = 2.0;
}
BENCHMARK(BM_KeyValueTransferAgainstMemcpy)->Unit(benchmark::kMillisecond)->Iterations(8);

// Logits spread like a language model's: most low, a few hundred high.
std::vector<float> benchLogits(std::size_t n) {
  dezerezizi::SplitMix64 random(11);
  std::vector<float> logits(n);
  for (float& v : logits) {
    const double u = random.nextUniform();
    v = static_cast<float>(u * u * u * 20.0 - 5.0);
  }
  return logits;
}

void BM_SampleTopKAgainstFullSort(benchmark::State& state) {
  const std::vector<float> logits = benchLogits(215'000);
  dezerezizi::SplitMix64 random(3);
  std::vector<std::pair<float, std::int64_t>> sorted(logits.size());
  Timed topK, sort;
  for (auto _ : state) {
    topK.add([&] { benchmark::DoNotOptimize(NeuTtsSynthesizer::sampleTopK(logits, 50, 1000, random, 1.0f)); });
    sort.add([&] {
      for (std::size_t i = 0; i < logits.size(); ++i) sorted[i] = {logits[i], static_cast<std::int64_t>(i)};
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      benchmark::DoNotOptimize(sorted.data());
    });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["topk_us"] = topK.wall * 1e6 / n;
  state.counters["topk_cpu_us"] = topK.cpu * 1e6 / n;
  state.counters["sort_us"] = sort.wall * 1e6 / n;
  state.counters["sort_cpu_us"] = sort.cpu * 1e6 / n;
  state.counters["speedup_vs_sort"] = sort.cpu / topK.cpu;
  state.counters["goal_us"] = 150;
  state.counters["goal_speedup"] = 5;
}
BENCHMARK(BM_SampleTopKAgainstFullSort)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The bench decode and codec, made on first need (never by the build).
fs::path benchModels() {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "neutts";
  const fs::path done = folder / "complete";
  if (!fs::exists(done)) {
    fs::remove_all(folder);
    const std::string command = "'" + std::string(MAKE_NEUTTS_MODELS) + "' --bench '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench models could not be made: " + command);
    std::ofstream(done.string()).put('\n');
  }
  return folder;
}

// One decode step as the synthesizer runs it, against the bare prediction on
// the same inputs and state, timed in turn, the order swapped every other
// iteration. Both write at one position 300 into the cache.
void BM_DecodeStepAgainstPrediction(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const ml::Model decode = ml::Model::load(benchModels() / "LM-Decode-M2048-fp16-stateful.mlmodelc",
                                           {.computeUnits = ml::ComputeUnits::cpuOnly, .intraOpThreads = threads});
  const ml::State decodeState = decode.makeState();
  constexpr std::int64_t position = 300, token = 150'016 + 77;
  ml::MultiArray ids({1, 1}, ml::MultiArrayDataType::int32);
  ml::MultiArray curLen({1}, ml::MultiArrayDataType::int32);
  ids.data<std::int32_t>()[0] = static_cast<std::int32_t>(token);
  curLen.data<std::int32_t>()[0] = static_cast<std::int32_t>(position);
  const ml::DictionaryFeatureProvider bareInputs({{"input_ids", ids}, {"cur_len", curLen}});
  // The first prediction packs the weights; neither side pays it.
  benchmark::DoNotOptimize(decode.prediction(bareInputs, decodeState));
  NeuTtsSynthesizer::DecodeStep step(decode, decodeState);
  dezerezizi::SplitMix64 random(5);
  Timed synthesizer, bare;
  int calls = 0;
  const auto synthesizerStep = [&] {
    const std::span<const float> logits = step(token, position);
    benchmark::DoNotOptimize(NeuTtsSynthesizer::sampleTopK(logits, C::defaultTopK, std::nullopt, random, 1.0f));
  };
  const auto barePrediction = [&] { benchmark::DoNotOptimize(decode.prediction(bareInputs, decodeState)); };
  for (auto _ : state) {
    if (calls++ % 2 == 0) {
      synthesizer.add(synthesizerStep);
      bare.add(barePrediction);
    } else {
      bare.add(barePrediction);
      synthesizer.add(synthesizerStep);
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["step_ms_per_code"] = 1000 * synthesizer.wall / n;
  state.counters["step_cpu_ms"] = 1000 * synthesizer.cpu / n;
  state.counters["prediction_ms"] = 1000 * bare.wall / n;
  state.counters["prediction_cpu_ms"] = 1000 * bare.cpu / n;
  state.counters["ratio"] = synthesizer.wall / bare.wall;
  state.counters["cpu_ratio"] = synthesizer.cpu / bare.cpu;
  state.counters["goal_ratio"] = 1.1;
}
// Argument: the runtime's threads (1 for the pinned figure).
BENCHMARK(BM_DecodeStepAgainstPrediction)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
