// The batch recogniser on one 15 s window through AsrManager::transcribe,
// with bench packs of real widths and random weights (made here on first
// need into build/bench-models/, never by the build):
//   - preprocessor, encoder and decode times of the 24-layer pack, the
//     decode's share (goal: under 20 % on one core) and the real-time factor
//     (goal: at least 3 on one core), on one core and on all;
//   - per-layer encoder time from the 2- and 4-layer packs against the
//     layer's bare OpenBLAS products on one thread (goal: at most 1.3), and
//     how well it accounts for the 24-layer encoder (goal: within 10 %);
//   - the pass's own overhead with the scripted pack: transcribe against its
//     model calls (goal: under 1 ms).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/ASR/AsrManager.h"

using namespace dezerezizi;

namespace {

// On one core every stage runs on the calling thread (oneTBB limited to one
// thread, OpenBLAS on one), so its processor time is the stage's cost even
// on a shared, loaded machine; with all cores wall time is what counts.
bool oneCore = false;

struct Clock {
  double wall;
  double thread;
};

Clock now() {
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
          static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9};
}

double seconds(const Clock& since) {
  const Clock current = now();
  return oneCore ? current.thread - since.thread : current.wall - since.wall;
}

std::filesystem::path benchPack(int layers) {
  const std::filesystem::path folder =
      std::filesystem::path(TIRLOW_BINARY_DIR) / "bench-models" / ("asr-" + std::to_string(layers) + "-layers");
  if (!std::filesystem::exists(folder / "parakeet_vocab.json")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) + "/Dezerezizi/ASR/models/make_asr_models.py' --bench '" +
                                folder.string() + "' " + std::to_string(layers);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench pack could not be made: " + command);
  }
  return folder;
}

// 15 s of speech-like noise bursts (the random pack hears no words anyway).
std::vector<float> clip() {
  std::vector<float> samples(240000);
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * static_cast<double>(i) / 16000.0);
    samples[i] = static_cast<float>(envelope) * noise(random);
  }
  return samples;
}

struct Parts {
  double preprocessor = 0;
  double encoder = 0;
  double decode = 0;
  double total() const { return preprocessor + encoder + decode; }
};

// The pass's three stages run on their own with the inputs the pass gives
// them.
Parts timeParts(AsrManager& manager, const AsrModels& models, const std::vector<float>& samples) {
  Parts parts;
  auto input = manager.preparePreprocessorInput(samples, static_cast<std::int64_t>(samples.size()));
  auto start = now();
  auto mel = models.preprocessor.prediction(input);
  parts.preprocessor = seconds(start);
  start = now();
  auto encoded = models.encoder->prediction(mel);
  parts.encoder = seconds(start);
  TdtDecoderV3 decoder{AppLogger("TDT"), ASRConfig::defaultConfig(), TdtModelInference{}};
  TdtDecodeArguments arguments;
  arguments.encoderOutput = *encoded.multiArray("encoder");
  arguments.encoderSequenceLength = static_cast<std::int64_t>(encoded.multiArray("encoder_length")->value(0));
  arguments.actualFrames = 188;
  arguments.punctuationTokenIds = std::set<std::int64_t>{7883, 7956, 8020};
  auto state = TdtDecoderState::make(2);
  start = now();
  auto hypothesis = decoder.decode(arguments, models.decoder, models.joint, state);
  parts.decode = seconds(start);
  benchmark::DoNotOptimize(hypothesis.ySequence.data());
  return parts;
}

std::unique_ptr<tbb::global_control> limitThreads(int threads) {
  oneCore = threads == 1;
  if (threads <= 0) return nullptr;
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                               static_cast<std::size_t>(threads));
}

void BM_Transcribe(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const auto limit = limitThreads(threads);
  const AsrModels models = AsrModels::loadFromFolder(benchPack(layers), AsrModelVersion::v3);
  AsrManager manager(ASRConfig::defaultConfig(), models);
  const auto samples = clip();
  double best = 1e9;
  Parts bestParts{1e9, 1e9, 1e9};
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto decoderState = TdtDecoderState::make(2);
    const auto start = now();
    const ASRResult result = manager.transcribe(samples, decoderState);
    best = std::min(best, seconds(start));
    tokens = result.tokenTimings->size();
    state.PauseTiming();
    const Parts parts = timeParts(manager, models, samples);
    bestParts.preprocessor = std::min(bestParts.preprocessor, parts.preprocessor);
    bestParts.encoder = std::min(bestParts.encoder, parts.encoder);
    bestParts.decode = std::min(bestParts.decode, parts.decode);
    state.ResumeTiming();
  }
  state.counters["transcribe_s"] = best;
  state.counters["preprocessor_ms"] = bestParts.preprocessor * 1e3;
  state.counters["encoder_ms"] = bestParts.encoder * 1e3;
  state.counters["decode_ms"] = bestParts.decode * 1e3;
  state.counters["decode_share"] = bestParts.decode / best;
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["rtf"] = 15.0 / best;
  state.SetLabel(std::to_string(layers) + " layers, " +
                 (threads == 1 ? "one core; goals (24 layers): decode_share < 0.2, rtf >= 3" : "all cores"));
}
// Arguments: encoder layers, threads (0: all cores).
BENCHMARK(BM_Transcribe)->Args({2, 1})->Args({24, 1})->Args({24, 0})->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

