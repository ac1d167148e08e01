/*
 * Feeds small tokenizer.json files and one learned file to LFM3AudioTokenizer and compares ids,
 * pieces and decoded text with written-out expectations. Text given to encode has its added tokens
 * cut out first; the rest is split by a pattern and merged into ids, and decode goes the other
 * way. Tests that use learned() share one tokenizer together with its piece cache, so the cache
 * test loads one of its own. The last test covers files the constructor refuses.
 */
#include <gtest/gtest.h>

#include <random>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioPrompts.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioTokenizer.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Text/Unicode.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
using Ids = std::vector<LFM3AudioTokenizer::TokenId>;

namespace {

fs::path lfm3Scripted(const std::string& name) { return fs::path(DEZEREZIZI_LFM3_MODELS_DIR) / "scripted" / name; }
fs::path lfm3Case(const std::string& name) { return lfm3Scripted("tokenizers/" + name + ".json"); }

// Loaded at the first call and kept until the process ends, so the tests that use it pay for one
// load. If the load throws, the next call tries again.
LFM3AudioTokenizer& learned() {
  static LFM3AudioTokenizer tokenizer(lfm3Scripted("tokenizer.json"));
  return tokenizer;
}

}  // namespace

TEST(LFM3AudioTokenizer, TheDefaultPatternIsTheDocumentedOne) {
  EXPECT_EQ(LFM3AudioTokenizer::defaultPattern.size(), 115u);
}

// encode adds no start token of its own; the prompt test further down gets its <|startoftext|>
// from the prompt's text.
TEST(LFM3AudioTokenizer, EmptyTextGivesNoIds) { EXPECT_TRUE(learned().encode("").empty()); }

