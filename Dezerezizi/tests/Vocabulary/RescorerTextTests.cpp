// The rescorer's text forms: normalisation, similarity, term forms, word
// timings from token pieces, capitalisation and the word alignment.
#include <gtest/gtest.h>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"

using namespace dezerezizi;
using R = VocabularyRescorer;

namespace {

// Checks how the rescorer turns raw text and token pieces into forms it can compare, and how it
// maps words back to places in the original text. Most tests are tables that call one static
// function. The term-form tests chain two: buildNormalizedTermForms fills a cache and
// normalizedForms reads it together with the term list. Offsets into text are UTF-8 bytes and
// ranges are half-open. The helper below gives every token the id 0, so the word timings tested
// here depend on text, times and confidence alone.
TokenTiming token(std::string text, double start, double end, float confidence = 0.9f) {
  return TokenTiming{std::move(text), 0, start, end, confidence};
}

// Runs of blanks, tabs and newlines become one space, but a carriage return is dropped and joins
// its neighbours. Removed punctuation leaves no gap either, so "a.b" becomes "ab". The straight
// apostrophe and the hyphen survive while the curly apostrophe does not.
TEST(RescorerText, NormalizeForMatching) {
  const struct {
    const char* text;
    const char* normalized;
  } cases[] = {
      {"  Hello,   World! ", "hello world"},
      {"rock-n'-roll", "rock-n'-roll"},
      {"A\tB\nC", "a b c"},
      {"A\rB", "ab"},
      {"don\u2019t", "dont"},
      {"a.b", "ab"},
      {"Caf\u00E9 Na\u00EFve", "caf\u00E9 na\u00EFve"},
      {"...", ""},
      {"\t x \n", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(R::normalizeForMatching(c.text), c.normalized) << c.text;
}

// The score is one minus the edit distance over the longer length, ignoring case. "Kitten" and
// "sitting" need 3 edits over 7 characters, which gives about 0.571. Two empty texts count as
// equal, which avoids dividing zero by zero.
TEST(RescorerText, StringSimilarity) {
  const struct {
    const char* a;
    const char* b;
    float similarity;
  } cases[] = {
      {"", "", 1.0f},
      {"abc", "", 0.0f},
      {"Kitten", "sitting", 1.0f - 3.0f / 7.0f},
      {"CORVINO", "corvino", 1.0f},
      // One user-perceived character, composed or not.
      {"e\u0301", "\u00E9", 1.0f},
      {"corvno", "corvino", 1.0f - 1.0f / 7.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(R::stringSimilarity(c.a, c.b), c.similarity) << c.a << " / " << c.b;
}

// One entry of the list close to either text is enough. "corvo" is 2 edits from "corvino", about
// 0.714 by the similarity above, and that is not close. An empty list matches nothing, even when
// the two texts are equal.
TEST(RescorerText, CloseMatchAgainstEitherText) {
  EXPECT_TRUE(R::hasCloseMatch({"zorvexes", "corvino"}, "nothing", "corvino"));
  EXPECT_TRUE(R::hasCloseMatch({"corvino"}, "Corvino", "x"));
  EXPECT_FALSE(R::hasCloseMatch({"corvino"}, "corvo", "cor"));
  EXPECT_FALSE(R::hasCloseMatch({}, "a", "a"));
}

// The term's own spelling comes first and its aliases follow. Duplicates are judged on the
// normalised text and the first one stays, so an alias equal to the term leaves matchedAlias
// empty.
TEST(RescorerText, FormsOfATermDropDuplicatesAndKeepTheirAlias) {
  const auto corvino = R::buildNormalizedForms("Corvino", {"Corvino"});
  ASSERT_EQ(corvino.size(), 1u);
  EXPECT_EQ(corvino[0].normalized, "corvino");
  EXPECT_FALSE(corvino[0].matchedAlias);

  const auto newYork = R::buildNormalizedForms("New York", {"NYC"});
  ASSERT_EQ(newYork.size(), 2u);
  EXPECT_EQ(newYork[0].normalized, "new york");
  EXPECT_EQ(newYork[0].wordCount, 2);
  EXPECT_FALSE(newYork[0].matchedAlias);
  EXPECT_EQ(newYork[1].normalized, "nyc");
  EXPECT_EQ(newYork[1].wordCount, 1);
  // The alias is kept as it was written, not in its normalised form.
  EXPECT_EQ(newYork[1].matchedAlias, "NYC");

  // A spelling that normalises to nothing gives no form.
  EXPECT_TRUE(R::buildNormalizedForms("!!", {"--!"}).size() == 1);
  // A term can end up with no forms at all. The alias in the check above still gave one because
  // normalisation keeps its hyphens.
  EXPECT_TRUE(R::buildNormalizedForms("!!", {}).empty());
}

TEST(RescorerText, TermsThatLowerCaseAlikeShareTheirAliases) {
  const std::vector<CustomVocabularyTerm> terms = {
      CustomVocabularyTerm("Zorvex", std::nullopt, std::vector<std::string>{"Zorveks"}),
      CustomVocabularyTerm("ZORVEX", std::nullopt, std::vector<std::string>{"Zeevex"}),
      CustomVocabularyTerm("Other"),
  };
  const auto cache = R::buildNormalizedTermForms(terms);
  // The second term is asked for, yet the alias of the first comes before its own: terms that
  // lower-case alike share one entry, filled in list order.
  const auto forms = R::normalizedForms(terms[1], cache, terms);
  std::vector<std::string> texts;
  for (const auto& f : forms) texts.push_back(f.normalized);
  EXPECT_EQ(texts, (std::vector<std::string>{"zorvex", "zorveks", "zeevex"}));
  // A term not in the cache is built the same way.
  const CustomVocabularyTerm stranger("zorvex", std::nullopt, std::vector<std::string>{"Zedvex"});
  // The shared forms come first and the stranger's own alias is added at the end. Its spelling
  // "zorvex" is already there and is not repeated.
  texts.clear();
  for (const auto& f : R::normalizedForms(stranger, cache, terms)) texts.push_back(f.normalized);
  EXPECT_EQ(texts, (std::vector<std::string>{"zorvex", "zorveks", "zeevex", "zedvex"}));
}

TEST(RescorerText, WordTimingsFromPieces) {
  {
    const auto words = R::buildWordTimings({token("\u2581Hel", 0.0, 0.1, 0.8f), token("lo", 0.1, 0.2, 0.6f),
                                            token("<blank>", 0.2, 0.3), token("\u2581world", 0.3, 0.5, 0.99f)});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, "Hello");
    // Ranges index the token list. The blank at index 2 belongs to neither word, so the second
    // word starts at 3.
    EXPECT_EQ(words[0].tokenRange, (R::Range{0, 2}));
    EXPECT_DOUBLE_EQ(words[0].startTime, 0.0);
    EXPECT_DOUBLE_EQ(words[0].endTime, 0.2);
    // The weakest piece decides: the lower of 0.8 and 0.6.
    EXPECT_FLOAT_EQ(*words[0].minConfidence, 0.6f);
    EXPECT_EQ(words[1].word, "world");
    EXPECT_EQ(words[1].tokenRange, (R::Range{3, 4}));
  }
  {
    const auto words = R::buildWordTimings({token("\u2581Hel", 0.0, 0.1), token("<blank>", 0.1, 0.2),
                                            token("lo", 0.2, 0.3)});
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].word, "Hello");
    // A blank inside the word still lets the pieces join, but their indices 0 and 2 are no longer
    // contiguous, so there is no single range to report.
    EXPECT_FALSE(words[0].tokenRange);
  }
  {
    // A bare marker does not join the next piece; punctuation carries no
    // confidence; a space works as the marker.
    const auto words = R::buildWordTimings({token("\u2581", 0.0, 0.1, 0.1f), token("ab", 0.1, 0.2, 0.7f),
                                            token(",", 0.2, 0.3, 0.2f), token(" cd", 0.3, 0.4, 0.5f),
                                            token("<pad>", 0.4, 0.5), token("", 0.5, 0.6)});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, "ab,");
    // The bare marker at index 0 lies outside the range, and its confidence of 0.1 does not count.
    // The comma at index 2 is part of the word.
    EXPECT_EQ(words[0].tokenRange, (R::Range{1, 3}));
    EXPECT_FLOAT_EQ(*words[0].minConfidence, 0.7f);
    EXPECT_EQ(words[1].word, "cd");
  }
  {
    const auto words = R::buildWordTimings({token(".", 0.0, 0.1, 0.3f)});
    ASSERT_EQ(words.size(), 1u);
    // With nothing but punctuation there is no confidence to take, so the value is absent rather
    // than 0.3.
    EXPECT_FALSE(words[0].minConfidence);
  }
  EXPECT_TRUE(R::buildWordTimings({}).empty());
}

// Capitalisation is only ever added: "the" does not lower the C of "Corvino". It works on
// characters, not bytes, so a two-byte "é" is raised correctly, and a digit or an empty text
// passes through unchanged.
TEST(RescorerText, MatchingCapitalization) {
  const struct {
    const char* original;
    const char* replacement;
    const char* result;
  } cases[] = {
      {"the", "Corvino", "Corvino"},   {"The", "corvino", "Corvino"}, {"The", "9lives", "9lives"},
      {"the", "corvino", "corvino"},   {"", "corvino", "corvino"},    {"\u00C9tienne", "\u00E9cole", "\u00C9cole"},
      {"The", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::matchingCapitalization(c.original, c.replacement), c.result) << c.original << " " << c.replacement;
  }
}

TEST(RescorerText, SubstringByUtf8Offsets) {
  const std::string text = "a\u00E9b";  // é is two bytes
  EXPECT_EQ(R::substringByUTF8Offsets(text, 0, 1), "a");
  EXPECT_EQ(R::substringByUTF8Offsets(text, 1, 3), "\u00E9");
  EXPECT_FALSE(R::substringByUTF8Offsets(text, 2, 3));   // inside é
  EXPECT_FALSE(R::substringByUTF8Offsets(text, 3, 2));
  EXPECT_FALSE(R::substringByUTF8Offsets(text, -1, 2));
  EXPECT_FALSE(R::substringByUTF8Offsets(text, 0, 5));
  // An empty range at the very end is valid and gives an empty string, unlike the reversed,
  // negative and too long ranges above, which give no value.
  EXPECT_EQ(R::substringByUTF8Offsets(text, 4, 4), "");
}

// Only blanks and punctuation may be skipped between words, so a leftover letter before or after
// leaves the word without a range. One word that cannot be placed also costs the others theirs:
// "c" is not in "a b", so "a" gets none. Offsets are bytes: the opening quote takes two, hence
// "zorvex" starts at 2.
TEST(RescorerText, AlignWordsToText) {
  using Ranges = std::vector<std::optional<R::Range>>;
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> words;
    Ranges ranges;
  } cases[] = {
      {"punctuation stripped or not", "Hello, world!", {"Hello,", "world!"}, {R::Range{0, 5}, std::nullopt}},
      {"repeats", "a a", {"a", "a"}, {R::Range{0, 1}, R::Range{2, 3}}},
      {"a letter follows", "ab", {"a"}, {std::nullopt}},
      {"a letter precedes", "x y", {"y"}, {std::nullopt}},
      {"quotes", "\u00ABzorvex ltd\u00BB now", {"\u00ABzorvex", "ltd\u00BB", "now"},
       {R::Range{2, 8}, R::Range{9, 12}, R::Range{15, 18}}},
      {"an empty word", "a b", {"a", ""}, {std::nullopt, std::nullopt}},
      {"a word missing", "a b", {"a", "c"}, {std::nullopt, std::nullopt}},
      {"skipped punctuation between", "one -- two.", {"one", "two."}, {R::Range{0, 3}, R::Range{7, 10}}},
  };
  for (const auto& c : cases) EXPECT_EQ(R::alignWordsToText(c.text, c.words), c.ranges) << c.name;
  EXPECT_TRUE(R::alignWordsToText("anything", {}).empty());
}

// No letters may be skipped, so 2000 words over 2000 copies leave one possible placement, with
// word i at byte 4 * i.
TEST(RescorerText, AlignmentOfManyRepeatsIsUnique) {
  // Long runs of the same word still align in one pass over the states.
  std::string text;
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) {
    text += i ? " the" : "the";
    words.push_back("the");
  }
  const auto ranges = R::alignWordsToText(text, words);
  // Stops the test before back() could be called on an empty result.
  ASSERT_EQ(ranges.size(), words.size());
  // The text is 7999 bytes long, so the last word covers 7996 to 7999.
  EXPECT_EQ(ranges.back(), (R::Range{static_cast<std::int64_t>(text.size()) - 3,
                                     static_cast<std::int64_t>(text.size())}));
}

}  // namespace
