// The Mandarin front end's readers and segmenter on one core, each against
// its goal:
// - parsing the realistic "pinyin_single.bin" (<= 30 ms) and
//   "pinyin_phrases.bin" (<= 150 ms), against a plain copy of the bytes;
// - MandarinSegHmm::cut of 10,000 characters with the realistic tables
//   (<= 5 ms);
// - a 10,000-line custom lexicon parsed and validated (<= 50 ms);
// - longestMatch at 10,000 positions with 10,000 entries (<= 10 ms).
// - the dict-only G2P pipeline over 2,000 characters with the realistic
//   assets (<= 50 ms);
// - MandarinNumberNormalizer::normalize over 10 kB (<= 5 ms);
// - with the bench g2pW model (BERT-base widths, made on first need into
//   build/bench-models/g2pw/), predict's time per target against one bare
//   prediction of the same inputs measured in the same run (<= 1.1x), with
//   the absolute latency per target on every allowed core and on one.
// The realistic assets come from Debian's Unihan and terra-pinyin data
// (build/tts-assets/zh/); without them their benchmarks report an error.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinCustomLexicon.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2P.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2pwModel.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinNumberNormalizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinDict.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinSegHmm.h"
#include "cmake/BuildPaths.h"
#include "platform/foundation/Files/WholeFile.h"

