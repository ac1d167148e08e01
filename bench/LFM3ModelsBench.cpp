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
// The bench backbone (24 layers of 2048 in two stages of int8 weights in
// blocks of 32, or the 2-layer pack as Arg 2) and the bench audio encoder,
// made on first need as well: a decode step at position 400 against the
// bare products of the same weights in the same run (goal 1.3x), a
// 400-position prefill, a live n12 encoder call (goal 20 ms) and the n375
// call of 30 s. The backbone runs at the precision its metadata allows
// (bfloat16 products where the processor computes them); the encoder at
// float32 (Arg 0) and bfloat16 (Arg 1). The 24-layer runs each hold
// several GB: run one such benchmark per process (--benchmark_filter).
//
// "ofGoal" is goal / measured time (above 1 meets the goal).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <unordered_set>

#include "Dezerezizi/LFM3Audio/LFM3AudioCodec.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioCoreMLBackbone.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioCoreMLEncoder.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioDepthDecoder.h"
#include "platform/onnxrt/Core/DataType.h"
#include "bench/BenchTiming.h"

namespace {

using namespace dezerezizi;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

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
    best = std::min(best, since(start));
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
    best = std::min(best, since(start));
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
    best = std::min(best, since(start));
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
    best = std::min(best, since(start));
  }
  state.counters["realTime"] = audioSeconds / best;
  state.counters["ofGoal"] = audioSeconds / best / 10.0;
}

// build/bench-models/lfm3-<kind>, made by the generator's --bench-<kind>
// unless `last` (the file the generator writes last) is there.
fs::path benchFolder(const std::string& kind, const fs::path& last) {
  const fs::path path = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / ("lfm3-" + kind);
  if (!fs::exists(path / last)) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/LFM3Audio/models/make_lfm3_models.py' --bench-" + kind + " '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench folder could not be made: " + command);
  }
  return path;
}

const fs::path& benchDepth() {
  static const fs::path folder = benchFolder("depth", "assets/codebook_embedding.f16.bin");
  return folder;
}

void CodecBenchRealTime(benchmark::State& state) {
  const fs::path folder = benchFolder("codec", "assets/codec_head.f32.bin");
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
    best = std::min(best, since(start));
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
    best = std::min(best, since(start));
  }
  state.counters["ms"] = best * 1e3;
  state.counters["ofGoal"] = 15e-3 / best;
}

// --- Backbone and encoder of the real widths

constexpr std::int64_t benchHidden = 2048;
constexpr std::int64_t decodePosition = 400;
constexpr std::int64_t prefillPositions = 400;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

fs::path benchBackbone(std::int64_t layers) {
  return benchFolder("backbone-" + std::to_string(layers), "assets/config.json");
}

platform::ml::Model loadFunction(const fs::path& folder, const std::string& model, const std::string& function,
                                 std::optional<bool> reduced = std::nullopt) {
  return platform::ml::Model::load(folder / "coreml" / (model + ".mlmodelc"),
                                   {.functionName = function, .reducedPrecision = reduced});
}

std::string packageStem(const std::string& package) { return fs::path(package).stem().string(); }

// One prediction of a model on arrays made once, its outputs bound.
struct BoundPrediction {
  platform::ml::Model model;
  LFM3AudioInputs::Arrays arrays;
  LFM3AudioInputs inputs;
  LFM3AudioInputs::Arrays outputs;
  platform::ml::PredictionOptions options;

  explicit BoundPrediction(platform::ml::Model m)
      : model(std::move(m)),
        arrays(LFM3AudioArrays::zeroInputs(model.modelDescription())),
        inputs(arrays),
        outputs(LFM3AudioArrays::zeroOutputBackings(model.modelDescription())) {
    for (const auto& [name, array] : outputs) options.outputBackings.emplace(name, array);
  }
  void run() { model.prediction(inputs, options); }
};

// The stages' and the head's products alone, chained as the decode step
// chains its models: the reference of the decode step's goal.
struct BareProducts {
  std::vector<BoundPrediction> stages;
  std::optional<BoundPrediction> head;

