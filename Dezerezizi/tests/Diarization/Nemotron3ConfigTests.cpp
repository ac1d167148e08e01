/*
 * Checks the diarizer's configuration values and error texts without loading a model. Tables of
 * expected rows drive the preset and variant-name tests, while the other tests work out derived
 * sizes by hand and build one configuration through the constructor. The presets are shared
 * objects, so the test that alters fields does so on a copy. The sizes pinned here decide the
 * array shapes that the model tests expect.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Config.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Error.h"

namespace dezerezizi {
namespace {

TEST(Nemotron3Config, PresetsHoldTheirSizesAndFixedValues) {
  struct Case {
    // Points at the shared preset instead of copying it, so the checks read the object that
    // callers use.
    const Nemotron3Config* config;
    std::int64_t chunkLen, right, fifo, period;
    std::string file;
  };
  const Case cases[] = {
      {&Nemotron3Config::offline, 340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc"},
      {&Nemotron3Config::low, 9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc"},
      {&Nemotron3Config::veryLow, 6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc"},
      {&Nemotron3Config::ultra, 3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc"},
      {&Nemotron3Config::fast, 9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc"},
      {&Nemotron3Config::efficient, 48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc"},
      {&Nemotron3Config::fast24, 24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc"},
      {&Nemotron3Config::fast32, 32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc"},
      {&Nemotron3Config::fast128, 128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc"},
  };
  for (const auto& c : cases) {
    // Names the row in each failure message, since the expectations inside the loop are the same
    // for all rows.
    SCOPED_TRACE(c.file);
    const auto& config = *c.config;
    EXPECT_EQ(config.chunkLen, c.chunkLen);
    EXPECT_EQ(config.chunkRightContext, c.right);
    EXPECT_EQ(config.fifoLen, c.fifo);
    EXPECT_EQ(config.spkcacheUpdatePeriod, c.period);
    EXPECT_EQ(config.modelFileName, c.file);
    // From here on the expected values are the same for all nine presets; the per-row columns
    // above are what sets them apart.
    EXPECT_EQ(config.chunkLeftContext, 0);
    EXPECT_EQ(config.spkcacheLen, 264);
    EXPECT_FALSE(config.splitGraph);
    EXPECT_EQ(config.numSpeakers, 8);
    EXPECT_EQ(config.preEncoderDims, 512);
    EXPECT_EQ(config.subsamplingFactor, 8);
    EXPECT_EQ(config.melFeatures, 128);
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.upsampleFactor, 8);
    EXPECT_FLOAT_EQ(config.predScoreThreshold, 0.25f);
    EXPECT_FLOAT_EQ(config.scoresBoostLatest, 0.05f);
    EXPECT_FLOAT_EQ(config.strongBoostRate, 0.75f);
    EXPECT_FLOAT_EQ(config.weakBoostRate, 1.5f);
    EXPECT_FLOAT_EQ(config.minPosScoresRate, 0.5f);
    EXPECT_EQ(config.spkcacheSilFramesPerSpk, 1);
    EXPECT_EQ(config.maxIndex, 99999);
  }
}

TEST(Nemotron3Config, VariantNames) {
  struct Case {
    std::string name;
    // Empty for names that must be refused; such rows leave chunkLen and split at their defaults
    // because the loop stops before reading them.
    std::optional<std::string> file;
    std::int64_t chunkLen = 0;
    bool split = false;
  };
  const Case cases[] = {
      {"offline", "Nemotron3Diarizer_offline.mlmodelc", 340},
      {"verylow", "Nemotron3Diarizer_verylow.mlmodelc", 6},
      {"fast128", "Nemotron3Diarizer_fast128.mlmodelc", 128},
      {"offline-int8", "Nemotron3Diarizer_offline_int8.mlmodelc", 340},
      {"c128-split-int8", "Nemotron3Diarizer_c128_split_int8.mlmodelc", 128, true},
      {"fast32-split", "Nemotron3Diarizer_s32_split.mlmodelc", 32, true},
      {"fast32-split-w8a8", "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", 32, true},
      {"c128-split", "Nemotron3Diarizer_c128_split.mlmodelc", 128, true},
      {"c128-split-w8a8", "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", 128, true},
      {"c192-split", "Nemotron3Diarizer_c192_split.mlmodelc", 192, true},
      {"c256-split", "Nemotron3Diarizer_c256_split.mlmodelc", 256, true},
      {"-int8", std::nullopt},
      {"fast64", std::nullopt},
      {"Fast", std::nullopt},
      {"", std::nullopt},
      {"offline-int8-int8", std::nullopt},
      {"verylow ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = Nemotron3Config::forVariant(c.name);
    // Must be an ASSERT: if one side had a value and the other did not, the dereferences below
    // would read an empty optional.
    ASSERT_EQ(config.has_value(), c.file.has_value());
    if (!config) continue;
    EXPECT_EQ(config->modelFileName, *c.file);
    EXPECT_EQ(config->chunkLen, c.chunkLen);
    EXPECT_EQ(config->splitGraph, c.split);
    // The split variants differ in chunk length but share their right context, FIFO, cache and
    // update period, so these are checked once here instead of per row.
    if (c.split) {
      EXPECT_EQ(config->chunkRightContext, 4);
      EXPECT_EQ(config->fifoLen, 40);
      EXPECT_EQ(config->spkcacheUpdatePeriod, 40);
      EXPECT_EQ(config->spkcacheLen, 264);
      EXPECT_EQ(config->modelSubdirectory(), "split");
    }
  }
  // Compares whole configurations, so a variant name must give the preset itself and not merely
  // the same file name and chunk length.
  EXPECT_EQ(*Nemotron3Config::forVariant("low"), Nemotron3Config::low);
  EXPECT_EQ(*Nemotron3Config::forVariant("efficient"), Nemotron3Config::efficient);
}

TEST(Nemotron3Config, DerivedValues) {
  const auto& offline = Nemotron3Config::offline;
  // One model frame covers 8 mel frames of 10 ms, or 0.08 s. The chunk lasts 340 * 0.08 = 27.2 s,
  // and latency adds the right context: (340 + 40) * 0.08 = 30.4 s.
  EXPECT_DOUBLE_EQ(offline.chunkDurationSeconds(), 27.2);
  EXPECT_DOUBLE_EQ(offline.latencySeconds(), 30.4);
  // Left context, chunk and right context: 0 + 340 + 40 = 380 model frames, times 8 gives 3040 mel
  // frames. With the cache and FIFO the sequence is 264 + 40 + 380 = 684.
  EXPECT_EQ(offline.chunkFrames(), 380);
  EXPECT_EQ(offline.chunkMelFrames(), 3040);
  EXPECT_EQ(offline.totalSequenceFrames(), 684);
  EXPECT_EQ(offline.modelSubdirectory(), "monolithic/v2");
  EXPECT_FLOAT_EQ(Nemotron3Config::frameDurationSeconds, 0.01f);
  EXPECT_DOUBLE_EQ(Nemotron3Config::ultra.latencySeconds(), 0.32);
  EXPECT_DOUBLE_EQ(Nemotron3Config::fast128.chunkDurationSeconds(), 10.24);
  EXPECT_DOUBLE_EQ(Nemotron3Config::low.chunkDurationSeconds(), 0.72);
  // Fields stay writable and the derived values follow them.
  Nemotron3Config changed = Nemotron3Config::fast;
  changed.chunkLen = 20;
  changed.chunkLeftContext = 2;
  // Left context counts too: 2 + 20 + 4 = 26. The derived sizes are worked out from the current
  // fields, not stored at construction.
  EXPECT_EQ(changed.chunkFrames(), 26);
  EXPECT_EQ(changed.totalSequenceFrames(), 40 + 264 + 26);
}

TEST(Nemotron3Config, InitializerFixesEverythingElse) {
  // The six numbers all differ, so two swapped constructor arguments would fail one of the checks
  // below.
  const Nemotron3Config c(5, 1, 2, 10, 16, 3, "x.mlmodelc", true);
  EXPECT_EQ(c.chunkLen, 5);
  EXPECT_EQ(c.chunkLeftContext, 1);
  EXPECT_EQ(c.chunkRightContext, 2);
  EXPECT_EQ(c.fifoLen, 10);
  EXPECT_EQ(c.spkcacheLen, 16);
  EXPECT_EQ(c.spkcacheUpdatePeriod, 3);
  EXPECT_TRUE(c.splitGraph);
  EXPECT_EQ(c.modelSubdirectory(), "split");
  EXPECT_FLOAT_EQ(c.silenceThreshold, 0.2f);
  EXPECT_FALSE(c.debugMode);
}

TEST(Nemotron3Config, ErrorTexts) {
  // what() and errorDescription() carry the prefix that belongs to the kind, while message()
  // returns the bare detail given to the factory.
  EXPECT_STREQ(Nemotron3Error::modelLoadFailed("x").what(), "Failed to load Nemotron 3 diarization model: x");
  EXPECT_EQ(Nemotron3Error::inferenceFailed("y").errorDescription(), "Nemotron 3 diarization inference failed: y");
  EXPECT_EQ(Nemotron3Error::invalidState("z").errorDescription(), "Invalid Nemotron 3 diarization state: z");
  EXPECT_EQ(Nemotron3Error::invalidState("z").kind(), Nemotron3Error::Kind::invalidState);
  EXPECT_EQ(Nemotron3Error::inferenceFailed("y").message(), "y");
}

}  // namespace
}  // namespace dezerezizi
