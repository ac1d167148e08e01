/*
 * Pins the values that other code and users rely on in the KokoroAne front end: error texts and
 * payloads, the names variants and versions are parsed from, the voice tables and the shared
 * limits. The error and variant tests walk tables of expected rows and compare each with what the
 * library gives, so an added or moved enumerator has to be matched by a row here. The tests are
 * independent of one another and work on values in memory; the paths in them are only text for
 * messages.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneVersion.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneConstants.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneVariant.h"

namespace dezerezizi {
namespace {

// Each row pairs an error made by its factory with the kind and the full text expected of it. Rows
// must follow the order of the enumerators, because their numeric values are checked as well.
TEST(KokoroAneErrorTest, EveryCaseHasItsMessageInOrder) {
  // The wrapped exception's own text ends up in the message: a failure in 'albert' reads "failed:
  // graph exploded".
  const auto underlying = std::make_exception_ptr(std::runtime_error("graph exploded"));
  const struct {
    KokoroAneError error;
    KokoroAneError::Kind kind;
    std::string description;
  } cases[] = {
      {KokoroAneError::modelNotLoaded("KokoroAlbert.mlmodelc"), KokoroAneError::Kind::modelNotLoaded,
       "KokoroAne model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() "
       "first."},
      {KokoroAneError::downloadFailed("HTTP 404"), KokoroAneError::Kind::downloadFailed,
       "KokoroAne download failed: HTTP 404"},
      {KokoroAneError::vocabMissing("/m/vocab.json"), KokoroAneError::Kind::vocabMissing,
       "KokoroAne vocab.json not found at /m/vocab.json."},
      {KokoroAneError::vocabParseFailed("/m/vocab.json", "expected top-level JSON object"),
       KokoroAneError::Kind::vocabParseFailed,
       "KokoroAne vocab.json at /m/vocab.json is malformed: expected top-level "
       "JSON object"},
      {KokoroAneError::voicePackMissing("/m/voices/af.bin"), KokoroAneError::Kind::voicePackMissing,
       "KokoroAne voice pack not found at /m/voices/af.bin."},
      {KokoroAneError::voiceNotFound("xx", KokoroAneVariant::spanish, {"ef_dora", "em_alex"}),
       KokoroAneError::Kind::voiceNotFound,
       "KokoroAne voice 'xx' is not available for the spanish variant. "
       "Available: ef_dora, em_alex"},
      {KokoroAneError::invalidVoicePack("bad"), KokoroAneError::Kind::invalidVoicePack,
       "KokoroAne voice pack is invalid: bad"},
      {KokoroAneError::phonemeSequenceTooLong(600), KokoroAneError::Kind::phonemeSequenceTooLong,
       "KokoroAne phoneme sequence has 600 characters (max 510)."},
      {KokoroAneError::inputProcessingFailed("(empty input)"), KokoroAneError::Kind::inputProcessingFailed,
       "KokoroAne input processing failed: (empty input)"},
      {KokoroAneError::acousticFramesExceedCap(2400, 2000), KokoroAneError::Kind::acousticFramesExceedCap,
       "KokoroAne PostAlbert produced T_a=2400 frames > MAX_FRAMES=2000. Chunk "
       "the input."},
      {KokoroAneError::predictionFailed("albert", underlying), KokoroAneError::Kind::predictionFailed,
       "KokoroAne stage 'albert' failed: graph exploded"},
      {KokoroAneError::unexpectedOutputShape("prosody", "[1, 2]", "[3]"), KokoroAneError::Kind::unexpectedOutputShape,
       "KokoroAne stage 'prosody' returned unexpected shape (expected [1, 2], "
       "got [3])."},
      {KokoroAneError::nonFiniteModelOutput("vocoder", "audio"), KokoroAneError::Kind::nonFiniteModelOutput,
       "KokoroAne stage 'vocoder' returned non-finite values in 'audio'. The "
       "CoreML runtime mis-executed the "
       "model on this OS (seen on iOS 27 betas)."},
      {KokoroAneError::audioConversionFailed("no samples"), KokoroAneError::Kind::audioConversionFailed,
       "KokoroAne audio conversion failed: no samples"},
  };
  int expectedKind = 0;
  for (const auto& c : cases) {
    // Counts up from 0 along the rows, so an enumerator inserted in the middle shifts the later
    // ones and fails at the first row that no longer fits.
    EXPECT_EQ(static_cast<int>(c.kind), expectedKind++) << c.description;
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    // Code that catches a plain std::exception must see the same text as code that asks for the
    // localized description.
    EXPECT_STREQ(c.error.what(), c.description.c_str());
  }
  // Guards the table itself: 14 rows cover the values 0 to 13, and a deleted last row would
  // otherwise go unnoticed.
  EXPECT_EQ(expectedKind, 14);
}

TEST(KokoroAneErrorTest, PayloadsStayReadable) {
  // With no voices to list, the message still ends in "Available: " with its trailing space, and
  // the voice and variant can be read back as given.
  const auto empty = KokoroAneError::voiceNotFound("af_x", KokoroAneVariant::french, {});
  const std::string text = empty.what();
  const std::string tail = "Available: ";
  // Stops the test here if the text is too short, since the unsigned subtraction in the next line
  // would wrap round to a huge position.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(empty.voice(), "af_x");
  EXPECT_EQ(empty.variant(), KokoroAneVariant::french);

  // 511 is the first length over the maximum of 510 that the message states.
  EXPECT_EQ(KokoroAneError::phonemeSequenceTooLong(511).count(), 511);
  const auto cap = KokoroAneError::acousticFramesExceedCap(2400, 2000);
  EXPECT_EQ(cap.have(), 2400);
  EXPECT_EQ(cap.cap(), 2000);
  EXPECT_EQ(KokoroAneError::vocabMissing("/a/vocab.json").path(), "/a/vocab.json");

  // A logic_error is used so that the rethrow proves the original exception type is kept, not just
  // its text.
  const auto failed = KokoroAneError::predictionFailed("noise", std::make_exception_ptr(std::logic_error("x")));
  EXPECT_EQ(failed.stage(), "noise");
  EXPECT_THROW(std::rethrow_exception(failed.underlying()), std::logic_error);
  const KokoroAneError copy = failed;  // copied freely, the cause shared
  EXPECT_STREQ(copy.what(), failed.what());
}

// Parsing is case-sensitive and gives an empty optional for unknown text, with no fallback to a
// default. The loop checks the round trip, so each variant's raw value leads back to that same
// variant.
TEST(KokoroAneVariantTest, RawValuesAreExactAndLowerCase) {
  EXPECT_EQ(kokoroAneVariantFromRawValue("french"), KokoroAneVariant::french);
  EXPECT_EQ(kokoroAneVariantFromRawValue("English"), std::nullopt);
  EXPECT_EQ(kokoroAneVariantFromRawValue(""), std::nullopt);
  for (const auto variant : allKokoroAneVariants) EXPECT_EQ(kokoroAneVariantFromRawValue(rawValue(variant)), variant);
  EXPECT_EQ(kokoroAneVersionFromRawValue("v3"), KokoroAneVersion::v3);
  EXPECT_EQ(kokoroAneVersionFromRawValue("legacy"), KokoroAneVersion::legacy);
  EXPECT_EQ(kokoroAneVersionFromRawValue("V3"), std::nullopt);
  EXPECT_EQ(kokoroAneVersionFromRawValue(""), std::nullopt);
}

// One row per variant, in the order of allKokoroAneVariants. Spanish and French share the English
// repository and so have no language repository of their own.
TEST(KokoroAneVariantTest, TablesPerVariant) {
  const struct {
    KokoroAneVariant variant;
    Repo repo;
    bool languageRepository;
    std::string defaultVoice;
    std::size_t voices;
  } rows[] = {
      {KokoroAneVariant::english, Repo::kokoroAne, false, "af_heart", 54},
      {KokoroAneVariant::mandarin, Repo::kokoroAneZh, true, "zf_001", 103},
      {KokoroAneVariant::japanese, Repo::kokoroAneJa, true, "jf_alpha", 5},
      {KokoroAneVariant::spanish, Repo::kokoroAne, false, "ef_dora", 3},
      {KokoroAneVariant::french, Repo::kokoroAne, false, "ff_siwis", 1},
  };
  // Must be an assertion that stops the test: the loop indexes both lists with the same i and
  // would read past the shorter one.
  ASSERT_EQ(std::size(rows), allKokoroAneVariants.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(allKokoroAneVariants[i], row.variant);
    EXPECT_EQ(repo(row.variant), row.repo);
    EXPECT_EQ(hasLanguageRepository(row.variant), row.languageRepository);
    EXPECT_EQ(defaultVoice(row.variant), row.defaultVoice);
    const auto voices = availableVoices(row.variant);
    EXPECT_EQ(voices.size(), row.voices) << rawValue(row.variant);
    // A set drops duplicates, so it is smaller than the list as soon as one voice name appears
    // twice.
    EXPECT_EQ(std::set<std::string_view>(voices.begin(), voices.end()).size(), voices.size()) << "repeats";
    // A default voice outside its own variant's list would be one that the variant does not offer.
    EXPECT_NE(std::find(voices.begin(), voices.end(), defaultVoice(row.variant)), voices.end());
  }
  // List A holds ef_dora too; Spanish still defaults to it from its own list.
  EXPECT_EQ(KokoroAneConstants::englishVoices[28], "ef_dora");
  EXPECT_EQ(KokoroAneConstants::mandarinVoices.front(), "af_maple");
  EXPECT_EQ(KokoroAneConstants::mandarinVoices.back(), "zm_100");
  EXPECT_EQ(KokoroAneConstants::englishVoices.back(), "zm_yunyang");
}

TEST(KokoroAneConstantsTest, LimitsAgree) {
  // The token limit leaves two places beyond the longest phoneme text, so 510 phonemes need 512
  // tokens. Changing one limit without the other fails.
  EXPECT_EQ(KokoroAneConstants::maxInputTokens, KokoroAneConstants::maxPhonemeLength + 2);
  EXPECT_EQ(KokoroAneConstants::sampleRate, 24000);
  EXPECT_EQ(KokoroAneConstants::styleDimension, 256);
  EXPECT_EQ(KokoroAneConstants::repositoryId, "Zoviva/kokoro-82m-coreml");
  EXPECT_EQ(KokoroAneConstants::japaneseAssetFiles[4], "ja_words.txt");
}

}  // namespace
}  // namespace dezerezizi
