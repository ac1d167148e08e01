// Tokenising, the span search and the sentence drivers, with fake taggers.

#include "textnorm/src/custom_rules/custom_rules.h"
#include "textnorm/src/lib/sentence.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace textnorm {
namespace {

// Flattens each token to its preceding white space and its text, so an expectation checks both the
// split and the spacing that later decides how marks are joined again.
std::vector<std::pair<std::string, std::string>> token_list(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& t : tokenize(text)) out.emplace_back(t.space_before, t.text);
  return out;
}

// A tagger that converts exactly the spans of its table.
span_tagger table_tagger(std::map<std::string, ranked_text> table, std::vector<std::string>* seen = nullptr) {
  // The closure owns the table but holds only a pointer to seen, so that vector must outlive the
  // tagger. Spans are recorded before the lookup, which means misses are listed too, in the order
  // the driver asks for them.
  return [table = std::move(table), seen](std::string_view span) -> std::optional<ranked_text> {
    if (seen != nullptr) seen->emplace_back(span);
    const auto found = table.find(std::string(span));
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
}

TEST(Tokenize, MarksAndSeparators) {
  using list = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(token_list("(word)"), (list{{"", "("}, {"", "word"}, {"", ")"}}));
  EXPECT_EQ(token_list("don't stop"), (list{{"", "don"}, {"", "'"}, {"", "t"}, {" ", "stop"}}));
  // A comma or period between digits stays inside the number, while the last period has no digit
  // after it and becomes its own token.
  EXPECT_EQ(token_list("1,000.5."), (list{{"", "1,000.5"}, {"", "."}}));
  EXPECT_EQ(token_list("?!"), (list{{"", "?"}, {"", "!"}}));
  EXPECT_EQ(token_list("a \"b\" \xE2\x80\xB2x"), (list{{"", "a"}, {" ", "\""}, {"", "b"}, {"", "\""}, {" ", "\xE2\x80\xB2"}, {"", "x"}}));
  EXPECT_EQ(token_list("x\xC2\xA7y"), (list{{"", "x"}, {"", "\xC2\xA7"}, {"", "y"}}));
  EXPECT_TRUE(token_list("").empty());
  // Rebuilding gives the text with its spacing normalised.
  const auto tokens = tokenize("  (a)  b's,\tc. ");
  EXPECT_EQ(join_span(tokens, 0, tokens.size()), "(a) b's, c.");
}

TEST(SentenceDriver, NothingConvertsKeepsWordsWithSingleSpaces) {
  const auto none = table_tagger({});
  EXPECT_EQ(drive_sentence(" \t one\t  two  ", 16, none, nullptr), "one two");
  // The bytes are U+3000, the ideographic space, which counts as white space, so no token is left.
  EXPECT_EQ(drive_sentence(" \xE3\x80\x80 ", 16, none, nullptr), "");
  EXPECT_EQ(drive_sentence("don't (stop)", 16, none, nullptr), "don't (stop)");
}

TEST(SentenceDriver, LongestSpanWinsAndMaxSpanBounds) {
  std::vector<std::string> seen;
  // All three readings have rank 70, so only the length of the span can make "21" win over "20"
  // and "1".
  const auto tagger = table_tagger({{"twenty one", {"21", 70}}, {"twenty", {"20", 70}}, {"one", {"1", 70}}}, &seen);
  EXPECT_EQ(drive_sentence("twenty one apples", 16, tagger, nullptr), "21 apples");
  EXPECT_EQ(seen.front(), "twenty one apples");
  // A limit of 0 acts like 1: single tokens are still tried, and "twenty one" is never asked for
  // as a whole.
  for (const std::size_t span : {0u, 1u}) {
    EXPECT_EQ(drive_sentence("twenty one apples", span, tagger, nullptr), "20 1 apples") << span;
  }
  // The tagger keeps appending to the same vector across calls, so it must be emptied for front()
  // to show the first span of the next call.
  seen.clear();
  drive_sentence("a b c d", 2, tagger, nullptr);
  EXPECT_EQ(seen.front(), "a b");
}

TEST(SentenceDriver, ChangesOfWhiteSpaceOnlyAreNoMatch) {
  // Three kinds of empty change: padding around the same words, a blank result and an identical
  // one. Were the blank one accepted, "c" would vanish from the sentence.
  const auto tagger = table_tagger({{"a b", {"  a b ", 70}}, {"c", {" ", 70}}, {"d", {"d", 70}}});
  EXPECT_EQ(drive_sentence("a b c d", 16, tagger, nullptr), "a b c d");
}

TEST(SentenceDriver, PeriodAfterAPeriodIsDroppedButAnEllipsisStays) {
  const auto tagger = table_tagger({{"etc", {"et cetera.", 70}}});
  EXPECT_EQ(drive_sentence("etc.", 16, tagger, nullptr), "et cetera.");
  // Only a lone period is dropped. Here all three stay after the one the tagger wrote, which makes
  // four.
  EXPECT_EQ(drive_sentence("etc...", 16, tagger, nullptr), "et cetera....");
  // White space before the period also keeps it, since it no longer touches the converted text.
  EXPECT_EQ(drive_sentence("etc .", 16, tagger, nullptr), "et cetera. .");
  EXPECT_EQ(drive_sentence("etc, .", 16, tagger, nullptr), "et cetera., .");
}

TEST(SentenceDriver, SpanEndMarkAfterADigitIsSplitOffWhenTheShorterSpanAgrees) {
  // Both spans give "R5", so the comma added nothing to the reading; it is left out of the match
  // and written from the text. When the shorter span reads differently, as with "R-5" below, the
  // comma counts as part of the match and is consumed.
  const auto agrees = table_tagger({{"room 5,", {"R5", 70}}, {"room 5", {"R5", 70}}});
  EXPECT_EQ(drive_sentence("room 5, left", 16, agrees, nullptr), "R5, left");
  const auto differs = table_tagger({{"room 5,", {"R5", 70}}, {"room 5", {"R-5", 70}}});
  EXPECT_EQ(drive_sentence("room 5, left", 16, differs, nullptr), "R5 left");
  const auto no_digit = table_tagger({{"room a,", {"RA", 70}}, {"room a", {"RA", 70}}});
  EXPECT_EQ(drive_sentence("room a, left", 16, no_digit, nullptr), "RA left");
  // The check repeats only while the token before the mark ends in a digit.
  const auto twice = table_tagger({{"room 5,.", {"R5", 70}}, {"room 5,", {"R5", 70}}, {"room 5", {"R5", 70}}});
  EXPECT_EQ(drive_sentence("room 5,.", 16, twice, nullptr), "R5");
  const auto after_digit = table_tagger({{"room 5.5.", {"R", 70}}, {"room 5.5", {"R", 70}}});
  EXPECT_EQ(drive_sentence("room 5.5.", 16, after_digit, nullptr), "R.");
}

TEST(SentenceDriver, DateGivesUpItsLastTokenToAStrongerReading) {
  // After "may five" matches with date_rank, the tagger passed as the last argument is tried from
  // "five" on. Rank 95 for "five dollars" takes the token back, and "may", which has no entry
  // alone, stays a word; rank 70 further down does not.
  const auto tagger = table_tagger({{"may five", {"May 5", date_rank}}, {"five dollars", {"$5", 95}}});
  EXPECT_EQ(drive_sentence("may five dollars", 16, tagger, &tagger), "may $5");
  // Without the check the date keeps it.
  EXPECT_EQ(drive_sentence("may five dollars", 16, tagger, nullptr), "May 5 dollars");
  // A weaker reading leaves the date alone.
  const auto weaker = table_tagger({{"may five", {"May 5", date_rank}}, {"five dollars", {"5 dollars", 70}}});
  EXPECT_EQ(drive_sentence("may five dollars", 16, weaker, &weaker), "May 5 dollars");
  // The date at the end of the text has nothing to check.
  EXPECT_EQ(drive_sentence("may five", 16, tagger, &tagger), "May 5");
}

TEST(SentenceDriver, SpaceAfterClosingMarksBeforeALetterOrDigit) {
  // The space is added only before an ASCII letter or digit, so "(" and "é" get none, and an
  // apostrophe or section sign does not trigger it. Some literals are split before "b" because a
  // hex escape would otherwise take that letter as another digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(a)b", "(a) b"}, {"a!b", "a! b"}, {"a?b", "a? b"}, {"[a]b", "[a] b"}, {"{a}1", "{a} 1"},
      {"a\xE2\x80\x93" "b", "a\xE2\x80\x93 b"}, {"a'b", "a'b"}, {"a\xC2\xA7" "b", "a\xC2\xA7" "b"},
      {"(a)(b)", "(a)(b)"}, {"a)\xC3\xA9", "a)\xC3\xA9"}};
  const auto none = table_tagger({});
  for (const auto& [in, out] : cases) EXPECT_EQ(drive_sentence(in, 16, none, nullptr), out) << in;
  std::string s = "x)";
  append_with_spacing(s, "", "9");
  EXPECT_EQ(s, "x) 9");
  append_with_spacing(s, " ", "y");
  EXPECT_EQ(s, "x) 9 y");
}