  BareProducts(const fs::path& folder, const LFM3AudioPackConfig& config) {
    for (const auto& stage : config.stages) {
      stages.emplace_back(loadFunction(folder, packageStem(stage.package) + "-bare", "decode_512"));
    }
    head.emplace(loadFunction(folder, packageStem(config.head.package) + "-bare", "main"));
    const auto rows = randomHalves(benchHidden, 21, 1.0f);
    std::copy(rows.begin(), rows.end(),
              LFM3AudioArrays::halves(LFM3AudioArrays::require(stages[0].arrays, "x"), benchHidden, "x"));
    for (std::size_t i = 1; i < stages.size(); ++i) {
      stages[i].inputs.set(LFM3AudioArrays::require(stages[i - 1].outputs, "h"), "x");
    }
    head->inputs.set(LFM3AudioArrays::require(stages.back().outputs, "h"), "h");
  }
  void run(bool withHead) {
    for (auto& stage : stages) stage.run();
    if (withHead) head->run();
  }
};

std::unique_ptr<LFM3AudioCoreMLBackbone> benchBackboneModel(const fs::path& folder) {
  auto config = LFM3AudioPackConfig::load(folder / "assets" / "config.json");
  std::map<std::string, LFM3AudioStageModel> stageModels;
  for (std::size_t j = 0; j < config.stages.size(); ++j) {
    const std::string model = packageStem(config.stages[j].package);
    for (const auto& function : config.stages[j].functions) {
      const std::string name = function.name;
      stageModels.emplace(std::to_string(j) + ":" + name, LFM3AudioStageModel::deferred([folder, model, name] {
                            return loadFunction(folder, model, name);
                          }));
    }
  }
  // Rows are fed as embeddings, so no table is read.
  LFM3AudioEmbeddingTable embedding{.vocab = 0, .hidden = config.hiddenSize, .data = {}, .owner = nullptr};
  auto head = loadFunction(folder, packageStem(config.head.package), "main");
  return std::make_unique<LFM3AudioCoreMLBackbone>(config, embedding, stageModels, std::move(head));
}

// Random weights that overflow would time a model of NaNs: the figures
// count only for finite results.
void requireFinite(std::span<const std::uint16_t> halves, const char* what) {
  for (const std::uint16_t h : halves) {
    if (!std::isfinite(platform::onnxrt::halfToFloat(h)))
      throw std::runtime_error(std::string(what) + " is not finite");
  }
}

void requireToken(std::int32_t token, std::int64_t vocab) {
  if (token < 0 || token >= vocab) throw std::runtime_error("the head picked " + std::to_string(token));
}

template <typename Step>
std::vector<double> timed(int count, Step&& step) {
  std::vector<double> seconds;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    step();
    seconds.push_back(since(start));
  }
  return seconds;
}

// A decode step at position 400 (the head's pick included) against the
// bare products of the same weights, each the median of its runs (and the
// fastest against the fastest). The bare
// models run before the pack is loaded and again after it is let go, so
// that one copy of the weights is held at a time and a change of the
// machine's load between them shows.
struct BareTimes {
  double withHead = 0, stages = 0, fastest = 0;
};

BareTimes timeBareProducts(const fs::path& folder, const LFM3AudioPackConfig& config, int runs) {
  BareProducts products(folder, config);
  timed(2, [&] { products.run(true); });
  BareTimes times;
  const auto withHead = timed(runs, [&] { products.run(true); });
  times.withHead = median(withHead);
  times.fastest = *std::min_element(withHead.begin(), withHead.end());
  times.stages = median(timed(runs, [&] { products.run(false); }));
  return times;
}

void BackboneDecodeStep(benchmark::State& state) {
  const fs::path folder = benchBackbone(state.range(0));
  const auto config = LFM3AudioPackConfig::load(folder / "assets" / "config.json");
  constexpr int runs = 15;
  const BareTimes before = timeBareProducts(folder, config, runs);
  double stepSeconds = 0, stagesSeconds = 0, fastestStep = 0;
  {
    auto backbone = benchBackboneModel(folder);
    const auto feed = LFM3AudioFeed::embeddings(randomHalves(benchHidden, 22, 1.0f));
    const std::unordered_set<std::int32_t> none;
    auto step = [&](const std::unordered_set<std::int32_t>* excluding) {
      backbone->setSlot(decodePosition);
      benchmark::DoNotOptimize(backbone->forward(feed, excluding).token);
    };
    timed(2, [&] { step(&none); });
    backbone->setSlot(decodePosition);
    requireFinite(backbone->forward(feed, nullptr).hidden, "the hidden row");
    backbone->setSlot(decodePosition);
    requireToken(backbone->forward(feed, &none).token, config.vocabSize);
    std::vector<double> steps;
    for (auto _ : state) steps.push_back(timed(1, [&] { step(&none); })[0]);
    stepSeconds = median(steps);
    fastestStep = *std::min_element(steps.begin(), steps.end());
    stagesSeconds = median(timed(runs, [&] { step(nullptr); }));
  }
  const BareTimes after = timeBareProducts(folder, config, runs);
  const double bare = (before.withHead + after.withHead) / 2, bareStages = (before.stages + after.stages) / 2;
  state.counters["stepMs"] = stepSeconds * 1e3;
  state.counters["tokensPerS"] = 1.0 / stepSeconds;
  state.counters["bareMs"] = bare * 1e3;
  state.counters["bareBeforeMs"] = before.withHead * 1e3;
  state.counters["bareAfterMs"] = after.withHead * 1e3;
  state.counters["ratio"] = stepSeconds / bare;
  state.counters["stagesMs"] = stagesSeconds * 1e3;
  state.counters["bareStagesMs"] = bareStages * 1e3;
  state.counters["stagesRatio"] = stagesSeconds / bareStages;
  state.counters["ofGoal"] = 1.3 * bare / stepSeconds;
  // The fastest runs, least disturbed by other work on a shared machine.
  state.counters["fastestRatio"] = fastestStep / std::min(before.fastest, after.fastest);
}

