// The generated unified packs and their tone scripts for the unified
// recognisers' tests: configurations of both families, soft tone scripts
// of symbols 13 to 24, and what the scripted models make of a script (the
// pack's own table, run through the same greedy rule the models follow),
// and what the recognisers' fixtures share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Streaming/Tokenizer.h"
#include "Dezerezizi/StreamingVariants/StreamingModelVariant.h"
#include "Dezerezizi/Unified/UnifiedConfig.h"
#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyContext.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi::testing {

inline std::filesystem::path unifiedModels() { return DEZEREZIZI_UNIFIED_MODELS_DIR; }
inline std::filesystem::path unifiedPack(const std::string& name) { return unifiedModels() / "scripted" / name; }
inline std::filesystem::path brokenUnifiedPack(const std::string& name) { return unifiedModels() / "broken" / name; }

// The scripted encoders detect a tone after per-window normalisation; soft
// tones keep their spectral leakage out of the neighbouring band clusters.
inline constexpr float unifiedToneAmplitude = 0.001f;
inline constexpr int firstUnifiedSymbol = 13;
inline constexpr int unifiedSymbols = 12;

inline std::vector<float> unifiedTones(std::int64_t frames, const std::vector<ToneRow>& rows) {
  return toneScript(frames, rows, unifiedToneAmplitude);
}

using V = StreamingModelVariant;

inline UnifiedConfig offlineConfig() { return *V(V::parakeetUnifiedOffline15s).unifiedManagerConfig(); }
inline UnifiedConfig streamingConfig(V::Case variant) { return *V(variant).unifiedConfig(); }

inline const V::Case streamingVariants[] = {V::parakeetUnified2080ms, V::parakeetUnified1120ms,
                                             V::parakeetUnified640ms, V::parakeetUnified320ms};

inline UnifiedConfig nemotronConfig(NemotronUnifiedLanguage language, std::int64_t chunk = 13,
                                    std::int64_t right = 13) {
  return UnifiedConfig::make(70, chunk, right, 16000, 1280, 128, 2, 640, std::nullopt, 10, true,
                             UnifiedModelFamily::nemotronMultilingual(language));
}

// ---- The packs' script tables ----

struct ScriptRow {
  std::int64_t first = 0;
  float firstProb = 0;
  std::int64_t second = 0;
  float secondProb = 0;
};

