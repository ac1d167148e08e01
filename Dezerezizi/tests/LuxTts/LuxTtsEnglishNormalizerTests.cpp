/*
 * Pins the English normalizer's exact output, first for whole texts through normalize(), then for
 * its parts on their own: currency and fraction readings, cardinal and ordinal words,
 * abbreviations and punctuation. Most tests walk a table of input and expected text. The first
 * table is compared after collapsing spaces, while a separate test fixes the raw spacing that the
 * readings insert.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dezerezizi/LuxTts/LuxTtsEnglishNormalizer.h"

namespace dezerezizi {
namespace {

namespace N = LuxTtsEnglishNormalizer;

// Spaces collapsed and trimmed, as the phonemizer later does.
std::string squeezed(const std::string& text) {
  // Drops a space at the start or after another space, then trims the end: "  five  dollars "
  // becomes "five dollars". Only ' ' counts, so tabs and line breaks would stay.
  std::string out;
  for (const char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// An input and its expected result; the abbreviation and punctuation tables use it too, with the
// rewritten text in `words`.
struct Reading {
  std::string input;
  std::string words;
};

TEST(LuxTtsEnglishNormalizer, ReadsNumbersCurrencyFractionsAndOrdinals) {
  // Four-digit numbers without a comma read as pairs in 1999, 1905 and 2010, but as cardinals in
  // 1000, 2000, 2005 and 3000. Digits after a decimal point read as one number, so 3.14 ends in
  // "fourteen". The twenty-digit row lies beyond the 64-bit range.
  const std::vector<Reading> cases = {
      {"1,234,567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
      {"£5", "five pounds"},
      {"$1.50", "one dollar, fifty cents"},
      {"$5", "five dollars"},
      {"$0.01", "one cent"},
      {"$0", "zero dollars"},
      {"$1.2.3", "one point two . three dollars"},
      // The digits after the point are a whole number of cents.
      {"$5.5", "five dollars, five cents"},
      {"$.5", "five cents"},
      {"1/2", "one half"},
      {"3/4", "three quarters"},
      {"1/4", "one quarter"},
      {"3/8", "three eighth"},
      {"1/3", "one third"},
      {"5/2", "five halves"},
      {"3.14", "three point fourteen"},
      {"50%", "fifty percent"},
      {"2.5%", "two point five percent"},
      {"21st", "twenty-first"},
      {"3rd", "third"},
      {"100th", "one hundredth"},
      {"12th", "twelfth"},
      {"20th", "twentieth"},
      {"1th", "first"},
      {"1999", "nineteen ninety-nine"},
      {"2000", "two thousand"},
      {"2005", "two thousand five"},
      {"2010", "twenty ten"},
      {"1900", "nineteen hundred"},
      {"1905", "nineteen oh five"},
      {"1001", "ten oh one"},
      {"1000", "one thousand"},
      {"3000", "three thousand"},
      {"1500", "fifteen hundred"},
      {"007", "seven"},
      {"0", "zero"},
      {"12345678901234567890", "zero"},
      {"In 1999 I paid $5 for 2 books.", "In nineteen ninety-nine I paid five dollars for two books."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(squeezed(N::normalize(c.input)), c.words) << c.input;
  }
}

TEST(LuxTtsEnglishNormalizer, InsertedReadingsCarrySpaces) {
  // The spaces add up from two steps: "$5" first becomes " 5 dollars ", then the digit is replaced
  // by " five ". The pound reading adds no outer spaces of its own.
  EXPECT_EQ(N::normalize("$5"), "  five  dollars ");
  EXPECT_EQ(N::normalize("£5"), " five  pounds");
  // The currency reading still holds digits, so numbers must be read after currency. That is how
  // "$1.2.3" ends as "one point two . three dollars": the amount passes through whole and the
  // number step then reads it.
  EXPECT_EQ(N::dollarWords("1.50"), " 1 dollar, 50 cents ");
  EXPECT_EQ(N::dollarWords("1.2.3"), " 1.2.3 dollars ");
  EXPECT_EQ(N::fractionWords(3, 8), " three eighth ");
}

TEST(LuxTtsEnglishNormalizer, CardinalAndOrdinalWords) {
  EXPECT_EQ(N::cardinalWords(0), "zero");
  EXPECT_EQ(N::cardinalWords(42), "forty-two");
  EXPECT_EQ(N::cardinalWords(1234), "one thousand, two hundred thirty-four");
  EXPECT_EQ(N::cardinalWords(-7), "minus seven");
  // INT64_MIN has no positive 64-bit counterpart, so it cannot simply be negated. Only the first
  // 25 characters are compared.
  EXPECT_EQ(N::cardinalWords(INT64_MIN).substr(0, 25), "minus nine million, two h");
  EXPECT_EQ(N::cardinalWords(5'000'000'000'000), "five trillion");
  // Takes words rather than a number and changes just the last one, also after a hyphen.
  EXPECT_EQ(N::ordinalWords("twenty-one"), "twenty-first");
  EXPECT_EQ(N::ordinalWords("forty-two"), "forty-second");
  EXPECT_EQ(N::ordinalWords("one hundred"), "one hundredth");
  EXPECT_EQ(N::ordinalWords("ninety"), "ninetieth");
  EXPECT_EQ(N::ordinalWords("zero"), "zeroth");
}

TEST(LuxTtsEnglishNormalizer, ExpandsAbbreviationsInAnyCase) {
  // The abbreviation is replaced and its full stop stays. Case is ignored when matching, and the
  // reading comes out in lower case. The last two rows hold short forms inside longer words or
  // after a digit, which must not match.
  const std::vector<Reading> cases = {
      {"Dr. Lee", "doctor. Lee"},
      {"DR. LEE", "doctor. LEE"},
      {"mrs Smith and mr Jones", "misess Smith and mister Jones"},
      {"Drs. Who", "doctors. Who"},
      {"Ft. Worth, etc.", "fort. Worth, et cetera."},
      {"btw", "by the way"},
      {"drive 1st street", "drive 1st street"},
      {"costly", "costly"},
  };
  for (const auto& c : cases) EXPECT_EQ(N::applyAbbreviationRules(c.input), c.words) << c.input;
}

TEST(LuxTtsEnglishNormalizer, ReplacesTypographicPunctuation) {
  // Several marks may share one result: the fullwidth and the ideographic comma both become ",",
  // and three dots of one kind become a single ellipsis.
  const std::vector<Reading> cases = {
      {"a，b", "a,b"}, {"a。", "a."},   {"a！", "a!"},     {"a？", "a?"},        {"a；", "a;"},
      {"a：", "a:"},   {"a、b", "a,b"}, {"‘a", "'a"},      {"“a”", "\"a\""},     {"it’s", "it's"},
      {"a⋯", "a…"},    {"a···", "a…"},  {"a・・・", "a…"}, {"wait...", "wait…"}, {"....", "…."},
  };
  for (const auto& c : cases) EXPECT_EQ(N::applyCharacterReplacements(c.input), c.words) << c.input;
  // "...." is one ellipsis through the last row, then a full stop; the
  // middle dot forms never take part of it.
  EXPECT_EQ(N::applyCharacterReplacements("·.."), "·..");
}

}  // namespace
}  // namespace dezerezizi
