#include <limits>

#include "TirlowCore/tests/SessionFixture.h"

using namespace tirlow;
using tirlow::fixtures::SessionTest;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST_F(SessionTest, DecideRegistersOneStepAndMovesTheCursor) {
  openSpeech();
  session->decide("pause-2200", Decision::remove);
  EXPECT_EQ(session->project().decisions.at("pause-2200"), Decision::remove);
  EXPECT_EQ(session->currentID(), "pause-5500");
  EXPECT_EQ(session->removedCount(), 1);
  EXPECT_EQ(undo->undoCount(), 1u);

  // The same decision again: no step, but the cursor still moves on.
  session->select("filler-1500");
  session->decide("pause-2200", Decision::remove);
  EXPECT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(session->currentID(), "pause-5500");

  // An unknown identifier changes nothing and leaves a drag open.
  session->dragSensitivity(0.6);
  session->decide("pause-1", Decision::keep);
  EXPECT_TRUE(session->drag());
  EXPECT_EQ(undo->undoCount(), 1u);
}

TEST_F(SessionTest, DecidingByAListedIdentifierDuringADrag) {
  // The editor passes the identifier of a listed suggestion; ending the
  // drag stores the refreshed list, which must not leave it dangling.
  openSpeech();
  session->dragSensitivity(0.6);
  const auto& listed = session->suggestions();
  ASSERT_GE(listed.size(), 2u);
  const std::string expected = listed[1].id;
  session->decide(listed[1].id, Decision::remove);
  EXPECT_FALSE(session->drag());
  EXPECT_EQ(session->project().decisions, (Decisions{{expected, Decision::remove}}));
  EXPECT_EQ(undo->undoCount(), 2u);
}

TEST_F(SessionTest, DecidingTheLastUnreviewedClearsTheCursor) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.decisions = {{"filler-1500", Decision::keep}, {"pause-2200", Decision::keep}, {"pause-5500", Decision::keep},
                       {"filler-7600", Decision::keep}};
  open(project);
  EXPECT_EQ(session->currentID(), "pause-8600");
  session->decide("pause-8600", Decision::remove);
  EXPECT_FALSE(session->currentID());
}

TEST_F(SessionTest, RemoveAllUnreviewedDecidesOnlyWhatIsListed) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.decisions = {{"pause-5500", Decision::keep}, {"gone-1", Decision::keep}};
  open(project);
  session->removeAllUnreviewed();
  EXPECT_EQ(session->project().decisions,
            (Decisions{{"filler-1500", Decision::remove}, {"pause-2200", Decision::remove},
                       {"pause-5500", Decision::keep}, {"filler-7600", Decision::remove},
                       {"pause-8600", Decision::remove}, {"gone-1", Decision::keep}}));
  EXPECT_FALSE(session->currentID());
  EXPECT_EQ(undo->undoCount(), 1u);
  // Everything decided: nothing happens, the cursor stays where it is.
  session->select("pause-5500");
  session->removeAllUnreviewed();
  EXPECT_EQ(session->currentID(), "pause-5500");
  EXPECT_EQ(undo->undoCount(), 1u);
}

TEST_F(SessionTest, MovingTheCursorStopsAtTheEnds) {
  Analysis analysis = fixtures::speechAnalysis();
  openSpeech();
  std::vector<Suggestion> ten;
  for (int i = 0; i < 10; ++i) ten.emplace_back("pause-" + std::to_string(i), SuggestionKind::pause, TimeRange(i, i + 0.5), 0);
  session->rebuild(true, ten);
  struct Case {
    std::optional<std::string> from;
    std::int64_t steps;
    std::string to;
  };
  const Case cases[] = {
      {std::nullopt, 1, "pause-0"},  {std::nullopt, -1, "pause-9"},  {std::nullopt, 3, "pause-2"},
      {std::nullopt, -30, "pause-0"}, {"pause-8", 5, "pause-9"},      {"pause-1", -3, "pause-0"},
      {"pause-4", std::numeric_limits<std::int64_t>::max(), "pause-9"},
      {"pause-4", std::numeric_limits<std::int64_t>::min(), "pause-0"},
      {"unlisted", 2, "pause-1"},
  };
  for (const auto& c : cases) {
    session->select(std::nullopt);
    if (c.from) session->select(c.from);
    if (c.from == "unlisted") {
      EXPECT_FALSE(session->currentID());  // ignored by select
    }
    session->moveCurrent(c.steps);
    EXPECT_EQ(session->currentID(), c.to) << c.from.value_or("none") << " by " << c.steps;
  }
  session->select("pause-3");
  session->moveCurrent(0);
  EXPECT_EQ(session->currentID(), "pause-3");
  EXPECT_EQ(undo->undoCount(), 0u);
}

