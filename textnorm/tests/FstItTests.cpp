// The Italian FST grammars: the committed golden table, spans and random
// mixes.

#include "textnorm/src/itn/text_ops.h"
#include "textnorm/tests/FstLatinSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace textnorm {
namespace {

using fst_tests::fst;

// Holds the Italian FST output against a table file, a few sentences, the spans of one sentence
// and random mixes. There is no second chain to compare with here: expected readings come from
// it_fst_golden.txt or stand in the tests, and the random mixes check only that the result exists,
// is valid UTF-8 and is not empty without cause.
TEST(FstItGolden, EveryLineOfTheTableHolds) {
  const auto rows = fst_tests::read_rows("it_fst_golden.txt");
  // Without this, a table with no rows would let the loop pass having checked nothing.
  EXPECT_FALSE(rows.empty());
  for (const auto& [input, expected] : rows) EXPECT_EQ(fst(input, "it"), expected) << input;
}

// "in" and "mi" after a number are units only where the text marks them
// as such; "5 in" alone keeps its reading.
TEST(FstItSentence, RunningTextMarksUnitSymbolsThatAreWords) {
  // The pair 1990 in Italia must not turn into inches, while "5 in." before the full stop must,
  // and keeps that stop.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"Sono nato nel 1990 in Italia.", "Sono nato nel millenovecentonovanta in Italia."},
           {"Ne ho 5 mi pare.", "Ne ho cinque mi pare."},
           {"Il tubo misura 5 in.", "Il tubo misura cinque pollici."},
           {"5 in", "cinque pollici"},
       }) {
    EXPECT_EQ(fst(in, "it"), out) << in;
  }
}

TEST(FstItSentence, SpansNameTheClasses) {
  const auto r = fst_normalize_spans("Pago 5 \xE2\x82\xAC il 1 gennaio alle 14:30.", "it");
  ASSERT_TRUE(r);
  EXPECT_EQ(fst_tests::span_classes(*r),
            (std::vector<std::string>{"word", "money", "word", "date", "word", "time", "punctuation"}));
  // Seven spans must exist before 1 and 3 are indexed.
  ASSERT_EQ(r->spans.size(), 7u);
  EXPECT_EQ(r->spans[1].written, "5 \xE2\x82\xAC");
  EXPECT_EQ(r->spans[1].spoken, "cinque euro");
  EXPECT_EQ(r->spans[3].written, "1 gennaio");
  EXPECT_EQ(r->spans[3].spoken, "primo gennaio");
  EXPECT_EQ(r->text, "Pago cinque euro il primo gennaio alle quattordici e trenta.");
}

TEST(FstItProperty, RandomMixesOfTableWords) {
  const std::vector<std::string> words = {"1", "21", "2024", "1.000", "0,5", "-", "/", ".", ",", ":", "@", "(", ")",
                                          " ", "\"", "x", "km", "h", "%", "\xE2\x82\xAC", "$", "maggio", "Sig.",
                                          "\xC2\xBA", "\xC2\xA0", "\xF0\x9F\x98\x80", "www.", ".it", "+"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Pieces 0, 3 and 6 get a space after them; the rest run together.
    for (int i = 0; i < 8; ++i) text += words[pick(rng)] + (i % 3 == 0 ? " " : "");
    const auto r = fst_normalize(text, "it");
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_TRUE(utf8::is_valid(*r)) << text;
    if (!itn::trim_white_space(text).empty()) {
      ASSERT_FALSE(r->empty()) << text;
    }
  }
}

}  // namespace
}  // namespace textnorm
