/*
 * Checks how PhononTextChunker cuts a text into chunks within a token budget. The chunker prepares
 * the text, encodes it, then encodes the probe ".!...?" to learn which ids end a sentence; it
 * splits the ids after runs of those, decodes sentence by sentence and joins neighbours while they
 * fit. The tokenizers defined here replace or disturb single steps of that path: fixed encodings,
 * an empty decode, errors, or added whitespace. They count and record their calls, so most of the
 * tests use a fresh one per case.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Phonon/PhononTextChunker.h"
#include "Dezerezizi/tests/Phonon/CountingTokenizer.h"

namespace dezerezizi {
namespace {

using testing::CountingTokenizer;
using Chunks = std::vector<std::string>;

// A sentence of `tokens` tokens: capitalised words, then a full stop. The
// letters make no phone groups and no elongated words.
std::string sentence(int tokens, char initial) {
  // Two of these 18 letters follow the initial, which keeps the words distinct for up to 18 * 18 =
  // 324 words.
  static constexpr std::string_view letters = "bcdfgjklmnpqrstvxz";
  std::string text;
  // Leaves one token for the full stop: sentence(3, 'A') is "Abb abc.", two words and a mark.
  for (int i = 0; i + 1 < tokens; ++i) {
    if (i > 0) text += ' ';
    // Adding 32 turns an ASCII capital into its small letter, so the initial must be one of A to
    // Z.
    text += i == 0 ? initial : static_cast<char>(initial + 32);
    text += letters[static_cast<std::size_t>(i) / letters.size()];
    text += letters[static_cast<std::size_t>(i) % letters.size()];
  }
  return text + ".";
}

TEST(PhononChunker, PreparePromptCollapsesWhitespaceCapitalisesAndEndsTheSentence) {
  // A full stop is added after a letter or a digit, including digits beyond ASCII, but not after a
  // mark, quote or bracket. Blank text stays empty instead of becoming a lone stop. Capitalising
  // can lengthen the text, as the sharp s becomes "SS".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  hello\r\n world\t again ", "Hello world again."},
      {"done!", "Done!"},
      {"\"quoted\"", "\"quoted\""},
      {"x 5", "X 5."},
      {"\u00E9lan", "\u00C9lan."},
      {"\u00DFtra\u00DFe", "SStra\u00DFe."},
      {"\u0661", "\u0661."},
      {"(a)", "(a)"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(PhononTextChunker::preparePrompt(input), expected) << "input: " << input;
  }
}

TEST(PhononChunker, EmptyOrBlankTextGivesNoChunk) {
  for (const std::string text : {"", "   ", "\t\n", " \U0001F600 "}) {
    CountingTokenizer tokenizer;
    EXPECT_EQ(PhononTextChunker::chunk(text, tokenizer, 50), Chunks{}) << text;
    // The emoji is removed along with the blanks before encoding. The tokenizer is called even
    // when nothing is left, so it must accept an empty text.
    EXPECT_EQ(tokenizer.encodedTexts.front(), "");
  }
}

TEST(PhononChunker, ShortTextIsPreparedIntoOneChunk) {
  CountingTokenizer tokenizer;
  EXPECT_EQ(PhononTextChunker::chunk("hello world", tokenizer, 50), Chunks{"Hello world."});
}

TEST(PhononChunker, SentencesAreMergedWithinTheBudget) {
  const std::string a = sentence(10, 'A');
  const std::string b = sentence(10, 'B');
  const std::string c = sentence(10, 'C');
  const std::string text = a + " " + b + " " + c;
  // With 10 tokens a sentence the limit is inclusive: 20 takes two and 30 all three, while 29
  // leaves the third out. Zero and negative budgets do not mean unlimited; they give one chunk per
  // sentence.
  const std::vector<std::pair<std::int64_t, Chunks>> cases = {
      {20, {a + " " + b, c}},
      {30, {a + " " + b + " " + c}},
      {29, {a + " " + b, c}},
      {19, {a, b, c}},
      {0, {a, b, c}},
      {-1, {a, b, c}},
  };
  for (const auto& [maxTokens, expected] : cases) {
    CountingTokenizer tokenizer;
    EXPECT_EQ(PhononTextChunker::chunk(text, tokenizer, maxTokens), expected) << "maxTokens " << maxTokens;
  }
}

TEST(PhononChunker, AnOverlongSentenceStaysWhole) {
  // At 80 tokens the sentence is over the budget of 50 by itself. Chunks are cut at sentence ends
  // and nowhere else, so it is passed on whole and the next sentence opens a new chunk.
  const std::string longSentence = sentence(80, 'W');
  CountingTokenizer tokenizer;
  const Chunks chunks = PhononTextChunker::chunk(longSentence + " Short one.", tokenizer, 50);
  EXPECT_EQ(chunks, (Chunks{longSentence, "Short one."}));
  CountingTokenizer noEnds;
  const Chunks whole = PhononTextChunker::chunk("no sentence end at all here", noEnds, 2);
  EXPECT_EQ(whole, Chunks{"No sentence end at all here."});
}

TEST(PhononChunker, SentencesEndAfterWholeRunsOfSentenceMarks) {
  CountingTokenizer tokenizer;
  // "..." comes back as a single full stop while "?!" is kept. This tokenizer returns every mark
  // it is given, so the shortening takes place outside it.
  EXPECT_EQ(PhononTextChunker::chunk("Wait... What?! Yes.", tokenizer, 0), (Chunks{"Wait.", "What?!", "Yes."}));
  // One decode per sentence: the second mark of "?!" does not start an empty sentence of its own.
  EXPECT_EQ(tokenizer.decodeCalls, 3);

  CountingTokenizer leading;
  EXPECT_EQ(PhononTextChunker::chunk("?! Hello there.", leading, 0), (Chunks{"?!", "Hello there."}));
}

// Decodes the first sentence to nothing.
class FirstSentenceVanishes : public CountingTokenizer {
 public:
  std::string decode(std::span<const std::int64_t> ids) override {
    std::string text = CountingTokenizer::decode(ids);
    // The base call has already raised decodeCalls, so 1 means the first sentence.
    return decodeCalls == 1 ? std::string() : text;
  }
};

TEST(PhononChunker, AnEmptyFirstSentenceIsSkipped) {
  // With budget 50 the remaining sentences are merged; the vanished one must not leave a space at
  // the front of the chunk.
  for (std::int64_t maxTokens : {0, 50}) {
    FirstSentenceVanishes tokenizer;
    EXPECT_EQ(PhononTextChunker::chunk("?! Hello there. Bye.", tokenizer, maxTokens),
              maxTokens == 0 ? (Chunks{"Hello there.", "Bye."}) : (Chunks{"Hello there. Bye."}));
  }
}

// Encodes by a fixed table and decodes ids as their numbers.
class ScriptedTokenizer : public PhononChunkTokenizer {
 public:
  std::map<std::string, std::vector<std::int64_t>> encodings;
  std::vector<std::string> encoded;
  std::vector<std::int64_t> encode(std::string_view text) override {
    encoded.emplace_back(text);
    // A text outside the table throws, so a test also fails when the chunker encodes something
    // unexpected.
    return encodings.at(std::string(text));
  }
  std::string decode(std::span<const std::int64_t> ids) override {
    std::string text;
    // With numbers as text, a chunk shows exactly which ids went into it.
    for (std::int64_t id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
  }
};

TEST(PhononChunker, TheProbeLosesItsFirstIdOnlyWhenItHasTwoOrMore) {
  ScriptedTokenizer withStart;
  // The probe loses its leading 100 and leaves 1 and 2 as sentence ends, which cuts the text after
  // those ids. Were 100 kept as an end, the first chunk would be "100" alone. The text's own
  // leading id is not removed.
  withStart.encodings = {{"A b.", {100, 5, 1, 6, 2, 7}}, {".!...?", {100, 1, 2}}};
  EXPECT_EQ(PhononTextChunker::chunk("a b", withStart, 0), (Chunks{"100 5 1", "6 2", "7"}));
  EXPECT_EQ(withStart.encoded, (std::vector<std::string>{"A b.", ".!...?"}));

  ScriptedTokenizer single;
  // A probe of one id has no start token to lose; 7 stays and ends the first sentence. With the
  // empty probe below there are no ends at all and the text is one chunk.
  single.encodings = {{"A b.", {3, 7, 4}}, {".!...?", {7}}};
  EXPECT_EQ(PhononTextChunker::chunk("a b", single, 0), (Chunks{"3 7", "4"}));

  ScriptedTokenizer none;
  none.encodings = {{"A b.", {3, 7, 4}}, {".!...?", {}}};
  EXPECT_EQ(PhononTextChunker::chunk("a b", none, 0), (Chunks{"3 7 4"}));
}

TEST(PhononChunker, CallsAreOneEncodeOfTextAndProbeAndOneDecodePerSentence) {
  CountingTokenizer tokenizer;
  const Chunks chunks = PhononTextChunker::chunk("One.\nTwo\tthree!\r\n\tFour?", tokenizer, 50);
  EXPECT_EQ(chunks, Chunks{"One. Two three! Four?"});
  // Two encodes for three sentences: the budget is counted from the ids already at hand, not by
  // encoding the sentences again.
  EXPECT_EQ(tokenizer.encodeCalls, 2);
  EXPECT_EQ(tokenizer.encodedTexts, (std::vector<std::string>{"One. Two three! Four?", ".!...?"}));
  EXPECT_EQ(tokenizer.decodeCalls, 3);
  for (const std::string& text : tokenizer.encodedTexts) {
    EXPECT_EQ(text.find_first_of("\n\t\r"), std::string::npos) << text;
  }
}

// A type of its own, so that the catch below proves the error was not replaced by another on its
// way out.
struct TokenizerFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FailingTokenizer : public CountingTokenizer {
 public:
  int failEncodeAt = 0;  // 1-based call number, 0 for never
  int failDecodeAt = 0;
  std::vector<std::int64_t> encode(std::string_view text) override {
    // The base class counts the call after this check, hence the + 1 to get the number of the
    // current one.
    if (encodeCalls + 1 == failEncodeAt) throw TokenizerFailure("encode");
    return CountingTokenizer::encode(text);
  }
  std::string decode(std::span<const std::int64_t> ids) override {
    if (decodeCalls + 1 == failDecodeAt) throw TokenizerFailure("decode");
    return CountingTokenizer::decode(ids);
  }
};

TEST(PhononChunker, TokenizerErrorsReachTheCallerUnchanged) {
  // Encode 1 is the text and encode 2 the probe; decode 2 fails when one sentence has already been
  // decoded, and that partial result must not hide the error.
  for (const auto& [encodeAt, decodeAt] : std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {0, 1}, {0, 2}}) {
    FailingTokenizer tokenizer;
    tokenizer.failEncodeAt = encodeAt;
    tokenizer.failDecodeAt = decodeAt;
    try {
      PhononTextChunker::chunk("One. Two. Three.", tokenizer, 50);
      ADD_FAILURE() << "no error for encode " << encodeAt << ", decode " << decodeAt;
    } catch (const TokenizerFailure& failure) {
      EXPECT_STREQ(failure.what(), encodeAt != 0 ? "encode" : "decode");
    }
  }
}

}  // namespace
}  // namespace dezerezizi

namespace dezerezizi {
namespace {

// Decodes each sentence wrapped in the given whitespace.
class PaddingTokenizer : public CountingTokenizer {
 public:
  explicit PaddingTokenizer(std::string padding) : padding_(std::move(padding)) {}
  std::string decode(std::span<const std::int64_t> ids) override {
    // Both sides of every sentence are padded, so a merged chunk has padding at its ends and also
    // in the middle.
    return padding_ + CountingTokenizer::decode(ids) + padding_;
  }

 private:
  std::string padding_;
};

TEST(PhononChunker, ChunksLoseWhitespaceAtTheirEndsOnly) {
  for (const std::string padding : {" ", "\t\n", "\u00A0", "\u3000 \u2028", "\u0085"}) {
    PaddingTokenizer tokenizer(padding);
    // "One." is a word and a mark, 2 tokens, so a budget of 2 keeps the sentences apart and both
    // ends of both are trimmed.
    EXPECT_EQ(PhononTextChunker::chunk("One. Two.", tokenizer, 2), (Chunks{"One.", "Two."})) << padding;
    PaddingTokenizer merging(padding);
    // Merged, the outer padding goes but the inner one stays, on either side of the space that
    // joins the sentences.
    EXPECT_EQ(PhononTextChunker::chunk("One. Two.", merging, 50), (Chunks{"One." + padding + " " + padding + "Two."}))
        << padding;
  }
  // A letter beyond ASCII, or a broken sequence, at an end is kept.
  for (const std::string padding : {"\u00E9", "\xE3\x80"}) {
    // The second padding is the first two bytes of U+3000, a space that is trimmed above. Trimming
    // must match whole UTF-8 sequences, or it would eat into such remains.
    PaddingTokenizer tokenizer(padding);
    EXPECT_EQ(PhononTextChunker::chunk("One.", tokenizer, 50), Chunks{padding + "One." + padding});
  }
}

}  // namespace
}  // namespace dezerezizi
