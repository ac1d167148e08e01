// The Mandarin front end's readers and segmenter on one core, each against
// its goal:
// - parsing the realistic "pinyin_single.bin" (<= 30 ms) and
//   "pinyin_phrases.bin" (<= 150 ms), against a plain copy of the bytes;
// - MandarinSegHmm::cut of 10,000 characters with the realistic tables
//   (<= 5 ms);
// - a 10,000-line custom lexicon parsed and validated (<= 50 ms);
// - longestMatch at 10,000 positions with 10,000 entries (<= 10 ms).
// The realistic assets come from Debian's Unihan and terra-pinyin data
// (build/tts-assets/zh/); without them their benchmarks report an error.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinCustomLexicon.h"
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

}  // namespace

BENCHMARK_MAIN();
