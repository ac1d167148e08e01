// The audio language model's model runners. Pin the program to one core
// (for example with taskset) for the one-core goals: the per-frame depth
// noise (goal 0.5 ms), sampling the twelve codebooks of a frame (goal
// 0.3 ms) and the codec head on 150 rows (goal 10 ms); and the codec
// worker on 25-frame calls as a real-time factor (goal 10x) over the
// scripted decoder, so that the head and overlap-add are what it measures.
// On every core: depth decoding of one frame over the bench depth decoder
// (real widths, random weights, made on first need into build/bench-models/;
// goal 15 ms), and the codec worker over the bench codec decoder and head
// of the real widths as a real-time factor (goal 10x).
//
// "ofGoal" is goal / measured time (above 1 meets the goal).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "Dezerezizi/LFM3Audio/LFM3AudioCodec.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioDepthDecoder.h"
#include "platform/onnxrt/Core/DataType.h"

namespace {

using namespace dezerezizi;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seeded normal values rounded to halves.
std::vector<std::uint16_t> randomHalves(std::size_t count, unsigned seed, float deviation) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, deviation);
  std::vector<std::uint16_t> values(count);
  for (auto& v : values) v = platform::onnxrt::floatToHalf(normal(random));
  return values;
}

fs::path scriptedCodec() { return fs::path(DEZEREZIZI_LFM3_MODELS_DIR) / "scripted" / "codec"; }

// Random weights of the real widths; the Hann window.
LFM3AudioCodecHead randomHead() {
  std::mt19937 random(5);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::vector<float> values(static_cast<std::size_t>(LFM3AudioCodecSizes::headFloats));
  const std::size_t window = LFM3AudioCodecSizes::segment;
  for (std::size_t i = 0; i + window < values.size(); ++i) values[i] = normal(random);
  for (std::size_t j = 0; j < window; ++j) {
    values[values.size() - window + j] = 0.5f - 0.5f * std::cos(2.0f * 3.14159265f * j / window);
  }
  return LFM3AudioCodecHead::fromFloats(values);
}

std::unique_ptr<LFM3AudioCodecWorker> codecWorker() {
  std::map<std::int64_t, platform::ml::Model> models;
  const fs::path folder = scriptedCodec() / "coreml" / "CodecDecoder-fp16.mlmodelc";
  for (const std::int64_t n : {1, 4, 25}) {
    models.emplace(n, platform::ml::Model::load(folder, {.functionName = "f" + std::to_string(n)}));
  }
  return std::make_unique<LFM3AudioCodecWorker>(models, randomHead());
}

void DepthNoiseOneCore(benchmark::State& state) {
  std::uint64_t rng = 1234;
  std::vector<float> uniforms;
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto draw = drawDepthNoise(rng, uniforms);
    benchmark::DoNotOptimize(draw.noise.data());
    best = std::min(best, secondsSince(start));
  }
  state.counters["ms"] = best * 1e3;
  state.counters["ofGoal"] = 0.5e-3 / best;
}

void DepthSamplingOneCore(benchmark::State& state) {
  std::mt19937 random(9);
  const auto logits = randomHalves(LFM3AudioDepth::flatSize, 9, 3.0f);
  std::uint64_t rng = 77;
  std::vector<float> uniforms;
  const auto draw = drawDepthNoise(rng, uniforms);
  LFM3AudioPresenceHistory history;
  for (int f = 0; f < 200; ++f) {
    LFM3AudioFrame frame{};
    for (auto& c : frame) c = static_cast<std::int32_t>(random() % 2016);
    history.record(frame);
  }
  std::vector<float> row(LFM3AudioDepth::vocab), selection(LFM3AudioDepth::vocab);
  const LFM3AudioSpeechSampling sampling;
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::int32_t sum = 0;
    for (std::int64_t k = 0; k < LFM3AudioDepth::codebooks; ++k) {
      const std::int64_t at = k * LFM3AudioDepth::vocab;
      sum += LFM3AudioDepthDecoder::sample(logits.data() + at, draw.noise.data() + at, history.counts.data() + at,
                                           sampling, row.data(), selection.data());
    }
    benchmark::DoNotOptimize(sum);
    best = std::min(best, secondsSince(start));
  }
  state.counters["ms"] = best * 1e3;
  state.counters["ofGoal"] = 0.3e-3 / best;
}

