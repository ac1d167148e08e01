#include <limits>

#include "TirlowCore/tests/SessionFixture.h"

using namespace tirlow;
using tirlow::fixtures::SessionTest;

namespace {

Suggestion filler(const char* id, double start, double end) {
  return Suggestion(id, SuggestionKind::filler, TimeRange(start, end), 0);
}
Suggestion pause(const char* id, double start, double end) {
  return Suggestion(id, SuggestionKind::pause, TimeRange(start, end), 0);
}

std::vector<Word> words(std::initializer_list<std::pair<double, double>> ranges) {
  std::vector<Word> list;
  for (auto [start, end] : ranges) list.push_back(fixtures::word("w", start, end, 0));
  return list;
}

// The fixture analysis with every time moved by `shift` seconds.
Analysis shifted(double shift) {
  Analysis analysis = fixtures::speechAnalysis();
  for (auto& word : analysis.transcript.words) {
    word.start += shift;
    word.end += shift;
  }
  for (auto& turn : analysis.transcript.turns) {
    turn.range.start += shift;
    turn.range.end += shift;
  }
  return analysis;
}

}  // namespace

TEST(CarryDecisions, ByIdentifierThenByTimeNeverDropping) {
  const Decisions decided = {{"filler-12340", Decision::remove}, {"pause-2000", Decision::keep}};
  // Same identifier, moved end: kept as it is.
  EXPECT_EQ(EditSession::carryDecisions(decided, {filler("filler-12340", 12.34, 12.6)},
                                        {filler("filler-12340", 12.34, 12.9)}),
            decided);
  // Overlap 0.240 of 0.260: moves to the new identifier.
  EXPECT_EQ(EditSession::carryDecisions(decided, {filler("filler-12340", 12.34, 12.6)},
                                        {filler("filler-12360", 12.36, 12.61)}),
            (Decisions{{"filler-12360", Decision::remove}, {"pause-2000", Decision::keep}}));
  // Overlap 0.120: less than half, stays under its old identifier.
  EXPECT_EQ(EditSession::carryDecisions(decided, {filler("filler-12340", 12.34, 12.6)},
                                        {filler("filler-12480", 12.48, 12.9)}),
            decided);
  // A pause decision never moves to a filler.
  EXPECT_EQ(EditSession::carryDecisions(decided, {pause("pause-2000", 2, 3)}, {filler("filler-2000", 2, 3)}), decided);
}

TEST(CarryDecisions, TheEarlierOldSuggestionClaimsTheBestMatch) {
  const Decisions decided = {{"filler-1000", Decision::remove}, {"filler-1010", Decision::keep}};
  const std::vector<Suggestion> old = {filler("filler-1000", 1.0, 1.4), filler("filler-1010", 1.01, 1.41)};
  // Both match filler-1020 best; the second falls back to filler-1100.
  const std::vector<Suggestion> next = {filler("filler-1020", 1.02, 1.42), filler("filler-1100", 1.1, 1.4)};
  EXPECT_EQ(EditSession::carryDecisions(decided, old, next),
            (Decisions{{"filler-1020", Decision::remove}, {"filler-1100", Decision::keep}}));
  // With no second candidate the second stays where it was.
  EXPECT_EQ(EditSession::carryDecisions(decided, old, {next[0]}),
            (Decisions{{"filler-1020", Decision::remove}, {"filler-1010", Decision::keep}}));
}

