// The FST driver: tagged-text parsing, candidate serialisation, assembly
// and spacing, and the language table over the embedded grammars.

#include "textnorm/src/fst/driver/driver.h"

#include <gtest/gtest.h>

namespace textnorm {
namespace {

using namespace fst::driver;

// Follows tagged text through the driver: parse_tokens builds nested entries, serialize_candidates
// writes them back in their permitted orders, and assemble joins spoken pieces with the spacing of
// the input. The later tests run whole texts through the language table and check the spans that
// come back with them. The two accessors here unwrap an entry's variant for the parsing checks.
const std::string& text_of(const TaggedEntry& e) { return std::get<std::string>(e.value.value); }
// std::get throws when the entry holds another alternative, so a misparse fails the test. The
// reference points into the entry and lives no longer than it does.
const TaggedBlock& block_of(const TaggedEntry& e) { return std::get<TaggedBlock>(e.value.value); }

TEST(TaggedText, ParsesNestingQuotesAndPreserveOrder) {
  const auto entries = parse_tokens(
      "tokens { name: \"a\" } tokens { date { month: \"may\" day: \"5\" preserve_order: false } } ");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, "tokens");
  EXPECT_EQ(text_of(block_of(entries[0])[0]), "a");
  const auto& date = block_of(block_of(entries[1])[0]);
  ASSERT_EQ(date.size(), 3u);
  EXPECT_EQ(text_of(date[1]), "5");
  EXPECT_TRUE(std::holds_alternative<PreserveOrder>(date[2].value.value));
  // A quote followed by a letter or a mark belongs to the value; the first
  // one followed by a space or the end closes it.
  const auto quoted = parse_tokens("name: \"say \"hi\"!\" x: \"1\"");
  ASSERT_EQ(quoted.size(), 2u);
  EXPECT_EQ(text_of(quoted[0]), "say \"hi\"!");
  EXPECT_EQ(text_of(quoted[1]), "1");
  // The quote before b is followed by a letter and stays in the value; the one after b is followed
  // by a space and closes it, leaving c outside.
  const auto early = parse_tokens("name: \"a \"b\" c\"");
  EXPECT_EQ(text_of(early[0]), "a \"b");
  // Whatever reads before a stop is kept.
  const auto cut = parse_tokens("tokens { name: \"a\" } ) tokens { name: \"b\" }");
  // The stray bracket stops the parse, so the tokens block after it is lost and the one before it
  // survives.
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_TRUE(parse_tokens("").empty());
  EXPECT_EQ(text_of(parse_tokens("name:")[0]), "");
}

TEST(TaggedText, ExactSerialisationsInOrder) {
  const auto nested = parse_tokens("tokens { cardinal { integer: \"twenty three\" } }");
  EXPECT_EQ(serialize_candidates(nested),
            (std::vector<std::string>{" tokens {  cardinal { integer: \"twenty three\"  }  } "}));
  const auto three = parse_tokens("a: \"1\" b: \"2\" c: \"3\"");
  EXPECT_EQ(serialize_candidates(three),
            (std::vector<std::string>{"a: \"1\" b: \"2\" c: \"3\" ", "a: \"1\" c: \"3\" b: \"2\" ",
                                      "b: \"2\" a: \"1\" c: \"3\" ", "b: \"2\" c: \"3\" a: \"1\" ",
                                      "c: \"3\" a: \"1\" b: \"2\" ", "c: \"3\" b: \"2\" a: \"1\" "}));
  // The flag is written back as true whatever value was read, here "no", and its presence cuts the
  // result to the one order given.
  const auto fixed = parse_tokens("b: \"2\" preserve_order: no a: \"1\"");
  EXPECT_EQ(serialize_candidates(fixed), (std::vector<std::string>{"b: \"2\" preserve_order: true a: \"1\" "}));
  // A block's candidates multiply by working string first.
  const auto product = parse_tokens("x { p: \"1\" q: \"2\" } y: \"3\"");
  // Two orders inside x times two orders of x and y give 4. Index 1 is the second inner order with
  // x still in front, so the inner orders vary first.
  EXPECT_EQ(serialize_candidates(product).size(), 4u);
  EXPECT_EQ(serialize_candidates(product)[1], " x { q: \"2\" p: \"1\"  } y: \"3\" ");
  const auto seven = parse_tokens("a: \"\" b: \"\" c: \"\" d: \"\" e: \"\" f: \"\" g: \"\"");
  // Seven entries have 7! = 5040 orders. The cap cuts the list to 720; without the second argument
  // the full set comes back.
  EXPECT_EQ(serialize_candidates(seven, max_candidates).size(), 720u);
  EXPECT_EQ(serialize_candidates(seven).size(), 5040u);
}

TEST(Assemble, SpacingFollowsTheInput) {
  const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
      {{"say", "(", "this", ")", "now"}, "say (this) now", "say (this) now"},
      {{"say", "(", "this", ")", "now"}, "say ( this ) now", "say ( this ) now"},
      {{"Hello", ",", "world", "!"}, "Hello, world!", "Hello, world!"},
      {{"a", "-", "b"}, "a-b", "a-b"},
      {{"a", "", "  b  "}, "a b", "a b"},
      {{"\"", "x", "\""}, "``x\"", "\"x\""},
  };
  // The input text decides whether a space stands beside a mark, so the same pieces give "(this)"
  // or "( this )". Empty pieces vanish and outer spaces of a piece are trimmed. In the last case
  // the input writes the opening quote as two backticks, and it still joins to x.
  for (const auto& [spoken, input, expected] : cases) {
    EXPECT_EQ(assemble(spoken, nullptr, input, " "), expected) << input;
  }
  EXPECT_EQ(assemble({"a", "b"}, nullptr, "a b", ""), "ab");
  // Runs of spaces shrink to one and white space at the ends goes, tabs included, but tabs between
  // words stay as they are.
  EXPECT_EQ(squeeze_spaces("  a   b\t "), "a b");
  EXPECT_EQ(squeeze_spaces("a\t\tb"), "a\t\tb");
}