struct Product {
  std::int64_t batch, m, n, k;
  bool transB;
};

// One conformer layer's matrix products, as the bench pack's layer runs
// them, on one thread with buffers made once.
double layerProductsSeconds() {
  constexpr std::int64_t t = 188, d = 1024, f = 4096, h = 8, w = 128;
  const std::vector<Product> products = {
      {1, t, f, d, false}, {1, t, d, f, false},                                           // feed-forward 1
      {1, t, d, d, false}, {1, t, d, d, false}, {1, t, d, d, false},                      // queries, keys, values
      {h, t, t, w, true},  {h, t, w, t, false}, {1, t, d, d, false},                      // scores, context, output
      {1, t, 2 * d, d, false}, {1, t, d, d, false},                                       // convolution module
      {1, t, f, d, false}, {1, t, d, f, false},                                           // feed-forward 2
  };
  std::vector<std::vector<float>> a, b, c;
  for (const Product& p : products) {
    a.emplace_back(static_cast<std::size_t>(p.batch * p.m * p.k), 0.01f);
    b.emplace_back(static_cast<std::size_t>(p.batch * p.k * p.n), 0.01f);
    c.emplace_back(static_cast<std::size_t>(p.batch * p.m * p.n), 0.0f);
  }
  openblas_set_num_threads(1);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = now();
    for (std::size_t i = 0; i < products.size(); ++i) {
      const Product& p = products[i];
      for (std::int64_t j = 0; j < p.batch; ++j)
        cblas_sgemm(CblasRowMajor, CblasNoTrans, p.transB ? CblasTrans : CblasNoTrans, int(p.m), int(p.n), int(p.k),
                    1.0f, a[i].data() + j * p.m * p.k, int(p.k), b[i].data() + j * p.k * p.n, int(p.transB ? p.k : p.n),
                    0.0f, c[i].data() + j * p.m * p.n, int(p.n));
    }
    best = std::min(best, seconds(start));
  }
  return best;
}

double encoderSeconds(int layers, int rounds) {
  const AsrModels models = AsrModels::loadFromFolder(benchPack(layers), AsrModelVersion::v3);
  AsrManager manager(ASRConfig::defaultConfig(), models);
  const auto samples = clip();
  auto mel = models.preprocessor.prediction(manager.preparePreprocessorInput(samples, 240000));
  models.encoder->prediction(mel);
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = now();
    auto out = models.encoder->prediction(mel);
    best = std::min(best, seconds(start));
  }
  return best;
}

void BM_EncoderLayers(benchmark::State& state) {
  const auto limit = limitThreads(1);
  double two = 0, four = 0, full = 0;
  for (auto _ : state) {
    two = encoderSeconds(2, 5);
    four = encoderSeconds(4, 5);
    full = encoderSeconds(24, 2);
  }
  const double perLayer = (four - two) / 2;
  const double predicted = two + 22 * perLayer;
  const double products = layerProductsSeconds();
  state.counters["encoder2_ms"] = two * 1e3;
  state.counters["encoder4_ms"] = four * 1e3;
  state.counters["encoder24_ms"] = full * 1e3;
  state.counters["per_layer_ms"] = perLayer * 1e3;
  state.counters["predicted24_ms"] = predicted * 1e3;
  state.counters["accounting_error"] = std::abs(predicted - full) / full;
  state.counters["layer_products_ms"] = products * 1e3;
  state.counters["ratio_to_products"] = perLayer / products;
  state.SetLabel("one core; goals: ratio_to_products <= 1.3, accounting_error <= 0.1");
}
BENCHMARK(BM_EncoderLayers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PassOverheadScripted(benchmark::State& state) {
  const auto limit = limitThreads(1);
  const AsrModels models =
      AsrModels::loadFromFolder(std::filesystem::path(TIRLOW_BINARY_DIR) / "Dezerezizi" / "asr-models" / "scripted" / "v3",
                                AsrModelVersion::v3);
  AsrManager manager(ASRConfig::defaultConfig(), models);
  const auto samples = clip();
  double bestTotal = 1e9;
  double bestParts = 1e9;
  // Each transcription is paired with its model calls run alone; the
  // median of the differences is the pass's own cost.
  std::vector<double> differences;
  for (auto _ : state) {
    auto decoderState = TdtDecoderState::make(2);
    const auto start = now();
    auto result = manager.transcribe(samples, decoderState);
    const double total = seconds(start);
    benchmark::DoNotOptimize(result.text.data());
    state.PauseTiming();
    const double parts = timeParts(manager, models, samples).total();
    state.ResumeTiming();
    bestTotal = std::min(bestTotal, total);
    bestParts = std::min(bestParts, parts);
    differences.push_back(total - parts);
  }
  std::sort(differences.begin(), differences.end());
  state.counters["transcribe_ms"] = bestTotal * 1e3;
  state.counters["model_calls_ms"] = bestParts * 1e3;
  state.counters["overhead_ms"] = differences[differences.size() / 2] * 1e3;
  state.SetLabel("goal: overhead_ms < 1");
}
BENCHMARK(BM_PassOverheadScripted)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
