// The chunked transcription's pure stages: window geometry and planning over
// sample sources, the window merge and seam de-duplication, and the
// dual-decode decision and its log line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Dezerezizi/ASR/ChunkProcessor.h"

using namespace dezerezizi;

namespace {

constexpr std::int64_t F = 1280;

ChunkProcessor processorOver(std::vector<float> samples) {
  const auto count = static_cast<std::int64_t>(samples.size());
  return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::move(samples)), count,
                        AppLogger("ChunkProcessor"), 2.0, 1280, 0);
}

// Loud noise-like audio (a fast sine sum) with quiet stretches [from, to).
std::vector<float> loud(std::int64_t count, const std::vector<std::pair<std::int64_t, std::int64_t>>& quiet = {}) {
  std::vector<float> s(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i)
    s[static_cast<std::size_t>(i)] = 0.3f * static_cast<float>(std::sin(0.37 * static_cast<double>(i)) +
                                                                 0.5 * std::sin(1.91 * static_cast<double>(i)));
  for (auto [a, b] : quiet)
    for (std::int64_t i = a; i < b && i < count; ++i) s[static_cast<std::size_t>(i)] = 0;
  return s;
}

WindowToken tok(std::int64_t id, std::int64_t frame, float confidence = 0.9f, std::int64_t duration = 1) {
  return {id, frame, confidence, duration};
}

std::vector<std::int64_t> ids(const std::vector<WindowToken>& tokens) {
  std::vector<std::int64_t> out;
  for (const auto& t : tokens) out.push_back(t.token);
  return out;
}

TEST(ChunkPlanning, FixedStartsWithMelContext) {
  const ChunkProcessor p = processorOver(loud(500000));
  const auto g = p.windowGeometry(true, AsrModelVersion::v2);
  EXPECT_EQ(g, (ChunkProcessor::WindowGeometry{186 * F, 161 * F, 1280, 0}));
  const auto starts = p.fixedChunkStarts(g.step);
  ASSERT_EQ(starts.size(), 3u);  // 0, 161 and 322 frames
  const auto plan = p.planWindows(starts, g.chunk, g.step, g.context, g.warmup, false, 500000, false);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0], (ChunkProcessor::PlannedWindow{0, 0, 0, 0, 186 * F, 186 * F, false}));
  EXPECT_EQ(plan[1], (ChunkProcessor::PlannedWindow{1, 161 * F, 0, 1280, 347 * F, 347 * F, false}));
  EXPECT_EQ(plan[2], (ChunkProcessor::PlannedWindow{2, 322 * F, 0, 1280, 500000, 500000, true}));
  const std::vector<ChunkProcessor::WindowFrames> frames = {{0, 186}, {161, 347}, {322, 390}};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(ChunkProcessor::windowFrames(plan[i]), frames[i]);
}

TEST(ChunkPlanning, GeometryWithoutMelContext) {
  const ChunkProcessor p = processorOver(loud(10));
  EXPECT_EQ(p.windowGeometry(false, AsrModelVersion::v3), (ChunkProcessor::WindowGeometry{239360, 207360, 0, 0}));
  // Any warm-up setting applies only to the v3 family without mel context.
  const ChunkProcessor warm(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(10)), 10, AppLogger("x"), 2.0,
                            1280, 7);
  EXPECT_EQ(warm.windowGeometry(false, AsrModelVersion::v3).warmup, 7 * F);
  EXPECT_EQ(warm.windowGeometry(false, AsrModelVersion::tdtJa).warmup, 0);
  EXPECT_EQ(warm.windowGeometry(true, AsrModelVersion::v3).warmup, 0);
}

TEST(ChunkPlanning, ShortRecordingIsOneWindow) {
  const ChunkProcessor p = processorOver(loud(200000));
  const auto g = p.windowGeometry(false, AsrModelVersion::v3);
  const auto starts = p.planChunkStarts(g.chunk, g.step, false, false);
  const auto plan = p.planWindows(starts, g.chunk, g.step, 0, 0, true, 190000, false);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0], (ChunkProcessor::PlannedWindow{0, 0, 0, 0, 200000, 190000, true}));
}