class Drivers : public testing::Test {
 protected:
  // The rules are shared by the whole process, so they are cleared on both sides of a test to keep
  // one test's rules out of the next.
  void SetUp() override { custom_rules::clear_rules(); }
  void TearDown() override { custom_rules::clear_rules(); }
};

TEST_F(Drivers, BackticksBecomeAQuoteInWrittenToSpoken) {
  EXPECT_EQ(normalize_en_sentence("``hi''"), "\"hi''");
  EXPECT_EQ(normalize_sentence("``hi", "fr"), "\"hi");
  EXPECT_EQ(inverse_normalize_sentence("``hi", "en"), "``hi");
}

TEST_F(Drivers, EmptyTextGivesTheEmptyString) {
  for (const char* code : {"en", "fr", "hi", "zh", ""}) {
    EXPECT_EQ(normalize_sentence("  ", code), "") << code;
    EXPECT_EQ(inverse_normalize_sentence(" \t", code), "") << code;
  }
}

TEST_F(Drivers, CodesChooseTheDriver) {
  grammar_set g;
  g.en_itn.cardinal = [](std::string_view text, const number_parser&) -> std::optional<std::string> {
    if (text == "one") return "1";
    return std::nullopt;
  };
  g.en_itn.words_to_number = [](std::string_view) { return std::optional<int128_t>(); };
  g.fr_itn = {[](std::string_view text) -> std::optional<std::string> {
    if (text == "un") return "1";
    return std::nullopt;
  }};
  // The brackets show what the tagger receives: the whole sentence in one piece, trimmed at its
  // ends but with its inner double space kept, whatever the span limit.
  g.hi_itn = {[](std::string_view text) { return "[" + std::string(text) + "]"; }};
  EXPECT_EQ(inverse_normalize_sentence("un one", "fr", 16, g), "1 one");
  // Codes are case-sensitive: "FR" does not select French and falls to the English driver, as "it"
  // does below.
  EXPECT_EQ(inverse_normalize_sentence("un one", "FR", 16, g), "un 1");
  EXPECT_EQ(inverse_normalize_sentence(" a  b ", "hi", 0, g), "[a  b]");
  NormalizeOptions options;
  options.max_span = 1;
  EXPECT_EQ(inverse_normalize_sentence_with_options("un one", "fr", options, g), "1 one");
  EXPECT_EQ(inverse_normalize_sentence_with_options("un one", "it", options, g), "un 1");
  // A custom rule is seen by the English tagger, and an empty written form is no match there.
  custom_rules::add_rule("un one", "11");
  // max_span is still 1, so the two-word rule is never asked for and only "one" converts.
  EXPECT_EQ(inverse_normalize_en_sentence("x un one", options, g), "x un 1");
  options.max_span.reset();
  EXPECT_EQ(inverse_normalize_en_sentence("x un one", options, g), "x 11");
  custom_rules::add_rule("un one", "");
  EXPECT_EQ(inverse_normalize_en_sentence("x un one", options, g), "x un 1");
  // Adding a rule for the same spoken words replaces the earlier one. A written form equal to the
  // spoken one is no match either, so the shorter span "one" is still read.
  custom_rules::add_rule("un one", "un one");
  EXPECT_EQ(inverse_normalize_en_sentence("x un one", options, g), "x un 1");
}

TEST_F(Drivers, RomanPrepassBeforeTheWrittenToSpokenDriver) {
  grammar_set g;
  // The appended " II" marks in the output whether the prepass ran. It runs for "en" only: "it"
  // gets the English cardinal without it, and "de" gets neither.
  g.en_tn.roman_prepass = [](std::string_view text) { return std::string(text) + " II"; };
  g.en_tn.cardinal = [](std::string_view text) -> std::optional<std::string> {
    if (text == "2") return "two";
    return std::nullopt;
  };
  NormalizeOptions options;
  options.roman_prepass = true;
  EXPECT_EQ(normalize_sentence_with_options("Henry 2", "en", options, g), "Henry two II");
  EXPECT_EQ(normalize_sentence_with_options("Henry 2", "de", options, g), "Henry 2");
  EXPECT_EQ(normalize_sentence_with_options("Henry 2", "it", options, g), "Henry two");
}

}  // namespace
}  // namespace textnorm
