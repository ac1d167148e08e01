/*
 * Pins down the error texts and language sets that the rest of the program shows or relies on.
 * Each error is built through its factory and then read back through its kind, its description and
 * what(), so a change of wording must be made here too. The generation limit gets a separate test
 * because its message converts tokens to seconds. The language sets are checked against fixed
 * lists and against each other.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/Chatterbox/ChatterboxConstants.h"
#include "Dezerezizi/Chatterbox/ChatterboxError.h"

namespace dezerezizi {
namespace {

TEST(ChatterboxError, EachCaseHasItsText) {
  using Kind = ChatterboxError::Kind;
  struct Case {
    ChatterboxError error;
    Kind kind;
    std::string description;
  };
  // The language list in the message follows the sorted order of the supported set, so adding a
  // language changes this text as well as the set tested below.
  const std::vector<Case> cases = {
      {ChatterboxError::downloadFailed("offline"), Kind::downloadFailed, "Chatterbox download failed: offline"},
      {ChatterboxError::modelNotFound("T3-Prefill"), Kind::modelNotFound, "Chatterbox model not found: T3-Prefill"},
      {ChatterboxError::malformedAsset("tables.safetensors: truncated header"), Kind::malformedAsset,
       "Chatterbox asset is malformed: tables.safetensors: truncated header"},
      {ChatterboxError::unsupportedLanguage("xx"), Kind::unsupportedLanguage,
       "Chatterbox language 'xx' is not supported by the grapheme frontend yet (needs language-specific text "
       "preprocessing). Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr"},
      {ChatterboxError::textTooLong(300, 222), Kind::textTooLong,
       "Text tokenizes to 300 BPE tokens but the usable budget is 222 (the prefill window minus the voice's "
       "conditioning); split the text"},
      {ChatterboxError::generationTooLong(351, 350), Kind::generationTooLong,
       "Generated 351 speech tokens but the usable budget is 350 \u2248 14.0 s of audio (the flow bucket minus the "
       "voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
      {ChatterboxError::processingFailed("models unavailable"), Kind::processingFailed,
       "Chatterbox synthesis failed: models unavailable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    // what() has to give the full description, since code that catches std::exception sees nothing
    // else.
    EXPECT_STREQ(c.error.what(), c.description.c_str());
  }
  const auto limit = ChatterboxError::textTooLong(300, 222);
  EXPECT_EQ(limit.tokens(), 300);
  EXPECT_EQ(limit.max(), 222);
  // message() returns the bare argument, without the sentence around it.
  EXPECT_EQ(ChatterboxError::unsupportedLanguage("xx").message(), "xx");
}

TEST(ChatterboxError, GenerationBudgetInSecondsAtTwentyFiveTokensEach) {
  // Seconds are the budget divided by 25, rounded to one decimal: 2 gives 0.08 and prints 0.1, 37
  // gives 1.48 and prints 1.5, 347 gives 13.88 and prints 13.9. A negative budget keeps its sign.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0.0"}, {1, "0.0"}, {2, "0.1"}, {37, "1.5"}, {347, "13.9"}, {847, "33.9"}, {1000, "40.0"}, {-25, "-1.0"},
  };
  for (const auto& [budget, seconds] : cases) {
    const std::string text = ChatterboxError::generationTooLong(budget + 1, budget).localizedDescription();
    // The leading "is " anchors the number, so a budget of 0 cannot match the last digit of a
    // longer one.
    EXPECT_NE(text.find("is " + std::to_string(budget) + " \u2248 " + seconds + " s of audio"), std::string::npos) << text;
  }
}

TEST(ChatterboxConstants, LanguageSets) {
  const std::set<std::string> supported = {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                           "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
  EXPECT_EQ(ChatterboxConstants::supportedLanguages(), supported);
  EXPECT_EQ(ChatterboxConstants::pendingLanguages(), (std::set<std::string>{"he", "ja", "ko", "ru", "zh"}));
  EXPECT_EQ(ChatterboxConstants::supportedLanguages().count(std::string(ChatterboxConstants::defaultLanguage)), 1u);
  // A language may be in one set only; moving a code to the supported set means removing it from
  // the pending one.
  for (const auto& code : ChatterboxConstants::pendingLanguages()) {
    EXPECT_EQ(supported.count(code), 0u) << code;
  }
  // The same sets on every call, built once.
  EXPECT_EQ(&ChatterboxConstants::supportedLanguages(), &ChatterboxConstants::supportedLanguages());
  static_assert(ChatterboxConstants::headCount * ChatterboxConstants::headDimension == ChatterboxConstants::hiddenSize);
}

}  // namespace
}  // namespace dezerezizi
