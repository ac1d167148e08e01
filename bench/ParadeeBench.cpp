// The Paradee front end on one core, each against its goal:
// - phonemizeText of 10,000 French words, 90 % of them lexicon words and
//   the rest through the scripted spell model, as a real-time factor of
//   speech at 150 words a minute (>= 10,000x);
// - loading a generated 5 MB "paradee_g2p.json", against nlohmann-json's
//   bare parse of the same bytes in the same run (<= 1.5x).
// The text and the data file are made here, from a seeded generator.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Paradee/ParadeeG2P.h"
#include "Dezerezizi/Paradee/ParadeeG2PData.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace {

namespace fs = std::filesystem;
using dezerezizi::ParadeeG2P;
using dezerezizi::ParadeeG2PData;

fs::path spellFolder() { return fs::path(PARADEE_MODELS_DIR) / "scripted" / "spell"; }

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string randomWord(std::mt19937_64& random, std::size_t minLength, std::size_t maxLength) {
  static const char* const letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i",      "j",      "l",      "m",
                                        "n", "o", "p", "r", "s", "t", "u", "v", "\u00E9", "\u00E8", "\u00E0", "\u00E7"};
  const std::size_t length = minLength + random() % (maxLength - minLength + 1);
  std::string word;
  for (std::size_t i = 0; i < length; ++i) word += letters[random() % std::size(letters)];
  return word;
}

void BM_PhonemizeFrenchText(benchmark::State& state) {
  const auto data = std::make_shared<const ParadeeG2PData>(ParadeeG2PData::load(spellFolder() / "paradee_g2p.json"));
  std::size_t predictions = 0;
  const ParadeeG2P g2p(
      data,
      platform::ml::Model::load(spellFolder() / "ParadeeG2P.mlmodelc",
                                {.computeUnits = platform::ml::ComputeUnits::cpuOnly, .intraOpThreads = 1}),
      [&](const platform::ml::FeatureProvider&) { ++predictions; });
  std::vector<std::string> lexiconWords;
  for (const auto& [word, phonemes] : data->lexicon.at("fr").words) lexiconWords.push_back(word);
  std::sort(lexiconWords.begin(), lexiconWords.end());
  std::mt19937_64 random(95);
  std::string text;
  constexpr std::size_t kWords = 10'000;
  std::size_t unresolved = 0;
  for (std::size_t i = 0; i < kWords; ++i) {
    if (i) text += i % 12 == 11 ? ". " : i % 5 == 4 ? ", " : " ";
    if (i % 10 == 9) {
      text += "zq" + randomWord(random, 2, 8);  // never a lexicon word
      ++unresolved;
    } else {
      text += lexiconWords[random() % lexiconWords.size()];
    }
  }
  const double speech = static_cast<double>(kWords) / 150.0 * 60.0;
  for (auto _ : state) {
    std::string phonemes = g2p.phonemizeText(text, dezerezizi::ParadeeLanguage::french);
    benchmark::DoNotOptimize(phonemes.data());
  }
  state.counters["words"] = static_cast<double>(kWords);
  state.counters["unresolved_words"] = static_cast<double>(unresolved);
  state.counters["predictions_per_text"] = static_cast<double>(predictions) / static_cast<double>(state.iterations());
  state.counters["speech_s"] = speech;
  // Speech seconds per second of work; the goal is 10,000.
  state.counters["realtime_factor"] = benchmark::Counter(speech, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PhonemizeFrenchText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The scripted data file with lexicons grown to about 5 MB: seeded words
// with in-context entries for every language, English in mixed case.
const std::string& benchFile() {
  static const std::string bytes = [] {
    nlohmann::json file = nlohmann::json::parse(platform::files::readWholeFile(spellFolder() / "paradee_g2p.json"));
    std::mt19937_64 random(2026);
    std::size_t size = file.dump().size();
    for (std::size_t round = 0; size < 5'500'000; ++round) {
      static const char* const codes[] = {"en-us", "en-gb", "hi", "fr", "es"};
      const std::string code = codes[round % 5];
      std::string word = randomWord(random, 3, 10);
      if (code.starts_with("en") && round % 3 == 0) word[0] = static_cast<char>(word[0] - 32 * (word[0] >= 'a'));
      const std::string phonemes = randomWord(random, 3, 9);
      auto& lexicon = file["lexicon"][code];
      lexicon["w"][word] = phonemes;
      size += word.size() + phonemes.size() + 6;
      if (round % 4 == 0) {
        lexicon["c"][word + "\t#\t" + randomWord(random, 1, 1)] = phonemes;
        size += 2 * word.size() + phonemes.size() + 14;
      }
    }
    return file.dump();
  }();
  return bytes;
}

void BM_LoadDataFile(benchmark::State& state) {
  const std::string& bytes = benchFile();
  double bare = 0, tree = 0, load = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    auto document = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(&document);
    bare += threadSeconds() - start;
    start = threadSeconds();
    auto coded = platform::json::parse(bytes);
    benchmark::DoNotOptimize(&coded);
    tree += threadSeconds() - start;
    start = threadSeconds();
    auto data = ParadeeG2PData::parse(bytes, "paradee_g2p.json");
    benchmark::DoNotOptimize(&data);
    load += threadSeconds() - start;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["bare_parse_ms"] = bare / n * 1e3;
  state.counters["coding_layer_parse_ms"] = tree / n * 1e3;
  state.counters["load_ms"] = load / n * 1e3;
  state.counters["ratio_goal_1.5"] = load / bare;
}
BENCHMARK(BM_LoadDataFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
