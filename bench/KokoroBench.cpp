// The Kokoro building blocks on one core, each against its goal:
// - loading a binary voice pack, against a plain read of the same file in
//   the same run (<= 1.2x);
// - converting a JSON voice pack (130,560 numbers) to its values, against
//   the JSON reader's parse of the same bytes alone (<= 2x);
// - phonemizing 10 kB of English the generated lexicon covers, as a
//   real-time factor of speech at 150 words a minute (>= 20,000x).
// The packs are made here, with seeded values, into the build tree.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneEnglishPhonemizer.h"
#include "Dezerezizi/Kokoro/KokoroAneVocab.h"
#include "Dezerezizi/Kokoro/KokoroAneVoicePack.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace {

namespace fs = std::filesystem;
using dezerezizi::KokoroAneVoicePack;

constexpr const char* kParagraph =
    "The old lighthouse stood at the edge of the cliff, where the wind blew "
    "hard from the sea every "
    "night. For many years a quiet man named Thomas kept the lamp burning, and "
    "the sailors who passed "
    "the rocks were glad of its steady light. He climbed the narrow stairs "
    "each evening with a can of "
    "oil and a cloth, cleaned the great glass, and watched the ships move "
    "slowly across the dark water. "
    "In the morning he walked down to the village to buy bread, milk and a "
    "newspaper, and the children "
    "would run after him and ask about the storms. He told them about the "
    "winter when the waves reached "
    "the top of the tower, about the boat that lost its way in the fog, and "
    "about the strange bird that "
    "rested on the rail for three days before it flew away to the south. The "
    "people of the village "
    "trusted him, because he never missed a single night, even when he was "
    "sick or tired. One spring a "
    "letter came from the city. The government had decided to replace the lamp "
    "with a machine that could "
    "work without any help, and the keeper was no longer needed. Thomas read "
    "the letter twice, folded it "
    "carefully, and put it in his pocket. That evening he climbed the stairs "
    "as always, lit the lamp, "
    "and sat by the window until dawn. When the workers arrived with their "
    "boxes and tools, he showed "
    "them every room, explained how the old engine worked, and gave them the "
    "keys. Then he packed a "
    "small bag, said goodbye to his friends, and moved to a house near the "
    "harbor, where he could still "
    "see the light turning through the long nights. Years later the children "
    "of the village, now grown, "
    "still told their own sons and daughters the stories he had shared with "
    "them, and they always ended "
    "with the same words: the sea is patient, but the light must never sleep.";

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct BenchPacks {
  fs::path binary;
  std::string json;
};

const BenchPacks& benchPacks() {
  static const BenchPacks packs = [] {
    const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-kokoro";
    fs::create_directories(folder);
    std::mt19937_64 random(1105);
    std::vector<float> values(KokoroAneVoicePack::valueCount);
    for (auto& value : values) value = static_cast<float>(static_cast<double>(random() >> 11) * 0x1p-53 * 2 - 1);
    BenchPacks out{folder / "bench_voice.bin", "{"};
    std::ofstream(out.binary, std::ios::binary | std::ios::trunc) << KokoroAneVoicePack::binaryData(values);
    for (std::size_t k = 1; k <= 510; ++k) {
      if (k > 1) out.json += ",";
      out.json += "\"" + std::to_string(k) + "\":[";
      for (std::size_t j = 0; j < 256; ++j) {
        if (j) out.json += ",";
        out.json += platform::json::shortestText(values[(k - 1) * 256 + j]);
      }
      out.json += "]";
    }
    out.json += "}";
    return out;
  }();
  return packs;
}

void BM_LoadBinaryPack(benchmark::State& state) {
  const fs::path path = benchPacks().binary;
  double plain = 0, load = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    std::string bytes = platform::files::readWholeFile(path);
    benchmark::DoNotOptimize(bytes.data());
    plain += threadSeconds() - start;
    start = threadSeconds();
    KokoroAneVoicePack pack = KokoroAneVoicePack::load(path);
    benchmark::DoNotOptimize(pack.storage().data());
    load += threadSeconds() - start;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["plain_read_us"] = plain / n * 1e6;
  state.counters["load_us"] = load / n * 1e6;
  state.counters["ratio_goal_1.2"] = load / plain;
}
BENCHMARK(BM_LoadBinaryPack)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_ConvertJsonPack(benchmark::State& state) {
  const std::string& json = benchPacks().json;
  double parse = 0, convert = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    auto document = platform::json::parse(json);
    benchmark::DoNotOptimize(&document);
    parse += threadSeconds() - start;
    start = threadSeconds();
    auto values = KokoroAneVoicePack::decodeJSON(json);
    benchmark::DoNotOptimize(values.data());
    convert += threadSeconds() - start;
  }
  state.counters["json_bytes"] = static_cast<double>(json.size());
  state.counters["parse_ms"] = parse / static_cast<double>(state.iterations()) * 1e3;
  state.counters["convert_ms"] = convert / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio_goal_2"] = convert / parse;
}
BENCHMARK(BM_ConvertJsonPack)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PhonemizeLexiconEnglish(benchmark::State& state) {
  const auto vocab = dezerezizi::KokoroAneVocab::load(fs::path(KOKORO_MODELS_DIR) / "scripted" / "vocab.json");
  std::unordered_set<std::string> tokens;
  for (const auto& [key, id] : vocab.map()) tokens.insert(key);
  dezerezizi::LexiconAssetCache cache;
  cache.load(KOKORO_LEXICON_DIR, tokens, "us_lexicon_cache.json");
  auto lexicon = cache.snapshot();
  dezerezizi::KokoroAneEnglishPhonemizer phonemizer;
  phonemizer.wordToPhonemes = std::move(lexicon.wordToPhonemes);
  phonemizer.caseSensitiveWordToPhonemes = std::move(lexicon.caseSensitiveWordToPhonemes);
  for (const auto& symbol : vocab.punctuation()) phonemizer.allowedPunctuation.insert(symbol);
  std::string text;
  while (text.size() < 10 * 1024) text += std::string(kParagraph) + " ";
  std::istringstream in(text);
  std::size_t words = 0;
  for (std::string word; in >> word;) ++words;
  const double speech = static_cast<double>(words) / 150.0 * 60.0;
  int neuralCalls = 0;
  const dezerezizi::KokoroAneEnglishPhonemizer::NeuralG2P none = [&](std::string_view) {
    ++neuralCalls;
    return std::optional<std::vector<std::string>>{};
  };
  for (auto _ : state) {
    std::string phonemes = phonemizer.phonemize(text, none);
    benchmark::DoNotOptimize(phonemes.data());
  }
  if (neuralCalls != 0) state.SkipWithError("the lexicon missed a word");
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["speech_s"] = speech;
  // Speech seconds per second of work; the goal is 20,000.
  state.counters["realtime_factor"] = benchmark::Counter(speech, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PhonemizeLexiconEnglish)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