TEST(CarryCrossedOut, RangesFollowTheWordsTheyCover) {
  using Ranges = std::vector<TimeRange>;
  const auto oldWords = words({{5.0, 5.4}, {5.4, 6.0}, {8.0, 8.5}, {8.5, 9.0}});
  const auto newWords = words({{4.95, 5.45}, {5.45, 6.05}, {7.9, 8.5}, {8.5, 9.1}});
  EXPECT_EQ(EditSession::carryCrossedOut({TimeRange(5.0, 6.0)}, &oldWords, newWords), (Ranges{TimeRange(4.95, 6.05)}));
  // Inside a pause it covers no word by half: kept as it is.
  EXPECT_EQ(EditSession::carryCrossedOut({TimeRange(6.2, 7.5)}, &oldWords, newWords), (Ranges{TimeRange(6.2, 7.5)}));
  // New ranges that touch are merged.
  EXPECT_EQ(EditSession::carryCrossedOut({TimeRange(8.0, 8.5), TimeRange(8.5, 9.0)}, &oldWords, newWords),
            (Ranges{TimeRange(7.9, 9.1)}));
  // Half a word counts; less does not.
  EXPECT_EQ(EditSession::carryCrossedOut({TimeRange(5.2, 5.6)}, &oldWords, newWords), (Ranges{TimeRange(4.95, 5.45)}));
  // Without old words the ranges come back exactly as stored.
  const Ranges stored = {TimeRange(3, 2), TimeRange(std::numeric_limits<double>::quiet_NaN(), 1), TimeRange(0, 1)};
  const Ranges back = EditSession::carryCrossedOut(stored, nullptr, newWords);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], stored[0]);
  EXPECT_TRUE(std::isnan(back[1].start));
  // With them, invalid ranges are dropped by the final normalisation.
  EXPECT_EQ(EditSession::carryCrossedOut(stored, &oldWords, newWords), (Ranges{TimeRange(0, 1)}));
}

TEST(CarrySpeakerOverrides, MatchedTurnsTakeTheOverrideUnlessAlreadyThatSpeaker) {
  const SpeakerOverrides overrides = {{TimeRange(10, 20), 1}};
  EXPECT_EQ(EditSession::carrySpeakerOverrides(overrides, {SpeakerTurn(1, TimeRange(10.2, 19.8))}),
            SpeakerOverrides{});
  EXPECT_EQ(EditSession::carrySpeakerOverrides(overrides, {SpeakerTurn(0, TimeRange(10.2, 19.8))}),
            (SpeakerOverrides{{TimeRange(10.2, 19.8), 1}}));
  EXPECT_EQ(EditSession::carrySpeakerOverrides(overrides, {SpeakerTurn(0, TimeRange(16, 30))}), overrides);
  EXPECT_EQ(EditSession::carrySpeakerOverrides(overrides, {}), overrides);
  // Two overrides cannot claim one turn: the earlier takes it.
  const SpeakerOverrides two = {{TimeRange(10, 20), 1}, {TimeRange(10.1, 20.1), 2}};
  EXPECT_EQ(EditSession::carrySpeakerOverrides(two, {SpeakerTurn(0, TimeRange(10, 20))}),
            (SpeakerOverrides{{TimeRange(10, 20), 1}, {TimeRange(10.1, 20.1), 2}}));
}

TEST(Spans, WindowAndOverlapRule) {
  const std::vector<TimeRange> ranges = {TimeRange(5, 6), TimeRange(0, 10), TimeRange(2, 3),
                                         TimeRange(std::numeric_limits<double>::infinity(), 1), TimeRange(4, 3.5)};
  const Spans spans = Spans::of(ranges);
  EXPECT_EQ(spans.positions, (std::vector<std::int64_t>{1, 2, 4, 0}));
  EXPECT_EQ(spans.longest, 10);
  // A zero-length query lies inside candidates; the first acceptable wins.
  EXPECT_EQ(spans.match(TimeRange(5.5, 5.5)), 1);
  EXPECT_EQ(spans.match(TimeRange(5.5, 5.5), [](std::int64_t p) { return p == 1; }), 0);
  // Exactly half is accepted, measured on the query.
  EXPECT_EQ(spans.match(TimeRange(5.5, 6.5), [](std::int64_t p) { return p == 1; }), 0);
  EXPECT_FALSE(spans.match(TimeRange(5.6, 6.5), [](std::int64_t p) { return p == 1; }));
  EXPECT_FALSE(spans.match(TimeRange(6, 5)));
  EXPECT_FALSE(spans.match(TimeRange(std::numeric_limits<double>::quiet_NaN(), 5)));
  const auto [lo, hi] = spans.window(TimeRange(20, 30));
  EXPECT_EQ(lo, hi);
}