TEST(ChunkPlanning, TrimModeFinalWindowIsBackFilled) {
  const ChunkProcessor p = processorOver(loud(500000));
  const std::vector<ChunkProcessor::ChunkStartDecision> starts = {{0, false, false}, {162 * F, false, false},
                                                                  {324 * F, false, false}};
  const auto plan = p.planWindows(starts, 187 * F, 162 * F, 0, 0, true, 375 * F, false);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[2], (ChunkProcessor::PlannedWindow{2, 324 * F, 136 * F, 0, 480000, 480000, false}));
  EXPECT_EQ(ChunkProcessor::windowFrames(plan[2]), (ChunkProcessor::WindowFrames{188, 375}));
}

TEST(ChunkPlanning, TrimModeLeavesOutAWindowAfterTheSpeech) {
  const ChunkProcessor p = processorOver(loud(500000));
  const std::vector<ChunkProcessor::ChunkStartDecision> starts = {{0, false, false}, {162 * F, false, false},
                                                                  {324 * F, false, false}};
  const auto plan = p.planWindows(starts, 187 * F, 162 * F, 0, 0, true, 300 * F, false);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_FALSE(plan[1].isLastChunk);
}

TEST(ChunkPlanning, PauseNearTheNominalStartAttractsTheCut) {
  // A 0.3 s pause 0.48 s after the nominal start (frame 162).
  const std::int64_t pauseFrom = 168 * F;
  const ChunkProcessor p = processorOver(loud(400000, {{pauseFrom, pauseFrom + 4800}}));
  const auto starts = p.planChunkStarts(239360, 207360, false, false);
  ASSERT_GE(starts.size(), 2u);
  EXPECT_TRUE(starts[1].pauseCut);
  EXPECT_GT(starts[1].start, pauseFrom);
  EXPECT_LT(starts[1].start, pauseFrom + 4800);
  EXPECT_EQ(starts[1].start % F, 0);
}

TEST(ChunkPlanning, WithoutAPauseTheCutIsOnTheGrid) {
  const ChunkProcessor p = processorOver(loud(500000));
  const auto starts = p.planChunkStarts(239360, 207360, false, false);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[1], (ChunkProcessor::ChunkStartDecision{162 * F, false, false}));
  EXPECT_EQ(starts[2], (ChunkProcessor::ChunkStartDecision{324 * F, false, false}));
}

TEST(ChunkPlanning, SilenceIsAPauseAtTheFirstCandidate) {
  const ChunkProcessor p = processorOver(std::vector<float>(500000, 0.0f));
  const auto starts = p.planChunkStarts(239360, 207360, false, false);
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[1].start, (162 - 50) * F);
  EXPECT_TRUE(starts[1].pauseCut);
}

TEST(ChunkPlanning, LadderCuts) {
  // Quiet boundaries near the end of the first window: the middle of the
  // later run of at least three is the cut; the window's audio ends there.
  auto audio = loud(500000, {{170 * F, 175 * F}, {180 * F, 183 * F}});
  const ChunkProcessor p = processorOver(audio);
  const auto energies = p.frameEnergies();
  ASSERT_EQ(energies.size(), (500000 + F - 1) / F);
  const auto cut = p.ladderPauseCut(0, 187 * F, energies);
  ASSERT_TRUE(cut);
  // Boundaries 181 and 182 are quiet (frames 180..182 silent): a run of two
  // is skipped; the run 171..174 gives its middle, 172.
  EXPECT_EQ(*cut, 172 * F);
  const auto starts = p.planChunkStarts(239360, 207360, false, true);
  EXPECT_EQ(starts[1], (ChunkProcessor::ChunkStartDecision{172 * F, false, true}));
  const auto plan = p.planWindows(starts, 239360, 207360, 0, 0, true, 500000, true);
  EXPECT_EQ(plan[0].audioEnd, 172 * F);
  EXPECT_EQ(plan[1].start, 172 * F);
  // Silence: no peak, no cut; a search span of two boundaries: no cut.
  const ChunkProcessor silent = processorOver(std::vector<float>(500000, 0.0f));
  EXPECT_FALSE(silent.ladderPauseCut(0, 187 * F, silent.frameEnergies()));
  EXPECT_FALSE(p.ladderPauseCut(0, 3 * F, energies));
}

