// The vocabulary rescorer and the boosting session against their goals:
//   - the term-centric pass on 60 words x 500 terms (goal: under 50 ms on
//     one core) and on 60 words x 10 terms with the spotter rescue (goal:
//     under 10 ms), on planted log-probabilities, the calling thread's time;
//   - alignWordsToText on 2,000 and 8,000 words full of repeats (goal: 4x
//     the words within 5x the time);
//   - BK-tree search at radius 2 over 10,000 terms against the linear
//     findCandidates scan (goal: at least 3x faster);
//   - apply on a 15 s window with 100 terms and the ctc110m bench pack on
//     every core: the share outside the CTC predictions (goal: under 10 %)
//     and the whole call against the batch recogniser's one-window
//     AsrManager::transcribe with its 24-layer bench pack in the same run
//     (goal: at most 30 %). The bench packs are made on first need into
//     build/bench-models/, never by the build.
// The heap keeps its pages (KeptHeap.h): with fresh pages for every call the
// long alignment's buffers cost more in page faults than in work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/ASR/AsrModels.h"
#include "Dezerezizi/ASR/TdtDecoderState.h"
#include "Dezerezizi/Vocabulary/BKTree.h"
#include "Dezerezizi/Vocabulary/CtcKeywordSpotter.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "Dezerezizi/Vocabulary/VocabularyBoostingSession.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "KeptHeap.h"

using namespace dezerezizi;
namespace fs = std::filesystem;

