// Chatterbox data on one core (the process pinned to one processor), each
// against its goal:
// - loading the full-size Nano tables (50276 and 6563 rows of 768 halves):
//   at most 1.5 times a whole-file read plus halvesToFloats over the same
//   payload, both timed in turn in each iteration of the same run;
// - the Nano tokenizer's encode of 10 kB of English with a generated
//   50,000-merge vocabulary (<= 20 ms);
// - the multilingual grapheme tokenizer's encode of 10 kB (<= 20 ms), of
//   English and of French with its accents.
// - filling the 60 multilingual decode states from two float32 caches of
//   62,914,560 values: at most 2 times a memcpy of the source bytes, timed
//   in turn in the same run;
// - the vocoder noise, 4,320,000 Gaussians: at most 100 ms;
// - the work of one decode step beside the model: at most 200 µs. For the
//   multilingual engine guidance over 8194 logits, the analyzer, the
//   penalty, softmax and min-p; for Nano top-k 1000 over 6563 logits;
// - on the real-width bench decode models, one decode step as the
//   synthesizers run it: at most 1.1 times a bare decode prediction with
//   the same state, both timed in turn in the same run (wall and CPU time).
// The files are made at start into a private temporary folder, the bench
// models on first need into build/bench-models/chatterbox/.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "Dezerezizi/Chatterbox/ChatterboxAlignmentAnalyzer.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoSynthesizer.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoTokenizer.h"
#include "Dezerezizi/Chatterbox/ChatterboxSynthesizer.h"
#include "Dezerezizi/Chatterbox/ChatterboxTables.h"
#include "Dezerezizi/Chatterbox/ChatterboxTokenizer.h"
#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/ml/testing/FunctionModel.h"
#include "platform/onnxrt/Core/DataType.h"
#include "BenchTiming.h"

namespace {

namespace testing = dezerezizi::testing;

const platform::PrivateTempFolder& folder() {
  static const auto made = platform::PrivateTempFolder::create("chatterbox-bench-");
  return made;
}

struct NanoTablesFile {
  std::filesystem::path path;
  std::size_t dataStart = 0;
  std::size_t halves = 0;
};

const NanoTablesFile& nanoTablesFile() {
  static const NanoTablesFile file = [] {
    testing::SafetensorsLayout layout;
    layout.tensors.push_back(testing::patternedF16Tensor("text_emb", {50276, 768}, 5));
    layout.tensors.push_back(testing::patternedF16Tensor("speech_emb", {6563, 768}, 6));
    NanoTablesFile made;
    made.path = folder().path() / "tables.safetensors";
    made.dataStart = 8 + testing::safetensorsHeader(layout).size();
    made.halves = (layout.tensors[0].bytes.size() + layout.tensors[1].bytes.size()) / 2;
    testing::writeSafetensors(made.path, layout);
    return made;
  }();
  return file;
}

void BM_NanoTablesLoadAgainstReadAndWiden(benchmark::State& state) {
  const auto& file = nanoTablesFile();
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  double reference = 0, load = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      const std::string bytes = platform::files::readWholeFile(file.path);
      std::vector<float> values(file.halves);
      // The header is padded to 8 bytes, so the halves are aligned.
      const auto* halves = reinterpret_cast<const std::uint16_t*>(bytes.data() + file.dataStart);
      platform::onnxrt::halvesToFloats(halves, values.data(), static_cast<std::int64_t>(file.halves));
      benchmark::DoNotOptimize(values.data());
    }
    const auto middle = Clock::now();
    {
      auto tables = dezerezizi::ChatterboxTables::Nano::load(file.path);
      benchmark::DoNotOptimize(tables.textEmb.values.data());
    }
    const auto end = Clock::now();
    reference += seconds(middle - start);
    load += seconds(end - middle);
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(file.path)) / (1 << 20);
  state.counters["read_widen_ms"] = 1000 * reference / calls;
  state.counters["load_ms"] = 1000 * load / calls;
  state.counters["ratio"] = load / reference;
  state.counters["goal_ratio"] = 1.5;
}
BENCHMARK(BM_NanoTablesLoadAgainstReadAndWiden)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

const dezerezizi::ChatterboxNanoTokenizer& nanoTokenizer() {
  static const std::unique_ptr<dezerezizi::ChatterboxNanoTokenizer> tokenizer = [] {
    const auto bpe = testing::generatedByteLevelBpe(50000);
    const auto where = folder().path() / "nano-tokenizer";
    testing::writeNanoTokenizerFiles(bpe, where);
    return std::make_unique<dezerezizi::ChatterboxNanoTokenizer>(where / "vocab.json", where / "merges.txt",
                                                                 where / "added_tokens.json");
  }();
  return *tokenizer;
}