TEST(ChunkPlanning, TrailingSpeechEndAndPauseThreshold) {
  auto audio = loud(100000, {{60000, 100000}});
  const ChunkProcessor p = processorOver(audio);
  const std::int64_t end = p.trailingSpeechEnd();
  EXPECT_GT(end, 60000);
  EXPECT_LE(end, 60000 + F);
  EXPECT_EQ((100000 - end) % F, 0);  // blocks aligned to the end
  EXPECT_FLOAT_EQ(processorOver(std::vector<float>(100000, 0.0f)).pauseRmsThreshold(), 0.008f);
  EXPECT_EQ(processorOver(std::vector<float>(100000, 0.0f)).trailingSpeechEnd(), 100000);
  EXPECT_FLOAT_EQ(processorOver(loud(100000)).pauseRmsThreshold(), 0.008f);
  EXPECT_FLOAT_EQ(processorOver(std::vector<float>(100000, 1e-5f)).pauseRmsThreshold(), 0.0005f);
  EXPECT_TRUE(p.speechFollows(0));
  EXPECT_FALSE(p.speechFollows(70000));
  EXPECT_TRUE(p.speechFollows(99990));  // the end counts as speech
}

TEST(ChunkPlanning, EndsInPause) {
  std::vector<float> samples(20000, 0.1f);
  std::fill(samples.end() - 7680, samples.end(), 0.0f);
  EXPECT_TRUE(ChunkProcessor::endsInPause(samples, 0.01f));
  samples[samples.size() - 7680] = 1.0f;  // the sixth frame from the end is loud
  EXPECT_FALSE(ChunkProcessor::endsInPause(samples, 0.01f));
  EXPECT_FALSE(ChunkProcessor::endsInPause(std::vector<float>(7679, 0.0f), 0.01f));
}

TEST(ChunkValues, ZipAndWordCharacters) {
  EXPECT_EQ(ChunkProcessor::zipWindowTokens({1, 2, 3}, {4, 5, 6}, {0.1f, 0.2f, 0.3f}, {1, 2}).size(), 2u);
  EXPECT_FALSE(ChunkProcessor::containsWordCharacter(""));
  EXPECT_FALSE(ChunkProcessor::containsWordCharacter("."));
  EXPECT_FALSE(ChunkProcessor::containsWordCharacter("\u2581"));
  EXPECT_FALSE(ChunkProcessor::containsWordCharacter("\u2581,"));
  EXPECT_TRUE(ChunkProcessor::containsWordCharacter("\u2581ab"));
  EXPECT_TRUE(ChunkProcessor::containsWordCharacter("2020"));
}

// ---- Merge ----

const Vocabulary& mergeVocabulary() {
  static const Vocabulary v = {{1, "\u2581the"}, {2, "\u2581The"}, {3, "\u2581cat"}, {4, "s"},     {5, "."},
                               {6, "\u2581sat"}, {7, "\u2581on"},  {8, "\u2581mat"}, {9, "\u2581Paris."},
                               {10, "\u2581paris"}, {11, "\u25812020"}, {12, "ing"}, {13, "\u2581dog"}};
  return v;
}

class ChunkMerge : public ::testing::Test {
 protected:
  ChunkProcessor p = processorOver({});
  std::optional<std::set<std::int64_t>> boundary = ChunkProcessor::wordBoundaryTokenIds(mergeVocabulary());
  std::optional<std::map<std::int64_t, std::int64_t>> fold = ChunkProcessor::caseFoldCanonicalIds(mergeVocabulary());
  std::optional<std::set<std::int64_t>> punctuation = ChunkProcessor::punctuationOnlyTokenIds(mergeVocabulary());
  std::vector<WindowToken> merge(const std::vector<WindowToken>& l, const std::vector<WindowToken>& r,
                                 std::optional<std::pair<ChunkProcessor::WindowFrames, ChunkProcessor::WindowFrames>>
                                     seam = std::nullopt) {
    return p.mergeOverlappingTokens(l, r, boundary, fold, punctuation, seam);
  }
};

