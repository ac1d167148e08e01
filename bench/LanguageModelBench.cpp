// The ARPA bigram model and the CTC decoders, against their goals (run on
// one core, e.g. under taskset -c 5):
//   - loading a generated 100 MB ARPA file (50,000 words; bigrams and a
//     trigram section to read past, in two mixes): goal at least 60 MB/s,
//     and within 3 times the time of reading the same file's lines with a
//     bare buffered loop in the same run;
//   - lookups per second on a model of 50,000 words and 500,000 bigrams
//     (a third each of bigram hits, back-offs and unknown words);
//   - the prefix beam search over T = 1000 frames of V = 1025 scores with
//     width 16 and 16 candidates: goal under 50 ms without a model, under
//     80 ms with the 50,000-word, 500,000-bigram model;
//   - greedy decoding of the same frames: goal under 1 ms.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Vocabulary/ARPALanguageModel.h"
#include "Dezerezizi/Vocabulary/CtcBeamSearch.h"
#include "Dezerezizi/tests/Vocabulary/ArpaTestWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using tirlow::benchtiming::since;

// This thread's processor time: on a core that other programs share, the
// wall clock also counts their turns.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// This thread's page faults so far: under a hypervisor each first touch of
// a page costs about as much as parsing a few hundred bytes.
long threadPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

const platform::PrivateTempFolder& scratch() {
  static const platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("language-model-bench-");
  return folder;
}

constexpr std::size_t megabyte = 1000 * 1000;

// The 100 MB file of a mix: the share of the bytes after the unigrams that
// bigrams take (percent).
const testing::ArpaFile& hundredMegabytes(int bigramPercent, fs::path& path) {
  static std::map<int, testing::ArpaFile> files;
  path = scratch().path() / ("hundred-" + std::to_string(bigramPercent) + ".arpa");
  auto found = files.find(bigramPercent);
  if (found == files.end()) {
    found = files
                .emplace(bigramPercent, testing::writeArpaFile(path, {.seed = 11,
                                                                      .targetBytes = 100 * megabyte,
                                                                      .unigrams = 50000,
                                                                      .bigramShare = bigramPercent / 100.0}))
                .first;
  }
  return found->second;
}

// The lines of a file through a plain buffered stream: the floor.
std::size_t bareLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::size_t bytes = 0;
  while (std::getline(in, line)) bytes += line.size();
  return bytes;
}

void BM_LoadHundredMegabytes(benchmark::State& state) {
  fs::path path;
  const auto& file = hundredMegabytes(static_cast<int>(state.range(0)), path);
  double best = 1e9, bare = 1e9, bestCpu = 1e9, bareCpu = 1e9;
  long faults = 0;
  std::size_t bigrams = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    double startCpu = threadSeconds();
    benchmark::DoNotOptimize(bareLines(path));
    bare = std::min(bare, since(start));
    bareCpu = std::min(bareCpu, threadSeconds() - startCpu);
    start = Clock::now();
    startCpu = threadSeconds();
    const long startFaults = threadPageFaults();
    const auto model = ARPALanguageModel::load(path);
    best = std::min(best, since(start));
    bestCpu = std::min(bestCpu, threadSeconds() - startCpu);
    faults = threadPageFaults() - startFaults;
    bigrams = 0;
    for (const auto& [previous, inner] : model.bigrams) bigrams += inner.size();
    benchmark::DoNotOptimize(model.unigrams.size());
  }
  const double mb = static_cast<double>(file.bytes) / static_cast<double>(megabyte);
  state.counters["MB"] = mb;
  state.counters["load_MB_per_s"] = mb / best;
  state.counters["bare_MB_per_s"] = mb / bare;
  state.counters["load_over_bare"] = best / bare;
  state.counters["load_cpu_MB_per_s"] = mb / bestCpu;
  state.counters["load_over_bare_cpu"] = bestCpu / bareCpu;
  state.counters["load_page_faults"] = static_cast<double>(faults);
  state.counters["bigrams"] = static_cast<double>(bigrams);
  state.counters["trigram_lines"] = static_cast<double>(file.trigramCount);
  state.SetLabel("goals: load_MB_per_s >= 60, load_over_bare <= 3");
}
BENCHMARK(BM_LoadHundredMegabytes)->Arg(50)->Arg(100)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// 50,000 words and 500,000 bigrams.
struct LookupModel {
  testing::ArpaFile file;
  ARPALanguageModel model;
};
const LookupModel& lookupModel() {
  static const LookupModel m = [] {
    const fs::path path = scratch().path() / "lookup.arpa";
    LookupModel result;
    result.file = testing::writeArpaFile(path, {.seed = 5, .targetBytes = 0, .unigrams = 50000, .bigrams = 500000});
    result.model = ARPALanguageModel::load(path);
    return result;
  }();
  return m;
}

