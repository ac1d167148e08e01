#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Danish that CLD2 places as Norwegian: held to a list without Norwegian,
// the recogniser answers Danish, the best-placed language of the list.
TEST(LanguageRecognizer, ChoosesWithinTheConstraintsWhenTheTopGuessLiesOutside) {
  const std::vector<std::string> european = {"bg", "cs", "da", "de", "el", "en", "es", "et", "fi",
                                             "fr", "hr", "hu", "it", "lt", "lv", "mt", "nl", "pl",
                                             "pt", "ro", "ru", "sk", "sl", "sv", "uk"};
  struct Case {
    const char* text;
    std::vector<std::string> constraints;
    const char* unconstrained;  // CLD2's own top guess
    const char* expected;       // empty: nothing
  };
  const Case cases[] = {
      {"Han kom hjem sent i går og spiste middag med familien før han gik i seng", european, "no", "da"},
      {"Hun sagde at hun ville komme i morgen tidlig", european, "no", "da"},
      // Danish that only CLD2's language hint, not a content-language one,
      // moves off Norwegian.
      {"Hun sagde at hun ville komme i morgen tidlig, og han kom hjem sent i går og spiste middag med familien "
       "før han gik i seng. Thank you",
       european, "no", "da"},
      // Danish beside an English sentence, CLD2 giving Norwegian half: with
      // Norwegian merely left out, English would take nearly all of the rest.
      {"Han kom hjem sent i går og spiste middag med familien før han gik i seng, hun sagde at hun ville komme i "
       "morgen tidlig. Welcome back to the podcast",
       european, "no", "da"},
      // German after Norwegian, CLD2 giving Norwegian the larger share: with
      // Danish hinted that share is Danish, the larger part of the text.
      {"Der Hund lief schnell über die Wiese und suchte seinen Ball, den die Kinder im hohen Gras versteckt hatten. "
       "Kan du hjelpe meg med dette i dag og i morgen kveld etter jobben, jeg trenger det virkelig",
       european, "no", "da"},
      // German before Norwegian, German the larger share: CLD2's top guess
      // stands, with Norwegian left out of the shares.
      {"Der Hund lief schnell über die Wiese und suchte seinen Ball, den die Kinder im hohen Gras versteckt hatten, "
       "und am Abend gingen alle zusammen nach Hause. Kan du hjelpe meg med dette i dag og i morgen kveld etter "
       "jobben, jeg trenger det virkelig",
       european, "de", "de"},
      // A guess inside the list is kept as it is.
      {"Vi har en stor hund og to katte hjemme hos os", european, "da", "da"},
      // Nothing of the list in the text: no answer, even with the hints.
      {"昨日の午後 祖母と 市場へ 行きました 野菜を 買うために", european, "ja", ""},
      {"The weather was nice and we walked to the park with the children", {"de", "fr"}, "en", ""},
      // Norwegian held to Danish and Swedish reads as Danish, its written
      // near-twin.
      {"Kan du hjelpe meg med dette i dag", {"da", "sv"}, "no", "da"},
      {"Kan du hjelpe meg med dette i dag", {"sv", "fi"}, "no", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LanguageRecognizer recognizer;
    recognizer.processString(c.text);
    const auto free = recognizer.languageHypotheses(1);
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free[0].language, c.unconstrained);
    recognizer.setLanguageConstraints(c.constraints);
    const auto held = recognizer.languageHypotheses(3);
    if (std::string(c.expected).empty()) {
      EXPECT_TRUE(held.empty());
      continue;
    }
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held[0].language, c.expected);
    EXPECT_GE(held[0].probability, 0.5);
    EXPECT_LE(held[0].probability, 1.0);
    for (const auto& hypothesis : held) {
      EXPECT_NE(std::find(c.constraints.begin(), c.constraints.end(), hypothesis.language), c.constraints.end());
    }
  }
}