TEST_F(ChunkMerge, TokenClasses) {
  EXPECT_EQ(*boundary, (std::set<std::int64_t>{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13}));
  EXPECT_EQ(*punctuation, (std::set<std::int64_t>{5}));
  ASSERT_TRUE(fold);
  EXPECT_EQ(fold->size(), 2u);
  EXPECT_EQ(fold->at(2), 1);
  EXPECT_EQ(fold->at(1), 1);
  EXPECT_FALSE(ChunkProcessor::wordBoundaryTokenIds({}));
  EXPECT_FALSE(ChunkProcessor::caseFoldCanonicalIds({{1, "a"}, {2, "b"}}));
}

TEST_F(ChunkMerge, EmptySidesAndTouchingLists) {
  const std::vector<WindowToken> a = {tok(3, 10), tok(6, 12)};
  EXPECT_EQ(merge({}, a), a);
  EXPECT_EQ(merge(a, {}), a);
  // leftEnd = 13 × 0.08 = rightStart: concatenated.
  const std::vector<WindowToken> b = {tok(7, 13), tok(8, 15)};
  EXPECT_EQ(ids(merge(a, b)), (std::vector<std::int64_t>{3, 6, 7, 8}));
  // A shared punctuation token at the junction is kept once; a word twice.
  EXPECT_EQ(ids(merge({tok(3, 10), tok(5, 12)}, {tok(5, 13), tok(8, 15)})), (std::vector<std::int64_t>{3, 5, 8}));
  EXPECT_EQ(ids(merge({tok(3, 10), tok(6, 12)}, {tok(6, 13), tok(8, 15)})), (std::vector<std::int64_t>{3, 6, 6, 8}));
}

TEST_F(ChunkMerge, TrailingPunctuationIsCutBeforeTheNextWindow) {
  // "cat" ends at frame 11; "." tokens reach into the right window (start
  // 20); the right window's first word is 1.04 s after "cat".
  const std::vector<WindowToken> left = {tok(3, 10), tok(5, 20), tok(5, 22)};
  const std::vector<WindowToken> right = {tok(5, 20), tok(6, 24), tok(7, 26)};
  EXPECT_EQ(ids(merge(left, right)), (std::vector<std::int64_t>{3, 5, 6, 7}));
}

TEST_F(ChunkMerge, AlignedRunsAndTimings) {
  // Six left overlap tokens need three matching pairs; the run gives them.
  const std::vector<WindowToken> left = {tok(3, 100), tok(6, 102), tok(7, 104), tok(1, 106), tok(8, 108), tok(13, 110)};
  const std::vector<WindowToken> right = {tok(7, 104), tok(1, 106), tok(8, 108), tok(13, 110), tok(6, 112)};
  EXPECT_EQ(ids(merge(left, right)), (std::vector<std::int64_t>{3, 6, 7, 1, 8, 13, 6}));
  // Timing with seam frames: a right token 3 frames after its decode start
  // against a left token 10 frames before its window end keeps the left
  // timing; 8 frames after the decode start gives the right timing.
  const std::vector<WindowToken> l2 = {tok(3, 100, 0.5f), tok(6, 103, 0.5f)};
  const std::vector<WindowToken> r2 = {tok(3, 101, 0.9f), tok(6, 106, 0.9f), tok(8, 110)};
  const auto merged = merge(l2, r2, std::make_pair(ChunkProcessor::WindowFrames{0, 110},
                                                   ChunkProcessor::WindowFrames{98, 300}));
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].timestamp, 100);  // rightLead 3, leftTail 10
  EXPECT_EQ(merged[0].confidence, 0.5f);  // id and confidence from the left
  EXPECT_EQ(merged[1].timestamp, 106);  // rightLead 8
}

