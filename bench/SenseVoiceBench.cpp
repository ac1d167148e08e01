// The SenseVoice recogniser with a bench pack of real widths and random
// weights (made here on first need into build/bench-models/, never by the
// build):
//   - ctcGreedyArgmax over [1, 1804, 25055] Float16 logits with their
//     widening (goal: at most 30 ms);
//   - a 30 s utterance through transcribeDetailed as a real-time factor on
//     one thread (goal: at least 8) and on eight (goal: at least 25);
//   - the largest bucket, 1800 frames (108 s of audio), through the encoder.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Paraformer/LogitsReaders.h"
#include "Dezerezizi/SenseVoice/SenseVoiceManager.h"
#include "bench/OneUtteranceBenchSupport.h"
#include "platform/onnxrt/Core/DataType.h"
#include "bench/BenchSignals.h"

using namespace dezerezizi;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

std::filesystem::path benchFolder() {
  return onebench::benchPack("SenseVoice/models/make_sensevoice_models.py", "sensevoice-70-blocks", 70);
}

SenseVoiceManager& manager() {
  static SenseVoiceManager instance(SenseVoiceModels::load(benchFolder(), SenseVoiceEncoderPrecision::fp16), 0, 15);
  return instance;
}

using tirlow::benchsignals::speechLike;

using onebench::limitThreads;

void BM_GreedyArgmaxFloat16(benchmark::State& state) {
  constexpr std::int64_t frames = 1804, classes = 25055;
  MultiArray logits({1, frames, classes}, MultiArrayDataType::float16);
  std::vector<float> source(static_cast<std::size_t>(frames * classes));
  std::mt19937 random(5);
  std::normal_distribution<float> normal(0.0f, 3.0f);
  for (float& v : source) v = normal(random);
  platform::onnxrt::floatsToHalves(source.data(), logits.data<std::uint16_t>(), frames * classes);
  for (auto _ : state) benchmark::DoNotOptimize(ctcGreedyArgmax(logits, frames));
  state.counters["goal_ms"] = 30;
}
BENCHMARK(BM_GreedyArgmaxFloat16)->Unit(benchmark::kMillisecond);

void BM_Utterance30s(benchmark::State& state) {
  const auto guard = limitThreads(static_cast<int>(state.range(0)));
  const auto audio = speechLike(30 * 16000);
  auto& recogniser = manager();
  (void)recogniser.transcribeDetailed(audio);  // warm
  for (auto _ : state) benchmark::DoNotOptimize(recogniser.transcribeDetailed(audio));
  state.counters["rtf"] = benchmark::Counter(30.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["goal_rtf"] = state.range(0) == 1 ? 8 : 25;
}
BENCHMARK(BM_Utterance30s)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_Bucket1800(benchmark::State& state) {
  const auto guard = limitThreads(static_cast<int>(state.range(0)));
  auto& recogniser = manager();
  const auto audio = speechLike(1800 * 960);
  const MultiArray computed = recogniser.computeFeatures(audio);
  for (auto _ : state) benchmark::DoNotOptimize(recogniser.runEncoder(computed));
  state.counters["audio_s"] = 108;
  state.counters["rtf"] = benchmark::Counter(108.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Bucket1800)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
