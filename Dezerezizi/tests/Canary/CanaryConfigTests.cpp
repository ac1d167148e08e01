/*
 * Checks the fixed tables behind the Canary configuration: prompt token ids, language codes and
 * ids, and the model names and compute units of each precision. The expected values are written
 * out as literals, so a changed id, code or message in the configuration fails here. Nothing loads
 * a model or audio, and the tests share no state, so they run in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Canary/CanaryConfig.h"

namespace dezerezizi {
namespace {

using platform::ml::ComputeUnits;
using Prompt = std::vector<std::int32_t>;

TEST(CanaryConfigTests, PromptsNameTheirLanguagesAndPunctuation) {
  struct Case {
    CanaryLanguage source, target;
    bool punctuation;
    Prompt prompt;
  };
  // Only three slots vary: the fifth id is the source language, the sixth the target, the seventh
  // 5 with punctuation or 6 without. German to English without it gives 78, 64, 6.
  const Case cases[] = {
      {CanaryLanguage::english, CanaryLanguage::english, true, {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13}},
      {CanaryLanguage::german, CanaryLanguage::english, false, {16053, 7, 4, 16, 78, 64, 6, 9, 11, 13}},
      {CanaryLanguage::english, CanaryLanguage::ukrainian, true, {16053, 7, 4, 16, 64, 192, 5, 9, 11, 13}},
      {CanaryLanguage::french, CanaryLanguage::french, false, {16053, 7, 4, 16, 71, 71, 6, 9, 11, 13}},
      {CanaryLanguage::bulgarian, CanaryLanguage::bulgarian, true, {16053, 7, 4, 16, 46, 46, 5, 9, 11, 13}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanaryConfig::prompt(c.source, c.target, c.punctuation), c.prompt) << rawValue(c.source);
  }
  // The default is English to English with punctuation, so that case must stay first in the table.
  EXPECT_EQ(CanaryConfig::defaultPrompt(), cases[0].prompt);
}

TEST(CanaryConfigTests, PairsWithoutEnglishAreNoTrainedTask) {
  const std::pair<CanaryLanguage, CanaryLanguage> pairs[] = {{CanaryLanguage::german, CanaryLanguage::french},
                                                            {CanaryLanguage::maltese, CanaryLanguage::ukrainian}};
  const char* expected[] = {"canary-1b-v2 only supports translation to or from English; de\u2192fr is not a trained task",
                            "canary-1b-v2 only supports translation to or from English; mt\u2192uk is not a trained task"};
  for (std::size_t i = 0; i < 2; ++i) {
    try {
      (void)CanaryConfig::prompt(pairs[i].first, pairs[i].second, true);
      // Without this, a pair that is accepted would throw nothing and the test would pass.
      ADD_FAILURE() << "accepted " << expected[i];
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
      EXPECT_EQ(error.message(), expected[i]);
    }
  }
}

TEST(CanaryConfigTests, LanguagesAreTheirCodesInDeclarationOrder) {
  EXPECT_EQ(allCanaryLanguages.size(), 25u);
  EXPECT_EQ(allCanaryLanguages.front(), CanaryLanguage::bulgarian);
  EXPECT_EQ(allCanaryLanguages.back(), CanaryLanguage::ukrainian);
  // Latvian before Lithuanian shows the order is not that of the codes, where "lt" would precede
  // "lv".
  EXPECT_EQ(allCanaryLanguages[13], CanaryLanguage::latvian);
  EXPECT_EQ(allCanaryLanguages[14], CanaryLanguage::lithuanian);
  // The set drops duplicates, so a size of 25 after the loop means that no two languages share a
  // token id.
  std::set<std::int32_t> ids;
  for (CanaryLanguage language : allCanaryLanguages) {
    EXPECT_EQ(canaryLanguageFromRawValue(rawValue(language)), language);
    ids.insert(tokenId(language));
  }
  EXPECT_EQ(ids.size(), 25u);
  EXPECT_EQ(tokenId(CanaryLanguage::greek), 79);
  EXPECT_EQ(rawValue(CanaryLanguage::greek), "el");
  EXPECT_EQ(tokenId(CanaryLanguage::swedish), 175);
  EXPECT_EQ(canaryLanguageFromRawValue("en"), CanaryLanguage::english);
  // The lookup is exact: other case, a trailing space, a longer code or an unlisted language finds
  // nothing.
  for (const char* code : {"EN", "En", "", "en ", "eng", "zh"}) EXPECT_FALSE(canaryLanguageFromRawValue(code)) << code;
}

TEST(CanaryConfigTests, PrecisionsNameTheirModelsAndComputeUnits) {
  EXPECT_EQ(allCanaryPrecisions[0], CanaryPrecision::int4);
  EXPECT_EQ(allCanaryPrecisions[2], CanaryPrecision::int8);
  EXPECT_EQ(canaryPrecisionFromRawValue("fp16"), CanaryPrecision::fp16);
  EXPECT_FALSE(canaryPrecisionFromRawValue("INT8"));
  EXPECT_EQ(canaryEncoderName(CanaryPrecision::int4), "EncoderInt4");
  // fp16 models carry no suffix, unlike the two integer precisions.
  EXPECT_EQ(canaryEncoderName(CanaryPrecision::fp16), "Encoder");
  EXPECT_EQ(canaryDecoderName(CanaryPrecision::int8), "DecoderInt8");
  EXPECT_EQ(canaryDecoderName(CanaryPrecision::fp16), "Decoder");
  // int8 alone stays on the CPU; the other two may also use the Neural Engine.
  EXPECT_EQ(canaryComputeUnits(CanaryPrecision::int8), ComputeUnits::cpuOnly);
  EXPECT_EQ(canaryComputeUnits(CanaryPrecision::int4), ComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(canaryComputeUnits(CanaryPrecision::fp16), ComputeUnits::cpuAndNeuralEngine);
}

}  // namespace
}  // namespace dezerezizi
