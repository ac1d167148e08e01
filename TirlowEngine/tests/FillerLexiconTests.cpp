/*
 * Checks how a transcribed word is judged a filler: the word is stripped of outer punctuation and
 * lower-cased, the language tag is cut to its primary part, and both are looked up in a table
 * decoded from JSON. The first tests use small inline tables to pin the matching rules, and the
 * last reads the shipped table and compares it with the languages the detector supports.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/Analysis/FillerLexicon.h"
#include "TirlowEngine/Analysis/LanguageDetector.h"
#include "platform/foundation/Json/JsonCoding.h"

using namespace tirlow;

TEST(FillerLexicon, NormalizeAndLanguageKey) {
  EXPECT_EQ(FillerLexicon::normalize("¿Ähm?"), "ähm");
  EXPECT_EQ(FillerLexicon::normalize("A\xCC\x88HM"), "ähm");  // decomposed, upper case
  EXPECT_EQ(FillerLexicon::normalize("ähm..."), "ähm");
  EXPECT_EQ(FillerLexicon::normalize("--"), "");
  // Punctuation goes only from the ends; the inner hyphen stays.
  EXPECT_EQ(FillerLexicon::normalize("(uh-huh)"), "uh-huh");
  EXPECT_EQ(FillerLexicon::normalize("«42»"), "42");
  EXPECT_EQ(FillerLexicon::languageKey("en-US"), "en");
  EXPECT_EQ(FillerLexicon::languageKey(" \tEN_gb  "), "en");
  EXPECT_EQ(FillerLexicon::languageKey("en"), "en");
  EXPECT_EQ(FillerLexicon::languageKey("-"), "");
  // Leading separators are skipped, so the key is the first non-empty part.
  EXPECT_EQ(FillerLexicon::languageKey("_-de"), "de");
  EXPECT_EQ(FillerLexicon::languageKey(""), "");
}

TEST(FillerLexicon, Rule) {
  // Entries are normalised as words are, so "Um!" matches "Um,". The "en-GB" entry can't be
  // reached, because lookups cut that tag to "en".
  const auto table = FillerLexicon::decode(R"({"en":{"sounds":["Um!","uh"],"lengthened":["m","ab"]},
                                              "de":{"sounds":["äh"],"lengthened":null},
                                              "en-GB":{"sounds":["zzz"]},
                                              "xx":{"sounds":["--"]}})");
  struct Case {
    const char* word;
    const char* language;
    bool filler;
  };
  // A lengthened entry matches when its single letter is repeated: "mmm" and "Mm." pass, while a
  // lone "m", "hmm" and the two-letter "abab" do not. "?!" matches under "xx" because both it and
  // the entry "--" normalise to an empty string.
  for (const Case c : {Case{"Um,", "en-US", true}, Case{"UH", "en", true}, Case{"mmm", "en", true},
                       Case{"Mm.", "en", true}, Case{"m", "en", false}, Case{"hmm", "en", false},
                       Case{"um", "de", false}, Case{"um", "fr", false}, Case{"abab", "en", false},
                       Case{"zzz", "en-GB", false}, Case{"zzz", " En_GB", false}, Case{"um", "", false},
                       Case{"?!", "xx", true}, Case{"?!", "en", false}, Case{"ÄH", "de", true}}) {
    EXPECT_EQ(FillerLexicon::isFiller(table, c.word, c.language), c.filler) << c.word << " " << c.language;
  }
  // The sounds list is required, while lengthened may be null or absent, as in the table above.
  EXPECT_THROW(FillerLexicon::decode(R"({"en":{"lengthened":["m"]}})"), platform::json::DecodingError);
  EXPECT_THROW(FillerLexicon::decode(R"({"en":{"sounds":[1]}})"), platform::json::DecodingError);
}

TEST(FillerLexicon, ShippedListsCoverEveryDetectedLanguage) {
  const auto path = EngineResources::locate("fillers", "json");
  ASSERT_TRUE(path);
  const auto table = FillerLexicon::decode(EngineResources::readFile(*path));
  // With the loop below, equal sizes also rule out a list for an undetected language, provided the
  // supported list has no duplicates.
  EXPECT_EQ(table.size(), LanguageDetector::supported.size());
  for (const auto language : LanguageDetector::supported) {
    ASSERT_TRUE(table.contains(language)) << language;
    EXPECT_FALSE(table.find(language)->second.sounds.empty()) << language;
  }
  EXPECT_TRUE(FillerLexicon::isFiller("Ähm,", "de"));
  EXPECT_TRUE(FillerLexicon::isFiller("euh", "fr-CA"));
  EXPECT_TRUE(FillerLexicon::isFiller("Эээ...", "ru"));
  EXPECT_FALSE(FillerLexicon::isFiller("house", "en"));
}
