// The rescorer's shared text operations and lexical gates.
#include <gtest/gtest.h>

#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"

using namespace dezerezizi;
using R = VocabularyRescorer;

namespace {

// Runs the rescorer's static text helpers against small tables of inputs, with no model, audio or
// tokenizer. Word lists and candidates are built by hand with the two helpers below, so a case is
// fully described by its strings and word indices. The exact-occurrence tests work in two steps:
// findExactTermOccurrences turns words and terms into protected ranges, and
// respectsExactOccurrences then judges a candidate against those ranges. Both steps must see the
// same word list, because ranges and spans are plain indices into it.
std::vector<R::WordTiming> wordsOf(const std::vector<std::string>& texts) {
  std::vector<R::WordTiming> words;
  double t = 0;
  for (const auto& text : texts) {
    // Words start every 0.5 s and last 0.4 s, so the third runs from 1.0 to 1.4. The two optional
    // fields stay empty.
    words.push_back({text, t, t + 0.4, std::nullopt, std::nullopt});
    t += 0.5;
  }
  return words;
}

// Builds a candidate whose spanLength agrees with its number of word indices. Fields not set here
// keep their defaults.
R::CTCMatchCandidate candidate(const std::string& phrase, const std::string& term, std::vector<int> span) {
  R::CTCMatchCandidate c;
  c.originalPhrase = phrase;
  c.vocabTerm = term;
  // The length has to be read before the move below, since a vector that was moved from has no
  // size to rely on.
  c.spanLength = static_cast<int>(span.size());
  c.spanIndices = std::move(span);
  return c;
}

// Trimming looks at the two ends of the whole text, while stripping works word by word and joins
// the rest with single spaces. The last row shows the difference: the outer blanks stop the trim
// at once, but stripping turns the same text into "a b". Hyphens do not count as edge punctuation,
// and an apostrophe inside a word stays.
TEST(RescorerPrimitives, EdgePunctuation) {
  const struct {
    const char* text;
    const char* trimmed;
    const char* stripped;
  } cases[] = {
      {"(zorvex", "zorvex", "zorvex"},
      {"ltd.),", "ltd", "ltd"},
      {"\u00ABhi\u00BB", "hi", "hi"},
      {"it's", "it's", "it's"},
      {"-x-", "-x-", "-x-"},
      {"...", "", ""},
      {"\"(a b)\"", "a b", "a b"},
      {"  a  (b)  ", "  a  (b)  ", "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::trimEdgePunctuation(c.text), c.trimmed) << c.text;
    EXPECT_EQ(R::stripEdgePunctuation(c.text), c.stripped) << c.text;
  }
}

// The ending is forgiven on the span only: "corvino's" matches the term "corvino", but "corvino"
// does not match "corvino's". A bare apostrophe after an s removes just the apostrophe, so
// "davis'" is "davis" and not "davi".
TEST(RescorerPrimitives, PossessiveEquivalence) {
  const struct {
    const char* span;
    const char* term;
    bool matches;
  } cases[] = {
      {"corvino", "corvino", true},  {"corvino's", "corvino", true}, {"corvino's", "corvino's", true},
      {"davis'", "davis", true},     {"davis'", "davi", false},      {"corvino", "corvino's", false},
      {"corvinos", "corvino", false},
  };
  for (const auto& c : cases) EXPECT_EQ(R::matchesIgnoringPossessive(c.span, c.term), c.matches) << c.span;
}

// The ending moves with its own apostrophe character, straight or curly, and a comma after it is
// ignored. A bare apostrophe is added only where the term itself ends in s, so "Daviss" takes it
// and "Davide" does not. A term that already has the ending is left alone, and so is "Corvis" for
// "Corvi's", where the s is already part of the term.
TEST(RescorerPrimitives, CarryPossessive) {
  const struct {
    const char* term;
    const char* phrase;
    const char* result;
  } cases[] = {
      {"Veltrano", "Velt's", "Veltrano's"},
      {"Veltrano", "Velt\u2019s,", "Veltrano\u2019s"},
      {"Daviss", "Davis'", "Daviss'"},
      {"Davide", "Davis'", "Davide"},
      {"Corvis", "Corvi's", "Corvis"},
      {"Corvino", "the corvi's", "Corvino"},
      {"Newcorvino", "new corvi's", "Newcorvino's"},
      {"Corvino's", "corvi's", "Corvino's"},
      {"Zorvex", "s'", "Zorvex"},  // two characters never add an ending
      {"Zorvex", "zorvecks", "Zorvex"},
  };
  for (const auto& c : cases) EXPECT_EQ(R::carryPossessive(c.term, c.phrase), c.result) << c.phrase;
}

// Opening marks come from the first replaced word and closing marks from the last. Marks the
// replacement already has are not doubled: "Zorvex Ltd." over "ltd.)," gains only the bracket and
// the comma. An empty replacement stays empty, so no stray brackets are left behind.
TEST(RescorerPrimitives, TransferEdgePunctuation) {
  const struct {
    const char* replacement;
    std::vector<std::string> replaced;
    const char* result;
  } cases[] = {
      {"Zorvex Ltd.", {"(zorvex", "ltd.),"}, "(Zorvex Ltd.),"},
      {"Ltd.", {"ltd."}, "Ltd."},
      {"Zorvex Ltd", {"\u00ABzorvex", "ltd\u00BB"}, "\u00ABZorvex Ltd\u00BB"},
      {"Corvino", {"cor", "veeno?"}, "Corvino?"},
      {"Corvino", {"cor", "?!"}, "Corvino"},  // the last word is only punctuation
      {"Corvino", {"(", "veeno"}, "Corvino"},
      {"Corvino", {"", ""}, "Corvino"},
      {"", {"(a)"}, ""},
      {"(Corvino", {"(cor"}, "(Corvino"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::transferEdgePunctuation(c.replacement, c.replaced), c.result) << c.replacement;
  }
}

TEST(RescorerPrimitives, ExactOccurrences) {
  const std::vector<CustomVocabularyTerm> terms = {CustomVocabularyTerm("Zorvex Ltd"), CustomVocabularyTerm("Corvino"),
                                                   CustomVocabularyTerm("Davis")};
  const auto words = wordsOf({"Corvino's", "met", "zorvex", "ltd.", "and", "Davis'", "corvino"});
  const auto found = R::findExactTermOccurrences(words, terms);
  // Ranges are half-open word indices in text order, gathered over the three terms. The
  // possessives at 0 and 5 count as exact, and the touching ranges {5, 6} and {6, 7} are not
  // merged.
  EXPECT_EQ(found.protectedRanges,
            (std::vector<std::pair<int, int>>{{0, 1}, {2, 4}, {5, 6}, {6, 7}}));
  // Lookup goes by the lower-case form of the term. The assertion guards the dereference that
  // follows.
  ASSERT_TRUE(found.find("corvino"));
  EXPECT_EQ(*found.find("corvino"), (std::vector<std::pair<int, int>>{{0, 1}, {6, 7}}));
  EXPECT_EQ(*found.find("zorvex ltd"), (std::vector<std::pair<int, int>>{{2, 4}}));
  EXPECT_FALSE(found.find("nothing"));
}

// Here "corvino" is protected at index 1 and "ltd" at index 3. A replacement may swallow a
// protected word only if it still spells that word on the matching side: at its start when the
// word opens the span, at its end when the word closes it. That is why "Ltd Group" fails for
// "group ltd" although it contains both words.
TEST(RescorerPrimitives, RespectsExactOccurrences) {
  const std::vector<CustomVocabularyTerm> terms = {CustomVocabularyTerm("Corvino"), CustomVocabularyTerm("Ltd")};
  const auto words = wordsOf({"the", "corvino", "group", "ltd", "x"});
  const auto found = R::findExactTermOccurrences(words, terms);
  const struct {
    const char* name;
    R::CTCMatchCandidate c;
    bool respects;
  } cases[] = {
      {"empty span", candidate("", "Corvino Group", {}), false},
      {"outside every range", candidate("x", "Xeno", {4}), true},
      {"swallows and keeps the term at its start", candidate("corvino group", "Corvino Group", {1, 2}), true},
      {"swallows and drops the term", candidate("corvino group", "Groupon", {1, 2}), false},
      {"a protected word inside a compound", candidate("the corvino", "Thecorvino", {0, 1}), true},
      {"a protected word not in the replacement", candidate("the corvino", "Thecor", {0, 1}), false},
      {"the protected word must end the replacement", candidate("group ltd", "Ltd Group", {2, 3}), false},
      {"the protected word ends the replacement", candidate("group ltd", "Grouping Ltd", {2, 3}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::respectsExactOccurrences(c.c, found.protectedRanges, words), c.respects) << c.name;
  }
  // A protected range that starts inside the span and ends after it.
  const auto ltdWords = wordsOf({"zorvex", "ltd", "group"});
  const auto ltd = R::findExactTermOccurrences(ltdWords, {CustomVocabularyTerm("Zorvex Ltd")});
  EXPECT_FALSE(R::respectsExactOccurrences(candidate("zorvex", "Zorvex Ltd", {0}), ltd.protectedRanges, ltdWords));
  // The mirrored overlap: the protected range {0, 2} begins before the span {1, 2} and ends inside
  // it. Spelling out the full term does not help, because word 0 would stay in the text beside it.
  EXPECT_FALSE(
      R::respectsExactOccurrences(candidate("ltd group", "Zorvex Ltd Group", {1, 2}), ltd.protectedRanges, ltdWords));
  // Without protected ranges any non-empty span is fine.
  EXPECT_TRUE(R::respectsExactOccurrences(candidate("a", "b", {0}), {}, words));
}

// A bucket is the similarity times 20, rounded: 0.83 gives 16.6 and 0.86 gives 17.2, so both land
// in 17. Fixed buckets keep the order transitive, which a "nearly equal" comparison between two
// values would not.
TEST(RescorerPrimitives, PriorityBuckets) {
  const auto pending = [](float similarity, int span) {
    R::PendingReplacement p;
    p.similarity = similarity;
    p.candidate.spanLength = span;
    return p;
  };
  // 0.83 and 0.86 share bucket 17: the shorter span first.
  EXPECT_TRUE(R::pendingReplacementPrecedes(pending(0.83f, 1), pending(0.86f, 2)));
  // The same pair the other way round must be false, or a sort using this comparison would have
  // undefined behaviour.
  EXPECT_FALSE(R::pendingReplacementPrecedes(pending(0.86f, 2), pending(0.83f, 1)));
  // 0.91 and 0.93: buckets 18 and 19, whatever the spans.
  EXPECT_TRUE(R::pendingReplacementPrecedes(pending(0.93f, 3), pending(0.91f, 1)));
  // 0.90 and 0.92 share bucket 18; equal spans: the higher similarity.
  EXPECT_TRUE(R::pendingReplacementPrecedes(pending(0.90f, 1), pending(0.92f, 2)));
  EXPECT_TRUE(R::pendingReplacementPrecedes(pending(0.92f, 2), pending(0.90f, 2)));
  // Equal items do not precede each other, as a strict weak ordering requires.
  EXPECT_FALSE(R::pendingReplacementPrecedes(pending(0.90f, 2), pending(0.90f, 2)));
  // NaN goes last and keeps the order strict.
  EXPECT_TRUE(R::pendingReplacementPrecedes(pending(0.1f, 4), pending(NAN, 1)));
  EXPECT_FALSE(R::pendingReplacementPrecedes(pending(NAN, 1), pending(NAN, 1)));
}

// Spaces and hyphens both separate, and empty parts are dropped, so doubled or outer separators
// leave no trace.
TEST(RescorerPrimitives, SplitWordParts) {
  EXPECT_EQ(R::splitWordParts("new-york city"), (std::vector<std::string>{"new", "york", "city"}));
  EXPECT_EQ(R::splitWordParts("--a  b-"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(R::splitWordParts("").empty());
}

// There are two lists. "new" is a stopword only when it stands alone, so a longer span can still
// contain it, while "the" is on both.
TEST(RescorerPrimitives, Stopwords) {
  EXPECT_TRUE(R::isSpanStopword("the"));
  EXPECT_FALSE(R::isSpanStopword("new"));
  EXPECT_TRUE(R::isSingleWordStopword("new"));
  EXPECT_TRUE(R::isSingleWordStopword("the"));
  EXPECT_FALSE(R::isSingleWordStopword("corvino"));
}

}  // namespace