namespace {

namespace fs = std::filesystem;
using namespace dezerezizi;

fs::path realisticFile(benchmark::State& state, const char* name) {
  const fs::path file = fs::path(DEZEREZIZI_ZH_ASSETS_DIR) / name;
  if (!fs::exists(file))
    state.SkipWithError("no realistic Mandarin assets: install unicode-data and rime-data-terra-pinyin");
  return file;
}

template <class Parse>
void parseFile(benchmark::State& state, const char* name, Parse parse, double goalMs) {
  const fs::path file = realisticFile(state, name);
  if (state.error_occurred()) return;
  const std::string bytes = platform::files::readWholeFile(file);
  std::size_t entries = 0;
  for (auto _ : state) {
    const auto parsed = parse(bytes);
    entries = parsed.size();
    benchmark::DoNotOptimize(&parsed);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["goal_ms"] = goalMs;
}

void BM_ParseRealisticSingles(benchmark::State& state) {
  parseFile(state, "pinyin_single.bin", MandarinPinyinDict::parseSingles, 30);
}
BENCHMARK(BM_ParseRealisticSingles)->Unit(benchmark::kMillisecond);

void BM_ParseRealisticPhrases(benchmark::State& state) {
  parseFile(state, "pinyin_phrases.bin", MandarinPinyinDict::parsePhrases, 150);
}
BENCHMARK(BM_ParseRealisticPhrases)->Unit(benchmark::kMillisecond);

// The copy the parsers cannot beat: the same bytes into a new string.
void BM_CopyRealisticPhrasesBytes(benchmark::State& state) {
  const fs::path file = realisticFile(state, "pinyin_phrases.bin");
  if (state.error_occurred()) return;
  const std::string bytes = platform::files::readWholeFile(file);
  for (auto _ : state) {
    std::string copy = bytes;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyRealisticPhrasesBytes)->Unit(benchmark::kMillisecond);

std::string chineseText(std::size_t characters) {
  const std::vector<std::string> sentences{"我们今天去银行取钱",           "他说这件事情很重要",
                                           "中国的长城是世界上最长的建筑", "小孩儿在公园里玩得很开心",
                                           "明天天气好的话我们一起去爬山", "老师让学生们把作业交上来",
                                           "这家饭店的菜又好吃又便宜"};
  std::string text;
  std::size_t count = 0;
  for (std::size_t i = 0; count < characters; ++i) {
    for (const auto character : languagetext::characters(sentences[(i * 3) % sentences.size()])) {
      if (count == characters) break;
      text += character;
      ++count;
    }
  }
  return text;
}

void BM_CutTenThousandCharacters(benchmark::State& state) {
  const fs::path file = realisticFile(state, MandarinSegHmmTables::emitFileName);
  if (state.error_occurred()) return;
  const MandarinSegHmm hmm{MandarinSegHmmTables::load(file.parent_path())};
  const std::string text = chineseText(10000);
  std::size_t words = 0;
  for (auto _ : state) {
    const auto cut = hmm.cut(text);
    words = cut.size();
    benchmark::DoNotOptimize(cut.data());
  }
  state.counters["characters"] = 10000;
  state.counters["words"] = static_cast<double>(words);
  state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_CutTenThousandCharacters)->Unit(benchmark::kMillisecond);

// 10,000 distinct words of two to four CJK characters, each with one
// numbered syllable per character, and every tenth with a raw token too.
std::string lexiconText(std::vector<std::string>& words) {
  const char* syllables[] = {"zhong1", "guo2", "ren2", "yin2", "hang2", "xue2", "sheng1", "lv4", "er2", "hua1"};
  std::string text = "# generated\n";
  std::unordered_set<std::string> seen;
  for (std::size_t n = 0; words.size() < 10000; ++n) {
    const std::size_t length = 2 + n % 3;
    std::string word;
    std::string tokens;
    std::size_t code = n;
    for (std::size_t i = 0; i < length; ++i) {
      std::string character;
      const char32_t scalar = U'\u4E00' + static_cast<char32_t>(code % 300);
      character += static_cast<char>(0xE0 | (scalar >> 12));
      character += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
      character += static_cast<char>(0x80 | (scalar & 0x3F));
      word += character;
      tokens += ' ';
      tokens += syllables[code % 10];
      code = code / 300 + i * 7 + 1;
    }
    if (n % 10 == 0) tokens += " @ㄋㄧ3";
    if (!seen.insert(word).second) continue;
    words.push_back(word);
    text += word + tokens + "\n";
  }
  return text;
}

void BM_ParseTenThousandLineLexicon(benchmark::State& state) {
  std::vector<std::string> words;
  const std::string text = lexiconText(words);
  const auto size = MandarinCustomLexicon::parse(text).entries().size();
  for (auto _ : state) {
    const auto lexicon = MandarinCustomLexicon::parse(text);
    benchmark::DoNotOptimize(&lexicon);
  }
  state.counters["entries"] = static_cast<double>(size);
  state.counters["goal_ms"] = 50;
}
BENCHMARK(BM_ParseTenThousandLineLexicon)->Unit(benchmark::kMillisecond);

void BM_LongestMatchTenThousandPositions(benchmark::State& state) {
  std::vector<std::string> words;
  const auto lexicon = MandarinCustomLexicon::parse(lexiconText(words));
  // Text made of lexicon words and characters outside it.
  std::vector<std::string> characters;
  for (std::size_t i = 0; characters.size() < 10000; ++i) {
    for (const auto c : languagetext::characters(words[(i * 7919) % words.size()])) characters.emplace_back(c);
    if (i % 3 == 0) characters.emplace_back("的");
  }
  characters.resize(10000);
  std::size_t matched = 0;
  for (auto _ : state) {
    matched = 0;
    for (std::size_t start = 0; start < characters.size(); ++start) {
      const auto match = lexicon.longestMatch(characters, start);
      matched += match.has_value();
      benchmark::DoNotOptimize(match);
    }
  }
  state.counters["entries"] = static_cast<double>(lexicon.entries().size());
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["goal_ms"] = 10;
}
BENCHMARK(BM_LongestMatchTenThousandPositions)->Unit(benchmark::kMillisecond);

// Sentences of the segmenter benchmark with full-width punctuation between
// them, `characters` long.
std::string punctuatedText(std::size_t characters) {
  const std::string body = chineseText(characters);
  std::string text;
  std::size_t count = 0;
  for (const auto character : languagetext::characters(body)) {
    if (count == characters) break;
    text += character;
    if (++count % 12 == 0 && count < characters) {
      text += count % 36 == 0 ? "。" : "，";
      ++count;
    }
  }
  return text;
}

void BM_DictOnlyPipelineTwoThousandCharacters(benchmark::State& state) {
  const fs::path file = realisticFile(state, MandarinSegHmmTables::emitFileName);
  if (state.error_occurred()) return;
  const fs::path folder = file.parent_path();
  const MandarinG2P g2p(MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin"),
                        MandarinSegHmm{MandarinSegHmmTables::load(folder)}, nullptr);
  const std::string text = punctuatedText(2000);
  std::size_t phonemes = 0;
  for (auto _ : state) {
    const auto result = g2p.phonemize(text);
    phonemes = result.phonemes.size();
    benchmark::DoNotOptimize(result.phonemes.data());
  }
  state.counters["characters"] = static_cast<double>(languagetext::characters(text).size());
  state.counters["phoneme_bytes"] = static_cast<double>(phonemes);
  state.counters["goal_ms"] = 50;
}
BENCHMARK(BM_DictOnlyPipelineTwoThousandCharacters)->Unit(benchmark::kMillisecond);

void BM_NumberNormalizerTenKilobytes(benchmark::State& state) {
  const std::string sentence = "2024年3月5日上午8:05，他花了¥12.50买了3本书，占全部的50%，还剩3/4和1000012个。";
  std::string text;
  while (text.size() < 10000) text += sentence;
  std::size_t size = 0;
  for (auto _ : state) {
    const auto normalized = MandarinNumberNormalizer::normalize(text);
    size = normalized.size();
    benchmark::DoNotOptimize(normalized.data());
  }
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["output_bytes"] = static_cast<double>(size);
  state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_NumberNormalizerTenKilobytes)->Unit(benchmark::kMillisecond);

fs::path benchG2pwFolder() {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "g2pw";
  if (!fs::exists(folder / "POLYPHONIC_CHARS.txt")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/TtsLanguages/Mandarin/models/make_polyphone_models.py' --bench '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench folder could not be made: " + command);
  }
  return folder;
}

// A text of the bench vocabulary's characters with eight polyphones (the
// catalog's characters are the first 300 after U+4E00).
std::vector<std::string> benchCharacters(std::vector<int>& targets) {
  std::vector<std::string> characters;
  for (int i = 0; i < 100; ++i) {
    const bool polyphone = i % 12 == 5 && targets.size() < 8;
    const char32_t scalar = U'\u4E00' + static_cast<char32_t>(polyphone ? i : 300 + (i * 37) % 5000);
    std::string character;
    character += static_cast<char>(0xE0 | (scalar >> 12));
    character += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    character += static_cast<char>(0x80 | (scalar & 0x3F));
    if (polyphone) targets.push_back(i);
    characters.push_back(character);
  }
  return characters;
}

// threads 0: every core the process may use.
void BM_G2pwPredictPerTarget(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::unique_ptr<tbb::global_control> limit;
  if (threads > 0) {
    openblas_set_num_threads(threads);
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(threads));
  }
  const fs::path folder = benchG2pwFolder();
  const auto model = MandarinG2pwModel::load(folder, AppLogger("MandarinG2PBench"));
  if (!model) {
    state.SkipWithError("the bench g2pW model did not load");
    return;
  }
  std::vector<int> targets;
  const auto characters = benchCharacters(targets);

  // The bare prediction: the inputs predict builds for the first target.
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = platform::ml::ComputeUnits::cpuOnly;
  const auto bare = platform::ml::Model::load(folder / "g2pw.mlmodelc", configuration);
  const auto encoded = model->tokenizer().encode(characters, model->maxLength());
  const platform::ml::Shape shape{1, model->maxLength()};
  using Type = platform::ml::MultiArrayDataType;
  std::vector<float> mask(model->catalog().labels.size(), 0.0f);
  for (int k : *model->catalog().candidates(characters[static_cast<std::size_t>(targets[0])])) mask[k] = 1.0f;
  const std::int32_t charId = *mandarin::findCanonical(model->catalog().charIndex, characters[targets[0]]);
  const std::int32_t position = encoded.tokenPositionForChar[static_cast<std::size_t>(targets[0])];
  const platform::ml::DictionaryFeatureProvider input({
      {"input_ids", MandarinG2pwModel::makeMultiArray(encoded.inputIds, shape, Type::int32)},
      {"attention_mask", MandarinG2pwModel::makeMultiArray(encoded.attentionMask, shape, Type::int32)},
      {"token_type_ids", MandarinG2pwModel::makeMultiArray(encoded.tokenTypeIds, shape, Type::int32)},
      {"phoneme_mask",
       MandarinG2pwModel::makeMultiArray(mask, {1, static_cast<std::int64_t>(mask.size())}, Type::float32)},
      {"char_ids", MandarinG2pwModel::makeMultiArray(std::span(&charId, 1), {1}, Type::int32)},
      {"position_ids", MandarinG2pwModel::makeMultiArray(std::span(&position, 1), {1}, Type::int32)},
  });
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  bare.prediction(input);
  model->predict(characters, targets, {});
  std::vector<double> bareRuns;
  for (int i = 0; i < 16; ++i) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(bare.prediction(input));
    bareRuns.push_back(seconds(Clock::now() - start));
  }
  std::sort(bareRuns.begin(), bareRuns.end());
  std::vector<double> perTarget;
  const std::size_t runsBefore = model->predictionCount();
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto result = model->predict(characters, targets, {});
    perTarget.push_back(seconds(Clock::now() - start) / static_cast<double>(targets.size()));
    benchmark::DoNotOptimize(&result);
  }
  std::sort(perTarget.begin(), perTarget.end());
  const double bareMedian = bareRuns[bareRuns.size() / 2];
  const double targetMedian = perTarget[perTarget.size() / 2];
  state.counters["targets"] = static_cast<double>(targets.size());
  state.counters["runs_per_call"] =
      static_cast<double>(model->predictionCount() - runsBefore) / static_cast<double>(perTarget.size());
  state.counters["bare_ms"] = bareMedian * 1000;
  state.counters["per_target_ms"] = targetMedian * 1000;
  state.counters["ratio"] = targetMedian / bareMedian;
  state.counters["goal_ratio"] = 1.1;
}
BENCHMARK(BM_G2pwPredictPerTarget)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
