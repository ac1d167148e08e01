// The LuxTts front end on one core, each against its goal:
// - loading the shipped pronunciation bundle (<= 300 ms), and against a bare
//   inflate of the same lexicon file plus its split into lines and fields
//   in the same run (<= 3x);
// - phonemizeText of 10 kB of English with numbers, currency and
//   abbreviations (<= 20 ms). The text is made here, from a seeded
//   generator over the lexicon's own words.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/PackageResources.h"
#include "Dezerezizi/LuxTts/LuxTtsG2p.h"
#include "platform/foundation/Files/WholeFile.h"

namespace {

namespace fs = std::filesystem;
using dezerezizi::LuxTtsG2p;

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

fs::path lexiconFile() {
  dezerezizi::PackageResources::setFolder(fs::path(DEZEREZIZI_LUXTTS_BUNDLE).parent_path());
  return fs::path(DEZEREZIZI_LUXTTS_BUNDLE) / "luxtts_en_us_lexicon.tsv.zz";
}

// Plain zlib into a growing buffer, then every line cut into its fields.
std::size_t bareInflateAndSplit(const fs::path& path) {
  const std::string compressed = platform::files::readWholeFile(path);
  z_stream stream{};
  inflateInit2(&stream, -15);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string text(compressed.size() * 4, '\0');
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(text.data() + stream.total_out);
    stream.avail_out = static_cast<uInt>(text.size() - stream.total_out);
    const int code = inflate(&stream, Z_NO_FLUSH);
    if (code != Z_OK) break;
    text.resize(text.size() * 2);
  }
  text.resize(stream.total_out);
  inflateEnd(&stream);
  std::vector<std::string_view> fields;
  fields.reserve(400'000);
  const std::string_view view = text;
  for (std::size_t start = 0; start < view.size();) {
    std::size_t end = view.find('\n', start);
    if (end == std::string_view::npos) end = view.size();
    const std::string_view line = view.substr(start, end - start);
    for (std::size_t field = 0;;) {
      const std::size_t tab = line.find('\t', field);
      fields.push_back(line.substr(field, tab == std::string_view::npos ? std::string_view::npos : tab - field));
      if (tab == std::string_view::npos) break;
      field = tab + 1;
    }
    start = end + 1;
  }
  benchmark::DoNotOptimize(fields.data());
  return fields.size();
}

void BM_LoadBundle(benchmark::State& state) {
  const fs::path path = lexiconFile();
  double bare = 0, load = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    benchmark::DoNotOptimize(bareInflateAndSplit(path));
    bare += threadSeconds() - start;
    start = threadSeconds();
    const LuxTtsG2p g2p = LuxTtsG2p::loadBundled();
    load += threadSeconds() - start;
    // Freeing the value is not part of loading it.
    rows = g2p.entries().size();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["bare_inflate_split_ms"] = bare / n * 1e3;
  state.counters["load_ms_goal_300"] = load / n * 1e3;
  state.counters["ratio_goal_3"] = load / bare;
}
BENCHMARK(BM_LoadBundle)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// About 10 kB: lexicon words in sentences, with amounts, years, ordinals,
// fractions, percentages, abbreviations and capitals among them.
std::string englishText(const LuxTtsG2p& g2p) {
  std::vector<std::string> words;
  for (const auto& [word, row] : g2p.entries()) {
    if (word.size() >= 3 && word.size() <= 9 &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      words.emplace_back(word);
    }
  }
  std::sort(words.begin(), words.end());
  static const char* const common[] = {"the", "a",   "of",   "to", "and",  "in",   "that", "they", "record", "read",
                                       "was", "for", "with", "at", "from", "have", "will", "not",  "he",     "she"};
  static const char* const extras[] = {"$12.50", "Dr.", "1999", "21st", "3/4", "50%",  "2.5",  "NASA",
                                       "Mr.",    "£5",  "2010", "3rd",  "FBI", "etc.", "1,234"};
  std::mt19937_64 random(104);
  std::string text;
  for (std::size_t i = 0; text.size() < 10'000; ++i) {
    if (i) text += i % 14 == 13 ? ". " : i % 6 == 5 ? ", " : " ";
    const auto pick = random() % 20;
    if (pick < 9) {
      text += common[random() % std::size(common)];
    } else if (pick < 19) {
      text += words[random() % words.size()];
    } else {
      text += extras[random() % std::size(extras)];
    }
  }
  return text + ".";
}

void BM_PhonemizeText10kB(benchmark::State& state) {
  lexiconFile();
  const LuxTtsG2p g2p = LuxTtsG2p::loadBundled();
  const std::string text = englishText(g2p);
  std::size_t out = 0;
  for (auto _ : state) {
    std::string phonemes = g2p.phonemizeText(text);
    out = phonemes.size();
    benchmark::DoNotOptimize(phonemes.data());
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["phoneme_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_PhonemizeText10kB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