// Per encoder channel, for "parakeet" or "nemotron".
inline const std::vector<ScriptRow>& scriptRows(const std::string& family) {
  static const std::map<std::string, std::vector<ScriptRow>> tables = [] {
    std::ifstream in(unifiedModels() / "unified-models.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto document = platform::json::parse(text.str());
    const platform::json::Decoder decoder(document);
    std::map<std::string, std::vector<ScriptRow>> out;
    for (const std::string name : {"parakeet", "nemotron"}) {
      const auto rows = decoder.child("tables").child(name).required<std::vector<std::vector<double>>>("rows");
      for (const auto& row : rows) {
        out[name].push_back({static_cast<std::int64_t>(row.at(0)), static_cast<float>(row.at(1)),
                             static_cast<std::int64_t>(row.at(2)), static_cast<float>(row.at(3))});
      }
    }
    return out;
  }();
  return tables.at(family);
}

struct Emission {
  std::int64_t token = 0;
  std::int64_t frame = 0;
  float prob = 0;
  bool operator==(const Emission&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Emission& e) {
  return out << "{" << e.token << " @" << e.frame << " p" << e.prob << "}";
}

// What the scripted models emit for a script: per frame the symbol's row,
// the first token unless the last token is the first (then the second) or
// the second (then nothing). `table` 0 is English; Nemotron's German is 1,
// French 2.
inline std::vector<Emission> expectedEmissions(const std::vector<ToneRow>& rows, const std::string& family = "parakeet",
                                               int table = 0) {
  const auto& script = scriptRows(family);
  const std::int64_t blank = script[0].first;
  std::map<std::int64_t, int> symbols;
  for (const ToneRow& row : rows) symbols[row.frame] = row.symbol;
  std::vector<Emission> out;
  std::int64_t last = blank;
  for (const auto& [frame, symbol] : symbols) {
    const ScriptRow& r = script[static_cast<std::size_t>(symbol - firstUnifiedSymbol + 1 + unifiedSymbols * table)];
    for (int k = 0; k < 10; ++k) {
      std::int64_t token = r.first;
      float prob = r.firstProb;
      if (last == r.first) token = r.second, prob = r.secondProb;
      else if (last == r.second && r.second != blank) token = blank;
      if (token == blank) break;
      out.push_back({token, frame, prob});
      last = token;
    }
  }
  return out;
}

// Equal lists, or the first difference with its neighbours.
inline ::testing::AssertionResult sameEmissions(const std::vector<Emission>& actual,
                                                const std::vector<Emission>& expected) {
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  if (i == actual.size() && i == expected.size()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "first difference at " << i << " of " << actual.size() << " and "
                                               << expected.size() << "\n  actual:  ";
  const std::size_t from = i < 3 ? 0 : i - 3;
  for (std::size_t k = from; k < std::min(actual.size(), i + 4); ++k) failure << actual[k] << " ";
  failure << "\n  expected: ";
  for (std::size_t k = from; k < std::min(expected.size(), i + 4); ++k) failure << expected[k] << " ";
  return failure;
}

inline std::vector<std::int64_t> tokenIds(const std::vector<Emission>& emissions) {
  std::vector<std::int64_t> ids;
  for (const auto& e : emissions) ids.push_back(e.token);
  return ids;
}

// Token timings on 80 ms frames, an earlier end pulled back to the next
// start, the last end at most `duration` when one is given.
inline std::vector<TokenTiming> expectedTimings(const std::vector<Emission>& emissions,
                                                const streaming::Tokenizer& tokenizer,
                                                std::optional<double> duration = std::nullopt) {
  std::vector<TokenTiming> out;
  for (const auto& e : emissions) {
    auto text = *tokenizer.tokenText(e.token);
    for (std::size_t at; (at = text.find("\u2581")) != std::string::npos;) text.replace(at, 3, " ");
    const double start = 0.08 * static_cast<double>(e.frame);
    if (!out.empty() && out.back().endTime > start) out.back().endTime = std::max(start, out.back().startTime);
    out.push_back({text, e.token, start, start + 0.08, e.prob});
  }
  if (duration && !out.empty() && out.back().endTime > *duration)
    out.back().endTime = std::max(*duration, out.back().startTime);
  return out;
}

inline float expectedConfidence(const std::vector<Emission>& emissions) {
  if (emissions.empty()) return 0.1f;
  float sum = 0;
  for (const auto& e : emissions) sum += e.prob;
  return std::clamp(sum / static_cast<float>(emissions.size()), 0.1f, 1.0f);
}

// A random script over `frames` frames: silence at the start, a tone on
// about `density` of the frames, never the symbol of the tone before.
inline std::vector<ToneRow> randomUnifiedScript(std::int64_t frames, double density, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> chance(0, 1);
  std::uniform_int_distribution<int> pick(firstUnifiedSymbol, firstUnifiedSymbol + unifiedSymbols - 1);
  std::vector<ToneRow> rows;
  int last = 0;
  for (std::int64_t frame = 2; frame < frames; ++frame) {
    if (chance(random) >= density) continue;
    int symbol = pick(random);
    while (symbol == last) symbol = pick(random);
    rows.push_back({frame, symbol});
    last = symbol;
  }
  return rows;
}

template <class F>
ASRError asrErrorOf(F work) {
  try {
    work();
  } catch (const ASRError& error) {
    return error;
  }
  ADD_FAILURE() << "no ASRError";
  return ASRError::notInitialized();
}

// The tone CTC pack the rescoring tests spot terms with.
inline const CtcModels& toneCtc() {
  static const CtcModels models = CtcModels::loadDirect(tonePack("ctc110m"), CtcModelVariant::ctc110m);
  return models;
}

inline CustomVocabularyContext termsOf(const std::vector<std::string>& texts) {
  CustomVocabularyContext vocabulary;
  for (const auto& text : texts) vocabulary.terms.emplace_back(text, 10.0f, std::nullopt, std::nullopt, std::nullopt);
  return vocabulary;
}

// A configuration asking for these compute units and nothing else.
inline platform::ml::ModelConfiguration unitsOf(platform::ml::ComputeUnits units) {
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = units;
  return configuration;
}

// The recognisers' fixtures: the log captured, and one exact line looked for.
class UnifiedLogCapture : public LogCapture {
 protected:
  bool logged(const std::string& text) const {
    const auto messages = loggedMessages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }
};

}  // namespace dezerezizi::testing