TEST_F(ChunkMerge, BetweenPairsTheLongerSideIsKept) {
  const std::vector<WindowToken> left = {tok(3, 100), tok(6, 102), tok(8, 104), tok(13, 106)};
  const std::vector<WindowToken> right = {tok(3, 100), tok(7, 102), tok(13, 106)};
  // Pairs (cat, cat), (dog, dog); between them 2 left against 1 right.
  EXPECT_EQ(ids(merge(left, right)), (std::vector<std::int64_t>{3, 6, 8, 13}));
  const std::vector<WindowToken> l2 = {tok(3, 100), tok(6, 102), tok(13, 106)};
  const std::vector<WindowToken> r2 = {tok(3, 100), tok(7, 102), tok(8, 104), tok(13, 106)};
  EXPECT_EQ(ids(merge(l2, r2)), (std::vector<std::int64_t>{3, 7, 8, 13}));
}

TEST_F(ChunkMerge, OneTokenOverlapCutsAtTheMidpoint) {
  // Right overlap of one token: cut at the midpoint, moved to word starts.
  const std::vector<WindowToken> left = {tok(3, 100), tok(4, 101), tok(6, 104)};
  const std::vector<WindowToken> right = {tok(12, 103), tok(8, 140)};
  const auto merged = merge(left, right);
  // mid = (8.4 + 8.24) / 2 = 8.32 s: the left list is cut before "sat" (a
  // word start at the midpoint), the right one before "mat".
  EXPECT_EQ(ids(merged), (std::vector<std::int64_t>{3, 4, 8}));
}

TEST_F(ChunkMerge, WordContinuingAfterTheLastPairComesFromTheRight) {
  const std::vector<WindowToken> left = {tok(3, 100), tok(6, 102), tok(7, 104)};
  const std::vector<WindowToken> right = {tok(3, 100), tok(6, 102), tok(7, 104), tok(12, 105), tok(8, 108)};
  EXPECT_EQ(ids(merge(left, right)), (std::vector<std::int64_t>{3, 6, 7, 12, 8}));
}

