// The Cohere recogniser with bench folders of real widths and random weights
// (made here on first need into build/bench-models/, never by the build):
//   - the host work of one decoder step: the logits widened from Float16,
//     the repetition penalty and the n-gram ban over 16,384 scores with 448
//     tokens of history (goal: at most 50 us);
//   - the front end over 35 s, 560,000 samples, on one core (goal: 40 ms);
//   - one decoder step of the 8-layer decoder over 448 Float16 cache slots
//     and 438 encoder frames, on all cores (goal: 60 ms) and on one;
//   - a 35 s window of 100 tokens on all cores (goal: 8 s) and 10 minutes
//     of audio through transcribe as a real-time factor (goal: at least 3).
// The encoder's 48 layers of 1280 do not fit one ONNX file (protocol
// buffers stop at 2 GiB), so the window runs an encoder of ENCODER_LAYERS
// layers and reports its per-layer time and the 48-layer estimate beside it.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Cohere/CoherePipeline.h"
#include "platform/onnxrt/Core/DataType.h"
#include "bench/BenchSignals.h"

using namespace dezerezizi;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

constexpr int encoderLayers = 8;

std::filesystem::path benchFolder(int layers) {
  const auto folder =
      std::filesystem::path(TIRLOW_BINARY_DIR) / "bench-models" / ("cohere-" + std::to_string(layers) + "-layers");
  if (!std::filesystem::exists(folder / "vocab.json")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/Cohere/models/make_cohere_models.py' --bench '" + folder.string() + "' " +
                                std::to_string(layers);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench folder could not be made: " + command);
  }
  return folder;
}

const CoherePipeline::LoadedModels& models() {
  static const CoherePipeline::LoadedModels loaded = [] {
    const auto folder = benchFolder(encoderLayers);
    return CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v3);
  }();
  return loaded;
}

using tirlow::benchsignals::speechLike;

std::unique_ptr<tbb::global_control> limitThreads(int threads) {
  openblas_set_num_threads(threads);
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                               static_cast<std::size_t>(threads));
}

void BM_HostStep(benchmark::State& state) {
  MultiArray logits({1, 1, 16384}, MultiArrayDataType::float16);
  std::vector<float> source(16384);
  std::mt19937 random(3);
  std::normal_distribution<float> normal;
  for (float& v : source) v = normal(random);
  platform::onnxrt::floatsToHalves(source.data(), logits.data<std::uint16_t>(), 16384);
  std::vector<int> history(448);
  for (int& id : history) id = static_cast<int>(random() % 16384);
  for (auto _ : state) {
    auto scores = CoherePipeline::floatValues(logits);
    CoherePipeline::applyRepetitionPenalty(scores, history, 1.2f);
    CoherePipeline::blockRepeatedNgrams(scores, history, 3);
    benchmark::DoNotOptimize(CoherePipeline::argmax(scores));
  }
  state.counters["goal_us"] = 50;
}
BENCHMARK(BM_HostStep)->Unit(benchmark::kMicrosecond);

void BM_FrontEnd(benchmark::State& state) {
  const auto guard = limitThreads(1);
  const CohereMelSpectrogram mel;
  const auto audio = speechLike(560000);
  for (auto _ : state) {
    auto features = mel.compute(audio);
    benchmark::DoNotOptimize(features.mel.data());
  }
  state.counters["goal_ms"] = 40;
}
BENCHMARK(BM_FrontEnd)->Unit(benchmark::kMillisecond);

void BM_DecoderStep(benchmark::State& state) {
  const auto guard = limitThreads(static_cast<int>(state.range(0)));
  const auto& m = models();
  MultiArray hidden({1, 438, 1280}, MultiArrayDataType::float32);
  const auto cross = CoherePipeline::makeCrossAttentionMask(438, 438, MultiArrayDataType::float16);
  std::vector<MultiArray> caches;
  for (int i = 0; i < 16; ++i) caches.emplace_back(platform::ml::Shape{1, 8, 448, 128}, MultiArrayDataType::float16);
  int step = 200;
  for (auto _ : state) {
    platform::ml::DictionaryFeatureProvider in(
        {{"input_id", MultiArray({1, 1}, MultiArrayDataType::int32)},
         {"position_id", MultiArray({1, 1}, MultiArrayDataType::int32)},
         {"encoder_hidden_states", hidden},
         {"cross_attention_mask", cross},
         {"attention_mask", CoherePipeline::makeAttentionMask(step, 448, true, MultiArrayDataType::float16)}});
    in.multiArray("input_id")->data<std::int32_t>()[0] = 1000 + step;
    in.multiArray("position_id")->data<std::int32_t>()[0] = step;
    for (int i = 0; i < 8; ++i) {
      in.set("k_cache_" + std::to_string(i), caches[static_cast<std::size_t>(2 * i)]);
      in.set("v_cache_" + std::to_string(i), caches[static_cast<std::size_t>(2 * i + 1)]);
    }
    const auto out = m.decoder.prediction(in);
    for (int i = 0; i < 8; ++i) {
      caches[static_cast<std::size_t>(2 * i)] = *out.multiArray("k_cache_" + std::to_string(i) + "_out");
      caches[static_cast<std::size_t>(2 * i + 1)] = *out.multiArray("v_cache_" + std::to_string(i) + "_out");
    }
    step = step < 440 ? step + 1 : 200;
  }
  state.counters["goal_ms"] = 60;
}
BENCHMARK(BM_DecoderStep)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Window(benchmark::State& state) {
  const auto guard = limitThreads(8);
  const auto& m = models();
  CoherePipeline pipeline(std::make_unique<CohereMelSpectrogram>());
  const auto audio = speechLike(560000);
  CoherePipeline::TranscriptionResult result;
  for (auto _ : state) {
    result = pipeline.transcribeWindow(audio, m, CohereAsrConfig::Language::english, {.maxNewTokens = 100});
  }
  state.counters["tokens"] = static_cast<double>(result.tokenIds.size());
  state.counters["encoder_s"] = result.encoderSeconds;
  state.counters["decoder_s"] = result.decoderSeconds;
  state.counters["total_s"] = result.totalSeconds;
  state.counters["encoder_layer_s"] = result.encoderSeconds / encoderLayers;
  state.counters["estimate_48_layers_s"] = result.totalSeconds + result.encoderSeconds / encoderLayers * (48 - encoderLayers);
  state.counters["goal_s"] = 8;
}
BENCHMARK(BM_Window)->Unit(benchmark::kSecond)->Iterations(1);

void BM_TenMinutes(benchmark::State& state) {
  const auto guard = limitThreads(8);
  const auto& m = models();
  CoherePipeline pipeline(std::make_unique<CohereMelSpectrogram>());
  const auto audio = speechLike(600 * 16000);
  CoherePipeline::TranscriptionResult result;
  for (auto _ : state) {
    result = pipeline.transcribe(audio, m, CohereAsrConfig::Language::english, {.maxNewTokens = 100});
  }
  const double windows = static_cast<double>(CoherePipeline::windowRanges(static_cast<std::int64_t>(audio.size())).size());
  const double estimate = result.totalSeconds + result.encoderSeconds / encoderLayers * (48 - encoderLayers);
  state.counters["windows"] = windows;
  state.counters["rtf"] = 600.0 / result.totalSeconds;
  state.counters["rtf_estimate_48_layers"] = 600.0 / estimate;
  state.counters["goal_rtf"] = 3;
}
BENCHMARK(BM_TenMinutes)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
