// The French and Spanish front ends of the Kokoro voices on one core, each
// against its goal:
// - Spanish phonemize of 10 kB of text with empty lexicon maps (<= 10 ms);
// - FrenchG2P::phonemize of 10 kB with a 20,000-entry generated lexicon and
//   a warm fallback cache (<= 50 ms), and its time over one phonemizeText
//   pass of the same text measured in the same run (<= 2.2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/French/FrenchG2P.h"
#include "Dezerezizi/TtsLanguages/French/FrenchTextPhonemizer.h"
#include "Dezerezizi/TtsLanguages/Spanish/SpanishG2P.h"

namespace {

std::string repeatedTo(const std::vector<std::string>& sentences, std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += sentences[i % sentences.size()];
    text += ' ';
  }
  return text;
}

std::string spanishText() {
  return repeatedTo({"Hola, ¿qué tal? El perro y el gato duermen en la casa de Pedro.",
                     "Madrid es grande y el ferrocarrilero trabaja rápidamente cuando llueve.",
                     "«La guerra» terminó; el pingüino, sin embargo, siguió con ganas hasta el examen.",
                     "Un beso para ti: la ONU y la TV hablan de quienes viven entre nosotros.",
                     "El cliente fue a la iglesia, compró aceite, azúcar y jamón, y volvió muy contento."},
                    10 * 1024);
}

void BM_SpanishPhonemize10kB(benchmark::State& state) {
  const std::string text = spanishText();
  const dezerezizi::SpanishG2P::WordMap empty;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string phonemes = dezerezizi::SpanishG2P::phonemize(text, empty, empty);
    bytes = phonemes.size();
    benchmark::DoNotOptimize(phonemes.data());
  }
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["output_bytes"] = static_cast<double>(bytes);
  state.counters["goal_ms"] = 10;
}
BENCHMARK(BM_SpanishPhonemize10kB)->Unit(benchmark::kMillisecond);

// 20,000 words of two to four made-up syllables, each with its phonemes.
dezerezizi::KokoroAneLexicon generatedFrenchLexicon(std::vector<std::string>& words) {
  const char* spellings[] = {"ba", "ton", "ri",  "mé",  "lu",   "cho", "vin",
                             "pa", "gé",  "sou", "mar", "teau", "fi",  "nou"};
  const char* sounds[] = {"ba", "tɔ̃", "ʁi", "me", "ly", "ʃo", "vɛ̃", "pa", "ʒe", "su", "maʁ", "to", "fi", "nu"};
  constexpr std::size_t count = sizeof(spellings) / sizeof(spellings[0]);
  dezerezizi::KokoroAneLexicon lexicon;
  for (std::size_t n = 0; lexicon.lower.size() < 20000; ++n) {
    std::string word;
    std::string phonemes;
    std::size_t code = n;
    const std::size_t syllables = 2 + n % 3;
    for (std::size_t s = 0; s < syllables; ++s) {
      word += spellings[code % count];
      if (s + 1 == syllables) phonemes += "ˈ";
      phonemes += sounds[code % count];
      code = code / count + s + 1;
    }
    if (lexicon.lower.emplace(word, phonemes).second) words.push_back(word);
  }
  return lexicon;
}

void BM_FrenchG2P10kB(benchmark::State& state) {
  std::vector<std::string> words;
  const dezerezizi::KokoroAneLexicon lexicon = generatedFrenchLexicon(words);
  const std::vector<std::string> common = {"le", "la", "les", "et", "de", "est", "un", "avec", "pour", "dans"};
  const std::vector<std::string> unknown = {"zorglub", "fantasio", "marsupilami", "spirou", "gaston"};
  std::string text;
  for (std::size_t i = 0; text.size() < 10 * 1024; ++i) {
    text += i % 3 == 0 ? common[i % common.size()] : words[(i * 7919) % words.size()];
    if (i % 17 == 0) text += " l'" + words[(i * 31) % words.size()];
    if (i % 23 == 0) text += " " + unknown[i % unknown.size()];
    text += i % 11 == 10 ? ". " : i % 7 == 6 ? ", " : " ";
  }
  const dezerezizi::FrenchG2P::Fallback fallback = [](const std::string& word) -> std::optional<std::string> {
    return word.size() % 2 == 0 ? std::optional<std::string>(word.substr(0, 3)) : std::nullopt;
  };
  dezerezizi::FrenchG2P g2p(lexicon, fallback);
  g2p.phonemize(text);  // warms the fallback cache

  const dezerezizi::FrenchPhonology::KnownWord known = [&](const std::string& word) {
    return lexicon.caseSensitive.contains(word) || lexicon.lower.contains(word);
  };
  const dezerezizi::FrenchPhonology::Lookup lookup = [&](const std::string& word) {
    return dezerezizi::FrenchPhonology::lookupWord(word, lexicon);
  };
  using Clock = std::chrono::steady_clock;
  double g2pSeconds = 0;
  double passSeconds = 0;
  double fastestG2p = 1e9;
  double fastestPass = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string phonemes = g2p.phonemize(text);
    const auto middle = Clock::now();
    const std::string pass = dezerezizi::FrenchPhonology::phonemizeText(text, known, lookup);
    const auto end = Clock::now();
    benchmark::DoNotOptimize(phonemes.data());
    benchmark::DoNotOptimize(pass.data());
    const double g2pTime = std::chrono::duration<double>(middle - start).count();
    const double passTime = std::chrono::duration<double>(end - middle).count();
    g2pSeconds += g2pTime;
    passSeconds += passTime;
    fastestG2p = std::min(fastestG2p, g2pTime);
    fastestPass = std::min(fastestPass, passTime);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["g2p_ms"] = 1000 * g2pSeconds / iterations;
  state.counters["text_pass_ms"] = 1000 * passSeconds / iterations;
  state.counters["g2p_over_pass"] = g2pSeconds / passSeconds;
  state.counters["fastest_g2p_over_pass"] = fastestG2p / fastestPass;
  state.counters["goal_ms"] = 50;
  state.counters["goal_ratio"] = 2.2;
}
BENCHMARK(BM_FrenchG2P10kB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
