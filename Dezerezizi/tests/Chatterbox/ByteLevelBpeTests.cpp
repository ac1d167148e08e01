/*
 * Tests byte-level BPE from its parts up to two tokenizers that share them. Text is cut by a split
 * pattern, each piece is turned into byte symbols, the symbols are merged by rank, and the results
 * are looked up in a vocabulary. ChatterboxNanoTokenizer reads three files and takes added tokens
 * out of the text first; NeuTtsBpeTokenizer reads one tokenizer.json and treats them as ordinary
 * text. The fixtures write those files to temporary folders from one small vocabulary. The last
 * test runs both tokenizers on a large generated vocabulary and turns the ids back into the text.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "Dezerezizi/Chatterbox/ByteLevelBpe.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoTokenizer.h"
#include "Dezerezizi/NeuTts/NeuTtsBpeTokenizer.h"
#include "Dezerezizi/tests/Chatterbox/ChatterboxTestFiles.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Text/Regex.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

using chatterboxtest::chatterboxErrorOf;
using chatterboxtest::malformed;
using chatterboxtest::TempFiles;
using testing::IdEntries;
using testing::TokenizerJsonLayout;
using Ids = std::vector<std::int64_t>;

// U+0120, the byte symbol of the space.
const std::string G = "\u0120";

TEST(ByteLevelBpe, ByteTableKeepsPrintableBytesAndShiftsTheOthersInOrder) {
  const auto chars = bpe::makeByteChars();
  // The space is the 33rd shifted byte, so it becomes 256 + 32 = 288, which is U+0120. Byte 127
  // follows it at 289 and byte 173 ends the row at 256 + 67 = 323.
  EXPECT_EQ(chars[32], G);
  EXPECT_EQ(chars['A'], "A");
  EXPECT_EQ(chars[0], "\u0100");
  EXPECT_EQ(chars[10], "\u010A");
  EXPECT_EQ(chars[127], "\u0121");  // after the 33 bytes 0 to 32
  EXPECT_EQ(chars[173], "\u0143");  // the soft hyphen is the last of 68
  EXPECT_EQ(chars[0xA1], "\u00A1");
  EXPECT_EQ(chars[0xFF], "\u00FF");
  // The 68 shifted bytes take 256 ... 323 in increasing byte order.
  char32_t expected = 256;
  std::set<std::string> distinct;
  for (int b = 0; b < 256; ++b) {
    // The kept ranges hold 94, 12 and 82 bytes, 188 together, which leaves 68 to shift.
    const bool kept = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
    std::string want;
    // The conditional evaluates one branch only, so the counter moves on for shifted bytes and
    // stands still for kept ones.
    platform::unicode::appendUtf8(want, kept ? static_cast<char32_t>(b) : expected++);
    EXPECT_EQ(chars[static_cast<std::size_t>(b)], want) << b;
    distinct.insert(chars[static_cast<std::size_t>(b)]);
  }
  EXPECT_EQ(expected, 324u);
  // No two bytes may share a symbol, otherwise tokens could not be turned back into bytes as the
  // last test does.
  EXPECT_EQ(distinct.size(), 256u);
  EXPECT_EQ(chars, testing::byteLevelAlphabet());
}

TEST(ByteLevelBpe, ByteSymbolsFollowTheUtf8Bytes) {
  const auto chars = bpe::makeByteChars();
  // The letter é is the bytes C3 A9, both in the kept ranges, so one character gives two symbols
  // and the three characters give four.
  EXPECT_EQ(bpe::byteSymbols(" h\u00e9", chars), (std::vector<std::string>{G, "h", "\u00c3", "\u00a9"}));
  EXPECT_TRUE(bpe::byteSymbols("", chars).empty());
}

TEST(ByteLevelBpe, MergesJoinTheLowestRankedPairLeftmostFirst) {
  // A key is the left and right symbol with one space between, and the lower number goes first.
  // Ranks need not follow the order of the list, and a pair such as "ab c" can match only after an
  // earlier merge has made its left side.
  const bpe::MergeRanks ranks = {{"a b", 2}, {"b c", 1}, {"ab c", 0}, {"c c", 3}, {"a bc", 5}, {"x y", 4}};
  struct Case {
    std::vector<std::string> in, out;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"a"}, {"a"}},
      {{"a", "b"}, {"ab"}},
      // b c (1) goes before a b (2); then a bc (5).
      {{"a", "b", "c"}, {"abc"}},
      // Ties go to the leftmost pair: c c merges at 0, leaving c.
      {{"c", "c", "c"}, {"cc", "c"}},
      // Ranks are looked up again after each merge: a b, then ab c (0).
      {{"a", "b", "x", "y"}, {"ab", "xy"}},
      {{"q", "r"}, {"q", "r"}},
  };
  // Prints the input symbols on failure, as the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(bpe::applyMerges(c.in, ranks), c.out) << ::testing::PrintToString(c.in);
}

TEST(ByteLevelBpe, MergesCompareUnderCanonicalEquivalence) {
  // A key written decomposed meets symbols written precomposed, and back.
  const bpe::MergeRanks ranks = {{bpe::canonicalToken("e\u0301 t"), 0}, {bpe::canonicalToken("\u00e0 s"), 1}};
  EXPECT_EQ(bpe::applyMerges({"\u00e9", "t"}, ranks), (std::vector<std::string>{"\u00e9t"}));
  // Only the lookup normalises. The joined symbol is made of the input's own bytes, so a
  // decomposed à stays decomposed in the result.
  EXPECT_EQ(bpe::applyMerges({"a\u0300", "s"}, ranks), (std::vector<std::string>{"a\u0300s"}));
}

TEST(ByteLevelBpe, AddedTokensSortLongestFirstByCharactersAndStably) {
  std::vector<bpe::AddedToken> tokens = {{"ab", 1}, {"e\u0301\u00e9", 2}, {"abc", 3}, {"xy", 4}, {"", 5}, {"\r\n", 6}};
  // Counted in characters the lengths are 2, 2, 3, 2, 0 and 1. By bytes the pair of é would come
  // first with five. The three tokens of length 2 keep their order 1, 2, 4.
  bpe::sortAddedTokensByLength(tokens);
  // "é" decomposed is one character; CR LF is one too.
  const std::vector<bpe::AddedToken> expected = {{"abc", 3}, {"ab", 1}, {"e\u0301\u00e9", 2}, {"xy", 4}, {"\r\n", 6}, {"", 5}};
  EXPECT_EQ(tokens, expected);
}

TEST(ByteLevelBpe, MergesFileRanksKeptLinesOnly) {
  // Kept lines are numbered from 0: a b, c d, a b, e f g, é t. Blank lines and both lines starting
  // with # take no number. The second "a b" replaces rank 0 with 2, and a line of three parts is
  // kept whole as a key.
  const auto ranks = bpe::mergeRanksFromText("#version: 0.2\na b\n\n\nc d\n#comment later\na b\ne f g\n\u00e9 t");
  const bpe::MergeRanks expected = {{"a b", 2}, {"c d", 1}, {"e f g", 3}, {"\u00e9 t", 4}};
  EXPECT_EQ(ranks, expected);
  EXPECT_EQ(bpe::mergeRanksFromText("x y"), (bpe::MergeRanks{{"x y", 0}}));
  EXPECT_TRUE(bpe::mergeRanksFromText("").empty());
  EXPECT_TRUE(bpe::mergeRanksFromText("\n\n").empty());
}

TEST(ByteLevelBpe, JsonMergesRankPairsAsStringsAndSkipMalformedElements) {
  // The rank is the array index, and a repeated merge ends with its last one: "a b" stands at 0
  // and 2 and gets 2.
  const auto strings = bpe::mergeRanksFromJson(nlohmann::json::array({"a b", "b c", "a b"}));
  const auto pairs = bpe::mergeRanksFromJson(
      nlohmann::json::array({nlohmann::json::array({"a", "b"}), nlohmann::json::array({"b", "c"}),
                             nlohmann::json::array({"a", "b"})}));
  EXPECT_EQ(strings, pairs);
  EXPECT_EQ(strings, (bpe::MergeRanks{{"a b", 2}, {"b c", 1}}));
  // Each malformed element still uses up its index.
  const auto mixed = bpe::mergeRanksFromJson(nlohmann::json::array(
      {7, "a b", nlohmann::json::array({"a"}), nlohmann::json::array({"a", 1}), nullptr,
       nlohmann::json::array({"x", "y", "z"}), "c d"}));
  // Here skipped elements do count, unlike skipped lines of a merges file: "c d" is the seventh
  // element and gets rank 6 although only one valid merge precedes it.
  EXPECT_EQ(mixed, (bpe::MergeRanks{{"a b", 1}, {"c d", 6}}));
}

TEST(ByteLevelBpe, JsonIdsAreIntegersOfTheSigned64BitRange) {
  // The type of the JSON number decides, not its value: 5.0 is refused although it is whole.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and gives no id
  // rather than wrapping to a negative one.
  const std::vector<std::pair<nlohmann::json, std::optional<std::int64_t>>> cases = {
      {5, 5},
      {-3, -3},
      {0, 0},
      {nlohmann::json(9223372036854775807ll), 9223372036854775807ll},
      {nlohmann::json(9223372036854775808ull), std::nullopt},
      {5.0, std::nullopt},
      {"5", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [value, id] : cases) EXPECT_EQ(bpe::jsonInteger(value), id) << value.dump();
}

// A small byte-level vocabulary: the letters and space of `alphabet` and the
// merged tokens, each id its position.
struct SmallBpe {
  IdEntries vocab;
  // In rank order, so reordering the list changes which pairs merge first.
  std::vector<testing::Merge> merges;
};
SmallBpe smallBpe() {
  SmallBpe bpe;
  for (const auto* token : {"h", "e", "l", "o", "w", "r", "d", "i", "a", "b", "c", "<", ">", "|", "_", "0", "s", "p",
                            "'", "t", ".", "1", "2", "\u010a", "\u0120"}) {
    // The size is read before the entry is added, so it equals the new entry's index. The 25
    // single symbols get ids 0 to 24 and the merged tokens 25 to 34.
    bpe.vocab.emplace_back(token, static_cast<std::int64_t>(bpe.vocab.size()));
  }
  // Traced on "hello": h e gives he, l l gives ll, he ll gives hell, hell o gives hello. Every
  // merge here has its product in the list below, since a merged symbol without an id would drop
  // out of the encoding.
  bpe.merges = {{"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}, {"\u0120", "w"}, {"o", "r"}, {"\u0120w", "or"},
                {"l", "d"}, {"\u0120wor", "ld"}, {"a", "b"}};
  for (const auto* merged : {"he", "ll", "hell", "hello", "\u0120w", "or", "\u0120wor", "ld", "\u0120world", "ab"}) {
    bpe.vocab.emplace_back(merged, static_cast<std::int64_t>(bpe.vocab.size()));
  }
  return bpe;
}

std::int64_t idOf(const SmallBpe& bpe, std::string_view token) {
  for (const auto& [t, id] : bpe.vocab) {
    if (t == token) return id.get<std::int64_t>();
  }
  // Fails the test and returns -1, which is no id of the small vocabulary, so the comparison that
  // asked for it fails too.
  ADD_FAILURE() << "no token " << token;
  return -1;
}

class NanoTokenizerTest : public ::testing::Test {
 protected:
  // Takes the merges as raw text, not as pairs, so a test can write headers, blank lines and
  // repeats.
  ChatterboxNanoTokenizer make(const IdEntries& vocab, const std::string& merges, const IdEntries& added) {
    return ChatterboxNanoTokenizer(files.write("vocab.json", testing::idObjectJson(vocab)), files.write("merges.txt", merges),
                                   files.write("added_tokens.json", testing::idObjectJson(added)));
  }
  ChatterboxNanoTokenizer makeSmall(const IdEntries& added = {}) {
    return make(small.vocab, testing::mergesText(small.merges), added);
  }
  TempFiles files;
  SmallBpe small = smallBpe();
};

TEST_F(NanoTokenizerTest, EncodesPiecesThroughMergesAndTheVocabulary) {
  const auto tokenizer = makeSmall();
  EXPECT_EQ(tokenizer.encode(""), Ids{});
  EXPECT_EQ(tokenizer.encode("hello world"), (Ids{idOf(small, "hello"), idOf(small, "\u0120world")}));
  // No symbol of "xyz" is in the vocabulary: that piece gives nothing at
  // all. Of " xyz" only the space has an id.
  EXPECT_EQ(tokenizer.encode("xyz ab"), (Ids{idOf(small, "\u0120"), idOf(small, "ab")}));
  // The two space symbols come from two pieces: " xyz" keeps only its space, and " c" has no
  // merge, so its space and letter stay apart.
  EXPECT_EQ(tokenizer.encode("ab xyz c"), (Ids{idOf(small, "ab"), idOf(small, "\u0120"), idOf(small, "\u0120"), idOf(small, "c")}));
  // The leading space of a piece is looked up with U+0120 in front.
  EXPECT_EQ(tokenizer.encode(" w"), (Ids{idOf(small, "\u0120w")}));
}

TEST_F(NanoTokenizerTest, AddedTokensWinLongestFirstWithTheTextAroundThem) {
  // The ids lie far above the small vocabulary's 0 to 34, so the result shows where each one came
  // from. "ll" is in both, and the added token must win.
  const IdEntries added = {{"<|a|>", 900}, {"<|a|>_long", 901}, {"ll", 902}};
  const auto tokenizer = makeSmall(added);
  // The longer token is tried first; the text before and after keeps its ids.
  EXPECT_EQ(tokenizer.encode("ab<|a|>_longab"), (Ids{idOf(small, "ab"), 901, idOf(small, "ab")}));
  EXPECT_EQ(tokenizer.encode("ab<|a|>ab"), (Ids{idOf(small, "ab"), 900, idOf(small, "ab")}));
  // An added token inside a word splits the word before the merges see it.
  EXPECT_EQ(tokenizer.encode("hello"), (Ids{idOf(small, "he"), 902, idOf(small, "o")}));
  using Segment = ChatterboxNanoTokenizer::Segment;
  // A token at the start or end of the text, or next to another, leaves no empty text run beside
  // it.
  EXPECT_EQ(tokenizer.splitAddedTokens("<|a|>_long"), (std::vector<Segment>{Segment::added(901)}));
  EXPECT_EQ(tokenizer.splitAddedTokens("ab<|a|>"), (std::vector<Segment>{Segment::textRun("ab"), Segment::added(900)}));
  EXPECT_EQ(tokenizer.splitAddedTokens("<|a|><|a|>"), (std::vector<Segment>{Segment::added(900), Segment::added(900)}));
  EXPECT_EQ(tokenizer.splitAddedTokens(""), std::vector<Segment>{});
  EXPECT_EQ(tokenizer.encode("<|a|>_long"), Ids{901});
}

TEST_F(NanoTokenizerTest, AddedTokensMatchWholeCharactersUnderCanonicalEquivalence) {
  // The empty token must be passed over: it would match at every position without using up any
  // text.
  const IdEntries added = {{"\u00e9", 700}, {"o", 701}, {"", 702}};
  const auto tokenizer = makeSmall(added);
  using Segment = ChatterboxNanoTokenizer::Segment;
  // A decomposed é is the token; an o that carries a mark is not an o. The
  // empty token matches nothing.
  EXPECT_EQ(tokenizer.splitAddedTokens("e\u0301o\u0308o"),
            (std::vector<Segment>{Segment::added(700), Segment::textRun("o\u0308"), Segment::added(701)}));
  EXPECT_EQ(tokenizer.splitAddedTokens("ab"), (std::vector<Segment>{Segment::textRun("ab")}));
}

TEST_F(NanoTokenizerTest, MergesFileHeaderAndBlankLinesTakeNoRank) {
  const auto tokenizer = make(small.vocab, "#version: 0.2\n\nh e\n\nl l\nh e\n", {});
  // Without header and blanks the lines are h e, l l, h e with ranks 0, 1, 2, and the repeated h e
  // keeps the last.
  EXPECT_EQ(tokenizer.mergeRank(), (bpe::MergeRanks{{"h e", 2}, {"l l", 1}}));
}

TEST_F(NanoTokenizerTest, LoadFailuresNameTheFileAndTheKey) {
  struct Case {
    std::string name;
    std::string vocab, added;
    std::string expected;
  };
  // Stands in for the file that is not under test, so each case has one bad file.
  const std::string good = R"({"a": 0})";
  // Bad ids are reported in sorted key order, not file order: in {"z": ..., "b": ...} both are
  // wrong and the message names b. This keeps the message the same however the file is arranged.
  const std::vector<Case> cases = {
      {"vocabulary array", "[1, 2]", good, malformed("vocab.json: not an object")},
      {"string id", R"({"a": 0, "b": "1"})", good, malformed("vocab.json: non-integer id for 'b'")},
      {"float id", R"({"a": 5.0})", good, malformed("vocab.json: non-integer id for 'a'")},
      {"boolean id", R"({"a": true})", good, malformed("vocab.json: non-integer id for 'a'")},
      {"id past 64 bits", R"({"a": 9223372036854775808})", good, malformed("vocab.json: non-integer id for 'a'")},
      {"first in key order", R"({"z": "x", "b": null})", good, malformed("vocab.json: non-integer id for 'b'")},
      {"added tokens number", good, "7", malformed("added_tokens.json: not an object")},
      {"added token id", good, R"({"<s>": "0"})", malformed("added_tokens.json: non-integer id for '<s>'")},
  };
  for (const auto& c : cases) {
    const auto vocab = files.write("vocab.json", c.vocab);
    // An empty merges file is valid and simply gives no ranks.
    const auto merges = files.write("merges.txt", "");
    const auto added = files.write("added_tokens.json", c.added);
    EXPECT_EQ(chatterboxErrorOf([&] { ChatterboxNanoTokenizer(vocab, merges, added); }), c.expected) << c.name;
  }
  // Read, text and JSON errors pass through unchanged.
  const auto vocab = files.write("vocab.json", good);
  const auto added = files.write("added_tokens.json", good);
  const auto merges = files.write("merges.txt", "a b\n");
  EXPECT_THROW(ChatterboxNanoTokenizer(files.path() / "none.json", merges, added), platform::PlatformError);
  // The byte FF cannot occur in UTF-8, so the text fails to decode before any line is looked at.
  EXPECT_THROW(ChatterboxNanoTokenizer(vocab, files.write("bad.txt", "a \xff\n"), added), platform::PlatformError);
  EXPECT_THROW(ChatterboxNanoTokenizer(files.write("broken.json", "{\"a\": "), merges, added), nlohmann::json::parse_error);
}

TEST_F(NanoTokenizerTest, ValidateIdsChecksTheVocabularyInKeyOrderThenTheAddedTokens) {
  struct Case {
    IdEntries vocab, added;
    std::int64_t limit;
    std::optional<std::string> expected;
  };
  // The limit is exclusive: id 9 passes with limit 10 and id 10 does not. In the second case z, b
  // and <s> are all out of range, but b is named, because the vocabulary is checked before the
  // added tokens and b sorts before z. With limit 0 even id 0 fails.
  const std::vector<Case> cases = {
      {{{"a", 0}, {"b", 9}}, {{"<s>", 9}}, 10, std::nullopt},
      {{{"z", 10}, {"b", -1}, {"c", 3}}, {{"<s>", 99}}, 10, malformed("vocab id -1 for 'b' outside 0..<10")},
      {{{"a", 0}}, {{"<long>", 3}, {"<s>", 10}}, 10, malformed("added-token id 10 for '<s>' outside 0..<10")},
      {{{"a", 0}}, {{"<s>", -5}}, 10, malformed("added-token id -5 for '<s>' outside 0..<10")},
      {{{"a", 0}}, {}, 0, malformed("vocab id 0 for 'a' outside 0..<0")},
  };
  for (const auto& c : cases) {
    const auto tokenizer = make(c.vocab, "", c.added);
    EXPECT_EQ(chatterboxErrorOf([&] { tokenizer.validateIds(c.limit); }), c.expected);
  }
}

// The pieces a split pattern cuts from a text (text no match covers left out).
std::vector<std::string> piecesOf(std::string_view pattern, std::string_view text) {
  std::vector<std::string> pieces;
  for (const auto& match : platform::regex::Regex(pattern).allMatches(text)) {
    // The match range has to count UTF-8 bytes to cut the string rightly, which the cases with
    // accented letters depend on.
    pieces.emplace_back(text.substr(match.range().start, match.range().size()));
  }
  return pieces;
}

struct SplitCase {
  // The expected pieces of these cases join up to the whole text, so the patterns leave no
  // character uncovered.
  std::string text;
  std::vector<std::string> pieces;
};

TEST(ByteLevelBpeSplit, NanoPattern) {
  // A word or number may take one blank in front but no line break. In "hi   there" the first
  // piece therefore leaves the last of three blanks to the word. In ".\n\nNext" the last break is
  // left over in the same way, cannot join the word, and becomes a piece of its own.
  const std::vector<SplitCase> cases = {
      // Contractions in lower case only.
      {"I'm you'll it's", {"I", "'m", " you", "'ll", " it", "'s"}},
      {"I'M IT'S", {"I", "'", "M", " IT", "'", "S"}},
      // Digits run together, with one space in front.
      {"in 2024 or 7", {"in", " 2024", " or", " 7"}},
      // A non-letter before a word is a piece of its own.
      {"(hello $5", {"(", "hello", " $", "5"}},
      // Line breaks are whitespace pieces, apart from the punctuation.
      {"end.\n\nNext", {"end", ".", "\n", "\n", "Next"}},
      // Blanks before a word leave one space for it; trailing blanks stay.
      {"hi   there  ", {"hi", "  ", " there", "  "}},
      {"caf\u00e9 \u00fcber", {"caf\u00e9", " \u00fcber"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(piecesOf(ChatterboxNanoTokenizer::splitPattern, c.text), c.pieces) << c.text;
}

TEST(ByteLevelBpeSplit, NeuTtsDefaultPattern) {
  // The same texts as for the Nano pattern come out differently for capital contractions, digits
  // and line breaks, so the two patterns cannot be exchanged. In " $dollar" the blank and the sign
  // form one piece, since a word takes a single leading character and here there are two.
  const std::vector<SplitCase> cases = {
      // Contractions in any letter case.
      {"I'm you'll it's", {"I", "'m", " you", "'ll", " it", "'s"}},
      {"I'M IT'S", {"I", "'M", " IT", "'S"}},
      // Digits one at a time; the space before them stands alone.
      {"in 2024 or 7", {"in", " ", "2", "0", "2", "4", " or", " ", "7"}},
      // One non-letter, non-digit character other than a line break leads a
      // word; a second stays apart.
      {"(hello $dollar", {"(hello", " $", "dollar"}},
      {"$dollar \"quote", {"$dollar", " \"", "quote"}},
      {"\n\nword", {"\n\n", "word"}},
      // Line breaks stay with the punctuation or whitespace before them.
      {"end.\n\nNext", {"end", ".\n\n", "Next"}},
      {"one \n two", {"one", " \n", " two"}},
      {"hi   there  ", {"hi", "  ", " there", "  "}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(piecesOf(NeuTtsBpeTokenizer::defaultSplitPattern, c.text), c.pieces) << c.text;
}

class NeuTtsTokenizerTest : public ::testing::Test {
 protected:
  NeuTtsBpeTokenizer make(const nlohmann::ordered_json& json) {
    return NeuTtsBpeTokenizer(files.write("tokenizer.json", json.dump()));
  }
  // Builds a fresh description on each call, so a test can change it without touching the
  // fixture's vocabulary.
  TokenizerJsonLayout layout() const {
    TokenizerJsonLayout s;
    s.vocab = small.vocab;
    s.merges = small.merges;
    return s;
  }
  TempFiles files;
  SmallBpe small = smallBpe();
};

TEST_F(NeuTtsTokenizerTest, EncodesWithTheDefaultPatternAndIgnoresAddedTokens) {
  auto s = layout();
  // The token is in the vocabulary as well as among the added tokens, both with id 500. That 500
  // is missing from the encoding shows that neither list is searched for whole stretches of text.
  s.vocab.emplace_back("<|speech_0|>", 500);
  s.addedTokens = {{"<|speech_0|>", 500}};
  const auto tokenizer = make(testing::tokenizerJson(s));
  EXPECT_EQ(tokenizer.encode(""), Ids{});
  EXPECT_EQ(tokenizer.encode("hello world"), (Ids{idOf(small, "hello"), idOf(small, "\u0120world")}));
  // The special token's text is split and merged like any other text.
  const Ids pieces = {idOf(small, "<"), idOf(small, "|"), idOf(small, "s"), idOf(small, "p"), idOf(small, "e"),
                      idOf(small, "e"), idOf(small, "c"), idOf(small, "h"), idOf(small, "_"), idOf(small, "0"),
                      idOf(small, "|"), idOf(small, ">")};
  // Twelve symbols give twelve ids, as no neighbouring pair among them is a merge.
  EXPECT_EQ(tokenizer.encode("<|speech_0|>"), pieces);
  EXPECT_EQ(tokenizer.addedTokens().at("<|speech_0|>"), 500);
  EXPECT_EQ(tokenizer.splitPattern(), NeuTtsBpeTokenizer::defaultSplitPattern);
}

TEST_F(NeuTtsTokenizerTest, PairMergesGiveTheSameRanksAsStringMerges) {
  auto s = layout();
  const auto strings = make(testing::tokenizerJson(s));
  s.mergeForm = TokenizerJsonLayout::MergeForm::pairs;
  const auto pairs = make(testing::tokenizerJson(s));
  EXPECT_EQ(strings.mergeRank(), pairs.mergeRank());
  // Two empty rank tables would also be equal, so the count shows that every pair was read.
  EXPECT_EQ(pairs.mergeRank().size(), small.merges.size());
  EXPECT_EQ(pairs.encode("hello world"), strings.encode("hello world"));
}

TEST_F(NeuTtsTokenizerTest, TheSplitPreTokenizerChoosesThePattern) {
  auto s = layout();
  // Single letters: no piece is longer than one letter, so nothing merges.
  s.splitRegex = R"(\p{L})";
  // The single-letter ids that result when no piece has a pair to merge. The merges for "hello"
  // are still loaded, so a wrong pattern would show as the one id of the whole word.
  const Ids letters = {idOf(small, "h"), idOf(small, "e"), idOf(small, "l"), idOf(small, "l"), idOf(small, "o")};
  struct Case {
    TokenizerJsonLayout::PreTokenizer pre;
    std::string pattern;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {TokenizerJsonLayout::PreTokenizer::split, R"(\p{L})", letters},
      {TokenizerJsonLayout::PreTokenizer::byteLevelThenSplit, R"(\p{L})", letters},
      {TokenizerJsonLayout::PreTokenizer::none, std::string(NeuTtsBpeTokenizer::defaultSplitPattern), {idOf(small, "hello")}},
  };
  // The regex stays set in all three cases. With no pre-tokenizer it must have no effect, so the
  // default pattern applies and "hello" merges to one token.
  for (const auto& c : cases) {
    s.preTokenizer = c.pre;
    const auto tokenizer = make(testing::tokenizerJson(s));
    EXPECT_EQ(tokenizer.splitPattern(), c.pattern);
    EXPECT_EQ(tokenizer.encode("hello"), c.ids);
  }
  // A sequence without a Split, or a Split without a string Regex, falls
  // back to the default.
  auto json = testing::tokenizerJson(s);
  // Both fallbacks in one: a ByteLevel step that holds no pattern, and a Split whose pattern is
  // given as String instead of Regex.
  json["pre_tokenizer"] = {{"type", "Sequence"}, {"pretokenizers", {{{"type", "ByteLevel"}}, {{"type", "Split"}, {"pattern", {{"String", " "}}}}}}};
  EXPECT_EQ(make(json).splitPattern(), NeuTtsBpeTokenizer::defaultSplitPattern);
  // A pattern that does not compile passes ICU's error on.
  json["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(open"}}}};
  EXPECT_THROW(make(json), platform::regex::RegexError);
}

TEST_F(NeuTtsTokenizerTest, VocabularyValuesThatAreNoIntegersAreIgnored) {
  auto json = testing::tokenizerJson(layout());
  // A string, a whole-valued float and a boolean: each replaces an existing id, so the loaded
  // vocabulary must be smaller by exactly three.
  json["model"]["vocab"]["hello"] = "7";
  json["model"]["vocab"]["he"] = 5.0;
  json["model"]["vocab"]["ll"] = true;
  // An entry counts only as an object with a string content and an integer id. The first three
  // fail on the id, on being no object and on the content. The token <b> appears twice, and its
  // later id 9 wins.
  json["added_tokens"] = nlohmann::ordered_json::array(
      {{{"content", "<a>"}, {"id", 3.5}}, 4, {{"content", 1}, {"id", 1}}, {{"content", "<b>"}, {"id", 8}},
       {{"content", "<b>"}, {"id", 9}}});
  const auto tokenizer = make(json);
  EXPECT_EQ(tokenizer.vocab().count("hello"), 0u);
  EXPECT_EQ(tokenizer.vocab().count("he"), 0u);
  EXPECT_EQ(tokenizer.vocab().count("ll"), 0u);
  EXPECT_EQ(tokenizer.vocab().size(), small.vocab.size() - 3);
  EXPECT_EQ(tokenizer.addedTokens(), (bpe::TokenIds{{"<b>", 9}}));
  // "hello" merges fully but has no id now: the piece gives nothing.
  EXPECT_EQ(tokenizer.encode("hello"), Ids{});
  // The same string value fails the Nano load.
  TempFiles nano;
  const auto vocab = nano.write("vocab.json", R"({"hello": "7"})");
  const auto merges = nano.write("merges.txt", "");
  const auto added = nano.write("added_tokens.json", "{}");
  // The two loaders differ on purpose of their formats: a non-integer id is skipped in
  // tokenizer.json but refused in vocab.json, so a shared loader would have to keep both
  // behaviours.
  EXPECT_EQ(chatterboxErrorOf([&] { ChatterboxNanoTokenizer(vocab, merges, added); }),
            malformed("vocab.json: non-integer id for 'hello'"));
}

TEST_F(NeuTtsTokenizerTest, MalformedFilesNameWhatIsMissing) {
  using Tokenizer = NeuTtsBpeTokenizer;
  const auto base = testing::tokenizerJson(layout());
  struct Case {
    std::string name;
    nlohmann::ordered_json json;
    std::string detail;
  };
  // Works on a copy of the valid file, so each case differs from it by one edit and no edit
  // reaches the next case.
  auto edited = [&](auto edit) {
    auto json = base;
    edit(json);
    return json;
  };
  // An id of the wrong type is ignored, but an integer id out of range stops the load. 2147483648
  // is one more than a 32-bit signed integer holds. 18446744073709551615 is 2^64 - 1 and must be
  // printed in full, not as the -1 it would become in a signed 64-bit variable.
  const std::vector<Case> cases = {
      {"root array", nlohmann::ordered_json::array({1}), "root is not an object"},
      {"root string", "tokenizer", "root is not an object"},
      {"no model", edited([](auto& j) { j.erase("model"); }), "missing model.vocab"},
      {"model array", edited([](auto& j) { j["model"] = nlohmann::ordered_json::array(); }), "missing model.vocab"},
      {"vocab array", edited([](auto& j) { j["model"]["vocab"] = nlohmann::ordered_json::array(); }), "missing model.vocab"},
      {"no merges", edited([](auto& j) { j["model"].erase("merges"); }), "missing model.merges"},
      {"merges object", edited([](auto& j) { j["model"]["merges"] = nlohmann::ordered_json::object(); }), "missing model.merges"},
      // Ids the model's Int32 input cannot hold fail the load.
      {"id 2^31", edited([](auto& j) { j["model"]["vocab"]["he"] = 2147483648ll; }), "id 2147483648 for 'he' outside the 32-bit range"},
      {"negative id", edited([](auto& j) { j["model"]["vocab"]["he"] = -1; }), "id -1 for 'he' outside the 32-bit range"},
      {"id past 64 bits", edited([](auto& j) { j["model"]["vocab"]["he"] = 18446744073709551615ull; }),
       "id 18446744073709551615 for 'he' outside the 32-bit range"},
      {"added token id", edited([](auto& j) { j["added_tokens"] = {{{"content", "<s>"}, {"id", 4294967296ll}}}; }),
       "id 4294967296 for '<s>' outside the 32-bit range"},
  };
  for (const auto& c : cases) {
    // Catches only the tokenizer's own error to read its detail. Any other exception leaves the
    // loop and fails the test.
    try {
      make(c.json);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const Tokenizer::TokenizerError& error) {
      EXPECT_EQ(error.detail(), c.detail) << c.name;
      EXPECT_EQ(error.localizedDescription(), "Malformed tokenizer.json: " + c.detail) << c.name;
    }
  }
  // The largest id an Int32 holds loads.
  const auto largest = make(edited([](auto& j) { j["model"]["vocab"]["he"] = 2147483647; }));
  EXPECT_EQ(largest.vocab().at("he"), 2147483647);
  // Broken JSON and a missing file are not wrapped in TokenizerError; the parser's and the
  // platform's errors reach the caller.
  EXPECT_THROW(NeuTtsBpeTokenizer(files.write("tokenizer.json", "{\"model\":")), nlohmann::json::parse_error);
  EXPECT_THROW(NeuTtsBpeTokenizer(files.path() / "missing.json"), platform::PlatformError);
}

TEST(ByteLevelBpeGenerated, AFiftyThousandMergeTokenizerRoundTripsItsWords) {
  const auto generated = testing::generatedByteLevelBpe(50000);
  ASSERT_EQ(generated.merges.size(), 50000u);
  TempFiles files;
  testing::writeNanoTokenizerFiles(generated, files.path());
  const ChatterboxNanoTokenizer nano(files.path() / "vocab.json", files.path() / "merges.txt",
                                     files.path() / "added_tokens.json");
  // The limit is exclusive, so ids up to 50275 are allowed, added tokens included.
  EXPECT_NO_THROW(nano.validateIds(50276));
  // Given Nano's split pattern, so that both tokenizers cut the same pieces. With its own default
  // pattern digits and line breaks would be cut differently and the ids could not be compared.
  const NeuTtsBpeTokenizer neuTts(
      files.write("tokenizer.json", testing::tokenizerJson(testing::neuTtsTokenizerLayout(generated, std::string(ChatterboxNanoTokenizer::splitPattern))).dump()));
  const std::string text = testing::englishProse(2000);
  const auto ids = nano.encode(text);
  EXPECT_EQ(neuTts.encode(text), ids);
  // Every byte of the text comes back: the ids' tokens, turned back into
  // bytes, are the text again.
  std::map<std::int64_t, std::string> tokens;
  // Inverts the vocabulary; two tokens sharing an id would leave only one of them here and spoil
  // the decoding.
  for (const auto& [token, id] : nano.vocab()) tokens[id] = token;
  const auto chars = bpe::makeByteChars();
  std::map<std::string, char> byteOf;
  // The byte table read backwards, which works because its 256 symbols are distinct.
  for (int b = 0; b < 256; ++b) byteOf[chars[static_cast<std::size_t>(b)]] = static_cast<char>(b);
  std::string decoded;
  for (const auto id : ids) {
    const std::string& token = tokens.at(id);
    // The loop has no step of its own: decodeNext moves the position past one character, which may
    // take several bytes. The symbol of the space is two bytes long and turns back into the single
    // byte 20 hex.
    for (std::size_t at = 0; at < token.size();) {
      const std::size_t start = at;
      platform::unicode::decodeNext(token, at);
      // A character outside the byte table makes at() throw, so a token that is not made of byte
      // symbols fails the test instead of dropping out unseen.
      decoded += byteOf.at(token.substr(start, at - start));
    }
  }
  EXPECT_EQ(decoded, text);
  // Merges did their work: far fewer ids than bytes.
  EXPECT_LT(ids.size(), text.size() / 3);
  // The added token is taken whole. Its id 50256 equals 256 byte symbols plus 50,000 merges, the
  // next number after theirs when counting from 0.
  EXPECT_EQ(nano.encode("<|endoftext|>"), Ids{50256});
}

}  // namespace
}  // namespace dezerezizi
