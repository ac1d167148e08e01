// Chatterbox data on one core (the process pinned to one processor), each
// against its goal:
// - loading the full-size Nano tables (50276 and 6563 rows of 768 halves):
//   at most 1.5 times a whole-file read plus halvesToFloats over the same
//   payload, both timed in turn in each iteration of the same run;
// - the Nano tokenizer's encode of 10 kB of English with a generated
//   50,000-merge vocabulary (<= 20 ms);
// - the multilingual grapheme tokenizer's encode of 10 kB (<= 20 ms), of
//   English and of French with its accents.
// The files are made at start into a private temporary folder.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "Dezerezizi/Chatterbox/ChatterboxNanoTokenizer.h"
#include "Dezerezizi/Chatterbox/ChatterboxTables.h"
#include "Dezerezizi/Chatterbox/ChatterboxTokenizer.h"
#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/onnxrt/Core/DataType.h"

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

}  // namespace

int main(int argc, char** argv) {
  // One core: the first processor this process may use.
  cpu_set_t allowed, one;
  sched_getaffinity(0, sizeof allowed, &allowed);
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
