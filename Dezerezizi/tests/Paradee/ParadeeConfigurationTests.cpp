/*
 * Checks the fixed tables behind Paradee errors and configuration: message texts, raw strings,
 * voice positions and languages, and the Repo chosen for a variant and version. Expected values
 * are written out as literals, so changing an enum's raw string, its order or a message means
 * changing the matching row here. The voice lists appear twice, in the error messages and in the
 * configuration tables, so a new voice touches both tests. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/Paradee/ParadeeConfiguration.h"
#include "Dezerezizi/Paradee/ParadeeError.h"

namespace dezerezizi {
namespace {

TEST(ParadeeError, EveryDescriptionIsItsFixedText) {
  // The voice list inside an unsupportedVoice message follows the version string: one name for
  // 1.0, four for 1.2, eight for 1.3. A version that is not known, such as 2.0, still yields a
  // message, with ? in place of the list, even when the voice itself exists elsewhere.
  const std::pair<ParadeeError, std::string> cases[] = {
      {ParadeeError::downloadFailed("timed out"), "Paradee model download failed: timed out"},
      {ParadeeError::modelFileNotFound("paradee_g2p.json"), "Paradee model file not found: paradee_g2p.json"},
      {ParadeeError::corruptedModel("paradee_g2p.json", "symbol <unk> missing"),
       "Paradee model paradee_g2p.json failed to load: symbol <unk> missing"},
      {ParadeeError::unsupportedComputeUnits("cpuAndGPU"),
       "Paradee does not support compute units cpuAndGPU: the LSTMs abort on the GPU. "
       "Use .cpuOnly or .cpuAndNeuralEngine."},
      {ParadeeError::inputProcessingFailed("empty text"), "Paradee input processing failed: empty text"},
      {ParadeeError::unsupportedVoice("bf_isabella", "1.0"),
       "Paradee 1.0 has no voice bf_isabella; its voices are af_heart."},
      {ParadeeError::unsupportedVoice("xx", "1.2"),
       "Paradee 1.2 has no voice xx; its voices are af_heart, bf_isabella, am_puck, bm_fable."},
      {ParadeeError::unsupportedVoice("xx", "1.3"),
       "Paradee 1.3 has no voice xx; its voices are af_heart, bf_isabella, am_puck, bm_fable, hf_alpha, hm_omega, "
       "ff_siwis, em_alex."},
      {ParadeeError::unsupportedVoice("af_heart", "2.0"), "Paradee 2.0 has no voice af_heart; its voices are ?."},
      {ParadeeError::durationOverflow(-12, 4096),
       "Predicted duration -12 frames exceeds the model limit (4096); shorten the input."},
      {ParadeeError::predictionFailed("G2P: boom"), "Paradee CoreML prediction failed: G2P: boom"},
      {ParadeeError::notInitialized(), "Paradee backend is not initialized; call initialize() first."},
  };
  // text is a std::string, so comparing it with what() compares characters, not pointers.
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.what(), text);
    EXPECT_EQ(error.localizedDescription(), text);
  }
  // The parts passed to a factory stay readable on their own, so a caller can tell errors apart by
  // kind and fields without parsing the message.
  const auto voice = ParadeeError::unsupportedVoice("bf_isabella", "1.0");
  EXPECT_EQ(voice.kind(), ParadeeError::Kind::unsupportedVoice);
  EXPECT_EQ(voice.voice(), "bf_isabella");
  EXPECT_EQ(voice.version(), "1.0");
  const auto overflow = ParadeeError::durationOverflow(9000, 4096);
  EXPECT_EQ(overflow.frames(), 9000);
  EXPECT_EQ(overflow.maxFrames(), 4096);
  EXPECT_EQ(ParadeeError::corruptedModel("a", "b").underlying(), "b");
}

TEST(ParadeeConfiguration, RawValuesGoBothWaysAndNothingElseIsAValue) {
  // Going from value to raw string and back must return the same value, which also proves that no
  // two values in these lists share a raw string.
  for (const auto variant : allParadeeVariants) EXPECT_EQ(paradeeVariantFromRawValue(rawValue(variant)), variant);
  for (const auto version : allParadeeVersions) EXPECT_EQ(paradeeVersionFromRawValue(rawValue(version)), version);
  for (const auto language : allParadeeLanguages) {
    EXPECT_EQ(paradeeLanguageFromRawValue(rawValue(language)), language);
  }
  for (const auto voice : allParadeeVoices) EXPECT_EQ(paradeeVoiceFromRawValue(rawValue(voice)), voice);
  EXPECT_EQ(rawValue(ParadeeVariant::fp32), "fp32");
  EXPECT_EQ(rawValue(ParadeeVersion::v12), "1.2");
  EXPECT_EQ(rawValue(ParadeeLanguage::britishEnglish), "en-gb");
  EXPECT_EQ(rawValue(ParadeeVoice::emAlex), "em_alex");
  // Lookup is an exact match: an unlisted version, a trailing space or different letter case gives
  // an empty result, not the nearest value.
  EXPECT_FALSE(paradeeVersionFromRawValue("1.1"));
  EXPECT_FALSE(paradeeVersionFromRawValue("1.3 "));
  EXPECT_FALSE(paradeeVoiceFromRawValue("AF_HEART"));
  EXPECT_FALSE(paradeeVariantFromRawValue("INT8"));
  EXPECT_FALSE(paradeeLanguageFromRawValue("fr-fr"));
}

TEST(ParadeeConfiguration, VoicesHaveTheirPositionsLanguagesAndAccent) {
  struct Case {
    ParadeeVoice voice;
    std::string_view raw;
    int position;
    ParadeeLanguage language;
    bool british;
  };
  // Rows stand in position order. British is true just for the two britishEnglish voices, so
  // accent and language have to agree.
  const Case cases[] = {
      {ParadeeVoice::afHeart, "af_heart", 0, ParadeeLanguage::americanEnglish, false},
      {ParadeeVoice::bfIsabella, "bf_isabella", 1, ParadeeLanguage::britishEnglish, true},
      {ParadeeVoice::amPuck, "am_puck", 2, ParadeeLanguage::americanEnglish, false},
      {ParadeeVoice::bmFable, "bm_fable", 3, ParadeeLanguage::britishEnglish, true},
      {ParadeeVoice::hfAlpha, "hf_alpha", 4, ParadeeLanguage::hindi, false},
      {ParadeeVoice::hmOmega, "hm_omega", 5, ParadeeLanguage::hindi, false},
      {ParadeeVoice::ffSiwis, "ff_siwis", 6, ParadeeLanguage::french, false},
      {ParadeeVoice::emAlex, "em_alex", 7, ParadeeLanguage::spanish, false},
  };
  for (const Case& c : cases) {
    // Adds the voice's raw name to a failure message, since the assertions below have the same
    // line numbers for every row.
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(rawValue(c.voice), c.raw);
    EXPECT_EQ(position(c.voice), c.position);
    // The position is also the index into allParadeeVoices, so reordering that array without
    // changing position() breaks this check.
    EXPECT_EQ(allParadeeVoices[static_cast<std::size_t>(c.position)], c.voice);
    EXPECT_EQ(language(c.voice), c.language);
    EXPECT_EQ(isBritish(c.voice), c.british);
  }
  // Later versions offer more voices; the counts match the lists spelled out in the
  // unsupportedVoice messages.
  EXPECT_EQ(voices(ParadeeVersion::v10).size(), 1u);
  EXPECT_EQ(voices(ParadeeVersion::v12).size(), 4u);
  EXPECT_EQ(voices(ParadeeVersion::v13).size(), 8u);
  EXPECT_TRUE(hasG2P(ParadeeVersion::v13));
  EXPECT_FALSE(hasG2P(ParadeeVersion::v12));
}

TEST(ParadeeConfiguration, EachVersionAndVariantHasItsFolder) {
  struct Case {
    ParadeeVariant variant;
    ParadeeVersion version;
    Repo repo;
  };
  // Two variants times three versions give six rows, with a different Repo in each.
  const Case cases[] = {
      {ParadeeVariant::int8, ParadeeVersion::v10, Repo::paradeeInt8},
      {ParadeeVariant::fp32, ParadeeVersion::v10, Repo::paradeeFp32},
      {ParadeeVariant::int8, ParadeeVersion::v12, Repo::paradeeV12Int8},
      {ParadeeVariant::fp32, ParadeeVersion::v12, Repo::paradeeV12Fp32},
      {ParadeeVariant::int8, ParadeeVersion::v13, Repo::paradeeV13Int8},
      {ParadeeVariant::fp32, ParadeeVersion::v13, Repo::paradeeV13Fp32},
  };
  for (const Case& c : cases) {
    // The raw values are turned into std::string first so that + can join them.
    SCOPED_TRACE(std::string(rawValue(c.variant)) + " " + std::string(rawValue(c.version)));
    EXPECT_EQ(repo(c.variant, c.version), c.repo);
  }
  // With the version left out, repo() must choose the same folder as for v10, so changing that
  // default would change the folder these callers get.
  EXPECT_EQ(repo(ParadeeVariant::int8), Repo::paradeeInt8);
  EXPECT_EQ(repo(ParadeeVariant::fp32), Repo::paradeeFp32);
}

}  // namespace
}  // namespace dezerezizi
