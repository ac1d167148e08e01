// The Japanese front end of the Kokoro voices on one core, on Debian's NAIST
// dictionary converted at build time (build/tts-assets/ja/) and, beside it,
// on the scripted asset set, each against its goal:
// - opening the asset folder (dictionary checks, tokenizer, word list): <= 20 ms;
// - JapaneseTokenizer::tokenize of 10,000 characters (the thirty sample
//   sentences, repeated): <= 100 ms;
// - JapaneseG2P::phonemize of the same text: <= 150 ms.
// Without the Debian package only the scripted rows run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "Dezerezizi/TtsLanguages/Japanese/JapaneseG2P.h"
#include "Dezerezizi/tests/support/MorphDictionaryWriter.h"

namespace {

namespace fs = std::filesystem;

std::size_t scalarCount(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

const std::string& tenThousandCharacters() {
  static const std::string text = [] {
    std::string out;
    const auto& sentences = dezerezizi::testing::japaneseSampleSentences();
    for (std::size_t i = 0;; ++i) {
      const std::string& next = sentences[i % sentences.size()];
      if (scalarCount(out) + scalarCount(next) > 10000) break;
      out += next;
    }
    // Filled up to exactly 10,000 characters.
    while (scalarCount(out) < 10000) out += "ね";
    return out;
  }();
  return text;
}

fs::path folderOf(int set) {
  return set == 0 ? fs::path(DEZEREZIZI_JA_ASSETS_DIR) : fs::path(DEZEREZIZI_JA_SCRIPTED_DIR);
}

bool available(benchmark::State& state) {
  if (fs::exists(folderOf(static_cast<int>(state.range(0))) / "sys.dic")) return true;
  state.SkipWithError("open-jtalk-mecab-naist-jdic is not installed; no converted dictionary");
  return false;
}

void BM_OpenJapaneseAssets(benchmark::State& state) {
  if (!available(state)) return;
  const fs::path folder = folderOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const dezerezizi::JapaneseG2P g2p(folder);
    benchmark::DoNotOptimize(&g2p);
  }
  state.SetLabel(state.range(0) == 0 ? "debian" : "scripted");
  state.counters["goal_ms"] = 20;
}
BENCHMARK(BM_OpenJapaneseAssets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Tokenize10kCharacters(benchmark::State& state) {
  if (!available(state)) return;
  const dezerezizi::JapaneseG2P g2p(folderOf(static_cast<int>(state.range(0))));
  const std::string& text = tenThousandCharacters();
  std::size_t words = 0;
  for (auto _ : state) {
    const auto result = g2p.tokenizer().tokenize(text);
    words = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  state.SetLabel(state.range(0) == 0 ? "debian" : "scripted");
  state.counters["characters"] = static_cast<double>(scalarCount(text));
  state.counters["words"] = static_cast<double>(words);
  state.counters["goal_ms"] = 100;
}
BENCHMARK(BM_Tokenize10kCharacters)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Phonemize10kCharacters(benchmark::State& state) {
  if (!available(state)) return;
  const dezerezizi::JapaneseG2P g2p(folderOf(static_cast<int>(state.range(0))));
  const std::string& text = tenThousandCharacters();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string phonemes = g2p.phonemize(text);
    bytes = phonemes.size();
    benchmark::DoNotOptimize(phonemes.data());
  }
  state.SetLabel(state.range(0) == 0 ? "debian" : "scripted");
  state.counters["output_bytes"] = static_cast<double>(bytes);
  state.counters["goal_ms"] = 150;
}
BENCHMARK(BM_Phonemize10kCharacters)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