TEST_F(SessionTest, CrossingOutNormalisesAndRefusesBadSpans) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  project.deleted = {TimeRange(1, 2), TimeRange(7, 9)};
  open(project);
  session->crossOut(5, 7);
  EXPECT_EQ(session->project().deleted, (std::vector<TimeRange>{TimeRange(1, 2), TimeRange(5, 9)}));
  EXPECT_EQ(undo->undoCount(), 1u);
  // An empty span cuts nothing and is never stored.
  for (auto [start, end] : {std::pair{3.0, 3.0}, {7.0, 5.0}, {kNaN, 1.0}, {0.0, kInf}, {-kInf, 1.0}}) {
    session->crossOut(start, end);
  }
  EXPECT_EQ(session->project().deleted, (std::vector<TimeRange>{TimeRange(1, 2), TimeRange(5, 9)}));
  EXPECT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(EditSession::normalised({TimeRange(4, 5), TimeRange(kNaN, 2), TimeRange(1, 4), TimeRange(6, 5)}),
            (std::vector<TimeRange>{TimeRange(1, 5)}));
}

TEST_F(SessionTest, SubtractingASpan) {
  using Ranges = std::vector<TimeRange>;
  EXPECT_EQ(EditSession::subtracting({TimeRange(3, 8)}, 4, 6), (Ranges{TimeRange(3, 4), TimeRange(6, 8)}));
  EXPECT_EQ(EditSession::subtracting({TimeRange(3, 8)}, 2, 9), Ranges{});
  EXPECT_EQ(EditSession::subtracting({TimeRange(3, 8)}, 5, 5), (Ranges{TimeRange(3, 8)}));
  EXPECT_EQ(EditSession::subtracting({TimeRange(4, 4)}, 4, 5), Ranges{});
  EXPECT_EQ(EditSession::subtracting({TimeRange(4, 4)}, 4.5, 5), (Ranges{TimeRange(4, 4)}));
  EXPECT_EQ(EditSession::subtracting({TimeRange(1, 2), TimeRange(3, 8)}, 2, 3),
            (Ranges{TimeRange(1, 2), TimeRange(3, 8)}));
}

TEST_F(SessionTest, RestoreKeepsOnlyRemovalsItOverlaps) {
  openSpeech();
  std::vector<Suggestion> list = {Suggestion("pause-6000", SuggestionKind::pause, TimeRange(6, 6.5), 0),
                                  Suggestion("pause-5900", SuggestionKind::pause, TimeRange(5.9, 6.5), 0),
                                  Suggestion("pause-3000", SuggestionKind::pause, TimeRange(3, 3.5), 0)};
  session->rebuild(true, list);
  session->decide("pause-6000", Decision::remove);
  session->decide("pause-5900", Decision::remove);
  session->crossOut(3, 8);
  const auto steps = undo->undoCount();
  session->restore(4, 6);
  EXPECT_EQ(session->project().deleted, (std::vector<TimeRange>{TimeRange(3, 4), TimeRange(6, 8)}));
  EXPECT_EQ(session->project().decisions.at("pause-6000"), Decision::remove);  // only touches the span
  EXPECT_EQ(session->project().decisions.at("pause-5900"), Decision::keep);
  EXPECT_EQ(undo->undoCount(), steps + 1);
  session->uncross(3, 8);
  EXPECT_TRUE(session->project().deleted.empty());
  EXPECT_EQ(session->project().decisions.at("pause-6000"), Decision::remove);
}

