#include <gtest/gtest.h>

#include "platform/foundation/Language/LanguageRecognizer.h"

using platform::LanguageRecognizer;

TEST(LanguageRecognizer, AnswersTheLikeliestConstrainedLanguage) {
  LanguageRecognizer recognizer;
  recognizer.processString(
      "The quick brown fox jumps over the lazy dog while the children were playing in the garden "
      "and their parents talked about the weather and the news of the day.");
  const auto free = recognizer.languageHypotheses(1);
  ASSERT_EQ(free.size(), 1u);
  EXPECT_EQ(free[0].language, "en");
  EXPECT_GT(free[0].probability, 0.5);
  EXPECT_LE(free[0].probability, 1.0);

  recognizer.setLanguageConstraints({"de", "fr"});
  EXPECT_TRUE(recognizer.languageHypotheses(1).empty());
  EXPECT_TRUE(recognizer.languageHypotheses(0).empty());
}

TEST(LanguageRecognizer, MixedTextGivesSharesAndBadBytesAreHarmless) {
  LanguageRecognizer recognizer;
  recognizer.processString(
      "Der Hund lief schnell über die Wiese und suchte seinen Ball, den die Kinder im hohen Gras versteckt hatten. "
      "Le chien courait vite dans le jardin et cherchait la balle que les enfants avaient cachée sous les arbres.");
  recognizer.processString("\xff\xfe\xc3");
  const auto two = recognizer.languageHypotheses(3);
  ASSERT_GE(two.size(), 2u);
  EXPECT_GE(two[0].probability, two[1].probability);
  recognizer.reset();
  EXPECT_TRUE(recognizer.languageHypotheses(1).empty());
}
