/*
 * Checks the Paradee text front end from raw text to phoneme string, using a model that answers
 * with the row it was given. An expected string therefore shows the language tag, the word and the
 * neighbours on each side that the front end chose, while the number tables are altered to reveal
 * which entries were read. Whole texts are run first, then the count of predictions, then the
 * single passes for normalising, splitting and trimming.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/Paradee/ParadeeG2P.h"
#include "Dezerezizi/tests/Paradee/ParadeeTestSupport.h"

namespace dezerezizi {
namespace {

using paradee_test::Predictions;

// The echo model's answer for a job, as the text front end leaves it.
std::string spelled(std::string_view tag, std::string_view left, std::string_view word, std::string_view right) {
  // Hyphens go from the whole answer, the tag included, so "en-us" appears as "<enus>".
  std::string text = paradee_test::echoed(tag, left, word, right);
  std::erase(text, '-');
  return text;
}
// The neighbours are single characters: the last of the word before and the first of the word
// after, or "#" where there is none.
std::string fr(std::string_view left, std::string_view word, std::string_view right) {
  return spelled("fr", left, word, right);
}
std::string hi(std::string_view left, std::string_view word, std::string_view right) {
  return spelled("hi", left, word, right);
}

// The echo data with number tables whose values are their keys, and a
// Spanish two that shows its softening.
std::shared_ptr<const ParadeeG2PData> textData() {
  // The loaded data is const, so it is copied before the tables are changed.
  auto data = std::make_shared<ParadeeG2PData>(*paradee_test::loadData("echo"));
  for (const char* code : {"hi", "fr", "es"}) {
    // With values equal to their keys, 123 reads as "100 23", which names the entries used. A
    // language without a table would throw at at().
    for (auto& [key, value] : data->numbers.at(code)) value = key;
  }
  // "la 2" turns the d into ð after the vowel, while a 2 at the start or after another "ˈdos"
  // keeps it.
  data->numbers.at("es")["2"] = "ˈdos";
  return data;
}

TEST(ParadeeText, WholeTextsBecomeOnePhonemeString) {
  struct Case {
    ParadeeLanguage language;
    std::string text;
    std::string phonemes;
  };
  const ParadeeLanguage french = ParadeeLanguage::french;
  const ParadeeLanguage hindi = ParadeeLanguage::hindi;
  const ParadeeLanguage spanish = ParadeeLanguage::spanish;
  // "ab cd" gives each word its neighbour's letter, but a comma, a dash or a digit run between
  // words makes that side "#". Nine digits are read as a number with millions and thousands; ten
  // or more are read one by one. French joins "12 345 678" into one number, but not "1 0000",
  // whose group has four digits, nor "1 000a", where a letter follows. A percent sign may stand
  // one space from its number; with two it stays a sign.
  const Case cases[] = {
      {french, "\u00ABBonjour\u00BB", "\u201Cbɔ̃ʒˈuʁ\u201D"},
      {french, "\u00AB Bonjour \u00BB", "\u201C bɔ̃ʒˈuʁ \u201D"},
      {french, "50%", "50 puʁ sɑ̃"},
      {french, "50 %", "50 puʁ sɑ̃"},
      {french, "50\u00A0%", "50 puʁ sɑ̃"},
      {french, "50  %", "50 %"},
      {ParadeeLanguage::americanEnglish, "50%", ""},
      {hindi, "\u0968\u0966", "20"},
      {hindi, "\u096B\u0966%", "50 prətɪʃət"},
      {hindi, "\u0915\u0964\u0916", hi("#", "\u0915", "#") + "\u0964 " + hi("#", "\u0916", "#")},
      {hindi, "\u0915\u0964", hi("#", "\u0915", "#") + "\u0964"},
      {hindi, "\u0915 \u0916", hi("#", "\u0915", "\u0916") + " " + hi("\u0915", "\u0916", "#")},
      {french, "mo\u200Dt", fr("#", "mot", "#")},
      {french, "\uFEFFmot\u200B", fr("#", "mot", "#")},
      {french, "x abc123def y",
       fr("#", "x", "a") + " " + fr("x", "abc", "#") + " 100 23 " + fr("#", "def", "y") + " " + fr("f", "y", "#")},
      {french, "3.5", "3 5"},
      {french, "123456789", "100 23 millions 400 56 thousand 700 89"},
      {french, "12345678901", "1 2 3 4 5 6 7 8 9 0 1"},
      {french, "12 345 678", "12 millions 300 45 thousand 600 78"},
      {french, "1 0000", "1 0"},
      {french, "1 000a", "1 0 " + fr("#", "a", "#")},
      {french, "ab cd", fr("#", "ab", "c") + " " + fr("b", "cd", "#")},
      {french, "AB CD", fr("#", "ab", "c") + " " + fr("b", "cd", "#")},
      {french, "ab, cd", fr("#", "ab", "#") + ", " + fr("#", "cd", "#")},
      {french, "ab ... cd", fr("#", "ab", "#") + " ... " + fr("#", "cd", "#")},
      {french, "...", "..."},
      {french, "ab - cd", fr("#", "ab", "#") + "  " + fr("#", "cd", "#")},
      {french, "-ab-", fr("#", "ab", "#")},
      {ParadeeLanguage::americanEnglish, "well-known", spelled("en-us", "#", "well<unk>known", "#")},
      {spanish, "la 2", "la ˈðos"},
      {spanish, "2", "ˈdos"},
      {spanish, "2222222222", "ˈdos ˈdos ˈdos ˈdos ˈdos ˈdos ˈdos ˈdos ˈdos ˈdos"},
      {french, "les amis", "lez " + fr("s", "amis", "#")},
  };
  // The hook shares its vector with this object, so predictions made inside g2p can be counted
  // here.
  Predictions predictions;
  const ParadeeG2P g2p = paradee_test::counted(predictions, "echo", textData());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string phonemes = g2p.phonemizeText(c.text, c.language);
    EXPECT_EQ(phonemes, c.phonemes);
    EXPECT_EQ(phonemes.find('-'), std::string::npos);
  }
}

TEST(ParadeeText, AnEmptyOrBlankTextMakesNoPrediction) {
  Predictions predictions;
  const ParadeeG2P g2p = paradee_test::counted(predictions, "echo", textData());
  // The no-break space, the line separator and the control character U+001F count as blank too.
  for (const char* text : {"", " ", " \t\n\u00A0\u2028\u001F "}) {
    EXPECT_EQ(g2p.phonemizeText(text, ParadeeLanguage::french), "");
  }
  EXPECT_TRUE(predictions.shapes->empty());
  // Every letter run of a text shares one prediction.
  EXPECT_EQ(g2p.phonemizeText("un deux trois quatre", ParadeeLanguage::french).empty(), false);
  // The blank texts above added nothing, so the four words make up this single batch.
  EXPECT_EQ(predictions.shapes->size(), 1u);
}

TEST(ParadeeText, NormalisationPasses) {
  using Scalars = std::u32string;
  // Devanagari digits become ASCII, guillemets become curly quotes and the zero-width non-joiner
  // is dropped.
  EXPECT_EQ(ParadeeG2P::normalizeText("\u0969\u00AB\u00BB\u200Ca", ParadeeLanguage::hindi, ""), Scalars(U"3“”a"));
  EXPECT_EQ(ParadeeG2P::normalizeText("\u0964\u0964 \u0965\u001Ca", ParadeeLanguage::hindi, ""),
            Scalars(U"\u0964 \u0964 \u0965\u001Ca"));
  // French grouping reads the unfiltered sequence.
  EXPECT_EQ(ParadeeG2P::normalizeText("1 234 567", ParadeeLanguage::french, ""), Scalars(U"1234567"));
  // The underscore after the last group blocks the joining, and the narrow space stays as it was.
  // Spanish does not group at all.
  EXPECT_EQ(ParadeeG2P::normalizeText("1\u202F234_", ParadeeLanguage::french, ""), Scalars(U"1\u202F234_"));
  EXPECT_EQ(ParadeeG2P::normalizeText("1 234", ParadeeLanguage::spanish, ""), Scalars(U"1 234"));
  // The blank before the sign is replaced by one plain space, whatever kind it was.
  EXPECT_EQ(ParadeeG2P::normalizeText("5\u001F%", ParadeeLanguage::spanish, "pc"), Scalars(U"5 pc"));
  EXPECT_EQ(ParadeeG2P::normalizeText("e\u0301", ParadeeLanguage::french, ""), Scalars(U"\u00E9"));

  // Runs of blanks and blanks at either end make no empty chunks.
  EXPECT_EQ(ParadeeG2P::splitChunks(U" a\u001Db  c\n"), (std::vector<Scalars>{U"a", U"b", U"c"}));
  // Two scalars are stripped before the word, hence the 2, and punctuation on both sides sets both
  // flags.
  EXPECT_EQ(ParadeeG2P::makeWord(U"\u201C(mot)!"), (ParadeeG2P::Word{U"mot", 2, true, true}));
  EXPECT_EQ(ParadeeG2P::makeWord(U"mot"), (ParadeeG2P::Word{U"mot", 0, false, false}));
  EXPECT_EQ(ParadeeG2P::makeWord(U"\u00BD"), (ParadeeG2P::Word{U"\u00BD", 0, false, false}));
  EXPECT_FALSE(ParadeeG2P::makeWord(U"...$"));
  EXPECT_FALSE(ParadeeG2P::makeWord(U"\u2028\u2029"));
  EXPECT_FALSE(ParadeeG2P::makeWord(U"\u0301"));  // a mark alone is no word scalar
  EXPECT_TRUE(ParadeeG2P::isStrippable(U'\u2028'));
  EXPECT_TRUE(ParadeeG2P::isStrippable(U'\u2029'));
  EXPECT_TRUE(ParadeeG2P::isStrippable(U'\u200D'));
  EXPECT_FALSE(ParadeeG2P::isStrippable(U'a'));
  // True marks a digit run; the Arabic-Indic three counts as a digit as well.
  EXPECT_EQ(ParadeeG2P::splitDigitRuns(U"ab12c\u0663"),
            (std::vector<std::pair<bool, Scalars>>{{false, U"ab"}, {true, U"12"}, {false, U"c"}, {true, U"\u0663"}}));
  // Only the ends are trimmed, so the hyphen inside the word stays.
  EXPECT_EQ(ParadeeG2P::trimScalars(U"-.a-b,/:", U"-.,/:"), std::u32string_view(U"a-b"));
}

}  // namespace
}  // namespace dezerezizi
