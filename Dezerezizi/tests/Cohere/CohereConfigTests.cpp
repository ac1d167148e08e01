/*
 * Pins the fixed values of the Cohere setup: language codes and token ids, the prompt, the window
 * sizes and the wording of errors. The language tests walk allLanguages, so a language added there
 * has to be added to the table here as well. The prompt is built from the same token ids that the
 * table lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dezerezizi/Cohere/CohereAsrConfig.h"
#include "Dezerezizi/Cohere/CohereAsrError.h"

namespace dezerezizi {
namespace {

using namespace CohereAsrConfig;

TEST(CohereConfig, CodesMatchExactly) {
  EXPECT_EQ(languageFromRawValue("el"), Language::greek);
  EXPECT_EQ(languageFromRawValue("ja"), Language::japanese);
  // Case, length and trailing spaces count, and a prefix such as "e" does not pick one of the
  // codes that begin with it.
  for (const char* code : {"EN", "eng", "", "e", "en "}) EXPECT_EQ(languageFromRawValue(code), std::nullopt) << code;
  // The round trip would fail if two languages shared a code.
  for (Language language : allLanguages) EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
}

TEST(CohereConfig, LanguageTableInDeclarationOrder) {
  struct Row {
    const char* code;
    const char* name;
    int token;
  };
  const std::vector<Row> rows = {{"en", "English", 62},  {"fr", "French", 69},    {"de", "German", 76},
                                 {"es", "Spanish", 169}, {"it", "Italian", 97},   {"pt", "Portuguese", 149},
                                 {"nl", "Dutch", 60},    {"pl", "Polish", 148},   {"el", "Greek", 77},
                                 {"ar", "Arabic", 28},   {"ja", "Japanese", 98},  {"zh", "Chinese", 50},
                                 {"vi", "Vietnamese", 194}, {"ko", "Korean", 110}};
  // The loop indexes allLanguages by the length of the table, so a difference in size has to stop
  // the test here.
  ASSERT_EQ(allLanguages.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rawValue(allLanguages[i]), rows[i].code);
    EXPECT_EQ(displayName(allLanguages[i]), rows[i].name);
    EXPECT_EQ(languageTokenId(allLanguages[i]), rows[i].token);
  }
}

TEST(CohereConfig, OnlyJapaneseAndChineseAreUnspaced) {
  for (Language language : allLanguages) {
    EXPECT_EQ(isUnspacedScript(language), language == Language::japanese || language == Language::chinese)
        << rawValue(language);
  }
}

// The language's token id fills the fifth and sixth places, 62 for English and 110 for Korean; the
// other eight are the same for both.
TEST(CohereConfig, PromptNamesTheLanguageTwice) {
  EXPECT_EQ(promptTokens(Language::english), (std::array<int, 10>{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
  EXPECT_EQ(promptTokens(Language::korean), (std::array<int, 10>{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
}

TEST(CohereConfig, WindowNumbers) {
  // At the 160 samples per mel frame used in the decoding tests, this makes 560000 / 160 = 3500
  // frames, the width the encoder input is fitted to.
  EXPECT_EQ(maxAudioSamples, 560000);
  EXPECT_FLOAT_EQ(windowStrideSeconds, 30.0f);
  EXPECT_EQ(SpecialTokens::endOfSequence, 3);
  EXPECT_EQ(SpecialTokens::promptStart, 13764);
  EXPECT_EQ(MelSpec::nFFT, 512);
}

// The kind chooses the prefix and the detail follows unchanged. what() has to give the same text
// as errorDescription(), so logs and callers see one wording.
TEST(CohereAsrErrorTest, DescriptionIsPrefixAndDetail) {
  const struct {
    CohereAsrError error;
    std::string description;
  } cases[] = {
      {CohereAsrError::invalidInput("Audio too short to extract mel features"),
       "Invalid input: Audio too short to extract mel features"},
      {CohereAsrError::generationFailed("x"), "Generation failed: x"},
      {CohereAsrError::modelNotFound("Invalid vocab.json format"), "Model not found: Invalid vocab.json format"},
      {CohereAsrError::encodingFailed("e"), "Encoding failed: e"},
      {CohereAsrError::decodingFailed("d"), "Decoding failed: d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.errorDescription(), c.description);
    // what() returns a C string, so the characters are compared and not the pointers.
    EXPECT_STREQ(c.error.what(), c.description.c_str());
  }
  EXPECT_EQ(CohereAsrError::generationFailed("x").kind(), CohereAsrError::Kind::generationFailed);
  EXPECT_EQ(CohereAsrError::generationFailed("x").detail(), "x");
}

}  // namespace
}  // namespace dezerezizi