TEST(LFM3AudioTokenizer, PatternCutsContractionsNumbersAndSpaces) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // Digits are cut in threes from the left. A contraction is split off in either case. Of two
  // spaces before a word the first stands alone and the second joins the word, so "a  b" gives
  // "a", " ", " b".
  const Case cases[] = {
      {"12345", {"123", "45"}},
      {"don't", {"don", "'t"}},
      {"DON'T", {"DON", "'T"}},
      {"hello world", {"hello", " world"}},
      {"a  b\n\nc", {"a", " ", " b", "\n\n", "c"}},
      {"x?! y", {"x", "?!", " y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(learned().pretokenize(c.text), c.pieces);
  }
  // The space belongs to the word and maps to U+0120.
  EXPECT_EQ(learned().bytePiece(" world"), "\u0120world");
  // Bytes without a printable form are numbered upwards from U+0100: 0x00 is first, 0x20 is
  // U+0120, 0x7F follows as U+0121 and 0xAD is U+0143. The explicit length keeps the zero byte
  // from ending the string.
  EXPECT_EQ(learned().bytePiece(std::string("\0\x7f\xad", 3)), "\u0100\u0121\u0143");
}

TEST(LFM3AudioTokenizer, AddedTokensAreCutOutFirstLongestAndEarliest) {
  LFM3AudioTokenizer t(lfm3Case("added"));
  // Vocabulary: a b c x u s e r h i \n o (ids 0 to 11), no merges.
  EXPECT_EQ(t.encode("<|im_start|>user\nhi<|im_end|>\n"), (Ids{104, 4, 5, 6, 7, 10, 8, 9, 105, 10}));
  // At the first "a" both "ab" (100) and "abc" (101) match. The longer one wins; the shorter would
  // have given 3, 100, 2, 3.
  EXPECT_EQ(t.encode("xabcx"), (Ids{3, 101, 3}));
  EXPECT_EQ(t.encode("abab"), (Ids{100, 100}));
  // Two entries "xy": the one earlier in the file wins.
  EXPECT_EQ(t.encode("xyxz"), (Ids{102, 103}));
  // A non-special added token is found too, and never split.
  EXPECT_EQ(t.encode("a<|note|>b"), (Ids{0, 106, 1}));
  // Entries without text or integer id are skipped.
  EXPECT_EQ(t.idOf("no id"), -1);
  // idOf answers -1 for text it does not hold, so a skipped entry looks like one that was never in
  // the file.
  EXPECT_EQ(t.idOf("half"), -1);
  // This set decides what decode leaves out when asked to skip specials. 106 is an added token but
  // not in it, so its text survives decoding.
  EXPECT_EQ(t.specialIds(), (std::set<LFM3AudioTokenizer::TokenId>{104, 105}));
}

// The best-ranked pair is joined throughout the word before the next rank is looked at. With ids
// counted from 0, "aab" becomes "aa" "b" (4, 1); joining "ab" first would give 0, 5.
TEST(LFM3AudioTokenizer, MergesFollowRankInOnePassPerMerge) {
  LFM3AudioTokenizer pairs(lfm3Case("pairs"));
  LFM3AudioTokenizer strings(lfm3Case("strings"));
  // Vocabulary: a b c x aa ab abc.
  struct Case {
    std::string word;
    Ids ids;
  };
  const Case cases[] = {
      {"aaaa", {4, 4}},  // two "aa", not "aa", "a", "a"
      {"aaa", {4, 0}},   // "aa" then "a"
      {"abc", {6}},      // "ab" before "ab c"
      {"aab", {4, 1}},   // "aa" ranks before "ab"
      {"xq", {3, 0}},    // "q" is not in the vocabulary
      {"bc", {1, 2}},    // no rank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // This word goes straight to bpe, with no cutting before it, and runs on one of the two files.
    if (c.word == "aaa") {
      EXPECT_EQ(pairs.bpe("aaa"), (Ids{4, 0})) << "an unknown symbol after merging is 0";
      continue;
    }
    EXPECT_EQ(pairs.encode(c.word), c.ids);
    EXPECT_EQ(strings.encode(c.word), c.ids);
  }
}

// encode looks the whole piece up first, so "hey" is 4 although no merge builds it. bpe has no
// such lookup and stops at "he" "y". "yhe" is not in the vocabulary and falls back to the merges.
TEST(LFM3AudioTokenizer, IgnoreMergesTakesWholeWordsFromTheVocabulary) {
  LFM3AudioTokenizer t(lfm3Case("ignore-merges"));
  // Vocabulary h e y he hey; the only merge is h e.
  EXPECT_EQ(t.encode("hey"), (Ids{4}));
  EXPECT_EQ(t.bpe("hey"), (Ids{3, 2}));
  EXPECT_EQ(t.encode("yhe"), (Ids{2, 3}));
}

TEST(LFM3AudioTokenizer, ASplitInThePreTokenizerListReplacesThePattern) {
  LFM3AudioTokenizer split(lfm3Case("split"));
  // The last Split wins; text between matches is not encoded.
  EXPECT_EQ(split.pretokenize("ab ba"), (std::vector<std::string>{"a", "b", "b", "a"}));
  EXPECT_EQ(split.encode("ab ba"), (Ids{0, 1, 1, 0}));
  LFM3AudioTokenizer topLevel(lfm3Case("split-top-level"));
  // Here the space is encoded as id 2, where the file above dropped it, so cutting down to the
  // matches is not in force.
  EXPECT_EQ(topLevel.encode("ab ba"), (Ids{0, 1, 2, 1, 0}));
}

TEST(LFM3AudioTokenizer, DecodeSkipsSpecialsUnknownIdsAndStrayCharacters) {
  LFM3AudioTokenizer t(lfm3Case("added"));
  // 104 and 105 are special and vanish; 106 is added but not special and keeps its text.
  EXPECT_EQ(t.decode({104, 4, 5, 105, 106, 10}, true), "us<|note|>\n");
  EXPECT_EQ(t.decode({104, 4, 5, 105}, false), "<|im_start|>us<|im_end|>");
  // Ids outside the vocabulary, negative ones included, are passed over without an error, and
  // their neighbours join up.
  EXPECT_EQ(t.decode({0, 99999, -5, 1}, true), "ab");
  // Token 12 is "é☃": the snowman lies outside the byte map and is dropped;
  // the lone byte 0xE9 is not UTF-8 and becomes U+FFFD.
  EXPECT_EQ(t.decode({0, 12, 1}, true), "a\uFFFDb");
}

TEST(LFM3AudioTokenizer, TheLearnedTokenizerKnowsThePromptSpecials) {
  auto& t = learned();
  for (const char* special : {"<|startoftext|>", "<|im_start|>", "<|im_end|>", "<|audio_start|>"}) {
    SCOPED_TRACE(special);
    const auto id = t.idOf(special);
    // A missing token gives -1; the assertion stops the test before that value is used as an id.
    ASSERT_GE(id, 0);
    EXPECT_TRUE(t.specialIds().count(id));
    EXPECT_EQ(t.encode(special), (Ids{id}));
  }
  for (const char* plain : {"<|note|>", "<|cue|>"}) EXPECT_FALSE(t.specialIds().count(t.idOf(plain)));
  // The prompt spells its special tokens out as text, so encode alone must turn them into ids.
  const auto ids = t.encode(std::string(LFM3AudioPrompts::livePrompt));
  EXPECT_EQ(ids.front(), t.idOf("<|startoftext|>"));
  EXPECT_EQ(t.decode(ids, true), "system\nPerform live ASR.\nassistant\n");
  EXPECT_EQ(t.decode(ids, false), LFM3AudioPrompts::livePrompt);
  // Learned merges make common words short.
  EXPECT_LT(t.encode(" the model").size(), 4u);
}

TEST(LFM3AudioTokenizer, RandomTextRoundTrips) {
  auto& t = learned();
  std::mt19937 random(20261217);
  // No range touches the surrogates, so each code point has a UTF-8 form. The digits repeat part
  // of the first range, which makes runs of numbers more frequent.
  const std::pair<char32_t, char32_t> ranges[] = {
      {0x20, 0x7e},     {0x09, 0x0d},     {0xa0, 0x24f},      {0x300, 0x36f},   {0x391, 0x3c9},     {0x400, 0x4ff},
      {0x4e00, 0x4fff}, {0x3000, 0x303f}, {0x1f600, 0x1f64f}, {0xe000, 0xe0ff}, {0x10000, 0x10fff}, {'0', '9'},
  };
  std::uniform_int_distribution<int> length(0, 40), pick(0, static_cast<int>(std::size(ranges)) - 1);
  for (int n = 0; n < 10'000; ++n) {
    std::string text;
    const int count = length(random);
    for (int i = 0; i < count; ++i) {
      const auto [lo, hi] = ranges[pick(random)];
      platform::unicode::appendUtf8(text, std::uniform_int_distribution<char32_t>(lo, hi)(random));
    }
    // Such text could spell a special token, which decode would then leave out, so it cannot be
    // expected to round-trip.
    if (text.find("<|") != std::string::npos) continue;
    ASSERT_EQ(t.decode(t.encode(text), true), text) << n;
  }
}

TEST(LFM3AudioTokenizer, ThePieceCacheServesRepeatsAndStopsGrowing) {
  LFM3AudioTokenizer t(lfm3Scripted("tokenizer.json"));
  const auto first = t.encode("the same words, the same words");
  const auto size = t.cacheSize();
  EXPECT_GT(size, 0u);
  EXPECT_EQ(t.encode("the same words, the same words"), first);
  // The second encode found all its pieces in the cache and added none.
  EXPECT_EQ(t.cacheSize(), size);
  std::string word;
  for (int i = 0; i < 60'000; ++i) {
    word = " ";
    // Writes i in base 26, lowest digit first, after a space: 0 gives " a", 26 gives " ab". The
    // size test lets 0 produce a letter, and no two values of i give the same word.
    for (int v = i; v > 0 || word.size() == 1; v /= 26) word += static_cast<char>('a' + v % 26);
    t.encode(word);
  }
  // The size must stop exactly at the cap, so the loop has to supply more distinct pieces than the
  // cap holds; raise its count if the capacity grows.
  EXPECT_EQ(t.cacheSize(), LFM3AudioTokenizer::cacheCapacity);
  // A piece past the cap is still encoded, the same every time.
  const auto late = t.encode(" zzzzqqq");
  // The loop's words have at most four letters, so this seven-letter one cannot have been cached
  // by it.
  EXPECT_EQ(t.encode(" zzzzqqq"), late);
  EXPECT_EQ(t.decode(late, true), " zzzzqqq");
  EXPECT_EQ(t.cacheSize(), LFM3AudioTokenizer::cacheCapacity);
}

TEST(LFM3AudioTokenizer, FilesThatAreNoBpeTokenizerAreRefused) {
  const fs::path broken = fs::path(DEZEREZIZI_LFM3_MODELS_DIR) / "broken";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"not-an-object", "tokenizer-not-an-object.json is not a BPE tokenizer.json"},
      {"no-model", "tokenizer-no-model.json is not a BPE tokenizer.json"},
      {"vocab-not-integers", "tokenizer-vocab-not-integers.json is not a BPE tokenizer.json"},
      {"id-outside-32-bits", "tokenizer-id-outside-32-bits.json is not a BPE tokenizer.json"},
      {"added-id-outside-32-bits", "tokenizer-added-id-outside-32-bits.json is not a BPE tokenizer.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LFM3AudioTokenizer t(broken / (std::string("tokenizer-") + c.name + ".json"));
      ADD_FAILURE() << "accepted";
    } catch (const LFM3AudioError& e) {
      EXPECT_EQ(e.kind(), LFM3AudioError::Kind::invalidModel);
      EXPECT_EQ(e.text(), c.text);
    }
  }
  try {
    LFM3AudioTokenizer t(broken / "tokenizer-bad-pattern.json");
    ADD_FAILURE() << "accepted";
  } catch (const LFM3AudioError& e) {
    EXPECT_EQ(e.kind(), LFM3AudioError::Kind::invalidModel);
    // What follows the prefix is the regex library's own error name, so the start alone is
    // compared.
    EXPECT_EQ(e.text().rfind("tokenizer-bad-pattern.json pre-tokenizer pattern does not compile: U_REGEX_", 0), 0u)
        << e.text();
  }
  // Text that is not JSON surfaces as the JSON reader's error, unlike valid JSON of the wrong
  // shape above.
  EXPECT_THROW(LFM3AudioTokenizer(broken / "config-not-json.json"), platform::json::DecodingError);
  EXPECT_ANY_THROW(LFM3AudioTokenizer(broken / "no-such-file.json"));
}