namespace {

double threadSeconds() {
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const fs::path ctcModels = fs::path(TIRLOW_BINARY_DIR) / "Dezerezizi" / "ctc-models";

const CtcTokenizer& toneTokenizer() {
  static const CtcTokenizer tokenizer = CtcTokenizer::load(ctcModels / "tone" / "ctc110m");
  return tokenizer;
}

// Made-up names of 5 to 9 letters.
std::string name(std::mt19937& random) {
  static const std::string consonants = "bcdfgklmnprstvz";
  static const std::string vowels = "aeiou";
  const int syllables = 2 + static_cast<int>(random() % 3);
  std::string text;
  for (int s = 0; s < syllables; ++s) {
    text += consonants[random() % consonants.size()];
    text += vowels[random() % vowels.size()];
    if (random() % 3 == 0) text += consonants[random() % consonants.size()];
  }
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::vector<CustomVocabularyTerm> terms(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<CustomVocabularyTerm> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = name(random);
    out.emplace_back(text, 10.0f, std::nullopt, std::nullopt, toneTokenizer().encode(text));
  }
  return out;
}

// 60 words of 0.4 s: every fifth a near miss of a term (one letter
// changed), the rest made-up words; the matrix speaks each word's letters.
struct Transcript {
  std::string text;
  std::vector<TokenTiming> tokens;
  CtcKeywordSpotter::LogProbMatrix logProbs;
};

Transcript transcript(const std::vector<CustomVocabularyTerm>& vocabulary, std::int64_t classes, std::int64_t blank) {
  std::mt19937 random(7);
  Transcript t;
  const std::int64_t frames = 60 * 5 + 10;
  std::vector<float> quiet(static_cast<std::size_t>(classes), -50.0f);
  quiet[static_cast<std::size_t>(blank)] = 0.0f;
  t.logProbs.assign(static_cast<std::size_t>(frames), quiet);
  for (int w = 0; w < 60; ++w) {
    std::string word = name(random);
    for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (w % 5 == 0) {
      word = vocabulary[random() % vocabulary.size()].textLowercased();
      word[word.size() / 2] = word[word.size() / 2] == 'a' ? 'e' : 'a';
    }
    t.text += (w ? " " : "") + word;
    t.tokens.push_back({"\u2581" + word, 0, w * 0.4, w * 0.4 + 0.36, 0.9f});
    std::int64_t frame = w * 5;
    for (const std::int64_t piece : toneTokenizer().encode(word)) {
      if (frame >= (w + 1) * 5) break;
      auto& row = t.logProbs[static_cast<std::size_t>(frame++)];
      std::fill(row.begin(), row.end(), -50.0f);
      row[static_cast<std::size_t>(piece)] = 0.0f;
    }
  }
  return t;
}

VocabularyRescorer plantedRescorer(std::vector<CustomVocabularyTerm> vocabularyTerms, bool rescue,
                                   std::int64_t blank) {
  static const CtcModels models =
      CtcModels::loadDirect(ctcModels / "planted" / "r2-f32-btv-raw-len", CtcModelVariant::ctc110m);
  CustomVocabularyContext vocabulary;
  vocabulary.terms = std::move(vocabularyTerms);
  VocabularyRescorer::Config config;
  config.spotterRescueEnabled = rescue;
  return VocabularyRescorer(CtcKeywordSpotter(models, blank), std::move(vocabulary), config, toneTokenizer());
}

void termCentric(benchmark::State& state, std::size_t termCount, bool rescue) {
  const auto blank = static_cast<std::int64_t>(toneTokenizer().bpeTokenizer.vocab().size());
  const auto vocabulary = terms(termCount, 11);
  const VocabularyRescorer rescorer = plantedRescorer(vocabulary, rescue, blank);
  const Transcript t = transcript(vocabulary, blank + 1, blank);
  double best = 1e9;
  std::size_t replaced = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    const auto output = rescorer.rescore(t.text, t.tokens, t.logProbs, 0.08, 4.5f, 0.5, 0.5f);
    best = std::min(best, threadSeconds() - start);
    replaced = output.replacements.size();
    benchmark::DoNotOptimize(output.text.data());
  }
  state.counters["pass_ms"] = best * 1e3;
  state.counters["goal_ms"] = rescue ? 10 : 50;
  state.counters["replacements"] = static_cast<double>(replaced);
}

void BM_TermCentric60Words500Terms(benchmark::State& state) { termCentric(state, 500, false); }
BENCHMARK(BM_TermCentric60Words500Terms)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_TermCentric60Words10TermsWithRescue(benchmark::State& state) { termCentric(state, 10, true); }
BENCHMARK(BM_TermCentric60Words10TermsWithRescue)->Iterations(10)->Unit(benchmark::kMillisecond);

double alignTime(std::size_t count) {
  std::vector<std::string> words;
  std::string text;
  const char* cycle[] = {"the", "the", "a", "the", "of", "the."};
  for (std::size_t i = 0; i < count; ++i) {
    words.emplace_back(cycle[i % 6]);
    text += (i ? " " : "") + words.back();
  }
  double best = 1e9;
  for (int run = 0; run < 10; ++run) {
    const double start = threadSeconds();
    const auto ranges = VocabularyRescorer::alignWordsToText(text, words);
    best = std::min(best, threadSeconds() - start);
    benchmark::DoNotOptimize(ranges.data());
  }
  return best;
}

void BM_AlignWordsToText(benchmark::State& state) {
  double small = 0, large = 0;
  for (auto _ : state) {
    small = alignTime(2000);
    large = alignTime(8000);
  }
  for (const std::size_t n : {4000, 16000, 32000}) state.counters["words" + std::to_string(n) + "_ms"] = alignTime(n) * 1e3;
  state.counters["words2000_ms"] = small * 1e3;
  state.counters["words8000_ms"] = large * 1e3;
  state.counters["time_ratio"] = large / small;
  state.counters["goal_ratio"] = 5;
}
BENCHMARK(BM_AlignWordsToText)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BKTreeAgainstLinearScan(benchmark::State& state) {
  const auto vocabulary = terms(10000, 23);
  const auto blank = static_cast<std::int64_t>(toneTokenizer().bpeTokenizer.vocab().size());
  const VocabularyRescorer linear = plantedRescorer(vocabulary, false, blank);
  const BKTree tree(vocabulary);
  std::mt19937 random(3);
  std::vector<std::string> queries;
  for (int i = 0; i < 50; ++i) {
    std::string q = vocabulary[random() % vocabulary.size()].textLowercased();
    q[q.size() / 2] = 'x';
    queries.push_back(q);
  }
  double treeTime = 0, scanTime = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    for (const auto& q : queries) hits += tree.search(q, 2).size();
    treeTime = threadSeconds() - start;
    start = threadSeconds();
    for (const auto& q : queries) hits += linear.findCandidates(q, {}, std::nullopt, 0.7f).size();
    scanTime = threadSeconds() - start;
  }
  benchmark::DoNotOptimize(hits);
  state.counters["tree_ms_per_query"] = treeTime * 1e3 / static_cast<double>(queries.size());
  state.counters["scan_ms_per_query"] = scanTime * 1e3 / static_cast<double>(queries.size());
  state.counters["speedup"] = scanTime / treeTime;
  state.counters["goal_speedup"] = 3;
}
BENCHMARK(BM_BKTreeAgainstLinearScan)->Iterations(1)->Unit(benchmark::kMillisecond);

