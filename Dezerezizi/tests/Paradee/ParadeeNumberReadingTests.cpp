/*
 * Checks how numbers are turned into words for Hindi, French and Spanish. The words come from a
 * table handed in by the caller, and the tests mostly use made-up tables whose values show their
 * own key, so a result tells which entries were picked and in what order. The functions for one
 * language return a list of words; readNumber picks the language, joins the list with blanks and,
 * for Spanish, softens first consonants according to the sound before. The last test closes the
 * circle: it parses readings back into numbers and compares them with what went in.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <stdexcept>
#include <string_view>

#include "Dezerezizi/Paradee/ParadeeG2P.h"

namespace dezerezizi {
namespace {

using Words = std::vector<std::string>;
using Table = ParadeeG2P::NumberTable;

// Every key of the language's table, valued by `value(key)`.
template <class Value>
Table tableOf(ParadeeLanguage language, Value value) {
  // Numbers up to 99 and whole hundreds are single entries, so 123 is looked up as 100 and 23.
  // Scale words are added just for the language that has them: a lookup of another language's word
  // would find nothing and show up as an empty word.
  std::vector<std::string> keys = {"thousand"};
  for (int k = 0; k <= 99; ++k) keys.push_back(std::to_string(k));
  for (int h = 1; h <= 9; ++h) keys.push_back(std::to_string(h * 100));
  if (language == ParadeeLanguage::hindi) keys.insert(keys.end(), {"lakh", "crore"});
  if (language == ParadeeLanguage::french) keys.insert(keys.end(), {"million", "millions", "milliard", "milliards"});
  if (language == ParadeeLanguage::spanish) keys.insert(keys.end(), {"100+", "mill\u00F3n", "millones"});
  Table table;
  for (const auto& key : keys) table[key] = value(key);
  return table;
}

// Each entry reads as its own key, so expected lists can be written in keys and evaluate() can
// parse the result.
Table keyed(ParadeeLanguage language) {
  return tableOf(language, [](const std::string& key) { return key; });
}

TEST(ParadeeNumberReading, HindiGroupsByCroreLakhAndThousand) {
  const Table n = keyed(ParadeeLanguage::hindi);
  // 150,000 is 1 lakh (100,000) and 50 thousand. The count before crore is read as a number in its
  // own right: 1,000,000,000,000 is 100,000 crore, hence "1 lakh crore". A single thousand keeps
  // its "1", unlike in French and Spanish.
  const std::pair<std::uint64_t, Words> cases[] = {
      {0, {"0"}},
      {7, {"7"}},
      {100, {"100"}},
      {123, {"100", "23"}},
      {1000, {"1", "thousand"}},
      {150'000, {"1", "lakh", "50", "thousand"}},
      {25'000'000, {"2", "crore", "50", "lakh"}},
      {999'999'999, {"99", "crore", "99", "lakh", "99", "thousand", "900", "99"}},
      {1'000'000'000'000, {"1", "lakh", "crore"}},
  };
  for (const auto& [value, words] : cases) EXPECT_EQ(ParadeeG2P::hindiNumberWords(value, n), words) << value;
  EXPECT_EQ(ParadeeG2P::hindiNumberWords(42, {}), Words{""});  // a missing key is an empty word
}

TEST(ParadeeNumberReading, FrenchKeepsOnlyTheLastWordsStress) {
  // All entries start with a stress mark, so the results show where it was taken off.
  const Table n = tableOf(ParadeeLanguage::french, [](const std::string& key) { return "\u02C8" + key; });
  // One thousand has no word for the one, while a single million or milliard gets a fixed nasal
  // vowel instead of the table's "1". The scale word is plural from two on, but "thousand" has one
  // form.
  const std::pair<std::uint64_t, Words> cases[] = {
      {0, {"ˈ0"}},
      {80, {"ˈ80"}},
      {71, {"ˈ71"}},
      {1000, {"ˈthousand"}},
      {1001, {"thousand", "ˈ1"}},
      {2000, {"2", "ˈthousand"}},
      {300, {"ˈ300"}},
      {1'000'000, {"œ̃", "ˈmillion"}},
      {2'000'000, {"2", "ˈmillions"}},
      {1'000'000'000, {"œ̃", "ˈmilliard"}},
      {3'200'001'001, {"3", "milliards", "200", "millions", "thousand", "ˈ1"}},
  };
  for (const auto& [value, words] : cases) EXPECT_EQ(ParadeeG2P::frenchNumberWords(value, n, true), words) << value;
  // With the flag off the marks stay on all words. readNumber behaves as with the flag on, as the
  // next line shows.
  EXPECT_EQ(ParadeeG2P::frenchNumberWords(1001, n, false), (Words{"ˈthousand", "ˈ1"}));
  EXPECT_EQ(ParadeeG2P::readNumber(2'000'000, ParadeeLanguage::french, n, "#"), "2 ˈmillions");
}

TEST(ParadeeNumberReading, SpanishDropsTheFinalOOfOneOnlyBeforeThousands) {
  // The x and the final o make a dropped ending visible.
  const Table n = tableOf(ParadeeLanguage::spanish, [](const std::string& key) { return "x" + key + "o"; });
  // Counts of thousands that end in one lose the o: 21, 31 and the 1 of 101. Eleven keeps it, and
  // so does 21 before millions. A bare hundred uses "100", a hundred with a remainder "100+". One
  // thousand and one million have no count word.
  const std::pair<std::uint64_t, Words> cases[] = {
      {0, {"x0o"}},
      {100, {"x100o"}},
      {101, {"x100+o", "x1o"}},
      {200, {"x200o"}},
      {1000, {"xthousando"}},
      {21'000, {"x21", "xthousando"}},
      {31'000, {"x31", "xthousando"}},
      {101'000, {"x100+o", "x1", "xthousando"}},
      {11'000, {"x11o", "xthousando"}},
      {1'000'000, {"xmillóno"}},
      {21'000'000, {"x21o", "xmilloneso"}},
      {2'001'001, {"x2o", "xmilloneso", "xthousando", "x1o"}},
  };
  for (const auto& [value, words] : cases) EXPECT_EQ(ParadeeG2P::spanishNumberWords(value, n), words) << value;
  // A last word without a final o is left alone.
  EXPECT_EQ(ParadeeG2P::spanishThousandsWords(21, {{"21", "bent"}}), Words{"bent"});
}

TEST(ParadeeNumberReading, SpanishVoicedStopsSoftenAfterVowels) {
  struct Case {
    std::string word;
    std::string previous;
    std::string result;
  };
  // A first b, d or ɡ becomes β, ð or ɣ, with stress marks in front skipped and kept. A pause or
  // nasal before it blocks this, and l blocks d but not b. The previous sound is compared as a
  // whole string: "#n" still blocks because it is a run within the blocking list, while "nl" is
  // neither in that list nor equal to "l", so d softens. An empty previous sound blocks too.
  const Case cases[] = {
      {"dos", "#", "dos"},     {"ˈdos", "e", "ˈðos"}, {"ˈdos", "l", "ˈdos"}, {"ˈbala", "l", "ˈβala"},
      {"bala", "n", "bala"},   {"ɡato", "m", "ɡato"}, {"ɡato", "a", "ɣato"}, {"dos", "ŋ", "dos"},
      {"ˌˈdos", "o", "ˌˈðos"}, {"ˈˌ", "a", "ˈˌ"},     {"", "a", ""},         {"dos", "", "dos"},
      {"ɡato", "#n", "ɡato"},  {"dos", "nl", "ðos"},  {"tres", "a", "tres"}, {"bo", "ɲ", "bo"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParadeeG2P::spanishLenition(c.word, c.previous), c.result) << c.word;
  // The second text must occur as one unbroken run. Both letters of the last example are in the
  // list, but not next to each other. An empty text counts as contained.
  EXPECT_TRUE(ParadeeG2P::containsScalars("#nmɲŋ", ""));
  EXPECT_TRUE(ParadeeG2P::containsScalars("#nmɲŋ", "mɲ"));
  EXPECT_FALSE(ParadeeG2P::containsScalars("#nmɲŋ", "nɲ"));

  const Table n = {{"2", "ˈdos"}, {"thousand", "ɡil"}, {"20", "ˈbejnte"}, {"22", "ˈbejntidos"}};
  EXPECT_EQ(ParadeeG2P::readNumber(2, ParadeeLanguage::spanish, n, "#"), "ˈdos");
  EXPECT_EQ(ParadeeG2P::readNumber(2, ParadeeLanguage::spanish, n, "e"), "ˈðos");
  EXPECT_EQ(ParadeeG2P::readNumber(2, ParadeeLanguage::spanish, n, "l"), "ˈdos");
  // Each word softens after the last sound of the one before it.
  EXPECT_EQ(ParadeeG2P::readNumber(2000, ParadeeLanguage::spanish, n, "#"), "ˈdos ɣil");
  // The n given as context keeps the first b hard, and the s that ends this word then softens the
  // next.
  EXPECT_EQ(ParadeeG2P::readNumber(22'000, ParadeeLanguage::spanish, n, "n"), "ˈbejntidos ɣil");
  // After an empty word the context counts again.
  EXPECT_EQ(ParadeeG2P::readNumber(3002, ParadeeLanguage::spanish, {{"thousand", ""}, {"2", "ˈdos"}}, "a"), "  ˈðos");
}

TEST(ParadeeNumberReading, EnglishHasNoNumberWords) {
  // The table is full, so the empty result comes from the language and not from missing entries.
  const Table n = keyed(ParadeeLanguage::french);
  EXPECT_EQ(ParadeeG2P::readNumber(42, ParadeeLanguage::americanEnglish, n, "#"), "");
  EXPECT_EQ(ParadeeG2P::readNumber(0, ParadeeLanguage::britishEnglish, n, "#"), "");
  EXPECT_EQ(ParadeeG2P::readNumber(150'000, ParadeeLanguage::hindi, keyed(ParadeeLanguage::hindi), "#"),
            "1 lakh 50 thousand");
}

// The value a reading of a keyed table stands for. Numerals add up; "100+"
// is the hundred a remainder follows; "œ̃" is one; a scale word multiplies
// what came since the last scale word (one when nothing did).
std::uint64_t evaluate(std::string_view reading) {
  // Views and a parse in place: the table's three million readings go
  // through here.
  struct Scale {
    std::string_view word;
    std::uint64_t value;
  };
  static constexpr Scale scales[] = {{"crore", 10'000'000},      {"lakh", 100'000},
                                     {"thousand", 1000},         {"million", 1'000'000},
                                     {"millions", 1'000'000},    {"mill\u00F3n", 1'000'000},
                                     {"millones", 1'000'000},    {"milliard", 1'000'000'000},
                                     {"milliards", 1'000'000'000}};
  // For "2 crore 50 lakh", current becomes 2, crore moves 20,000,000 into total and clears it,
  // then 50 lakh adds 5,000,000: 25,000,000.
  std::uint64_t total = 0;
  std::uint64_t current = 0;
  std::size_t start = 0;
  // The bound includes the end, so an empty reading or a trailing blank gives an empty word. That
  // is not a numeral and throws, which keeps a missing table entry from passing as zero.
  while (start <= reading.size()) {
    std::size_t end = reading.find(' ', start);
    if (end == std::string_view::npos) end = reading.size();
    const std::string_view word = reading.substr(start, end - start);
    start = end + 1;
    std::uint64_t scale = 0;
    for (const Scale& s : scales) {
      if (word == s.word) scale = s.value;
    }
    // No scale word is worth 0, so 0 can mean that none matched.
    if (scale) {
      total += (current == 0 ? 1 : current) * scale;
      current = 0;
    } else if (word == "100+") {
      current += 100;
    } else if (word == "\u0153\u0303") {
      current += 1;
    } else {
      std::uint64_t numeral = 0;
      const auto [at, error] = std::from_chars(word.data(), word.data() + word.size(), numeral);
      // The whole word must be used up. "100+" would fail here because of its plus sign, which is
      // why it is handled above.
      if (error != std::errc() || at != word.data() + word.size()) {
        throw std::invalid_argument("not a numeral: \"" + std::string(word) + "\"");
      }
      current += numeral;
    }
  }
  return total + current;
}

TEST(ParadeeNumberReading, EveryReadingOfAKeyedTableParsesBackToItsValue) {
  const ParadeeLanguage languages[] = {ParadeeLanguage::hindi, ParadeeLanguage::french, ParadeeLanguage::spanish};
  // The fixed seed gives the same sample on each run, so a failure can be repeated.
  std::mt19937_64 random(95);
  std::vector<std::uint64_t> values;
  for (std::uint64_t v = 0; v < 1'000'000; ++v) values.push_back(v);
  // Values stay below a billion, so a count of crores has at most two digits. evaluate() cannot
  // read a scale word that multiplies another: "1 lakh crore" would come out as 10,100,000.
  for (int i = 0; i < 100'000; ++i) values.push_back(random() % 1'000'000'000);
  values.push_back(999'999'999);
  for (const ParadeeLanguage language : languages) {
    const Table n = keyed(language);
    std::size_t failures = 0;
    for (const std::uint64_t value : values) {
      const std::string reading = ParadeeG2P::readNumber(value, language, n, "#");
      // The counter moves just on a mismatch, and the first five are printed. A broken rule could
      // otherwise log a line for nearly a million values; the total is still checked after the
      // loop.
      if (evaluate(reading) != value && ++failures <= 5) {
        ADD_FAILURE() << rawValue(language) << " " << value << " reads " << reading;
      }
    }
    EXPECT_EQ(failures, 0u) << rawValue(language);
  }
}

}  // namespace
}  // namespace dezerezizi
