// The configuration values and the error type: raw values, pack folders,
// layer counts, temperatures, compute-unit defaults and names, equality and
// hashing, and the error descriptions.
#include <gtest/gtest.h>

#include <unordered_set>

#include "Dezerezizi/ModelRegistry/PocketTtsModelPlacement.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsComputeUnits.h"
#include "Dezerezizi/PocketTts/PocketTtsLanguage.h"
#include "Dezerezizi/PocketTts/PocketTtsPrecision.h"

using namespace dezerezizi;
using Units = platform::ml::ComputeUnits;
using L = PocketTtsLanguage;

namespace {

// The raw value and the pack folder are separate tables and need not match: english reads from
// v2.1/english_2026-10, while english_2026-04 reads from v2.1/english. Deriving a folder from a
// raw value would swap these two packs.
TEST(PocketTtsConfiguration, LanguagesCarryTheirPackFolderDepthAndTemperature) {
  struct Row {
    L language;
    const char* raw;
    const char* folder;
    int layers;
    float temperature;
    bool packLocalEncoder;
  };
  // The rows follow the order of allPocketTtsLanguages, because the loop below compares the two by
  // index. A new language therefore needs its row at the same position.
  const Row rows[] = {
      {L::english, "english", "v2.1/english_2026-10", 6, 0.3f, false},
      {L::english2026Apr, "english_2026-04", "v2.1/english", 6, 0.7f, false},
      {L::french24L, "french_24l", "v2.1/french_24l", 24, 0.7f, true},
      {L::german, "german", "v2.1/german", 6, 0.7f, true},
      {L::german24L, "german_24l", "v2.1/german_24l", 24, 0.7f, true},
      {L::italian, "italian", "v2.1/italian", 6, 0.7f, true},
      {L::italian24L, "italian_24l", "v2.1/italian_24l", 24, 0.7f, true},
      {L::portuguese, "portuguese", "v2.1/portuguese", 6, 0.7f, true},
      {L::portuguese24L, "portuguese_24l", "v2.1/portuguese_24l", 24, 0.7f, true},
      {L::spanish, "spanish", "v2.1/spanish", 6, 0.7f, true},
      {L::spanish24L, "spanish_24l", "v2.1/spanish_24l", 24, 0.7f, true},
  };
  // This must stop the test on a mismatch, since the loop uses the row index on
  // allPocketTtsLanguages and would read past the end of a shorter list.
  ASSERT_EQ(std::size(rows), allPocketTtsLanguages.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(allPocketTtsLanguages[i], row.language) << row.raw;
    EXPECT_EQ(rawValue(row.language), row.raw);
    EXPECT_EQ(pocketTtsLanguageFromRawValue(row.raw), row.language) << row.raw;
    EXPECT_EQ(packSubdirectory(row.language), row.folder) << row.raw;
    EXPECT_EQ(layerCount(row.language), row.layers) << row.raw;
    // The comparison is exact, so the function has to yield the same float as the literal; a
    // double 0.7 would not equal 0.7f.
    EXPECT_EQ(defaultTemperature(row.language), row.temperature) << row.raw;
    EXPECT_EQ(usesPackLocalMimiEncoder(row.language), row.packLocalEncoder) << row.raw;
  }
  // Lookup takes the exact raw value: a capital, a trailing blank, an empty string, a pack
  // folder's name and an enumerator-like spelling each give no language.
  for (const char* raw : {"English", "english ", "", "english_2026-10", "french24L"}) {
    EXPECT_FALSE(pocketTtsLanguageFromRawValue(raw)) << '"' << raw << '"';
  }
}

TEST(PocketTtsConfiguration, PlacementsAndPrecisionsHaveTheirNames) {
  using P = PocketTtsModelPlacement;
  // The first entry spells out std::pair to fix the element type of the list; the bare braces
  // after it are converted to that type.
  for (const auto& [placement, raw] : {std::pair{P::gpu, "gpu"}, {P::ane, "ane"}, {P::aneState, "ane-state"}}) {
    EXPECT_EQ(rawValue(placement), raw);
    EXPECT_EQ(pocketTtsModelPlacementFromRawValue(raw), placement);
  }
  // The raw value is written with a hyphen, so neither the underscore form nor the enumerator's
  // own name is accepted.
  for (const char* raw : {"ane_state", "GPU", "ane ", "aneState"}) {
    EXPECT_FALSE(pocketTtsModelPlacementFromRawValue(raw)) << raw;
  }
  EXPECT_EQ(precisionName(PocketTtsPrecision::fp16), "fp16");
  EXPECT_EQ(precisionName(PocketTtsPrecision::int8), "int8");
}

TEST(PocketTtsConfiguration, ComputeUnitsResolveByPlacementAndKeepPresentFields) {
  using P = PocketTtsModelPlacement;
  using R = PocketTtsComputeUnits::Resolved;
  const auto none = PocketTtsComputeUnits::defaultUnits();
  // With no field set, the placement changes just the second unit: cpuAndNeuralEngine for ane, all
  // for gpu and aneState. The fourth stays cpuOnly in the three cases.
  EXPECT_EQ(none.resolved(P::ane), (R{Units::all, Units::cpuAndNeuralEngine, Units::all, Units::cpuOnly}));
  EXPECT_EQ(none.resolved(P::gpu), (R{Units::all, Units::all, Units::all, Units::cpuOnly}));
  EXPECT_EQ(none.resolved(P::aneState), (R{Units::all, Units::all, Units::all, Units::cpuOnly}));
  // Present fields are used whatever the placement.
  const auto gpu = PocketTtsComputeUnits::cpuAndGPU();
  // The cpuAndGPU preset leaves the fourth unit at its cpuOnly fallback, unlike uniform below,
  // which fills that one too.
  EXPECT_EQ(gpu.resolved(P::ane), (R{Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly}));
  EXPECT_EQ(gpu.mimiEncoder, Units::cpuAndGPU);
  PocketTtsComputeUnits mixed;
  // One present field replaces the ane default in the second place, and the other three still
  // resolve to their fallbacks.
  mixed.flowLM = Units::cpuOnly;
  EXPECT_EQ(mixed.resolved(P::ane), (R{Units::all, Units::cpuOnly, Units::all, Units::cpuOnly}));
  EXPECT_EQ(
      PocketTtsComputeUnits::uniform(Units::cpuAndNeuralEngine).resolved(P::gpu),
      (R{Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine}));
}

TEST(PocketTtsConfiguration, ComputeUnitsCompareAndHashFieldByField) {
  const auto none = PocketTtsComputeUnits::defaultUnits();
  const auto cpu = PocketTtsComputeUnits::uniform(Units::cpuOnly);
  EXPECT_NE(none, cpu);
  // Three values go in but two remain, because a second defaultUnits() equals the first and must
  // hash alike to be found as a duplicate.
  std::unordered_set<PocketTtsComputeUnits> set = {none, cpu, PocketTtsComputeUnits::defaultUnits()};
  EXPECT_EQ(set.size(), 2u);
  // Absent equals only absent: cpuOnly is value 0, yet differs from none.
  PocketTtsComputeUnits oneField;
  oneField.mimiDecoder = Units::cpuOnly;
  EXPECT_NE(oneField, none);
  set.insert(oneField);
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(std::hash<PocketTtsComputeUnits>{}(cpu), std::hash<PocketTtsComputeUnits>{}(cpu));

  EXPECT_EQ(computeUnitsName(Units::cpuOnly), "cpuOnly");
  EXPECT_EQ(computeUnitsName(Units::cpuAndGPU), "cpuAndGPU");
  EXPECT_EQ(computeUnitsName(Units::all), "all");
  EXPECT_EQ(computeUnitsName(Units::cpuAndNeuralEngine), "cpuAndNeuralEngine");
  // Values outside the enumeration still get a name, with the number printed as signed, so -1 does
  // not turn into a large positive one.
  EXPECT_EQ(computeUnitsName(static_cast<Units>(7)), "unknown(7)");
  EXPECT_EQ(computeUnitsName(static_cast<Units>(-1)), "unknown(-1)");
}

TEST(PocketTtsConfiguration, ErrorsDescribeThemselvesAndKeepTheirPayload) {
  using C = PocketTTSError::Case;
  struct Row {
    PocketTTSError error;
    C which;
    const char* description;
  };
  // The payload is put into the sentence as it stands: a payload that is itself a phrase is still
  // wrapped in "Model ... not found", and an empty one leaves the trailing blank after the colon.
  const Row rows[] = {
      {PocketTTSError::downloadFailed("no route"), C::downloadFailed, "Download failed: no route"},
      {PocketTTSError::corruptedModel("X"), C::corruptedModel, "Model X is corrupted"},
      {PocketTTSError::modelNotFound("PocketTTS model not initialized"), C::modelNotFound,
       "Model PocketTTS model not initialized not found"},
      {PocketTTSError::processingFailed(""), C::processingFailed, "Processing failed: "},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.which(), row.which);
    // what() returns a C string, so the characters are compared here and not the pointers.
    EXPECT_STREQ(row.error.what(), row.description);
  }
  EXPECT_EQ(rows[2].error.payload(), "PocketTTS model not initialized");
  EXPECT_EQ(PocketTTSError::processingFailed("a"), PocketTTSError::processingFailed("a"));
  // Equality covers the case as well as the payload: the same "a" under two cases is unequal.
  EXPECT_FALSE(PocketTTSError::processingFailed("a") == PocketTTSError::modelNotFound("a"));
}

}  // namespace
