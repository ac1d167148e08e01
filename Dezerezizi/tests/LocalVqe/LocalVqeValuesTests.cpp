// The LocalVQE values: raw values of the variants and chunks and their
// case lists, the configuration's default and file names, and the error
// descriptions.
#include <gtest/gtest.h>

#include "Dezerezizi/LocalVqe/LocalVqeConfig.h"
#include "Dezerezizi/LocalVqe/LocalVqeError.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"

using namespace dezerezizi;

namespace {

// Pins the strings, sample counts, file names and messages that the LocalVQE types expose, as
// literals or against each other. The first two tests walk the case lists, so the conversions, the
// registry and the configuration must agree for each variant and chunk. The other two build
// default or literal configurations and one error of each listed kind, then compare exact text.
// The tests share no state and load no model.
TEST(LocalVqeValues, VariantsAndChunksRoundTripTheirRawValues) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(allLocalVqeVariants, (std::array{LocalVqeVariant::v13, LocalVqeVariant::v12}));
  EXPECT_EQ(allLocalVqeChunks, (std::array{LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms}));
  EXPECT_EQ(rawValue(LocalVqeVariant::v13), "v1.3");
  EXPECT_EQ(rawValue(LocalVqeVariant::v12), "v1.2");
  EXPECT_EQ(rawValue(LocalVqeChunk::realtime16ms), "16ms");
  EXPECT_EQ(rawValue(LocalVqeChunk::batch256ms), "256ms");
  for (const auto variant : allLocalVqeVariants) EXPECT_EQ(localVqeVariantFromRawValue(rawValue(variant)), variant);
  for (const auto chunk : allLocalVqeChunks) EXPECT_EQ(localVqeChunkFromRawValue(rawValue(chunk)), chunk);
  // Each text goes to both parsers, so neither may trim spaces, ignore case or accept a number
  // without its unit.
  for (const char* text : {"", "v1.1", "V1.3", "v1.3 ", "16", "256MS"}) {
    EXPECT_FALSE(localVqeVariantFromRawValue(text)) << text;
    EXPECT_FALSE(localVqeChunkFromRawValue(text)) << text;
  }
  // At 16 kHz a call of 256 samples lasts 256 / 16000 = 16 ms, and one of 4096 lasts 256 ms.
  EXPECT_EQ(samplesPerCall(LocalVqeChunk::realtime16ms), 256);
  EXPECT_EQ(samplesPerCall(LocalVqeChunk::batch256ms), 4096);
}

TEST(LocalVqeValues, TheRegistrySpellsWithTheEnumerationsRawValues) {
  for (const auto variant : allLocalVqeVariants) {
    for (const auto chunk : allLocalVqeChunks) {
      EXPECT_EQ(ModelNames::LocalVQE::versionTag(variant), rawValue(variant));
      EXPECT_EQ(ModelNames::LocalVQE::chunkTag(chunk), rawValue(chunk));
      const LocalVqeConfig config{variant, chunk};
      EXPECT_EQ(config.variantKey(), std::string(rawValue(variant)) + "-" + std::string(rawValue(chunk)));
      // The key selects exactly one file: "v1.3-16ms" must give a set holding only
      // localvqe-v1.3-4.8M-16ms.mlmodelc.
      EXPECT_EQ(ModelNames::requiredModels(Repo::localVqe, config.variantKey()), NameSet{config.modelFileName()});
    }
  }
}

TEST(LocalVqeValues, TheDefaultConfigurationIsV13At256msOnTheCpu) {
  const LocalVqeConfig config;
  EXPECT_EQ(config.variant, LocalVqeVariant::v13);
  EXPECT_EQ(config.chunk, LocalVqeChunk::batch256ms);
  EXPECT_EQ(config.computeUnits, platform::ml::ComputeUnits::cpuOnly);
  EXPECT_EQ(config.samplesPerCall(), 4096);
  EXPECT_EQ(config.modelFileName(), "localvqe-v1.3-4.8M-256ms.mlmodelc");
  EXPECT_EQ((LocalVqeConfig{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms}.modelFileName()),
            "localvqe-v1.3-4.8M-16ms.mlmodelc");
  EXPECT_EQ((LocalVqeConfig{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms}.modelFileName()),
            "localvqe-v1.2-1.3M-16ms.mlmodelc");
  EXPECT_EQ((LocalVqeConfig{LocalVqeVariant::v12, LocalVqeChunk::batch256ms}.modelFileName()),
            "localvqe-v1.2-1.3M-256ms.mlmodelc");
  // Variant and chunk keep their defaults here, so the two differ in compute units alone and
  // equality has to include that field.
  EXPECT_NE(config, (LocalVqeConfig{.computeUnits = platform::ml::ComputeUnits::all}));
}

TEST(LocalVqeValues, EveryErrorHasItsDescription) {
  const struct {
    LocalVqeError error;
    LocalVqeError::Kind kind;
    const char* text;
  } cases[] = {
      {LocalVqeError::modelLoadingFailed("state 'x' has no matching output"), LocalVqeError::Kind::modelLoadingFailed,
       "Failed to load LocalVQE model: state 'x' has no matching output"},
      {LocalVqeError::lengthMismatch(1000, 999), LocalVqeError::Kind::lengthMismatch,
       "LocalVQE mic (1000) and reference (999) sample counts differ"},
      {LocalVqeError::modelProcessingFailed("missing 'enhanced' output"), LocalVqeError::Kind::modelProcessingFailed,
       "LocalVQE processing failed: missing 'enhanced' output"},
      {LocalVqeError::notInitialized(), LocalVqeError::Kind::notInitialized, "LocalVQE not initialized"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(c.error.what(), c.text);
    EXPECT_EQ(c.error.description(), c.text);
  }
}

}  // namespace