void RenderRows150OneCore(benchmark::State& state) {
  openblas_set_num_threads(1);
  auto worker = codecWorker();
  const auto hidden = randomHalves(150 * LFM3AudioCodecSizes::latent, 3, 1.0f);
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    worker->renderRows(hidden.data(), 150);
    benchmark::DoNotOptimize(worker->renderedFrames(150).data());
    best = std::min(best, secondsSince(start));
  }
  state.counters["ms"] = best * 1e3;
  state.counters["ofGoal"] = 10e-3 / best;
}

void CodecRealTime(benchmark::State& state) {
  auto worker = codecWorker();
  std::vector<LFM3AudioFrame> frames(250);
  for (std::size_t f = 0; f < frames.size(); ++f) frames[f].fill(static_cast<std::int32_t>(f * 37 % 2016));
  const double audioSeconds = static_cast<double>(frames.size()) * 0.08;
  double best = 1e9;
  for (auto _ : state) {
    worker->reset();
    const auto start = Clock::now();
    auto samples = worker->decode(frames, true);
    benchmark::DoNotOptimize(samples.data());
    best = std::min(best, secondsSince(start));
  }
  state.counters["realTime"] = audioSeconds / best;
  state.counters["ofGoal"] = audioSeconds / best / 10.0;
}

// build/bench-models/<name>, made by the generator's --bench-<kind>.
fs::path benchFolder(const std::string& kind, const std::string& model) {
  const fs::path path = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / ("lfm3-" + kind);
  if (!fs::exists(path / "coreml" / (model + ".mlmodelc") / "coremldata.bin")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/models/make_lfm3_models.py' --bench-" + kind + " '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench folder could not be made: " + command);
  }
  return path;
}

const fs::path& benchDepth() {
  static const fs::path folder = benchFolder("depth", "DepthDecoder-fp16");
  return folder;
}

void CodecBenchRealTime(benchmark::State& state) {
  const fs::path folder = benchFolder("codec", "CodecDecoder-fp16");
  std::map<std::int64_t, platform::ml::Model> models;
  for (const std::int64_t n : {1, 4, 25}) {
    models.emplace(n, platform::ml::Model::load(folder / "coreml" / "CodecDecoder-fp16.mlmodelc",
                                                {.functionName = "f" + std::to_string(n)}));
  }
  LFM3AudioCodecWorker worker(models, LFM3AudioCodecHead::load(folder / "assets" / "codec_head.f32.bin"));
  std::vector<LFM3AudioFrame> frames(250);
  for (std::size_t f = 0; f < frames.size(); ++f) frames[f].fill(static_cast<std::int32_t>(f * 37 % 2016));
  const double audioSeconds = static_cast<double>(frames.size()) * 0.08;
  double best = 1e9;
  for (auto _ : state) {
    worker.reset();
    const auto start = Clock::now();
    auto samples = worker.decode(frames, true);
    benchmark::DoNotOptimize(samples.data());
    best = std::min(best, secondsSince(start));
  }
  state.counters["realTime"] = audioSeconds / best;
  state.counters["ofGoal"] = audioSeconds / best / 10.0;
}

void DepthDecodePerFrame(benchmark::State& state) {
  const fs::path model = benchDepth() / "coreml" / "DepthDecoder-fp16.mlmodelc";
  auto tables = LFM3AudioHalfTable::of(LFM3AudioArrays::readExactFile(
      benchDepth() / "assets" / "depth_tables.f16.bin", LFM3AudioDepth::tableRows * LFM3AudioDepth::slotWidth * 2));
  LFM3AudioDepthDecoder decoder(platform::ml::Model::load(model, {.functionName = "depth_in"}),
                                platform::ml::Model::load(model, {.functionName = "depth_pass"}), tables, {});
  const auto hidden = randomHalves(LFM3AudioDepth::hiddenSize, 4, 1.0f);
  std::uint64_t rng = 8;
  std::vector<float> uniforms;
  const auto draw = drawDepthNoise(rng, uniforms);
  LFM3AudioPresenceHistory history;
  decoder.decode(hidden, draw.order, draw.noise, history.counts);
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto codes = decoder.decode(hidden, draw.order, draw.noise, history.counts);
    benchmark::DoNotOptimize(codes.data());
    best = std::min(best, secondsSince(start));
  }
  state.counters["ms"] = best * 1e3;
  state.counters["ofGoal"] = 15e-3 / best;
}

BENCHMARK(DepthNoiseOneCore)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(DepthSamplingOneCore)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(RenderRows150OneCore)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(CodecRealTime)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DepthDecodePerFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CodecBenchRealTime)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
