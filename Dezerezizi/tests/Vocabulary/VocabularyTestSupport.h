// The generated CTC model folders for the vocabulary tests, and audio made
// for them: a logit matrix planted in the samples, or a tone script that
// speaks vocabulary terms through the tone packs' pieces.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi::testing {

inline std::filesystem::path ctcModels() { return DEZEREZIZI_CTC_MODELS_DIR; }
inline std::filesystem::path plantedPair(const std::string& name) { return ctcModels() / "planted" / name; }
inline std::filesystem::path tonePack(const std::string& name) { return ctcModels() / "tone" / name; }
inline std::filesystem::path brokenCtcPair(const std::string& name) { return ctcModels() / "broken" / name; }
// A data home whose models folder holds both tone packs in their default
// places.
inline std::filesystem::path toneDataHome() { return ctcModels() / "data"; }

struct CtcTones {
  std::map<int, std::int64_t> pieceOfSymbol;  // symbol 1 ... 24 to piece id
  std::map<std::int64_t, int> symbolOfPiece;
  std::vector<std::string> terms;
  std::int64_t blank = 0;
  std::int64_t plantedFrames = 0, plantedClasses = 0;
  std::int64_t fullWindowFrames = 0, fullWindowClasses = 0;
};

inline const CtcTones& ctcTones() {
  static const CtcTones tones = [] {
    std::ifstream in(ctcModels() / "ctc-tones.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto document = platform::json::parse(text.str());
    const platform::json::Decoder decoder(document);
    CtcTones t;
    for (const auto& [symbol, piece] : decoder.required<std::map<std::string, std::int64_t>>("pieces")) {
      t.pieceOfSymbol[std::stoi(symbol)] = piece;
      t.symbolOfPiece[piece] = std::stoi(symbol);
    }
    t.terms = decoder.required<std::vector<std::string>>("terms");
    t.blank = decoder.required<std::int64_t>("blank");
    t.plantedFrames = decoder.required<std::int64_t>("plantedFrames");
    t.plantedClasses = decoder.required<std::int64_t>("plantedClasses");
    t.fullWindowFrames = decoder.required<std::int64_t>("fullWindowFrames");
    t.fullWindowClasses = decoder.required<std::int64_t>("fullWindowClasses");
    return t;
  }();
  return tones;
}

// Rows of log-probabilities (each sums to 1 in probability), so that a
// log-softmax leaves them as they are; values a half-precision number
// holds nearly exactly.
inline std::vector<std::vector<float>> normalisedRows(std::int64_t frames, std::int64_t classes, std::uint32_t seed) {
  std::vector<std::vector<float>> rows(static_cast<std::size_t>(frames));
  std::uint32_t state = seed;
  for (auto& row : rows) {
    row.resize(static_cast<std::size_t>(classes));
    double sum = 0;
    for (auto& value : row) {
      state = state * 1664525u + 1013904223u;
      value = -static_cast<float>((state >> 8) % 64) / 8.0f;  // 0, -0.125, ... -7.875
      sum += std::exp(static_cast<double>(value));
    }
    const auto shift = static_cast<float>(std::log(sum));
    for (auto& value : row) value -= shift;
  }
  return rows;
}

// `samples` samples whose first frames x classes values are the matrix,
// frame-major; the rest is zero.
inline std::vector<float> plantedAudio(const std::vector<std::vector<float>>& matrix, std::int64_t samples) {
  std::vector<float> audio(static_cast<std::size_t>(samples), 0.0f);
  std::size_t at = 0;
  for (const auto& row : matrix) {
    for (const float value : row) audio.at(at++) = value;
  }
  return audio;
}

// One spoken occurrence of a term: its tone pieces from `frame` on, each
// held for two tone frames.
struct SpokenTerm {
  std::string text;
  std::int64_t frame = 0;
};

// The tone symbols of a term's pieces in the tone packs.
inline std::vector<int> toneSymbols(const CtcTokenizer& tokenizer, const std::string& text) {
  std::vector<int> symbols;
  for (const std::int64_t piece : tokenizer.encode(text)) symbols.push_back(ctcTones().symbolOfPiece.at(piece));
  return symbols;
}

inline std::vector<float> speak(const CtcTokenizer& tokenizer, std::int64_t frames,
                                const std::vector<SpokenTerm>& spoken) {
  std::vector<ToneRow> rows;
  for (const SpokenTerm& term : spoken) {
    std::int64_t frame = term.frame;
    for (const int symbol : toneSymbols(tokenizer, term.text)) {
      rows.push_back({frame++, symbol});
      rows.push_back({frame++, symbol});
    }
  }
  return toneScript(frames, rows);
}

}  // namespace dezerezizi::testing