// Seams of real recordings whose token lists do not overlap in time
// although both windows decoded the audio between them. In "... and today
// we will clean the boathouse from top to bottom." the right window starts
// inside "boathouse" and hears "House from", while the left window's last
// tokens came out 0.4 s early (both windows decoded frames 457 to 462): the
// fragment must not come back as a word.
TEST(ChunkMergeSeam, WordsBothWindowsHeardAreWrittenOnce) {
  const Vocabulary vocabulary = {{575, "\u2581and"}, {1197, "\u2581tod"}, {4214, "ay"},    {750, "\u2581we"},
                                 {2783, "\u2581will"}, {298, "\u2581c"},  {337, "le"},     {284, "an"},
                                 {506, "\u2581the"},  {1321, "\u2581bo"}, {296, "at"},     {539, "ho"},
                                 {1163, "use"},       {3109, "\u2581from"}, {2835, "\u2581Ho"}, {366, "\u2581to"},
                                 {7878, "p"},         {302, "\u2581b"},    {1349, "ott"},   {313, "om"},
                                 {7883, "."},         {7942, "\u2581late"}, {1367, "ums"},    {413, "\u2581al"},
                                 {1870, "ong"},       {309, "\u2581f"},    {3832, "ence"},  {1976, "\u2581And"},
                                 {6268, "\u2581how"}, {698, "\u2581man"},  {7893, "y"},     {1714, "\u2581are"}};
  const ChunkProcessor p = processorOver({});
  const auto boundary = ChunkProcessor::wordBoundaryTokenIds(vocabulary);
  const auto fold = ChunkProcessor::caseFoldCanonicalIds(vocabulary);
  const auto punctuation = ChunkProcessor::punctuationOnlyTokenIds(vocabulary);
  // The tokens' texts with the word marker written as a space.
  const auto text = [&](const std::vector<WindowToken>& tokens) {
    std::string out;
    for (const WindowToken& t : tokens) {
      const std::string& piece = vocabulary.at(t.token);
      out += piece.starts_with("\u2581") ? " " + piece.substr(3) : piece;
    }
    return out;
  };
  const std::vector<WindowToken> left = {
      tok(575, 437, 1, 2),  tok(1197, 439, 1, 2), tok(4214, 441, 1, 1), tok(750, 443, 1, 2), tok(2783, 445, 1, 2),
      tok(298, 447, 1, 1),  tok(337, 448, 1, 1),  tok(284, 449, 1, 1),  tok(506, 450, 1, 2), tok(1321, 452, 1, 1),
      tok(296, 453, 1, 2),  tok(539, 455, 1, 1),  tok(1163, 456, 1, 2), tok(3109, 458, 1, 1)};
  const std::vector<WindowToken> right = {
      tok(2835, 460, 0.55f, 1), tok(1163, 461, 1, 2), tok(3109, 463, 1, 3), tok(366, 466, 1, 1), tok(7878, 467, 1, 2),
      tok(366, 469, 1, 2),      tok(302, 471, 1, 1),  tok(1349, 472, 1, 2), tok(313, 474, 1, 3), tok(7883, 477, 1, 2)};
  const std::pair<ChunkProcessor::WindowFrames, ChunkProcessor::WindowFrames> seam{{276, 463}, {457, 644}};
  struct Case {
    const char* what;
    std::vector<WindowToken> left;
    std::vector<WindowToken> right;
    std::pair<ChunkProcessor::WindowFrames, ChunkProcessor::WindowFrames> seam;
    std::string merged;
  };
  // The same window with its speech after the left window's end: a word
  // that opens it stays, even one the left window ended with.
  std::vector<WindowToken> afterPause = {tok(7942, 470, 1, 2)};
  for (auto t = right.begin() + 2; t != right.end(); ++t) afterPause.push_back({t->token, t->timestamp + 10, 1, 1});
  // The right window opening on other words with a single token in common.
  const std::vector<WindowToken> otherWords = {tok(506, 460, 1, 2), tok(302, 462, 1, 1), tok(1349, 463, 1, 2),
                                               tok(313, 465, 1, 3), tok(7883, 468, 1, 2)};
  // Another seam of a real recording: "... along the fence. And" | "And how
  // many are", one word heard by both windows, 0.32 s apart.
  const std::vector<WindowToken> fence = {tok(1367, 472, 1, 3), tok(413, 475, 1, 1), tok(1870, 476, 1, 2),
                                          tok(506, 478, 1, 3),  tok(309, 481, 1, 3), tok(3832, 484, 1, 3),
                                          tok(7883, 487, 0.9f, 3), tok(1976, 490, 0.93f, 2)};
  const std::vector<WindowToken> how = {tok(1976, 494, 0.99f, 1), tok(6268, 497, 1, 3), tok(698, 500, 1, 2),
                                        tok(7893, 502, 1, 2), tok(1714, 504, 1, 4)};
  const Case cases[] = {
      {"the right window's first word lies in audio both decoded", left, right, seam,
       " and today we will clean the boathouse from top to bottom."},
      {"a word both windows ended and began with", fence, how, {{310, 497}, {491, 678}},
       "ums along the fence. And how many are"},
      {"the right window's first word comes after the left window's end", left, afterPause, seam,
       " and today we will clean the boathouse from late from top to bottom."},
      {"the windows have only one token in common", left, otherWords, seam,
       " and today we will clean the boathouse from the bottom."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text(p.mergeOverlappingTokens(c.left, c.right, boundary, fold, punctuation, c.seam)), c.merged);
  }
}

TEST(ChunkMergeMonotonic, RaisesTimestamps) {
  const auto out = ChunkProcessor::enforceMonotonicTimestamps({tok(1, 5), tok(1, 3), tok(1, 4), tok(1, 9)});
  std::vector<std::int64_t> frames;
  for (const auto& t : out) frames.push_back(t.timestamp);
  EXPECT_EQ(frames, (std::vector<std::int64_t>{5, 5, 5, 9}));
}

