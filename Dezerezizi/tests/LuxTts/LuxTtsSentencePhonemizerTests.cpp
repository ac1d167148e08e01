/*
 * Checks how a sentence becomes phonemes, from raw tokens through runs of words to the joined
 * string. tokenize() cuts the text into tokens with their spans, phonemize() groups them and
 * places punctuation, and phonemizeText() normalises the text first. Two lexicons serve the tests:
 * the shared fixture() and a small local one whose capital forms show which entry was chosen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dezerezizi/tests/LuxTts/LuxTtsTestSupport.h"

namespace dezerezizi {
namespace {

using luxtts_test::fixture;

// The phrase has the same mid and final form, so a split shows as DOG CAT wherever it falls. The
// leading space in SPACED feeds the squeezing test.
const LuxTtsG2p& sentenceG2p() {
  static const LuxTtsG2p g2p = [] {
    auto aux = luxtts_test::emptyAux();
    aux["phrases"] = {{"dog cat", {{"mid", "DOG-CAT"}, {"final", "DOG-CAT"}}}};
    aux["letters"] = {{"é", "ˈeɪ"}};
    return luxtts_test::make(
        // word, mid, final, unstr, vowel, pause
        "and\tAND\t\t\t\tAND-PAUSE\n"
        "dog\tDOG\n"
        "cat\tCAT\n"
        "caf\tKAF\n"
        "spaced\t SPACED\n",
        aux.dump());
  }();
  return g2p;
}

struct SentenceCase {
  std::string text;
  std::string phonemes;
};

// A mark can depend on the space after it: "cat! dog" keeps the mark, "cat!dog" speaks its name.
TEST(LuxTtsSentencePhonemizer, GroupsTokensAndPunctuation) {
  const std::vector<SentenceCase> cases = {
      {"mother-in-law", "mˈʌðɚɪnlˌɔ"},
      {"cat-dog", "kˈætdˈɔɡ"},
      {"cat - dog - sun", "kˈæt dˈɔɡ sˈʌn"},
      // Digits do not join a compound; the digit word reads as nothing.
      {"cat-12", "kˈæt"},
      {"cat.dog", "kˈæt dˈɑːt dˈɔɡ"},
      {"cat!dog", "kˈæt ˈɛkskləmˌeɪʃən dˈɔɡ"},
      {"cat! dog", "kˈæt!dˈɔɡ"},
      {"cat?dog", "kˈætdˈɔɡ"},
      {"cat? dog", "kˈæt?dˈɔɡ"},
      {"cat, dog", "kˈæt, dˈɔɡ"},
      {"cat ,dog", "kˈæt, dˈɔɡ"},
      {"cat,dog", "kˈæt dˈɔɡ"},
      {"cat… dog", "kˈætdˈɔɡ"},
      {"cat; dog: sun.", "kˈæt; dˈɔɡ: sˈʌn."},
      {"cat — dog", "kˈæt; dˈɔɡ"},
      {"cat–dog", "kˈæt; dˈɔɡ"},
      {"cat # dog", "kˈæt dˈɔɡ"},
      {"cat,", "kˈæt,"},
      {"", ""},
      {" \t\n ", ""},
      {"...", ".dˈɑːt."},
  };
  for (const auto& c : cases) EXPECT_EQ(fixture().phonemize(c.text), c.phonemes) << c.text;
}

TEST(LuxTtsSentencePhonemizer, BracketsAndQuotesSetBoundariesInsideARun) {
  const std::vector<SentenceCase> cases = {
      {"dog cat", "DOG-CAT"},
      {"(dog cat", "DOG-CAT"},
      {"\"dog cat\"", "DOG-CAT"},
      {"dog (cat", "DOG CAT"},
      {"dog «cat»", "DOG CAT"},
      {"dog. (dog cat", "DOG.DOG-CAT"},
      // The boundary is a pause for the word before it.
      {"and (cat)", "AND-PAUSE CAT"},
      {"and cat", "AND CAT"},
  };
  for (const auto& c : cases) EXPECT_EQ(sentenceG2p().phonemize(c.text), c.phonemes) << c.text;
}

TEST(LuxTtsSentencePhonemizer, SplitsNonAsciiLettersAndSqueezesSpaces) {
  EXPECT_EQ(sentenceG2p().phonemize("café"), "KAF ˈeɪ");
  // The comma's space and the entry's own leading space meet here and leave one.
  EXPECT_EQ(sentenceG2p().phonemize("cat, spaced"), "CAT, SPACED");
  EXPECT_EQ(sentenceG2p().phonemize("spaced"), "SPACED");
}

TEST(LuxTtsSentencePhonemizer, TokenizesScalarByScalar) {
  using Token = LuxTtsG2p::RawToken;
  // Spans count scalars with an exclusive end: é is two bytes in UTF-8 but covers 11 to 12.
  EXPECT_EQ(LuxTtsG2p::tokenize("it's 42 café!"),
            (std::vector<Token>{{"it's", 0, 4}, {"42", 5, 7}, {"caf", 8, 11}, {"é", 11, 12}, {"!", 12, 13}}));
  // The em space makes no token but takes position 3, so y starts at 4.
  EXPECT_EQ(LuxTtsG2p::tokenize("٤٢x\u2003y"), (std::vector<Token>{{"٤٢", 0, 2}, {"x", 2, 3}, {"y", 4, 5}}));
  EXPECT_TRUE(LuxTtsG2p::tokenize(" \n\t").empty());
}

TEST(LuxTtsSentencePhonemizer, PhonemizeTextNormalisesFirst) {
  EXPECT_EQ(fixture().phonemizeText("the “cat”... dogs"), "ðə kˈætdˈɔɡz");
  // The byte 0xff is not valid UTF-8 and must neither fail nor be spoken.
  EXPECT_EQ(fixture().phonemizeText("cat\xff dog"), "kˈæt dˈɔɡ");
}

}  // namespace
}  // namespace dezerezizi
