// The generated Cohere folders and the tone scripts they hear: units of 25
// encoder frames (2 s) with six tones at every other frame from frame 10, a
// permutation of the scripted alphabet per unit, so that every window and
// every 10 s chunk hears each symbol and chunk cuts fall at unit starts.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Dezerezizi/Cohere/CoherePipeline.h"
#include "Dezerezizi/tests/AsrTestSupport.h"

namespace dezerezizi::testing {

inline std::filesystem::path cohereModels() { return DEZEREZIZI_COHERE_MODELS_DIR; }
inline std::filesystem::path cohereScripted(const std::string& name) { return cohereModels() / "scripted" / name; }
inline std::filesystem::path cohereBroken(const std::string& name) { return cohereModels() / "broken" / name; }

inline std::vector<float> readFloats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The scripted alphabet: tone symbols and, per language, word and runner-up
// token ids (cohere-models.json).
inline constexpr int cohereAlphabet[6] = {1, 5, 9, 13, 17, 21};
inline int englishWord(int k) { return 1000 + k; }
inline int englishRunnerUp(int k) { return 1010 + k; }
inline int japaneseWord(int k) { return 2000 + k; }
inline const char* englishText(int k) {
  static const char* words[] = {"hello", "world", "this", "is", "a", "test"};
  return words[k];
}
inline const char* japaneseText(int k) {
  static const char* words[] = {"こん", "にちは", "世界", "です", "。", "ね"};
  return words[k];
}

struct CohereScript {
  std::vector<float> samples;
  std::vector<int> symbols;  // alphabet indices 0 ... 5, in order
};

// `units` units of 25 frames, each a seeded permutation of the alphabet.
inline CohereScript cohereScript(int units, std::uint32_t seed = 7) {
  CohereScript script;
  std::vector<ToneRow> rows;
  std::uint32_t state = seed;
  for (int u = 0; u < units; ++u) {
    int order[6] = {0, 1, 2, 3, 4, 5};
    for (int i = 5; i > 0; --i) {
      state = state * 1664525u + 1013904223u;
      std::swap(order[i], order[(state >> 8) % static_cast<std::uint32_t>(i + 1)]);
    }
    for (int i = 0; i < 6; ++i) {
      rows.push_back({static_cast<std::int64_t>(u) * 25 + 10 + 2 * i, cohereAlphabet[order[i]]});
      script.symbols.push_back(order[i]);
    }
  }
  script.samples = toneScript(static_cast<std::int64_t>(units) * 25, rows);
  return script;
}

// The given alphabet indices as tones at every other frame from frame 10,
// then `quietFrames` of silence.
inline CohereScript cohereTones(const std::vector<int>& symbols, int quietFrames = 10) {
  CohereScript script;
  std::vector<ToneRow> rows;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    rows.push_back({static_cast<std::int64_t>(10 + 2 * i), cohereAlphabet[symbols[i]]});
  }
  script.symbols = symbols;
  script.samples = toneScript(static_cast<std::int64_t>(10 + 2 * symbols.size() + quietFrames), rows);
  return script;
}

inline CoherePipeline::LoadedModels loadCohere(const std::string& pack, CoherePipeline::DecoderVariant variant) {
  const auto folder = cohereScripted(pack);
  return CoherePipeline::loadModels(folder, folder, folder, variant);
}

}  // namespace dezerezizi::testing
