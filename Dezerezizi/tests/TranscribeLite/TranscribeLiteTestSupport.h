// The generated Transcribe Lite folders, their alphabet, and tone scripts
// written as sentences with the words they must come back as.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteResult.h"
#include "Dezerezizi/tests/AsrTestSupport.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi::testing {

inline std::filesystem::path liteModels() { return DEZEREZIZI_TRANSCRIBE_LITE_MODELS_DIR; }
inline std::filesystem::path scriptedLite(const std::string& name) { return liteModels() / "scripted" / name; }
inline std::filesystem::path brokenLite(const std::string& name) { return liteModels() / "broken" / name; }

// Tone-table symbol of each alphabet word ("hello", "world", "this", "is",
// "ing", "a", "test").
inline int liteSymbol(const std::string& word) {
  static const std::map<std::string, int> symbols = [] {
    std::ifstream in(liteModels() / "transcribe-lite-models.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto document = platform::json::parse(text.str());
    std::map<std::string, int> out;
    for (const auto& letter : platform::json::Decoder(document).child("alphabet").elements())
      out.emplace(letter.required<std::string>("word"), letter.required<int>("symbol"));
    return out;
  }();
  return symbols.at(word);
}

// A tone script and the words (start times from the encoder frames) it
// must read as.
struct LiteScript {
  std::int64_t frames = 0;
  std::vector<ToneRow> rows;
  std::vector<NemotronTranscribeLiteWord> words;

  std::vector<float> audio() const { return toneScript(frames, rows); }
};

// One sentence at frame `at`: "hello world this is a testing" over 17
// frames, "test" and "ing" in neighbouring frames.
inline void addSentence(LiteScript& script, std::int64_t at) {
  const std::vector<std::pair<int, std::string>> letters = {
      {0, "hello"}, {3, "world"}, {6, "this"}, {9, "is"}, {12, "a"}, {15, "test"}, {16, "ing"}};
  for (const auto& [offset, letter] : letters) script.rows.push_back({at + offset, liteSymbol(letter)});
  const std::vector<std::pair<int, std::string>> words = {
      {0, "hello"}, {3, "world"}, {6, "this"}, {9, "is"}, {12, "a"}, {15, "testing"}};
  for (const auto& [offset, word] : words)
    script.words.push_back({word, static_cast<double>(2 * (at + offset)) * 0.04, std::nullopt});
}

// Sentences every 25 frames (2 s) over `seconds`, starting at frame 3.
inline LiteScript sentences(double seconds) {
  LiteScript script;
  script.frames = static_cast<std::int64_t>(seconds / 0.08);
  for (std::int64_t at = 3; at + 17 <= script.frames; at += 25) addSentence(script, at);
  return script;
}

}  // namespace dezerezizi::testing