// 400 positions from slot 0 through the prefill buckets, the head's pick
// of the next token included.
void BackbonePrefill400(benchmark::State& state) {
  auto backbone = benchBackboneModel(benchBackbone(state.range(0)));
  backbone->prepare(64);
  const auto feed = LFM3AudioFeed::embeddings(randomHalves(prefillPositions * benchHidden, 23, 1.0f));
  const std::unordered_set<std::int32_t> none;
  auto prefill = [&] {
    backbone->reset();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(backbone->forward(feed, &none).token);
    return since(start);
  };
  prefill();
  backbone->reset();
  requireFinite(backbone->forward(feed, nullptr).hidden, "the hidden row");
  std::vector<double> seconds;
  for (auto _ : state) seconds.push_back(prefill());
  const double s = median(seconds);
  state.counters["ms"] = s * 1e3;
  state.counters["positionsPerS"] = static_cast<double>(prefillPositions) / s;
}

fs::path benchEncoder() { return benchFolder("encoder", "coreml/AudioEncoder-fp16.mlmodelc/coremldata.bin"); }

std::map<std::int64_t, platform::ml::Model> encoderModels(std::int64_t size, bool reduced) {
  std::map<std::int64_t, platform::ml::Model> models;
  models.emplace(size, loadFunction(benchEncoder(), "AudioEncoder-fp16", "n" + std::to_string(size), reduced));
  return models;
}

// Mel values in the front end's range (about -2 ... 1), bin-major.
std::vector<float> randomMel(std::int64_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-2.0f, 1.0f);
  std::vector<float> mel(static_cast<std::size_t>(LFM3AudioLogMel::bands * frames));
  for (auto& v : mel) v = uniform(random);
  return mel;
}

// One live call: 96 new frames through n12, the carried state running on.
void EncoderLiveCall(benchmark::State& state) {
  LFM3AudioCoreMLEncoder encoder(encoderModels(12, state.range(0) != 0));
  LFM3AudioEncoderPlanner planner(12, 31, 32);
  const auto mel = randomMel(96, 31);
  std::vector<std::uint16_t> rows;
  auto call = [&] {
    const auto calls = planner.push(mel, 96, false);
    rows.clear();
    const auto start = Clock::now();
    encoder.run(calls, 12, rows);
    return since(start);
  };
  for (int i = 0; i < 3; ++i) call();
  requireFinite(rows, "the encoder's rows");
  std::vector<double> seconds;
  for (auto _ : state) seconds.push_back(call());
  const double s = median(seconds);
  state.counters["ms"] = s * 1e3;
  state.counters["ofGoal"] = 20e-3 / s;
}

// 30 s of mel frames offline: one n375 call.
void EncoderOffline30s(benchmark::State& state) {
  LFM3AudioCoreMLEncoder encoder(encoderModels(375, state.range(0) != 0));
  const auto mel = randomMel(3000, 32);
  requireFinite(encoder.encode(mel, 3000), "the encoder's rows");
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(encoder.encode(mel, 3000).data());
    seconds.push_back(since(start));
  }
  const double s = median(seconds);
  state.counters["ms"] = s * 1e3;
  state.counters["realTime"] = 30.0 / s;
}

BENCHMARK(DepthNoiseOneCore)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(DepthSamplingOneCore)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(RenderRows150OneCore)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(CodecRealTime)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DepthDecodePerFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CodecBenchRealTime)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BackboneDecodeStep)->Arg(24)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BackbonePrefill400)->Arg(24)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(EncoderLiveCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(EncoderOffline30s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