TEST(FstDriver, LanguageTable) {
  // Codes match exactly: upper case, longer or shorter forms and the empty code give no result
  // rather than falling back to English.
  for (const char* code : {"EN", "eng", "e", "", "xx"}) {
    EXPECT_FALSE(fst_normalize("a", code)) << code;
    EXPECT_FALSE(fst_normalize_spans("a", code)) << code;
  }
  for (const char* code : {"en", "de", "es", "fr", "hi", "it"}) {
    EXPECT_EQ(fst_normalize(" a  b, c ", code), "a b, c") << code;
  }
  EXPECT_EQ(fst_normalize("a b c", "ja"), "abc");
  EXPECT_EQ(fst_normalize("a b c", "zh"), "abc");
  // The English post-processor drops the space a joined mark would leave.
  EXPECT_EQ(fst_normalize("wait . ( now )", "en"), "wait . ( now )");
  // A text the classifier does not turn into tokens comes back unchanged.
  EXPECT_EQ(fst_normalize(" \t ", "en"), " \t ");
  // The span entry gives nothing where the text entry hands back its input.
  EXPECT_FALSE(fst_normalize_spans(" \t ", "en"));
}

TEST(FstDriver, SpansLieOnBoundariesAndNeverOverlap) {
  const std::string text = "  caf\xC3\xA9\xE3\x80\x80 ok ,\xF0\x9F\x98\x80 ";
  const auto result = fst_normalize_spans(text, "en");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->spans.size(), 3u);
  // Offsets count bytes, not characters. The first word starts after two spaces and takes 5 bytes,
  // 2 to 7; the ideographic space takes 3 more and the plain space 1, so "ok" starts at 11. The
  // comma and the four-byte emoji fill 14 to 19.
  const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, std::string>> expected = {
      {"caf\xC3\xA9", 2, 7, "word"}, {"ok", 11, 13, "word"}, {",\xF0\x9F\x98\x80", 14, 19, "punctuation"}};
  std::uint64_t previous_end = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& span = result->spans[i];
    const auto& [written, start, end, name] = expected[i];
    EXPECT_EQ(span.written, written);
    EXPECT_EQ(span.spoken, written);
    EXPECT_EQ(span.start, start);
    EXPECT_EQ(span.end, end);
    EXPECT_EQ(text.substr(span.start, span.end - span.start), span.written);
    EXPECT_EQ(std::get<named_class>(span.token_class) == named_class::word ? "word" : "punctuation", name);
    EXPECT_GE(span.start, previous_end);
    previous_end = span.end;
  }
  EXPECT_EQ(result->text, "caf\xC3\xA9 ok ,\xF0\x9F\x98\x80");  // the input spacing of the comma
  EXPECT_TRUE(has_word_char("\xC3\xA9"));
  EXPECT_FALSE(has_word_char(",\xF0\x9F\x98\x80"));
}

TEST(FstDriver, RomanPrepassOnlyRewritesForEnglish) {
  NormalizeOptions options;
  options.roman_prepass = true;
  EXPECT_EQ(fst_normalize_with_options("XIV", "en", options), "XIV");  // no prepass grammar yet: a copy
  EXPECT_FALSE(fst_normalize_with_options("XIV", "", options));
}

}  // namespace
}  // namespace textnorm