TEST(ChunkSeamDuplicates, CaseVariantsAtTheSeam) {
  const ChunkProcessor p = processorOver({});
  const Vocabulary& v = mergeVocabulary();
  struct Case {
    std::vector<WindowToken> tokens;
    std::vector<std::int64_t> expected;
  };
  const Case cases[] = {
      {{tok(1, 100), tok(2, 110)}, {1}},             // the, The -> the
      {{tok(2, 100), tok(1, 110)}, {1}},             // The, the -> the
      {{tok(1, 100), tok(1, 110)}, {1, 1}},          // exact repetitions stay
      {{tok(9, 100), tok(10, 110)}, {9, 10}},        // "Paris." ends a sentence
      {{tok(2, 100), tok(1, 130)}, {2, 1}},          // 30 frames apart
      {{tok(11, 100), tok(11, 102)}, {11, 11}},      // numbers never go
  };
  for (const Case& c : cases) EXPECT_EQ(ids(p.removeSeamDuplicates(c.tokens, v)), c.expected);
}

// ---- Dual-decode decision ----

TEST(DualDecodeArbitration, DecisionBoundaries) {
  const ChunkProcessor::DualDecodeProbeSettings s;
  auto counts = [](float rB, float rC, float agree, float meanA, float meanB, float meanC) {
    ChunkProcessor::ArbitrationCounts c;
    c.nA = 20;
    c.ratioB = rB;
    c.ratioC = rC;
    c.agreement = agree;
    c.meanA = meanA;
    c.meanB = meanB;
    c.meanC = meanC;
    return c;
  };
  struct Case {
    ChunkProcessor::ArbitrationCounts counts;
    char expected;
  };
  const Case cases[] = {
      {counts(1, 1.15f, 0.75f, 0.8f, 0.8f, 0.83f), 'C'},  // every C bound inclusive
      {counts(1, 1.15f, 0.74f, 0.8f, 0.8f, 0.8f), 'A'},
      {counts(1, 1.14f, 0.9f, 0.8f, 0.8f, 0.8f), 'A'},
      {counts(1, 1.2f, 0.9f, 0.8f, 0.8f, 0.84f), 'A'},
      {counts(0.6f, 1, 1, 0.8f, 0.9f, 0.8f), 'B'},  // B's ratio range is inclusive
      {counts(0.9f, 1, 1, 0.8f, 0.9f, 0.8f), 'B'},
      {counts(0.59f, 1, 1, 0.8f, 0.9f, 0.8f), 'A'},
      {counts(0.91f, 1, 1, 0.8f, 0.9f, 0.8f), 'A'},
      {counts(0.8f, 1, 1, 0.5f, 0.501f, 0.5f), 'A'},  // exactly the margin is not enough
      {counts(0.8f, 1, 1, 0.5f, 0.502f, 0.5f), 'B'},
      {counts(0.0f, 1, 1, 0.5f, -std::numeric_limits<float>::infinity(), 0.5f), 'A'},
  };
  for (const Case& c : cases) EXPECT_EQ(ChunkProcessor::arbitrate(c.counts, s), c.expected);
  ChunkProcessor::ArbitrationCounts none;
  none.meanA = none.meanB = none.meanC = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(ChunkProcessor::arbitrate(none, s), 'A');
  EXPECT_EQ(ChunkProcessor::probeLogLine(none, 'A'),
            "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
            "C-agree=1.0 -> A");
}

TEST(DualDecodeArbitration, LastWindowReachesBack) {
  const ChunkProcessor p = processorOver(std::vector<float>(500000, 0.0f));
  const auto g = p.arbitrationGeometry(324 * F, 0, 239360, 500000);
  EXPECT_EQ(g.warmup, 120 * F);
  EXPECT_EQ(g.readStart, 204 * F);
  EXPECT_EQ(g.end, 500000);
  EXPECT_TRUE(g.isLastChunk);
  EXPECT_FALSE(g.empty);
}

}  // namespace
