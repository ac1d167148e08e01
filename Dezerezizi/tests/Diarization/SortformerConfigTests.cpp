/*
 * Checks the configuration value type and the fixed texts of the error type, without loading a
 * model. Configurations are built through the constructor, which clamps its arguments, and the
 * results are compared field by field. The presets are then fed back through that same
 * constructor, so a change to a clamp shows up both in the direct cases and in the presets. The
 * last tests pin the sizes derived from the stored lengths and the message that each error factory
 * produces.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/Diarization/Sortformer/SortformerError.h"
#include "Dezerezizi/ModelRegistry/SortformerConfig.h"

namespace dezerezizi {
namespace {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

// The contexts stay at 1 left and 7 right, and no variant is set, so the result depends on the
// passed lengths alone. The period comes before the silence count, the reverse of which would
// still compile because both are ints.
SortformerConfig custom(int chunkLen, int fifoLen, int spkcacheLen, int period, int silence = 3) {
  return SortformerConfig(std::nullopt, ModelPrecision::fp16, chunkLen, 1, 7, fifoLen, spkcacheLen, period, silence);
}

TEST(SortformerConfig, TheConstructorClamps) {
  struct Case {
    const char* name;
    SortformerConfig config;
    int chunkLen, spkcacheLen, period;
  };
  // The chunk is clamped first, since the period's range is built from the clamped value: chunk -5
  // becomes 1, so with a fifo of 40 the period may run from 1 to 41, and 1000 ends at 41. With
  // chunk 6 the range is 6 to 46. The cache has a floor of (1 + silence frames) for each of the 4
  // speakers: (1 + 3) * 4 = 16, so 10 is raised to 16.
  const Case cases[] = {
      {"chunk 0 becomes 1", custom(0, 40, 188, 0), 1, 188, 1},
      {"negative chunk, period up to fifo + 1", custom(-5, 40, 188, 1000), 1, 188, 41},
      {"cache of 10 with 3 silence frames", custom(6, 40, 10, 31), 6, 16, 31},
      {"period 1000 limited to fifo + chunk", custom(6, 40, 188, 1000), 6, 188, 46},
      {"period 2 raised to the chunk", custom(6, 40, 188, 2), 6, 188, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.config.chunkLen, c.chunkLen);
    EXPECT_EQ(c.config.spkcacheLen, c.spkcacheLen);
    EXPECT_EQ(c.config.spkcacheUpdatePeriod, c.period);
    // None of these come from the arguments, so they must be the same in each case, however far
    // the lengths were clamped.
    EXPECT_EQ(c.config.numSpeakers, 4);
    EXPECT_EQ(c.config.preEncoderDims, 512);
    EXPECT_EQ(c.config.subsamplingFactor, 8);
    EXPECT_EQ(c.config.sampleRate, 16000);
    EXPECT_EQ(c.config.melWindow, 400);
    EXPECT_EQ(c.config.melStride, 160);
    EXPECT_EQ(c.config.melFeatures, 128);
    EXPECT_EQ(c.config.maxIndex, 99999);
  }
}

TEST(SortformerConfig, PresetsMatchTheirModelsAndTheConstructor) {
  // Later tests take their numbers from defaults(), so moving the default to another preset
  // changes the expected values in the other suites too.
  EXPECT_EQ(SortformerConfig::defaults(), SortformerConfig::fastV2_1);
  const std::pair<const SortformerConfig*, Variant> presets[] = {
      {&SortformerConfig::fastV2, Variant::fastV2},
      {&SortformerConfig::fastV2_1, Variant::fastV2_1},
      {&SortformerConfig::balancedV2, Variant::balancedV2},
      {&SortformerConfig::balancedV2_1, Variant::balancedV2_1},
      {&SortformerConfig::highContextV2, Variant::highContextV2},
      {&SortformerConfig::highContextV2_1, Variant::highContextV2_1},
      {&SortformerConfig::efficientV2_1, Variant::efficientV2_1},
  };
  for (const auto& [preset, variant] : presets) {
    EXPECT_EQ(preset->modelVariant, variant);
    // The constructor's clamps leave every preset as it is.
    const SortformerConfig rebuilt(preset->modelVariant, preset->precision, preset->chunkLen, preset->chunkLeftContext,
                                   preset->chunkRightContext, preset->fifoLen, preset->spkcacheLen,
                                   preset->spkcacheUpdatePeriod);
    // The rebuild omits the silence count, so equality also requires each preset to use the
    // constructor's default for it.
    EXPECT_EQ(rebuilt, *preset);
    EXPECT_TRUE(ModelNames::Sortformer::matches(variant, *preset));
  }
  EXPECT_EQ(SortformerConfig::highContextV2.chunkLen, 340);
  EXPECT_EQ(SortformerConfig::balancedV2.spkcacheUpdatePeriod, 144);
}

TEST(SortformerConfig, DerivedValuesAndCompatibility) {
  const auto& d = SortformerConfig::defaults();
  // One model frame is 8 mel frames of 160 samples: 1280 / 16000 = 0.08 seconds.
  EXPECT_FLOAT_EQ(d.frameDurationSeconds(), 0.08f);
  // Both contexts count here, (1 + 6 + 7) * 8 = 112, while the core is 6 * 8 = 48 and is what the
  // stream advances by.
  EXPECT_EQ(d.chunkMelFrames(), 112);
  EXPECT_EQ(d.coreChunkMelFrames(), 48);
  EXPECT_EQ(SortformerConfig::highContextV2.chunkMelFrames(), 3048);
  EXPECT_EQ(SortformerConfig::highContextV2.coreChunkMelFrames(), 2720);
  EXPECT_EQ(SortformerConfig::efficientV2_1.chunkMelFrames(), 264);
  EXPECT_EQ(SortformerConfig::efficientV2_1.coreChunkMelFrames(), 200);
  EXPECT_FALSE(SortformerConfig::fastV2.isCompatible(SortformerConfig::balancedV2));
  // The two differ in variant and still count as compatible, so the variant itself is not part of
  // the comparison.
  EXPECT_TRUE(SortformerConfig::fastV2.isCompatible(SortformerConfig::fastV2_1));
}

TEST(SortformerError, FixedTexts) {
  // what() returns a C string, so the contents have to be compared with EXPECT_STREQ; EXPECT_EQ
  // would compare pointers.
  EXPECT_STREQ(SortformerError::notInitialized().what(),
               "Sortformer diarizer not initialized. Call initialize() first.");
  EXPECT_EQ(SortformerError::invalidAudioData().errorDescription(), "Invalid audio data provided.");
  const std::pair<SortformerError, const char*> withMessage[] = {
      {SortformerError::modelLoadFailed("x"), "Failed to load Sortformer model: x"},
      {SortformerError::preprocessorFailed("x"), "Preprocessor failed: x"},
      {SortformerError::inferenceFailed("x"), "Inference failed: x"},
      {SortformerError::invalidState("x"), "Invalid state: x"},
      {SortformerError::configurationError("x"), "Configuration error: x"},
      {SortformerError::insufficientChunkLength("x"), "Insufficient chunk length: x"},
      {SortformerError::insufficientPredsLength("x"), "Insufficient preds length: x"},
  };
  for (const auto& [error, text] : withMessage) EXPECT_EQ(error.errorDescription(), text);
}

}  // namespace
}  // namespace dezerezizi