TEST_F(SessionTest, AdoptingAShiftedAnalysisCarriesTheEditOver) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.decisions = {{"pause-5500", Decision::remove}, {"filler-1500", Decision::keep}};
  project.deleted = {TimeRange(10.0, 10.5)};
  project.speakerOverrides = {{TimeRange(4.5, 8.6), 0}};
  open(project);
  session->select("pause-8600");
  session->crossOut(0.5, 0.9);
  ASSERT_TRUE(undo->canUndo());

  session->replaceAnalysis({fixtures::sourceNamed("re-prepared.wav")}, shifted(0.03));
  const ProjectFile& now = session->project();
  EXPECT_EQ(now.sources[0].name, "re-prepared.wav");
  EXPECT_EQ(now.decisions, (Decisions{{"pause-5530", Decision::remove}, {"filler-1530", Decision::keep}}));
  ASSERT_EQ(now.deleted.size(), 2u);
  EXPECT_NEAR(now.deleted[0].start, 0.53, 1e-9);
  EXPECT_NEAR(now.deleted[1].end, 10.53, 1e-9);
  EXPECT_EQ(now.speakerOverrides.size(), 1u);
  EXPECT_NEAR(now.speakerOverrides.begin()->first.start, 4.53, 1e-9);
  EXPECT_EQ(session->turns()[1].speaker, 0);
  EXPECT_EQ(session->currentID(), "pause-8630");
  EXPECT_EQ(session->removedCount(), 1);
  EXPECT_FALSE(undo->canUndo());
  EXPECT_FALSE(undo->canRedo());
  EXPECT_FALSE(session->drag());
}

TEST_F(SessionTest, AdoptingTheSameAnalysisChangesNothing) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.decisions = {{"pause-5500", Decision::remove}};
  project.deleted = {TimeRange(1.0, 1.4)};  // exactly one word
  open(project);
  session->select("filler-7600");
  resetCounts();
  session->adopt(fixtures::speechAnalysis());
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(undo->undoCount(), 0u);
  EXPECT_EQ(session->project().decisions, project.decisions);
  EXPECT_EQ(session->currentID(), "filler-7600");

  // A range that starts in a pause is snapped to the words it covers.
  session->crossOut(0.95, 1.4);
  ASSERT_EQ(session->project().deleted, (std::vector<TimeRange>{TimeRange(0.95, 1.4)}));
  const auto steps = undo->undoCount();
  session->adopt(fixtures::speechAnalysis());
  EXPECT_EQ(session->project().deleted, (std::vector<TimeRange>{TimeRange(1.0, 1.4)}));
  EXPECT_EQ(undo->undoCount(), steps + 1);
  undo->undo();
  EXPECT_EQ(session->project().deleted, (std::vector<TimeRange>{TimeRange(0.95, 1.4)}));
}

TEST_F(SessionTest, ReplacingTellsOfTheSourcesEvenWhenNothingElseChanges) {
  openSpeech();
  session->dragNoiseStrength(0.7);
  resetCounts();
  session->replaceAnalysis(session->project().sources, fixtures::speechAnalysis());
  // Once for the sources, once for the drag committed first.
  EXPECT_EQ(changes[Property::project], 2);
  EXPECT_EQ(session->project().settings.noiseStrength, 0.7);
  EXPECT_FALSE(undo->canUndo());
}

TEST_F(SessionTest, AdoptingAfterAnUnreadableAnalysisKeepsWhatItCannotMatch) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.analysis.reset();
  project.decisions = {{"pause-2200", Decision::remove}, {"filler-9", Decision::keep}};
  project.deleted = {TimeRange(3, 2), TimeRange(1.0, 1.4)};
  project.speakerOverrides = {{TimeRange(4.4, 8.7), 0}};
  open(project);
  session->replaceAnalysis(project.sources, fixtures::speechAnalysis());
  EXPECT_EQ(session->project().decisions, project.decisions);
  EXPECT_EQ(session->project().deleted, project.deleted);  // not even normalised
  EXPECT_EQ(session->project().speakerOverrides, (SpeakerOverrides{{TimeRange(4.5, 8.6), 0}}));
  EXPECT_EQ(session->suggestions().size(), 5u);
  EXPECT_EQ(session->removedCount(), 1);
}