fs::path makeBenchPack(const std::string& script, const std::string& folderName, const std::string& argument,
                       const std::string& marker) {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / folderName;
  if (!fs::exists(folder / marker)) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) + "/Dezerezizi/" + script +
                                "' --bench '" + folder.string() + "' " + argument;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench pack could not be made: " + command);
  }
  return folder;
}

// The ctc110m bench pack with a tokenizer beside it (the bench profile has
// none): the tone packs' tokenizer, whose ids all lie within its classes.
fs::path ctcBenchFolder() {
  const fs::path pack = makeBenchPack("Vocabulary/models/make_ctc_models.py", "ctc-ctc110m", "ctc110m", "vocab.json");
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "ctc-ctc110m-with-tokenizer";
  fs::create_directories(folder);
  for (const char* entry : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "vocab.json"}) {
    if (!fs::exists(folder / entry)) fs::create_directory_symlink(pack / entry, folder / entry);
  }
  fs::copy_file(ctcModels / "tone" / "ctc110m" / "tokenizer.json", folder / "tokenizer.json",
                fs::copy_options::overwrite_existing);
  return folder;
}

std::vector<float> window() {
  std::vector<float> samples(240000);
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  for (auto& s : samples) s = noise(random);
  return samples;
}

void BM_ApplyOnAWindowAgainstTheRecogniser(benchmark::State& state) {
  const fs::path ctcFolder = ctcBenchFolder();
  const CtcModels models = CtcModels::loadDirect(ctcFolder, CtcModelVariant::ctc110m);
  CustomVocabularyContext vocabulary;
  vocabulary.terms = terms(100, 31);
  const auto session = VocabularyBoostingSession::create(vocabulary, models, std::nullopt, {});
  const auto audio = window();
  // Its text and timings only (60 words in 24 s; the first 15 s are used).
  const auto blank = static_cast<std::int64_t>(toneTokenizer().bpeTokenizer.vocab().size());
  const Transcript t = transcript(vocabulary.terms, blank + 1, blank);
  std::vector<TokenTiming> tokens;
  std::string text;
  for (const auto& token : t.tokens) {
    if (token.endTime > 15.0) break;
    tokens.push_back(token);
    text += (text.empty() ? "" : " ") + token.token.substr(3);
  }

  const AsrModels asrModels =
      AsrModels::loadFromFolder(makeBenchPack("ASR/models/make_asr_models.py", "asr-24-layers", "24", "parakeet_vocab.json"),
                                AsrModelVersion::v3);
  AsrManager manager(ASRConfig::defaultConfig(), asrModels);
  // First calls plan the runtimes' work; they are not part of the run.
  {
    auto decoderState = TdtDecoderState::make(manager.decoderLayerCount());
    (void)manager.transcribe(audio, decoderState);
    (void)session.apply(text, tokens, audio);
  }
  double applyBest = 1e9, logProbsBest = 1e9, transcribeBest = 1e9;
  for (auto _ : state) {
    double start = wallSeconds();
    const auto output = session.apply(text, tokens, audio);
    applyBest = std::min(applyBest, wallSeconds() - start);
    benchmark::DoNotOptimize(output);
    start = wallSeconds();
    const auto logProbs = session.spotter.computeLogProbs(audio);
    logProbsBest = std::min(logProbsBest, wallSeconds() - start);
    benchmark::DoNotOptimize(logProbs.logProbs.data());
    auto decoderState = TdtDecoderState::make(manager.decoderLayerCount());
    start = wallSeconds();
    const ASRResult result = manager.transcribe(audio, decoderState);
    transcribeBest = std::min(transcribeBest, wallSeconds() - start);
    benchmark::DoNotOptimize(result.text.data());
  }
  state.counters["apply_ms"] = applyBest * 1e3;
  state.counters["ctc_predictions_ms"] = logProbsBest * 1e3;
  state.counters["share_outside_ctc"] = std::max(0.0, applyBest - logProbsBest) / applyBest;
  state.counters["goal_share"] = 0.10;
  state.counters["transcribe_ms"] = transcribeBest * 1e3;
  state.counters["apply_over_transcribe"] = applyBest / transcribeBest;
  state.counters["goal_ratio"] = 0.30;
}
BENCHMARK(BM_ApplyOnAWindowAgainstTheRecogniser)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tirlow::bench::runKeepingHeapPages(argc, argv); }