void BM_Lookups(benchmark::State& state) {
  const auto& [file, model] = lookupModel();
  // Pairs: a bigram hit, a back-off to a known word, an unknown word.
  std::vector<std::pair<std::string, std::string>> pairs;
  testing::ArpaTestWriter random(3);
  std::vector<std::string_view> previousWords;
  for (const auto& [previous, inner] : model.bigrams) previousWords.push_back(previous);
  for (int i = 0; i < 30000; ++i) {
    const std::string_view previous = previousWords[random.next() % previousWords.size()];
    const auto& inner = model.bigrams.at(previous);
    switch (i % 3) {
      case 0: pairs.emplace_back(inner.begin()->first, previous); break;
      case 1: pairs.emplace_back(file.words[random.next() % file.words.size()], previous); break;
      default: pairs.emplace_back("unknown" + std::to_string(i), previous); break;
    }
  }
  std::size_t done = 0;
  float sum = 0;
  for (auto _ : state) {
    for (const auto& [word, previous] : pairs) sum += model.logProbability(word, previous);
    done += pairs.size();
  }
  benchmark::DoNotOptimize(sum);
  state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  state.counters["bigrams"] = static_cast<double>(file.bigramCount);
}
BENCHMARK(BM_Lookups)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::size_t frameCount = 1000, tokenCount = 1025;
constexpr std::int64_t blankId = 1024;

// CTC-like frames: mostly blank, now and then a clear token, the rest
// spread low; each row a log-softmax.
const std::vector<std::vector<float>>& frames() {
  static const std::vector<std::vector<float>> rows = [] {
    testing::ArpaTestWriter random(17);
    std::vector<std::vector<float>> out(frameCount, std::vector<float>(tokenCount));
    for (auto& row : out) {
      for (auto& value : row) value = -6.0f - static_cast<float>(random.next() % 4096) / 512.0f;
      const bool token = random.next() % 3 == 0;
      row[token ? random.next() % blankId : blankId] = -0.2f;
      if (token) row[blankId] = -2.0f;
      row[random.next() % blankId] = -2.5f;  // a runner-up
      double sum = 0;
      for (const float value : row) sum += std::exp(static_cast<double>(value));
      const auto shift = static_cast<float>(std::log(sum));
      for (auto& value : row) value -= shift;
    }
    return out;
  }();
  return rows;
}

// Half the pieces begin a word; the model's words are spelled by them
// now and then.
const CtcPieceVocabulary& pieces() {
  static const CtcPieceVocabulary vocabulary = [] {
    const auto& words = lookupModel().file.words;
    CtcPieceVocabulary v;
    for (std::int64_t id = 0; id < blankId; ++id) {
      const std::string& word = words[static_cast<std::size_t>(id) * 37 % words.size()];
      v[id] = id % 2 == 0 ? "\xe2\x96\x81" + word : word.substr(0, 3);
    }
    return v;
  }();
  return vocabulary;
}

void BM_BeamSearch(benchmark::State& state) {
  const bool withModel = state.range(0) == 1;
  const ARPALanguageModel* model = withModel ? &lookupModel().model : nullptr;
  const auto& rows = frames();
  const auto& vocabulary = pieces();
  std::size_t length = 0;
  for (auto _ : state) {
    const std::string text = ctcPrefixBeamSearch(rows, vocabulary, model, 16, blankId, 16, 0.5f, 1.0f);
    length = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_bytes"] = static_cast<double>(length);
  state.SetLabel(withModel ? "T=1000 V=1025 width 16, 16 candidates, 50k words / 500k bigrams; goal < 80 ms"
                           : "T=1000 V=1025 width 16, 16 candidates, no model; goal < 50 ms");
}
BENCHMARK(BM_BeamSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Greedy(benchmark::State& state) {
  const auto& rows = frames();
  const auto& vocabulary = pieces();
  for (auto _ : state) {
    const std::string text = ctcGreedyDecode(rows, vocabulary, blankId);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetLabel("T=1000 V=1025; goal < 1 ms");
}
BENCHMARK(BM_Greedy)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