TEST_F(SessionTest, RenamingPadsTrimsAndBoundsTheIndex) {
  Analysis analysis = fixtures::speechAnalysis();
  analysis.transcript.turns.push_back(SpeakerTurn(3, TimeRange(12.0, 13.0)));
  analysis.transcript.words.push_back(fixtures::word("x", 12.2, 12.4, 20'000));
  ProjectFile project = fixtures::projectWith(analysis);
  open(project);
  session->renameSpeaker(3, "  Ana \n");
  EXPECT_EQ(session->project().speakers, (std::vector<SpeakerInfo>{{"Ana"}, {"Ben"}, {""}, {"Ana"}}));
  EXPECT_EQ(session->speakerName(2), std::nullopt);
  EXPECT_EQ(session->speakerName(3), "Ana");
  EXPECT_EQ(undo->undoCount(), 1u);
  session->renameSpeaker(3, "Ana");
  session->renameSpeaker(1, " \t\u00a0\u2028 ");
  session->renameSpeaker(4, "Nobody");          // no such speaker
  session->renameSpeaker(20'000, "Too far");    // beyond the largest index
  session->renameSpeaker(-1, "Negative");
  EXPECT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(session->project().speakers.size(), 4u);
  session->renameSpeaker(0, "\u3000Zoë\u00a0");
  EXPECT_EQ(session->speakerName(0), "Zoë");
  EXPECT_FALSE(session->isKnownSpeaker(20'000));
  EXPECT_TRUE(session->isKnownSpeaker(1));
}

TEST_F(SessionTest, AssigningATurnSetsOrRemovesItsOverride) {
  openSpeech();
  const TimeRange turn(4.5, 8.6);
  session->assignTurn(0, turn);
  EXPECT_EQ(overrideFor(session->project().speakerOverrides, turn), 0);
  EXPECT_EQ(session->turns()[1].speaker, 0);
  session->assignTurn(1, turn);  // back to its own speaker
  EXPECT_TRUE(session->project().speakerOverrides.empty());
  EXPECT_EQ(undo->undoCount(), 2u);
  session->assignTurn(1, turn);           // nothing to remove
  session->assignTurn(0, TimeRange(4.5, 8.7));  // no such turn
  session->assignTurn(7, turn);           // unknown speaker
  EXPECT_EQ(undo->undoCount(), 2u);
}

TEST_F(SessionTest, MergingASpeakerRewritesTheOverrides) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  // A turn of speaker 0 given to speaker 1.
  project.speakerOverrides = {{TimeRange(10.0, 12.0), 1}};
  open(project);
  session->mergeSpeaker(1, 0);
  // Speaker 1's own turn goes to 0; the override to 1 became 0, its own speaker, and went.
  EXPECT_EQ(session->project().speakerOverrides, (SpeakerOverrides{{TimeRange(4.5, 8.6), 0}}));
  EXPECT_EQ(session->project().speakers.size(), 2u);
  EXPECT_EQ(undo->undoCount(), 1u);
  session->mergeSpeaker(0, 0);
  session->mergeSpeaker(0, 9);
  EXPECT_EQ(undo->undoCount(), 1u);
}

TEST_F(SessionTest, TheEffectiveSpeakerTakesTheNearestTurn) {
  Analysis analysis = fixtures::speechAnalysis();
  analysis.transcript.turns = {SpeakerTurn(2, TimeRange(0, 9.5)), SpeakerTurn(2, TimeRange(10.5, 20))};
  ProjectFile project = fixtures::projectWith(analysis);
  open(project);
  const Suggestion filler("filler-10000", SuggestionKind::filler, TimeRange(10.0, 10.4), 2);
  EXPECT_EQ(session->speaker(filler), 2);  // no overrides
  session->assignTurn(0, TimeRange(10.5, 20));
  EXPECT_EQ(session->speaker(filler), 0);  // distances 0.7 and 0.3
  const Suggestion pause("pause-9600", SuggestionKind::pause, TimeRange(9.6, 10.6), 2);
  EXPECT_EQ(session->speaker(pause), 2);   // its start is nearer the first turn
  const Suggestion other("filler-1", SuggestionKind::filler, TimeRange(10.0, 10.4), 5);
  EXPECT_EQ(session->speaker(other), 5);   // a speaker without turns
}

TEST_F(SessionTest, SoundSettingsAndThePauseLimit) {
  openSpeech();
  session->setNoiseReduction(false);
  session->setEvenVoices(false);
  EXPECT_EQ(undo->undoCount(), 2u);
  resetCounts();
  session->setRoomTone(true);  // unchanged
  EXPECT_EQ(undo->undoCount(), 2u);
  EXPECT_TRUE(changes.empty());

  // A changed switch rebuilds nothing.
  session->setRoomTone(false);
  EXPECT_EQ(changes[Property::project], 1);
  EXPECT_EQ(changes[Property::plan] + changes[Property::suggestions], 0);

  for (double bad : {-1.0, kInf, kNaN}) session->setPauseLimit(bad);
  EXPECT_EQ(undo->undoCount(), 3u);
  session->setPauseLimit(0);
  EXPECT_EQ(session->project().settings.pauseLimit, 0);
  EXPECT_EQ(session->suggestions().size(), 12u);  // every gap is a pause now
  EXPECT_EQ(undo->undoCount(), 4u);
}

TEST_F(SessionTest, ASwitchAtItsValueStillCommitsAnOpenDrag) {
  openSpeech();
  session->dragSensitivity(0.9);
  session->setRoomTone(true);
  EXPECT_FALSE(session->drag());
  EXPECT_EQ(undo->undoCount(), 1u);
}

TEST_F(SessionTest, TheMomentPlanPlaysOneRemovalInContext) {
  openSpeech();
  const auto moment = session->momentPlan("pause-5500", 2);
  ASSERT_TRUE(moment);
  EXPECT_NEAR(moment->duration(), 4.0, 1e-9);
  ASSERT_EQ(moment->kept.size(), 2u);
  EXPECT_LT(moment->kept[0].source.end, moment->kept[1].source.start);  // the pause is shortened
  EXPECT_TRUE(session->project().decisions.empty());                   // the project is untouched
  EXPECT_TRUE(session->momentPlan("pause-5500", 0)->kept.empty());
  EXPECT_TRUE(session->momentPlan("pause-5500", -3)->kept.empty());
  EXPECT_TRUE(session->momentPlan("pause-5500", kNaN)->kept.empty());
  EXPECT_FALSE(session->momentPlan("pause-1", 2));
  EXPECT_EQ(undo->undoCount(), 0u);
}
