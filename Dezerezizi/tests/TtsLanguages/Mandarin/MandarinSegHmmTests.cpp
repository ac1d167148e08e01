/*
 * Tests the tables of a four-state segmentation model and the decoder that cuts text into words
 * with them. The table tests push bytes through parse, encoded and load, checking sizes, code
 * points and single-precision rounding. The decoder tests set start, transition and emission
 * scores by hand to pin down ties and edge cases. A randomized test then compares the decoded
 * states with an exhaustive search over the allowed paths, which must use the same scoring and the
 * same value for unknown characters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinSegHmm.h"
#include "Dezerezizi/tests/support/MandarinDictWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

using Tables = MandarinSegHmmTables;
// Positions of the begin, middle, end and single states in the start, transition and emission
// tables.
constexpr std::size_t hmmB = 0, hmmM = 1, hmmE = 2, hmmS = 3;

std::string floatBytes(std::initializer_list<float> values) {
  std::string out;
  // Copies each float as it lies in memory, so the byte order is that of the machine running the
  // test.
  for (const float v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
  return out;
}

// One emission record is a four-byte code point and four floats, 20 bytes in all; callers must
// pass exactly four values.
std::string emitRecord(std::uint32_t codePoint, std::initializer_list<float> values) {
  return std::string(reinterpret_cast<const char*>(&codePoint), 4) + floatBytes(values);
}

Tables::LoadError hmmFailure(std::string_view start, std::string_view trans, std::string_view emit) {
  try {
    Tables::parse(start, trans, emit);
  } catch (const Tables::LoadError& error) {
    return error;
  }
  // Reaching this point means the tables were accepted. The failure is recorded and a dummy error
  // returned, so the caller's own checks can still run.
  ADD_FAILURE() << "parsed";
  return Tables::LoadError::truncated("none");
}

TEST(MandarinSegHmmTablesTest, SizeAndCodePointFailuresAreNamed) {
  const std::string start(16, '\0'), trans(64, '\0');
  // Both tables have a wrong size here, yet the error names start, which fixes the order of the
  // checks. The expected sizes are 4 floats, or 16 bytes, and 4 by 4 floats, or 64 bytes.
  const auto shortStart = hmmFailure(std::string(12, '\0'), std::string(65, '\0'), "");
  EXPECT_EQ(shortStart.kind(), Tables::LoadError::Kind::wrongSize);
  EXPECT_EQ(shortStart.name(), "start");
  EXPECT_EQ(shortStart.expected(), 16);
  EXPECT_EQ(shortStart.actual(), 12u);
  EXPECT_STREQ(shortStart.what(), "Segmentation HMM table start has size 12 bytes, expected 16");
  EXPECT_STREQ(hmmFailure(start, std::string(65, '\0'), "").what(),
               "Segmentation HMM table trans has size 65 bytes, expected 64");
  EXPECT_STREQ(hmmFailure(start, trans, std::string(30, '\0')).what(),
               "Segmentation HMM table emit (size not a multiple of 20) is truncated");
  // The first value beyond Unicode, both ends of the surrogate range and the largest 32-bit value:
  // none is a character that UTF-8 can encode.
  const std::pair<std::uint32_t, const char*> codePoints[] = {{0x110000, "emit codepoint U+110000"},
                                                              {0xDFFF, "emit codepoint U+dfff"},
                                                              {0xD800, "emit codepoint U+d800"},
                                                              {0xFFFFFFFF, "emit codepoint U+ffffffff"}};
  for (const auto& [codePoint, name] : codePoints) {
    // The bad record follows a good one, so checking only the first would not be enough.
    const auto error = hmmFailure(start, trans, emitRecord(0x4E2D, {1, 2, 3, 4}) + emitRecord(codePoint, {0, 0, 0, 0}));
    EXPECT_EQ(error.kind(), Tables::LoadError::Kind::truncated);
    EXPECT_EQ(error.name(), name);
  }
  EXPECT_TRUE(Tables::parse(start, trans, "").emit.empty());
  // Code point 0 is a valid key, a string of one zero byte. When 中 occurs twice, the later record
  // wins.
  const auto zero = Tables::parse(
      start, trans,
      emitRecord(0, {1, 2, 3, 4}) + emitRecord(0x4E2D, {5, 6, 7, 8}) + emitRecord(0x4E2D, {-1, -2, -3, -4}));
  EXPECT_EQ(zero.emit.at(std::string(1, '\0')), (Tables::Emissions{1, 2, 3, 4}));
  EXPECT_EQ(zero.emit.at("中"), (Tables::Emissions{-1, -2, -3, -4}));
}

TEST(MandarinSegHmmTablesTest, ParseReadsRowsInOrderAndEncodedRoundTripsToSinglePrecision) {
  Tables tables;
  tables.start = {-0.1, -1.7, -2.3, -0.9};
  for (std::size_t a = 0; a < 4; ++a) {
    // Each cell gets its own value, so exchanged rows and columns would show: [1][2] holds about
    // -2.13 and [2][1] about -3.03. Most of these values also have no exact single-precision form.
    for (std::size_t b = 0; b < 4; ++b) tables.trans[a][b] = -0.3 * static_cast<double>(4 * a + b) - 1.0 / 3.0;
  }
  tables.emit["中"] = {-1.1, -2.2, -3.3, -4.4};
  tables.emit["𠀀"] = {-5.5, -6.6, -7.7, -8.8};
  // -3.14e38 lies just inside the range of a float, so narrowing keeps it finite.
  tables.emit["a"] = {0, -1e30, -3.14e38, 1.0 / 7.0};
  const auto files = tables.encoded();
  EXPECT_EQ(files.start.size(), 16u);
  EXPECT_EQ(files.trans.size(), 64u);
  EXPECT_EQ(files.emit.size(), 60u);
  EXPECT_EQ(files.emit.substr(0, 4), std::string("a\0\0\0", 4));  // sorted by code point
  const Tables back = Tables::parse(files.start, files.trans, files.emit);
  // Gives the value a double has after being stored as a float, which is what the parsed tables
  // must hold exactly.
  const auto narrowed = [](double value) { return static_cast<double>(static_cast<float>(value)); };
  for (std::size_t s = 0; s < 4; ++s) EXPECT_EQ(back.start[s], narrowed(tables.start[s]));
  EXPECT_EQ(back.trans[1][2], narrowed(tables.trans[1][2]));
  EXPECT_EQ(back.trans[3][0], narrowed(tables.trans[3][0]));
  ASSERT_EQ(back.emit.size(), 3u);
  for (const auto& [character, values] : tables.emit) {
    for (std::size_t s = 0; s < 4; ++s) EXPECT_EQ(back.emit.at(character)[s], narrowed(values[s])) << character;
  }
  // The first trip already rounded the values, so a second encoding loses nothing and must give
  // identical bytes.
  EXPECT_EQ(back.encoded(), files);
}

TEST(MandarinSegHmmTablesTest, LoadReadsTheThreeFilesOfAFolder) {
  const auto folder = platform::PrivateTempFolder::create("dezerezizi-seg-hmm-");
  Tables tables;
  // Small whole numbers are exact as floats, so the loaded tables can be compared with the
  // originals without narrowing.
  tables.emit["行"] = {-1, -2, -3, -4};
  const auto files = tables.encoded();
  testing::writeBytes(folder.path() / "seg_hmm_start.bin", files.start);
  testing::writeBytes(folder.path() / "seg_hmm_trans.bin", files.trans);
  // The other two files are already in place, so only the absent emission table can cause this
  // exception.
  EXPECT_THROW(Tables::load(folder.path()), std::exception);  // no emission file
  testing::writeBytes(folder.path() / "seg_hmm_emit.bin", files.emit);
  EXPECT_EQ(Tables::load(folder.path()), tables);
}

TEST(SegHmmStateTest, RawValuesAreTheTableIndexes) {
  EXPECT_EQ(segHmmStateFromRaw(0), SegHmmState::begin);
  EXPECT_EQ(segHmmStateFromRaw(3), SegHmmState::single);
  // 4 and -1 lie just outside the valid range and give no state.
  EXPECT_EQ(segHmmStateFromRaw(4), std::nullopt);
  EXPECT_EQ(segHmmStateFromRaw(-1), std::nullopt);
}

// Tables where words of two characters are likely: begin then end.
MandarinSegHmm pairwiseHmm() {
  MandarinSegHmm hmm;
  hmm.tables.start = {-1, -10, -10, -1};
  // Rows are the state left, columns the state entered. For 银行, begin then end scores -1 - 0.1 =
  // -1.1 and two singles score -1 - 1 = -2, so the pair becomes one word.
  hmm.tables.trans = {{{-10, -10, -0.1, -10}, {-10, -10, -10, -10}, {-1, -10, -10, -1}, {-1, -10, -10, -1}}};
  hmm.tables.emit["银"] = {0, 0, 0, 0};
  hmm.tables.emit["行"] = {0, 0, 0, 0};
  return hmm;
}

TEST(MandarinSegHmmTest, CutEdgeCases) {
  const MandarinSegHmm hmm = pairwiseHmm();
  EXPECT_TRUE(hmm.cut("").empty());
  EXPECT_EQ(hmm.cut("中"), std::vector<std::string>{"中"});
  EXPECT_EQ(hmm.cut("e\u0301"), std::vector<std::string>{"e\u0301"});  // one character of two scalars
  // Absent characters still decode: at the minimum emission every path
  // scores alike, and ties keep the first predecessor and end the text
  // with a word of several characters.
  EXPECT_EQ(hmm.cut("甲乙"), std::vector<std::string>{"甲乙"});
  EXPECT_EQ(hmm.cut("银行"), std::vector<std::string>{"银行"});
  EXPECT_EQ(hmm.cut("银行银行"), (std::vector<std::string>{"银行", "银行"}));
  MandarinSegHmm singles = hmm;
  // Begin then end now scores -1 - 20 = -21, so two singles at -2 win.
  singles.tables.trans[hmmB][hmmE] = -20;
  EXPECT_EQ(singles.cut("银行"), (std::vector<std::string>{"银", "行"}));
}

TEST(MandarinSegHmmTest, EndAndSingleTieGoesToEnd) {
  MandarinSegHmm hmm;
  // Middle and end have better start scores than the other two states, but a text cannot open with
  // them.
  hmm.tables.start = {-1, 0, 0, -1};
  hmm.tables.trans = {{{-5, -5, -2, -5}, {-5, -5, -5, -5}, {-5, -5, -5, -5}, {-5, -5, -5, -2}}};
  hmm.tables.emit["a"] = {0, 0, 0, 0};
  hmm.tables.emit["b"] = {0, 0, 0, 0};
  // begin->end and single->single both score -1 - 2.
  EXPECT_EQ(hmm.cut("ab"), std::vector<std::string>{"ab"});
  // Two singles now score -1 - 1.5 = -2.5 and beat the -3 of the two-character word.
  hmm.tables.trans[hmmS][hmmS] = -1.5;
  EXPECT_EQ(hmm.cut("ab"), (std::vector<std::string>{"a", "b"}));
}

TEST(MandarinSegHmmTest, StartValuesOfMiddleAndEndHaveNoEffect) {
  MandarinSegHmm hmm = pairwiseHmm();
  hmm.tables.emit["中"] = {-3, -1, -1, -2};
  hmm.tables.emit["国"] = {-2, -1, -1, -3};
  const std::string text = "中国中中国国";
  const auto before = hmm.cut(text);
  hmm.tables.start[hmmM] = 100;
  // A value this large would outweigh all other scores if the decoder ever read it, so an
  // unchanged cut shows that it is ignored.
  hmm.tables.start[hmmE] = 1e300;
  EXPECT_EQ(hmm.cut(text), before);
}

// Every state path that the grammar allows, scored as cut scores it.
struct BruteForce {
  // Starting at minus infinity lets the first complete path with a finite score become the best.
  double best = -std::numeric_limits<double>::infinity();
  // Holds all paths that share the best score, because the states can only be compared when there
  // is a single winner.
  std::vector<std::vector<SegHmmState>> bestPaths;
};

// Extends path by one state per call, depth first, with score belonging to the states already in
// it. The list e must not be empty, since a finished path is asked for its last state. Path is
// shared by all calls, so each push is undone after the recursion.
void bruteForceSearch(const MandarinSegHmm& hmm, const std::vector<Tables::Emissions>& e,
                      std::vector<SegHmmState>& path, double score, BruteForce& out) {
  const std::size_t t = path.size();
  if (t == e.size()) {
    const SegHmmState last = path.back();
    // A text cannot stop inside a word, so paths ending in begin or middle are dropped.
    if (last != SegHmmState::end && last != SegHmmState::single) return;
    if (score > out.best) {
      out.best = score;
      out.bestPaths = {path};
    } else if (score == out.best) {
      out.bestPaths.push_back(path);
    }
    return;
  }
  for (const SegHmmState s : allSegHmmStates) {
    const auto si = static_cast<std::size_t>(s);
    double next;
    if (t == 0) {
      // The first character either begins a word or is one by itself.
      if (s != SegHmmState::begin && s != SegHmmState::single) continue;
      next = hmm.tables.start[si] + e[0][si];
    } else {
      const auto& from = MandarinSegHmm::predecessors(s);
      // Each state may follow only two others, which prunes the search to well-formed words.
      if (path.back() != from[0] && path.back() != from[1]) continue;
      // The grouping matters: floating-point sums depend on their order, and the test compares
      // scores for exact equality.
      next = e[t][si] + (score + hmm.tables.trans[static_cast<std::size_t>(path.back())][si]);
    }
    path.push_back(s);
    bruteForceSearch(hmm, e, path, next, out);
    path.pop_back();
  }
}

TEST(MandarinSegHmmTest, CutTakesTheBestAllowedPathAgainstBruteForce) {
  std::mt19937 random(20240601);
  std::uniform_real_distribution<double> logProbability(-8.0, -0.05);
  const std::vector<std::string> alphabet{"中", "国", "银", "行", "家", "人"};
  for (int round = 0; round < 320; ++round) {
    MandarinSegHmm hmm;
    for (auto& v : hmm.tables.start) v = logProbability(random);
    for (auto& row : hmm.tables.trans) {
      for (auto& v : row) v = logProbability(random);
    }
    for (std::size_t i = 0; i + 1 < alphabet.size(); ++i) {  // the last character stays unknown
      for (auto& v : hmm.tables.emit[alphabet[i]]) v = logProbability(random);
    }
    // Lengths run from 2 to 8. With two closing states and two predecessors per state, eight
    // characters allow at most 2 * 2^7 = 256 paths, few enough to try them all.
    const std::size_t length = 2 + random() % 7;
    std::string text;
    std::vector<Tables::Emissions> e;
    for (std::size_t i = 0; i < length; ++i) {
      const std::string& c = alphabet[random() % alphabet.size()];
      text += c;
      const auto found = hmm.tables.emit.find(c);
      // An unknown character gets this value in all four states, and the decoder must use the same
      // one for the scores to agree. It is so large that ordinary scores added to it vanish in
      // rounding, which makes many paths tie.
      e.push_back(found == hmm.tables.emit.end() ? Tables::Emissions{-3.14e38, -3.14e38, -3.14e38, -3.14e38}
                                                 : found->second);
    }
    BruteForce brute;
    std::vector<SegHmmState> path;
    bruteForceSearch(hmm, e, path, 0, brute);
    ASSERT_FALSE(brute.bestPaths.empty());

    const auto characters = languagetext::characters(text);
    const auto states = hmm.states(characters);
    // The decoded path is allowed and scores the best.
    double score = hmm.tables.start[static_cast<std::size_t>(states[0])] + e[0][static_cast<std::size_t>(states[0])];
    for (std::size_t t = 1; t < states.size(); ++t) {
      const auto& from = MandarinSegHmm::predecessors(states[t]);
      // Stops the test at a forbidden transition, since a score for such a path would mean
      // nothing.
      ASSERT_TRUE(states[t - 1] == from[0] || states[t - 1] == from[1]) << round;
      score = e[t][static_cast<std::size_t>(states[t])] +
              (score + hmm.tables.trans[static_cast<std::size_t>(states[t - 1])][static_cast<std::size_t>(states[t])]);
    }
    EXPECT_EQ(score, brute.best) << round;
    // When several paths tie, the decoder may return any of them, so only the score is checked.
    if (brute.bestPaths.size() == 1) {
      EXPECT_EQ(states, brute.bestPaths.front()) << round;
    }

    // The words follow the states and rebuild the text.
    const auto words = hmm.cut(text);
    std::string joined;
    std::size_t wordEnds = 0;
    for (const auto& word : words) joined += word;
    // The condition adds 1 for each end or single state. A word closes with exactly one of these,
    // so the sum must equal the number of words.
    for (const auto s : states) wordEnds += s == SegHmmState::end || s == SegHmmState::single;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(words.size(), wordEnds);
  }
}

}  // namespace
}  // namespace dezerezizi
