/*
 * Checks the three ways a word gets phonemes here: found in the lexicon, read from a stem plus its
 * ending, or taken apart at case changes and spelled letter by letter. Most cases are tables run
 * against a shared fixture or calls to static helpers. Two tests build their own instance from
 * tab-separated lexicon text and a JSON string, so their results do not depend on the fixture's
 * words.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dezerezizi/tests/LuxTts/LuxTtsTestSupport.h"

namespace dezerezizi {
namespace {

using luxtts_test::emptyAux;
using luxtts_test::fixture;
using luxtts_test::make;

struct WordReading {
  std::string word;
  std::string phonemes;
};

TEST(LuxTtsWordLookup, ReadsPossessivesAndPluralsFromTheirStem) {
  const std::vector<WordReading> cases = {
      {"bus's", "bˈʌsɪz"},                         // a sibilant takes ɪz
      {"cat's", "kˈæts"},                          // another voiceless consonant takes s
      {"dog's", "dˈɔɡz"},                          // a voiced consonant takes z
      {"go's", "ɡˈoʊz"},                           // so does a vowel
      {"cats", "kˈæts"},                           // a plural of a listed singular
      {"dogs'", "dˈɔɡz"},                          // "s'" before the plain "s" rule
      {"houses'", "hˈaʊsɪz"}, {"Dog’s", "dˈɔɡz"},  // U+2019 and capitals
  };
  // The word is streamed after each check because the loop shares one line, and a failure would
  // not otherwise tell which row broke.
  for (const auto& c : cases) EXPECT_EQ(fixture().phonemizeUnknown(c.word), c.phonemes) << c.word;
}

TEST(LuxTtsWordLookup, SpellsWordsItCannotRead) {
  const std::vector<WordReading> cases = {
      {"XYZ", "ˌɛkswˌaɪzˈi"},  // capitals
      {"xyz", "ˌɛkswˌaɪzˈi"},  // lower case, no stem
      {"Q", "kjˈu"},
      {"catDog", "kˈæt dˈɔɡ"},  // two lexicon words
      {"eBook", "ˈi bˈʊk"},     // a letter, then a word
      {"HTMLCat", "ˌeɪʧtˌiˌɛmˈɛl kˈæt"},
      {"xyDog", "ˌɛkswˈaɪ dˈɔɡ"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixture().phonemizeUnknown(c.word), c.phonemes) << c.word;
}

TEST(LuxTtsWordLookup, ALetterWithoutANameIsALoneMark) {
  auto aux = emptyAux();
  aux["letters"] = {{"a", "ˈeɪ"}};
  const auto g2p = make("", aux.dump());
  // Letters before the last take the secondary mark and the last takes the primary one. A is named
  // "ˈeɪ" and becomes "ˌeɪ"; B has no name, so just its mark "ˈ" remains.
  EXPECT_EQ(g2p.spellLetters("AB"), "ˌeɪˈ");
  EXPECT_EQ(g2p.spellLetters("BA"), "ˌˈeɪ");
  EXPECT_EQ(g2p.spellLetters("12"), "");
  // Hyphen and digit are dropped before stress is given out, so the result equals that of "AB".
  EXPECT_EQ(g2p.spellLetters("a-1b"), "ˌeɪˈ");
}

TEST(LuxTtsWordLookup, SplitsAtCaseChanges) {
  struct SplitCase {
    std::string word;
    std::vector<std::string> parts;
  };
  const std::vector<SplitCase> cases = {
      {"HTMLParser", {"HTML", "Parser"}},  // capitals, then a capitalised word
      {"iPhone", {"i", "Phone"}},          // a lower-case start, then a capitalised rest
      {"ABC", {"ABC"}},                    // capitals alone
      {"McDonald", {"Mc", "Donald"}},
      {"O'Neil", {"O'", "Neil"}},
      {"abc", {"abc"}},
      {"x1Y", {"x", "1", "Y"}},
      {"ÉCOLEÉtat", {"ÉCOLE", "État"}},
      {"", {}},
  };
  // In a run of capitals followed by lower case, the last capital starts the next part:
  // "HTMLParser" gives "HTML" and "Parser", not "HTMLP" and "arser".
  for (const auto& c : cases) EXPECT_EQ(LuxTtsG2p::splitCaseParts(c.word), c.parts) << c.word;
}

TEST(LuxTtsWordLookup, StringHelpers) {
  // Without a mark to replace, the new one goes in front.
  EXPECT_EQ(LuxTtsG2p::restress("pt", "ˈ"), "ˈpt");
  EXPECT_EQ(LuxTtsG2p::restress("", "ˌ"), "ˌ");
  EXPECT_EQ(LuxTtsG2p::restress("kˈæt", "ˌ"), "kˌæt");
  // The first mark is replaced where it stands and later ones are removed, so the result carries a
  // single stress.
  EXPECT_EQ(LuxTtsG2p::restress("ˈɛkskləmˌeɪʃən", "ˈ"), "ˈɛkskləmeɪʃən");
  EXPECT_EQ(LuxTtsG2p::appendPluralSuffix(""), "");
  EXPECT_EQ(LuxTtsG2p::appendPluralSuffix("wˈɪʃ"), "wˈɪʃɪz");
  EXPECT_EQ(LuxTtsG2p::appendPluralSuffix("bˈʊk"), "bˈʊks");
  EXPECT_EQ(LuxTtsG2p::appendPluralSuffix("kˈɑː"), "kˈɑːz");
  EXPECT_EQ(LuxTtsG2p::firstNonStressCharacter("ˈˌɑ"), U'ɑ');
  EXPECT_EQ(LuxTtsG2p::firstNonStressCharacter("ˈ"), std::nullopt);
  EXPECT_EQ(LuxTtsG2p::firstNonStressCharacter(""), std::nullopt);
  // An empty word counts as all letters, so callers that need at least one letter must check for
  // that themselves.
  EXPECT_TRUE(LuxTtsG2p::isAllLetters(""));
  EXPECT_TRUE(LuxTtsG2p::isAllLetters("Éa"));
  EXPECT_FALSE(LuxTtsG2p::isAllLetters("a1"));
  EXPECT_FALSE(LuxTtsG2p::isAllLetters("it's"));
}

TEST(LuxTtsWordLookup, LooksUpAsWrittenThenLowerCased) {
  const auto g2p = make("Nice\tnˈis\nnice\tnˈaɪs\nit's\tˈɪts\n", emptyAux().dump());
  EXPECT_EQ(g2p.lookup("Nice")->mid, "nˈis");
  // "NICE" has no entry as written, so its lower-cased form finds "nice"; "Nice" above stops at
  // its own entry.
  EXPECT_EQ(g2p.lookup("NICE")->mid, "nˈaɪs");
  EXPECT_EQ(g2p.lookup("It’s")->mid, "ˈɪts");
  EXPECT_EQ(g2p.lookup("nicer"), nullptr);
}

}  // namespace
}  // namespace dezerezizi