void BM_NanoEncodeTenKilobytesOfEnglish(benchmark::State& state) {
  const auto& tokenizer = nanoTokenizer();
  const std::string text = testing::englishProse(10000);
  std::size_t ids = 0;
  for (auto _ : state) {
    auto encoded = tokenizer.encode(text);
    ids = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["ids"] = static_cast<double>(ids);
  state.counters["merges"] = static_cast<double>(tokenizer.mergeRank().size());
  state.counters["goal_20ms_over_time"] = benchmark::Counter(0.020 * calls, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NanoEncodeTenKilobytesOfEnglish)->Unit(benchmark::kMillisecond);

const dezerezizi::ChatterboxTokenizer& graphemeTokenizer() {
  static const std::unique_ptr<dezerezizi::ChatterboxTokenizer> tokenizer = [] {
    const auto file = folder().path() / "grapheme_mtl_merged_expanded_v1.json";
    testing::writeTextFile(file, testing::tokenizerJson(testing::generatedGraphemeTokenizer(2400)).dump());
    return std::make_unique<dezerezizi::ChatterboxTokenizer>(file);
  }();
  return *tokenizer;
}

// Sample sentences in the language up to about `bytes` bytes.
std::string tenKilobytesOf(const char* language) {
  if (std::strcmp(language, "en") == 0) return testing::englishProse(10000);
  std::string text;
  for (std::uint64_t seed = 1; text.size() < 10000; ++seed) text += testing::sampleText(language, 500, seed) + " ";
  return text.substr(0, text.find(' ', 10000));
}

void graphemeEncode(benchmark::State& state, const char* language) {
  const auto& tokenizer = graphemeTokenizer();
  const std::string text = dezerezizi::ChatterboxTokenizer::prepareText(tenKilobytesOf(language));
  std::size_t ids = 0;
  for (auto _ : state) {
    auto encoded = tokenizer.encode(text, language);
    ids = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["ids"] = static_cast<double>(ids);
  state.counters["vocab"] = static_cast<double>(tokenizer.vocab().size());
  state.counters["goal_20ms_over_time"] = benchmark::Counter(0.020 * calls, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(graphemeEncode, english, "en")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(graphemeEncode, french, "fr")->Unit(benchmark::kMillisecond);

// The processors the program was given; main pins it to the first.
cpu_set_t givenProcessors;

}  // namespace

int main(int argc, char** argv) {
  // One core: the first processor this process may use.
  cpu_set_t allowed, one;
  sched_getaffinity(0, sizeof allowed, &allowed);
  givenProcessors = allowed;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

namespace {

namespace ml = platform::ml;

void BM_DecodeStateFillAgainstMemcpy(benchmark::State& state) {
  constexpr int layers = 30;
  constexpr std::int64_t perLayer = 2'097'152;
  ml::ModelDescription description;
  for (int i = 0; i < layers; ++i) {
    for (const char* kind : {"kv_k_", "kv_v_"}) {
      const std::string name = kind + std::to_string(i);
      description.stateDescriptionsByName.emplace(name, ml::test::featureOf(name, ml::MultiArrayDataType::float16,
                                                                            {perLayer}));
    }
  }
  const ml::Model decode = ml::test::functionModel(
      description, [](const ml::FeatureProvider&, const ml::test::StateBuffers&) { return ml::DictionaryFeatureProvider(); });
  const ml::State states = decode.makeState();
  ml::MultiArray kvK({layers * perLayer}, ml::MultiArrayDataType::float32);
  ml::MultiArray kvV({layers * perLayer}, ml::MultiArrayDataType::float32);
  for (std::int64_t i = 0; i < kvK.count(); ++i) {
    kvK.data<float>()[i] = static_cast<float>(i % 977) * 0.01f;
    kvV.data<float>()[i] = -static_cast<float>(i % 991) * 0.01f;
  }
  const std::size_t bytes = static_cast<std::size_t>(kvK.count()) * sizeof(float);
  std::vector<char> copyK(bytes), copyV(bytes);
  // The memcpy writes into pages already touched, so the states' pages are
  // touched once before the timing too; the first fill, which pays their
  // page faults, is reported beside it.
  const auto first = std::chrono::steady_clock::now();
  dezerezizi::chatterboxtensors::fillStateLayers(states, kvK, "kv_k", "kv_k_", layers, perLayer);
  dezerezizi::chatterboxtensors::fillStateLayers(states, kvV, "kv_v", "kv_v_", layers, perLayer);
  const double firstFill = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
  double fill = 0, copy = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    dezerezizi::chatterboxtensors::fillStateLayers(states, kvK, "kv_k", "kv_k_", layers, perLayer);
    dezerezizi::chatterboxtensors::fillStateLayers(states, kvV, "kv_v", "kv_v_", layers, perLayer);
    auto t1 = std::chrono::steady_clock::now();
    std::memcpy(copyK.data(), kvK.dataPointer(), bytes);
    std::memcpy(copyV.data(), kvV.dataPointer(), bytes);
    benchmark::DoNotOptimize(copyV.data());
    auto t2 = std::chrono::steady_clock::now();
    fill += std::chrono::duration<double>(t1 - t0).count();
    copy += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["fill_ms"] = fill * 1000 / static_cast<double>(state.iterations());
  state.counters["memcpy_ms"] = copy * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio_vs_memcpy"] = fill / copy;
  state.counters["first_fill_ms"] = firstFill * 1000;
  state.counters["goal_ratio"] = 2.0;
}
BENCHMARK(BM_DecodeStateFillAgainstMemcpy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_VocoderNoise(benchmark::State& state) {
  std::vector<float> noise(4'320'000);
  std::uint64_t seed = 1;
  for (auto _ : state) {
    dezerezizi::SplitMix64 rng(seed++);
    dezerezizi::ChatterboxSynthesizer::fillGaussians(rng, noise);
    benchmark::DoNotOptimize(noise.data());
  }
  state.counters["goal_ms"] = 100;
}
BENCHMARK(BM_VocoderNoise)->Unit(benchmark::kMillisecond);

// The analyzer after 200 steps over 100 text columns, as in a long sentence.
dezerezizi::ChatterboxAlignmentAnalyzer analyzerMidway() {
  dezerezizi::ChatterboxAlignmentAnalyzer analyzer(34, 134, 6562);
  std::vector<float> logits(8194, 0.0f);
  for (int step = 0; step < 200; ++step) {
    std::vector<float> row(static_cast<std::size_t>(134 + step), 0.001f);
    row[static_cast<std::size_t>(34 + step / 3)] = 0.9f;
    analyzer.update(logits, {row}, 100 + step % 50);
  }
  return analyzer;
}

void BM_MultilingualStepWork(benchmark::State& state) {
  std::vector<float> rows(2 * 8194);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>((i * 7919) % 1000) * 0.01f - 5.0f;
  std::vector<int> history{6561};
  for (int i = 0; i < 200; ++i) history.push_back((i * 37) % 6561);
  std::vector<float> attention(3 * 1024);
  for (std::size_t i = 0; i < attention.size(); ++i) attention[i] = static_cast<float>(i % 13) * 0.01f;
  const auto midway = analyzerMidway();
  std::vector<float> guided(8194);
  dezerezizi::SplitMix64 rng(5);
  for (auto _ : state) {
    state.PauseTiming();
    auto analyzer = midway;
    state.ResumeTiming();
    dezerezizi::ChatterboxSynthesizer::guide(rows, 0.5f, guided);
    analyzer.update(guided, {dezerezizi::chatterboxtensors::stepAttentionRow(attention, 435)}, history.back());
    benchmark::DoNotOptimize(
        dezerezizi::ChatterboxSynthesizer::sampleToken(guided, history, rng, 0.8f, 2.0f, 0.05f, 1.0f));
  }
  state.counters["goal_us"] = 200;
}
BENCHMARK(BM_MultilingualStepWork)->Unit(benchmark::kMicrosecond);

void BM_NanoStepWork(benchmark::State& state) {
  std::vector<float> logits(6563);
  for (std::size_t i = 0; i < logits.size(); ++i) logits[i] = static_cast<float>((i * 7919) % 1000) * 0.01f - 5.0f;
  std::vector<int> history;
  for (int i = 0; i < 200; ++i) history.push_back((i * 37) % 6561);
  std::vector<float> work(logits.size());
  dezerezizi::SplitMix64 rng(5);
  for (auto _ : state) {
    work = logits;
    benchmark::DoNotOptimize(
        dezerezizi::ChatterboxNanoSynthesizer::sampleToken(work, history, rng, 1000, 0.8f, 0.95f, 1.2f));
  }
  state.counters["goal_us"] = 200;
}
BENCHMARK(BM_NanoStepWork)->Unit(benchmark::kMicrosecond);

// The real-width decode models with random weights, made on first need into
// build/bench-models/chatterbox/ (about 2 GB, never by the build).
std::filesystem::path benchModels() {
  const std::filesystem::path folder = std::filesystem::path(TIRLOW_BINARY_DIR) / "bench-models" / "chatterbox";
  const auto done = folder / "complete";
  if (!std::filesystem::exists(done)) {
    std::filesystem::remove_all(folder);
    const std::string command = "'" + std::string(MAKE_CHATTERBOX_MODELS) + "' --bench '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench models could not be made: " + command);
    testing::writeTextFile(done, "");
  }
  return folder;
}

// While alive, a run on many threads may use every processor the process
// was given; a one-thread run stays on its one core.
class GivenProcessors {
 public:
  explicit GivenProcessors(int threads) {
    sched_getaffinity(0, sizeof pinned_, &pinned_);
    if (threads > 1) sched_setaffinity(0, sizeof givenProcessors, &givenProcessors);
  }
  GivenProcessors(const GivenProcessors&) = delete;
  GivenProcessors& operator=(const GivenProcessors&) = delete;
  ~GivenProcessors() { sched_setaffinity(0, sizeof pinned_, &pinned_); }

 private:
  cpu_set_t pinned_;
};

ml::Model decodeModel(const std::filesystem::path& bundle, int threads) {
  return ml::Model::load(bundle, {.computeUnits = ml::ComputeUnits::cpuOnly, .intraOpThreads = threads});
}

// Stands in for the stages a decode step never runs.
ml::Model unusedStage() {
  return ml::test::functionModel(
      {}, [](const ml::FeatureProvider&, const ml::test::StateBuffers&) { return ml::DictionaryFeatureProvider(); });
}

using tirlow::benchtiming::processSeconds;
using tirlow::benchtiming::Timed;


// One decode step as a synthesizer runs it, against the bare prediction on
// the same inputs and state: `embed` writes the step embedding into a fresh
// array, `beside` is the work on the outputs. Both are timed in turn in each
// iteration, the order swapped every other one.
template <typename Embed, typename Beside>
void stepAgainstPrediction(benchmark::State& state, const ml::Model& decode, const ml::Shape& embedsShape, int curLen,
                           Embed embed, Beside beside) {
  namespace tensors = dezerezizi::chatterboxtensors;
  const ml::State decodeState = decode.makeState();
  const ml::MultiArray bareEmbeds(embedsShape, ml::MultiArrayDataType::float32);
  embed(bareEmbeds);
  const ml::DictionaryFeatureProvider bareInputs(
      {{"inputs_embeds", bareEmbeds}, {"cur_len", tensors::int32Scalar(curLen)}});
  // The first prediction maps and packs the weights; neither side pays it.
  benchmark::DoNotOptimize(decode.prediction(bareInputs, decodeState));
  Timed step, bare, inner;
  int calls = 0;
  const auto synthesizerStep = [&] {
    const ml::MultiArray embeds(embedsShape, ml::MultiArrayDataType::float32);
    embed(embeds);
    const ml::DictionaryFeatureProvider inputs({{"inputs_embeds", embeds}, {"cur_len", tensors::int32Scalar(curLen)}});
    ml::DictionaryFeatureProvider out;
    inner.add([&] { out = decode.prediction(inputs, decodeState); });
    beside(out);
  };
  const auto barePrediction = [&] { benchmark::DoNotOptimize(decode.prediction(bareInputs, decodeState)); };
  for (auto _ : state) {
    if (calls++ % 2 == 0) {
      step.add(synthesizerStep);
      bare.add(barePrediction);
    } else {
      bare.add(barePrediction);
      step.add(synthesizerStep);
    }
  }
  const auto count = static_cast<double>(state.iterations());
  // `inner` is the prediction within the step, so the rest is the work beside it.
  state.counters["beside_model_ms"] = 1000 * (step.wall - inner.wall) / count;
  state.counters["beside_model_cpu_ms"] = 1000 * (step.cpu - inner.cpu) / count;
  state.counters["step_ms"] = 1000 * step.wall / count;
  state.counters["step_cpu_ms"] = 1000 * step.cpu / count;
  state.counters["prediction_ms"] = 1000 * bare.wall / count;
  state.counters["prediction_cpu_ms"] = 1000 * bare.cpu / count;
  state.counters["ratio"] = step.wall / bare.wall;
  state.counters["cpu_ratio"] = step.cpu / bare.cpu;
  state.counters["goal_ratio"] = 1.1;
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// The multilingual step: step embedding, prediction, logits and attention
// read back, guidance, analyzer, sampling; 200 tokens into a 100-column text.
void BM_MultilingualDecodeStepAgainstPrediction(benchmark::State& state) {
  namespace tensors = dezerezizi::chatterboxtensors;
  const auto folder = benchModels() / "multilingual";
  const GivenProcessors processors(static_cast<int>(state.range(0)));
  const dezerezizi::ChatterboxSynthesizer synthesizer{
      {.prefill = unusedStage(),
       .decode = decodeModel(folder / "T3-Decode-M1024-fp16-stateful.mlmodelc", static_cast<int>(state.range(0))),
       .flow = unusedStage(),
       .vocoder = unusedStage(),
       .tables = std::make_shared<const dezerezizi::ChatterboxTables>(
           dezerezizi::ChatterboxTables::load(folder / "tables/tables.safetensors"))}};
  constexpr int L = 136, n = 200;
  std::vector<int> history{6561};
  for (int i = 0; i < n; ++i) history.push_back((i * 37) % 6561);
  // One analyzer through the run, as a synthesis keeps it.
  auto analyzer = analyzerMidway();
  std::vector<float> guided(8194);
  dezerezizi::SplitMix64 rng(5);
  stepAgainstPrediction(
      state, synthesizer.models.decode, {2, 1, 1024}, L + n - 1,
      [&](const ml::MultiArray& embeds) { synthesizer.writeStepEmbedding(embeds, history.back(), n); },
      [&](const ml::DictionaryFeatureProvider& out) {
        const std::vector<float> logits =
            tensors::readMultiArrayFloats(tensors::requiredOutput(out, "logits", "decode outputs missing"));
        const std::vector<float> attention =
            tensors::readMultiArrayFloats(tensors::requiredOutput(out, "align_attn", "decode outputs missing"));
        tensors::requireValues("decode output logits", static_cast<std::int64_t>(logits.size()), 2 * 8194);
        dezerezizi::ChatterboxSynthesizer::guide(logits, 0.5f, guided);
        analyzer.update(guided, {tensors::stepAttentionRow(attention, L + n)}, history.back());
        benchmark::DoNotOptimize(
            dezerezizi::ChatterboxSynthesizer::sampleToken(guided, history, rng, 0.8f, 2.0f, 0.05f, 1.0f));
      });
}
BENCHMARK(BM_MultilingualDecodeStepAgainstPrediction)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The Nano step: step embedding, prediction, logits read back, top-k 1000
// sampling; 200 tokens in.
void BM_NanoDecodeStepAgainstPrediction(benchmark::State& state) {
  namespace tensors = dezerezizi::chatterboxtensors;
  const auto folder = benchModels() / "nano";
  const GivenProcessors processors(static_cast<int>(state.range(0)));
  const dezerezizi::ChatterboxNanoSynthesizer synthesizer{
      {.prefill = unusedStage(),
       .decode = decodeModel(folder / "T3Nano-Decode-M1536-fp16-stateful.mlmodelc", static_cast<int>(state.range(0))),
       .flow = unusedStage(),
       .vocoder = unusedStage(),
       .tables = std::make_shared<const dezerezizi::ChatterboxTables::Nano>(
           dezerezizi::ChatterboxTables::Nano::load(folder / "tables/tables.safetensors"))}};
  constexpr int L = 120, n = 200;
  std::vector<int> history;
  for (int i = 0; i < n; ++i) history.push_back((i * 37) % 6561);
  dezerezizi::SplitMix64 rng(5);
  stepAgainstPrediction(
      state, synthesizer.models.decode, {1, 1, 768}, L + n - 1,
      [&](const ml::MultiArray& embeds) { synthesizer.writeStepEmbedding(embeds, history.back()); },
      [&](const ml::DictionaryFeatureProvider& out) {
        std::vector<float> logits =
            tensors::readMultiArrayFloats(tensors::requiredOutput(out, "logits", "decode outputs missing"));
        benchmark::DoNotOptimize(
            dezerezizi::ChatterboxNanoSynthesizer::sampleToken(logits, history, rng, 1000, 0.8f, 0.95f, 1.2f));
      });
}
BENCHMARK(BM_NanoDecodeStepAgainstPrediction)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
