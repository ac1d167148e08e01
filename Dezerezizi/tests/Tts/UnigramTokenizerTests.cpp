/*
 * Checks the tokenizer that splits text into the pieces of a unigram model with the highest total
 * score. Small models written out by hand fix the rules for ties, uncovered characters, scores,
 * byte pieces and canonical equivalence; the last test compares random models with an exhaustive
 * search. Every model is serialised and handed to the constructor as bytes, so reading the model
 * is exercised as well. A piece's id is its index in the model, and the expected ids depend on
 * that. encode puts a word mark in front and turns spaces into marks, while viterbiEncode segments
 * the text as it stands.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/UnigramTokenizer.h"
#include "Dezerezizi/tests/support/UnigramModelWriter.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

using TokenIds = std::vector<std::int64_t>;
using testing::UnigramModelContent;
using testing::UnigramPieceContent;
namespace wire = testing::unigram_wire;
// One scalar but three UTF-8 bytes, a difference that matters wherever a score depends on the byte
// count of a piece.
const std::string wordMarkText = "\u2581";

// Builds a tokenizer by way of real model bytes. Pieces given without a type count as normal ones.
// Without byteFallback the setting is left unset and not written as 0.
UnigramTokenizer unigramTokenizerOf(std::vector<UnigramPieceContent> pieces, bool byteFallback = false) {
  UnigramModelContent content;
  content.pieces = std::move(pieces);
  if (byteFallback) content.byteFallback = 1;
  return UnigramTokenizer(testing::unigramModelBytes(content));
}

// The 256 byte pieces "<0x00>" ... "<0xFF>".
std::vector<UnigramPieceContent> allBytePieces() {
  std::vector<UnigramPieceContent> pieces;
  static constexpr char hex[] = "0123456789ABCDEF";
  // The high half of the byte gives the first digit and the low half the second, so 0xC3 becomes
  // "<0xC3>". Index equals byte value, which lets tests compute ids as an offset plus the byte.
  for (int b = 0; b < 256; ++b) pieces.push_back({std::string("<0x") + hex[b >> 4] + hex[b & 15] + ">", 0.0f, wire::byte});
  return pieces;
}

TEST(UnigramTokenizer, MarksWordsAndSegmentsByTheBestTotal) {
  // ids:                0        1         2          3           4     5     6     7     8
  const auto tokenizer = unigramTokenizerOf({{"<unk>", 0.0f, wire::unknown}, {wordMarkText, -1.0f}, {wordMarkText + "hello", -2.0f},
                                      {"h", -1.0f}, {"e", -1.0f}, {"l", -1.0f}, {"o", -1.0f},
                                      {wordMarkText + "he", -1.0f}, {"llo", -2.0f}});
  EXPECT_EQ(tokenizer.encode(""), TokenIds{});
  EXPECT_EQ(tokenizer.encode(" "), (TokenIds{1, 1})) << "the leading mark and the replaced space";
  // The whole word scores -2 and beats "▁he" + "llo" at -1 - 2 = -3.
  EXPECT_EQ(tokenizer.encode("hello"), (TokenIds{2}));
  EXPECT_EQ(tokenizer.encode("hello hello"), (TokenIds{2, 2}));
  // "h" + "e" + "llo" totals -4, while five single letters total -5.
  EXPECT_EQ(tokenizer.viterbiEncode("hello"), (TokenIds{3, 4, 8})) << "no mark in front";
  EXPECT_EQ(tokenizer.viterbiEncode(""), TokenIds{});
  // Other whitespace is not a word boundary.
  EXPECT_EQ(tokenizer.encode("he\tl"), (TokenIds{7, 0, 5}));
}

// The scores are sums of halves, which floats hold exactly, so the ties are real ones. The single
// "a" at -3 keeps the three-piece split, at -5.5, out of the contest.
TEST(UnigramTokenizer, EqualTotalsGoToTheEarliestStartingLastPiece) {
  // "▁ab" scores -2 alone or as "▁a" + "b" (-1 - 1), and as "▁" + "ab" (-1.5 - 0.5).
  const auto tokenizer = unigramTokenizerOf({{wordMarkText, -1.5f}, {"a", -3.0f}, {"b", -1.0f}, {wordMarkText + "a", -1.0f},
                                      {"ab", -0.5f}, {wordMarkText + "ab", -2.0f}});
  // All three splits total -2. Their last pieces start at scalar 0 ("▁ab"), 1 ("ab") and 2 ("b"),
  // and the smallest start wins.
  EXPECT_EQ(tokenizer.encode("ab"), (TokenIds{5}));
  // Without the whole piece, the tie of "▁a b" and "▁ ab" goes to the later's earlier-starting last piece.
  const auto split = unigramTokenizerOf({{wordMarkText, -1.5f}, {"a", -3.0f}, {"b", -1.0f}, {wordMarkText + "a", -1.0f}, {"ab", -0.5f}});
  EXPECT_EQ(split.encode("ab"), (TokenIds{0, 4}));
}

TEST(UnigramTokenizer, UncoveredScalarsBecomeBytesAnUnknownOrNothing) {
  auto withBytes = allBytePieces();
  // Three pieces go in front, so the piece for byte b has id 3 + b in the checks below.
  withBytes.insert(withBytes.begin(), {{"<unk>", 0.0f, wire::unknown}, {wordMarkText, -1.0f}, {"a", -1.0f}});
  const auto bytes = unigramTokenizerOf(withBytes, true);
  // U+00E9 is C3 A9: the byte pieces of those bytes, in order (ids 3 + byte).
  EXPECT_EQ(bytes.encode("\u00e9"), (TokenIds{1, 3 + 0xC3, 3 + 0xA9}));
  EXPECT_EQ(bytes.encode("a\U0001F600a"), (TokenIds{1, 2, 3 + 0xF0, 3 + 0x9F, 3 + 0x98, 3 + 0x80, 2}));
  // The same pieces with byte fallback off: a run of uncovered scalars is one unknown.
  const auto unknown = unigramTokenizerOf(withBytes, false);
  EXPECT_EQ(unknown.encode("xyz"), (TokenIds{1, 0}));
  // The "a" breaks the run: "xy" gives one unknown and "zz" another.
  EXPECT_EQ(unknown.encode("xyazz"), (TokenIds{1, 0, 2, 0}));
  // The byte pieces are in this model too, but they are not looked up while the fallback is off.
  EXPECT_FALSE(unknown.byteId(0x41));
  // Neither: uncovered scalars are dropped.
  const auto neither = unigramTokenizerOf({{wordMarkText, -1.0f}, {"a", -1.0f}});
  // With no unknown piece there is no id to give, so "x" and "y" leave no trace, and only the mark
  // and "a" remain.
  EXPECT_EQ(neither.encode("xay"), (TokenIds{0, 1}));
  EXPECT_EQ(neither.unknownId(), std::nullopt);
  // Byte fallback with a byte piece missing: that scalar is an unknown.
  auto partial = unigramTokenizerOf({{"<unk>", 0.0f, wire::unknown}, {wordMarkText, -1.0f}, {"<0xC3>", 0.0f, wire::byte}}, true);
  // U+00E9 is C3 A9 and only C3 has a piece. The fallback is all or nothing for a scalar, so no
  // lone C3 id appears, and the two scalars in a row share one unknown.
  EXPECT_EQ(partial.encode("\u00e9\u00e9"), (TokenIds{1, 0}));
  EXPECT_EQ(partial.byteFallbackIds(U'\u00e9'), std::nullopt);
  EXPECT_EQ(partial.byteFallbackIds(U'\u00c3'), std::nullopt) << "C3 83: the second byte has no piece";
}

TEST(UnigramTokenizer, UnknownScoreIsTheLowestNormalScoreLessTen) {
  // Neither the unknown piece's 5 nor the user-defined -50 takes part. With no normal piece the
  // base is 0, hence -10.
  EXPECT_EQ(unigramTokenizerOf({{"<unk>", 5.0f, wire::unknown}, {"x", -50.0f, wire::userDefined}}).unknownScore(), -10.0f);
  // The lowest normal score is -17, which gives -27; the control piece at -40 is ignored.
  EXPECT_EQ(unigramTokenizerOf({{"a", -2.5f}, {"b", -17.0f}, {"c", -40.0f, wire::control}}).unknownScore(), -27.0f);
  // NaN is passed over and not allowed to spread: -3 - 10 = -13. When NaN is the only normal
  // score, the result is the same as with no normal piece.
  EXPECT_EQ(unigramTokenizerOf({{"a", std::numeric_limits<float>::quiet_NaN()}, {"b", -3.0f}}).unknownScore(), -13.0f);
  EXPECT_EQ(unigramTokenizerOf({{"a", std::numeric_limits<float>::quiet_NaN()}}).unknownScore(), -10.0f);
  EXPECT_EQ(unigramTokenizerOf({}).unknownScore(), -10.0f);
}

TEST(UnigramTokenizer, PiecesTheirScoresAndIds) {
  const auto tokenizer = unigramTokenizerOf({
      {"<unk>", -1.0f, wire::unknown},          // 0
      {"<unk2>", -2.0f, wire::unknown},         // 1: only the first sets the unknown id
      {"\u20ac", 7.0f, wire::userDefined},      // 2: three bytes score 0.2 whatever the model says
      {"ab", -1.0f},                            // 3
      {"ab", -4.0f},                            // 4: a later duplicate replaces the earlier one
      {"<s>", -5.0f, wire::control},            // 5
      {"zz", -6.0f, wire::unused},              // 6
      {"<0x41>", -7.0f, wire::byte},            // 7: byte fallback is off
      {"a", 0.0f, wire::userDefined},           // 8: one byte scores 0
  });
  // User-defined pieces score 0.1 for each byte after the first, so the three-byte euro sign gets
  // 0.2 and "a" gets 0. The other types, even those that never match text, keep their score at
  // their own index.
  EXPECT_EQ(tokenizer.scores(), (std::vector<float>{-1.0f, -2.0f, 0.2f, -1.0f, -4.0f, -5.0f, -6.0f, -7.0f, 0.0f}));
  EXPECT_EQ(tokenizer.unknownId(), 0);
  EXPECT_EQ(tokenizer.pieceId("ab"), 4);
  EXPECT_EQ(tokenizer.pieceId("\u20ac"), 2);
  // Only normal and user-defined pieces can be found by text. Control, unused, byte and unknown
  // pieces hold an id but never match.
  for (std::string_view absent : {"<s>", "zz", "<0x41>", "<unk>", "b", ""}) EXPECT_EQ(tokenizer.pieceId(absent), std::nullopt) << absent;
  // The euro sign, "ab" and "a": the duplicate "ab" counts once.
  EXPECT_EQ(tokenizer.pieceCount(), 3u);
  // Length is in scalars, not bytes: the euro sign counts 1 and "ab" counts 2.
  EXPECT_EQ(tokenizer.maxPieceLength(), 2);
  EXPECT_EQ(tokenizer.byteId(0x41), std::nullopt);
}

TEST(UnigramTokenizer, OnlyWellFormedBytePiecesEnterTheByteTable) {
  // The form is strict: a lower-case x, exactly two ASCII hex digits of either case, and nothing
  // before or after. Digits of other scripts and a digit with a combining mark are refused.
  const std::vector<std::pair<std::string, std::optional<std::uint8_t>>> cases = {
      {"<0x41>", 0x41}, {"<0xaB>", 0xAB}, {"<0x00>", 0x00}, {"<0xFF>", 0xFF},
      {"<0x4>", std::nullopt},  {"<0x41", std::nullopt},   {"<0x4G>", std::nullopt}, {"<0x41>>", std::nullopt},
      {"<0X41>", std::nullopt}, {" <0x41>", std::nullopt}, {"<0x\u0664\u0661>", std::nullopt},
      {"<0x4\u0301>", std::nullopt}, {"", std::nullopt},
  };
  // Collects the bytes that have an id, so one comparison shows both that the right entry is there
  // and that no other one is.
  const auto byteTable = [](const UnigramTokenizer& tokenizer) {
    std::map<int, std::int64_t> table;
    for (int b = 0; b < 256; ++b) {
      if (const auto id = tokenizer.byteId(static_cast<std::uint8_t>(b))) table[b] = *id;
    }
    return table;
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(UnigramTokenizer::bytePieceValue(text), value) << text;
    std::map<int, std::int64_t> expected;
    // The byte piece is second in the model, after "a", so its id is 1.
    if (value) expected[*value] = 1;
    EXPECT_EQ(byteTable(unigramTokenizerOf({{"a", -1.0f}, {text, 0.0f, wire::byte}}, true)), expected) << text;
    // With the fallback off, the table stays empty even for well-formed pieces.
    EXPECT_TRUE(byteTable(unigramTokenizerOf({{"a", -1.0f}, {text, 0.0f, wire::byte}}, false)).empty()) << text;
  }
  EXPECT_EQ(unigramTokenizerOf({{"<0x41>", 0.0f, wire::byte}, {"<0x41>", 0.0f, wire::byte}}, true).byteId(0x41), 1)
      << "a later duplicate replaces the earlier one";
}

TEST(UnigramTokenizer, PiecesMatchUnderCanonicalEquivalence) {
  // "é" spelt decomposed in the model: two scalars, found for either spelling.
  const auto tokenizer = unigramTokenizerOf({{"<unk>", 0.0f, wire::unknown}, {wordMarkText, -1.0f}, {"e\u0301", -1.0f},
                                      {"\u05d0\u05b0\u05b1", -1.0f}, {"\u212b", -1.0f}});
  EXPECT_EQ(tokenizer.encode("\u00e9"), (TokenIds{1, 2}));
  EXPECT_EQ(tokenizer.encode("e\u0301"), (TokenIds{1, 2}));
  EXPECT_EQ(tokenizer.pieceId("\u00e9"), 2);
  // Two marks out of canonical order, each of which passes the quick check alone.
  EXPECT_EQ(tokenizer.encode("\u05d0\u05b1\u05b0"), (TokenIds{1, 3}));
  // The Angstrom sign is the ring-above A in NFC.
  EXPECT_EQ(tokenizer.encode("\u00c5"), (TokenIds{1, 4}));
  EXPECT_EQ(tokenizer.encode("\u212b"), (TokenIds{1, 4}));
}

TEST(UnigramTokenizer, IllFormedTextCountsAsReplacementCharacters) {
  const auto tokenizer = unigramTokenizerOf({{"<unk>", 0.0f, wire::unknown}, {wordMarkText, -1.0f}, {"a", -1.0f}, {"\ufffd", -1.0f}});
  // The sequence cut short after 0xC3 becomes one U+FFFD. This model has a piece for that
  // character, so the result is its id 3 and not the unknown 0.
  EXPECT_EQ(tokenizer.encode("a\xC3"), (TokenIds{1, 2, 3}));
  // Each of the two bad bytes yields its own replacement character.
  EXPECT_EQ(tokenizer.encode("\xFF\xFE"), (TokenIds{1, 3, 3}));
}

TEST(UnigramTokenizer, EncodesOnManyThreadsAtOnce) {
  const auto tokenizer = UnigramTokenizer(testing::generatedUnigramModelBytes(2000, 7));
  const std::string text = "the quick brown fox jumps over the lazy dog, caf\u00e9 \U0001F600 again and again";
  // Computed on one thread first, as the answer that all 800 concurrent calls on the shared
  // tokenizer must repeat.
  const TokenIds expected = tokenizer.encode(text);
  ASSERT_FALSE(expected.empty());
  std::vector<std::thread> threads;
  std::atomic<int> differing{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The comparison adds 0 or 1, and the counter is atomic because all four threads add to it.
      for (int i = 0; i < 200; ++i) differing += tokenizer.encode(text) != expected;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(differing.load(), 0);
}

// An exhaustive search over every segmentation, written from the rules and
// not from the tokenizer: the highest total summed left to right in single
// precision, ties going to the segmentation whose piece starts, read from
// the end, are smallest; then each piece's id, an uncovered scalar's byte
// pieces, or one unknown id per run of uncovered scalars without them.
struct BruteModel {
  std::map<std::string, std::int64_t> pieces;  // normal and user-defined; the last of equal texts
  // Indexed by id, so it needs an entry for each piece of the model, including those that never
  // match text.
  std::vector<float> scores;
  std::map<std::uint8_t, std::int64_t> bytes;  // only with byte fallback on
  std::optional<std::int64_t> unknown;
  float unknownScore = -10.0f;
  // Longest matching piece in scalars; it limits how far the search looks ahead.
  std::size_t longest = 0;
};

// One step of a segmentation, covering the scalars from start up to but not including end. An
// unknown step covers exactly one scalar.
struct BruteStep {
  std::size_t start = 0;
  std::size_t end = 0;
  std::int64_t id = -1;  // -1: unknown
};

// Tries every segmentation by recursion, keeping the best complete path, then turns its steps into
// ids. The cost grows exponentially with the length, so it suits only the short texts used here.
TokenIds bruteForce(const BruteModel& model, const std::vector<std::string>& scalars) {
  const std::size_t n = scalars.size();
  std::vector<BruteStep> path;
  std::optional<std::vector<BruteStep>> best;
  float bestTotal = 0;
  // Lists the piece starts from last to first. Comparing two such lists lexicographically applies
  // the tie rule: the last piece's start decides first, then the one before it.
  const auto startsFromTheEnd = [](const std::vector<BruteStep>& steps) {
    std::vector<std::size_t> starts;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) starts.push_back(it->start);
    return starts;
  };
  std::function<void(std::size_t)> search = [&](std::size_t at) {
    if (at == n) {
      float total = 0;
      // Adds from left to right in float on purpose: user-defined scores are multiples of 0.1, and
      // another order or a wider type could round differently and make or break a tie.
      for (const auto& step : path) total += step.id >= 0 ? model.scores[static_cast<std::size_t>(step.id)] : model.unknownScore;
      if (!best || total > bestTotal || (total == bestTotal && startsFromTheEnd(path) < startsFromTheEnd(*best))) {
        best = path;
        bestTotal = total;
      }
      return;
    }
    bool single = false;
    std::string text;
    // With no matching pieces in the model, longest is 0, the loop does not run, and each scalar
    // becomes an unknown step.
    for (std::size_t end = at + 1; end <= std::min(n, at + model.longest); ++end) {
      text += scalars[end - 1];
      const auto found = model.pieces.find(text);
      // Goes on and does not stop, since a longer piece can match where its beginning is no piece:
      // "abc" may exist without "ab".
      if (found == model.pieces.end()) continue;
      single |= end == at + 1;
      path.push_back({at, end, found->second});
      search(end);
      // Undoes the step so that the next candidate starts from the same path.
      path.pop_back();
    }
    // An unknown step is offered only where no one-scalar piece fits, even if longer pieces do.
    // Either way some step of length one exists, so each position can reach the end.
    if (!single) {
      path.push_back({at, at + 1, -1});
      search(at + 1);
      path.pop_back();
    }
  };
  search(0);
  TokenIds ids;
  if (!best) return ids;
  // The ids for all bytes of a scalar, or nullopt if a single one is missing. An empty table means
  // that the fallback is off.
  const auto byteIdsOf = [&](const std::string& scalar) -> std::optional<TokenIds> {
    if (model.bytes.empty()) return std::nullopt;
    TokenIds out;
    for (const char c : scalar) {
      const auto found = model.bytes.find(static_cast<std::uint8_t>(c));
      if (found == model.bytes.end()) return std::nullopt;
      out.push_back(found->second);
    }
    return out;
  };
  const auto& steps = *best;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (steps[k].id >= 0) {
      ids.push_back(steps[k].id);
    } else if (const auto byteIds = byteIdsOf(scalars[steps[k].start])) {
      ids.insert(ids.end(), byteIds->begin(), byteIds->end());
    } else if (model.unknown) {
      // The id is written at the last step of a run, so "xx" gives one unknown. A following scalar
      // that has byte pieces ends the run.
      const bool nextIsBareUnknown = k + 1 < steps.size() && steps[k + 1].id < 0 && !byteIdsOf(scalars[steps[k + 1].start]);
      if (!nextIsBareUnknown) ids.push_back(*model.unknown);
    }
  }
  return ids;
}

TEST(UnigramTokenizer, ViterbiEqualsAnExhaustiveSearchOnRandomModels) {
  // The mark is among the letters, so it turns up anywhere in pieces and texts. Seven symbols in
  // all make matches and duplicate pieces frequent.
  const std::vector<std::string> letters = {"a", "b", "c", "d", "e", "f", wordMarkText};
  // Scalars no generated piece covers, of one to four UTF-8 bytes.
  const std::vector<std::string> uncovered = {"x", "\u00e9", "\u20ac", "\U0001F600"};
  // Few values, all multiples of a half, so that equal totals come up often and the tie rule is
  // put to work.
  const std::vector<float> scoreSteps = {0.0f, -0.5f, -1.0f, -1.5f, -2.0f, -2.5f, -3.0f, -4.0f, -6.0f};
  // The seed is fixed, and the standard defines this generator's output exactly. Values are drawn
  // with % and not through a distribution, whose results differ between libraries, so a failing
  // model number can be reproduced.
  std::mt19937_64 random(20261217);
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  std::size_t compared = 0;
  for (int m = 0; m < 500; ++m) {
    UnigramModelContent content;
    BruteModel brute;
    const bool byteFallback = chance(50);
    if (byteFallback) content.byteFallback = 1;
    const bool everyByte = chance(30);
    const std::size_t pieceCount = 1 + random() % 40;
    float lowest = std::numeric_limits<float>::infinity();
    // Adds a piece to the model and to the brute-force tables together. The id is taken before the
    // push, so it is the index of the new piece.
    const auto addPiece = [&](std::string text, float score, std::uint64_t type) {
      const auto id = static_cast<std::int64_t>(content.pieces.size());
      content.pieces.push_back({text, score, type});
      if (type == wire::normal || type == wire::userDefined) {
        // Assignment overwrites, so the last of equal texts wins, as in the tokenizer.
        brute.pieces[text] = id;
        brute.longest = std::max(brute.longest, platform::unicode::graphemeClusters(text).size());
      }
      if (type == wire::normal) lowest = std::min(lowest, score);
      if (type == wire::unknown && !brute.unknown) brute.unknown = id;
      // Counts bytes, not scalars: "a" plus the mark is 4 bytes and scores about 0.3.
      brute.scores.push_back(type == wire::userDefined ? 0.1f * static_cast<float>(text.size() - 1) : score);
    };
    for (std::size_t p = 0; p < pieceCount; ++p) {
      const int kind = static_cast<int>(random() % 100);
      const float score = scoreSteps[random() % scoreSteps.size()];
      // Of 100 values, 8 give a byte piece, 4 an unknown, 3 a control or unused piece, 12 a
      // user-defined one and the other 73 a normal one.
      if (kind < 8) {
        // A byte piece for a byte of the uncovered scalars, or a malformed one.
        const std::string& scalar = uncovered[random() % uncovered.size()];
        const auto byte = static_cast<std::uint8_t>(scalar[random() % scalar.size()]);
        static constexpr char hex[] = "0123456789abcdef";
        if (chance(80)) {
          addPiece(std::string("<0x") + hex[byte >> 4] + hex[byte & 15] + ">", score, wire::byte);
          if (byteFallback) brute.bytes[byte] = static_cast<std::int64_t>(content.pieces.size() - 1);
        } else {
          // "g" is no hex digit, so the tokenizer must ignore this piece; the brute-force byte
          // table gets no entry for it.
          addPiece(std::string("<0x") + hex[byte >> 4] + "g>", score, wire::byte);
        }
      } else if (kind < 12) {
        addPiece("<unk>", score, wire::unknown);
      } else if (kind < 15) {
        // Uses the text of a common letter, so a tokenizer that let these types match would give a
        // wrong id.
        addPiece("a", score, random() % 2 ? wire::control : wire::unused);
      } else {
        std::string text;
        const std::size_t length = 1 + random() % 4;
        for (std::size_t i = 0; i < length; ++i) text += letters[random() % letters.size()];
        addPiece(text, score, kind < 27 ? wire::userDefined : wire::normal);
      }
    }
    // These come after the random pieces, so their ids replace those of byte pieces added earlier
    // for the same byte.
    if (everyByte) {
      for (int b = 0; b < 256; ++b) {
        static constexpr char hex[] = "0123456789ABCDEF";
        addPiece(std::string("<0x") + hex[b >> 4] + hex[b & 15] + ">", 0.0f, wire::byte);
        if (byteFallback) brute.bytes[static_cast<std::uint8_t>(b)] = static_cast<std::int64_t>(content.pieces.size() - 1);
      }
    }
    // Still infinite means that no normal piece was drawn, and the base falls back to 0.
    brute.unknownScore = std::isinf(lowest) ? -10.0f : lowest - 10.0f;
    const UnigramTokenizer tokenizer(testing::unigramModelBytes(content));
    ASSERT_EQ(tokenizer.unknownScore(), brute.unknownScore);
    for (int t = 0; t < 12; ++t) {
      // From 0 to 10 scalars, so empty texts are compared too.
      std::vector<std::string> scalars(random() % 11);
      std::string text;
      for (auto& scalar : scalars) {
        scalar = chance(85) ? letters[random() % letters.size()] : uncovered[random() % uncovered.size()];
        text += scalar;
      }
      ASSERT_EQ(tokenizer.viterbiEncode(text), bruteForce(brute, scalars)) << "model " << m << ", text " << text;
      ++compared;
    }
  }
  // 500 models with 12 texts each.
  EXPECT_EQ(compared, 6000u);
}

}  // namespace
}  // namespace dezerezizi
