// The generated Canary folders and the tone scripts they hear: every tone
// frame (80 ms) is one token, read through the transcription table (source
// and target language alike) or the translation table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Canary/CanaryManager.h"
#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi::testing {

// The root comes from a macro the build defines; the packs of one kind lie in a subfolder below
// it.
inline std::filesystem::path canaryModels() { return DEZEREZIZI_CANARY_MODELS_DIR; }
inline std::filesystem::path canaryPack(const std::string& name) { return canaryModels() / "scripted" / name; }
inline std::filesystem::path brokenCanaryPack(const std::string& name) { return canaryModels() / "broken" / name; }

// Symbols count from 1 but the vectors from 0, so symbol 1 is at index 0 and symbol 24 at index
// 23.
struct CanaryTables {
  std::vector<std::string> transcription, translation;  // pieces per symbol 1 ... 24
  std::vector<std::int64_t> transcriptionIds, translationIds;
  std::int64_t wrong = 0, confused = 0;
};

inline const CanaryTables& canaryTables() {
  // A static local is filled on the first call and shared afterwards, so the JSON file is read
  // once per test program.
  static const CanaryTables tables = [] {
    std::ifstream in(canaryModels() / "canary-models.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto document = platform::json::parse(text.str());
    const platform::json::Decoder decoder(document);
    CanaryTables t;
    t.transcription = decoder.required<std::vector<std::string>>("transcription");
    t.translation = decoder.required<std::vector<std::string>>("translation");
    t.transcriptionIds = decoder.required<std::vector<std::int64_t>>("transcriptionIds");
    t.translationIds = decoder.required<std::vector<std::int64_t>>("translationIds");
    t.wrong = decoder.required<std::int64_t>("wrong");
    t.confused = decoder.required<std::int64_t>("confused");
    return t;
  }();
  return tables;
}

// The tokens a script reads, tone frame by tone frame.
inline std::vector<std::int64_t> scriptTokens(const std::vector<ToneRow>& rows, bool translation = false) {
  // Rows may be given in any order, and the caller's vector is left as it is.
  std::vector<ToneRow> sorted = rows;
  // The sort is stable, so rows on the same frame keep the order they were given in.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ToneRow& a, const ToneRow& b) { return a.frame < b.frame; });
  const auto& ids = translation ? canaryTables().translationIds : canaryTables().transcriptionIds;
  std::vector<std::int64_t> tokens;
  // Rows {25, 17} and {12, 1} give the ids at index 0, then 16. at() throws for symbol 0, which
  // wraps to a huge index, and for symbols past the table.
  for (const ToneRow& row : sorted) tokens.push_back(ids.at(static_cast<std::size_t>(row.symbol - 1)));
  return tokens;
}

// The message of the ASRError::processingFailed that `run` throws, or "no
// error".
inline std::string processingFailure(const std::function<void()>& run) {
  // Exceptions other than ASRError pass through to the test. A wrong kind is reported, but the
  // message is still returned for comparison.
  try {
    run();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    return error.message();
  }
  // An ordinary string, so a call that unexpectedly succeeds fails the caller's comparison with a
  // readable value.
  return "no error";
}

// Each call loads the pack again, so managers made here do not share models; to share them, pass
// models() of one manager to the constructor of another.
inline CanaryManager scriptedManager(CanaryPrecision precision = CanaryPrecision::int8,
                                     const std::string& pack = "all",
                                     std::vector<std::int32_t> prompt = CanaryConfig::defaultPrompt()) {
  return CanaryManager(CanaryModels::load(canaryPack(pack), precision), std::move(prompt));
}

}  // namespace dezerezizi::testing
