#include <limits>

#include "TirlowCore/tests/SessionFixture.h"

using namespace tirlow;
using tirlow::fixtures::SessionTest;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST_F(SessionTest, EveryEditIsOneStepThatUndoAndRedoRestore) {
  openSpeech();
  // Each edit, and what the project and cursor were before it.
  std::vector<std::function<void()>> edits = {
      [&] { session->decide("pause-2200", Decision::remove); },
      [&] { session->removeAllUnreviewed(); },
      [&] { session->crossOut(1.0, 1.4); },
      [&] { session->uncross(1.0, 1.2); },
      [&] { session->restore(1.2, 1.4); },
      [&] { session->renameSpeaker(1, "Bo"); },
      [&] { session->assignTurn(0, TimeRange(4.5, 8.6)); },
      [&] { session->mergeSpeaker(0, 1); },
      [&] { session->setPauseLimit(1.5); },
      [&] { session->setNoiseReduction(false); },
      [&] { session->setEvenVoices(false); },
      [&] { session->setRoomTone(false); },
      [&] { session->setSensitivity(0.9); },
      [&] { session->setNoiseStrength(0.6); },
  };
  std::vector<EditSession::Snapshot> states = {{session->project(), session->currentID()}};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    edits[i]();
    EXPECT_EQ(undo->undoCount(), i + 1) << "edit " << i;
    states.push_back({session->project(), session->currentID()});
    EXPECT_NE(states[i].project, states[i + 1].project) << "edit " << i;
  }
  for (std::size_t i = edits.size(); i-- > 0;) {
    undo->undo();
    EXPECT_EQ(session->project(), states[i].project) << "undo " << i;
    EXPECT_EQ(session->currentID(), states[i].currentID) << "undo " << i;
  }
  EXPECT_FALSE(undo->canUndo());
  for (std::size_t i = 1; i <= edits.size(); ++i) {
    undo->redo();
    EXPECT_EQ(session->project(), states[i].project) << "redo " << i;
    EXPECT_EQ(session->currentID(), states[i].currentID) << "redo " << i;
  }
  EXPECT_FALSE(undo->canRedo());
}

TEST_F(SessionTest, UndoRestoresTheSuggestionsOfTheRestoredProject) {
  openSpeech();
  session->setPauseLimit(0);
  ASSERT_EQ(session->suggestions().size(), 12u);
  undo->undo();
  EXPECT_EQ(session->suggestions().size(), 5u);
  EXPECT_EQ(session->project().settings.pauseLimit, 0.75);
}

TEST_F(SessionTest, ADragIsOneStepFromWhereItBegan) {
  openSpeech();
  const auto before = std::make_pair(session->suggestions(), session->currentID());
  resetCounts();
  session->dragSensitivity(0.6);
  session->dragSensitivity(0.7);
  EXPECT_EQ(undo->undoCount(), 0u);
  session->setSensitivity(0.8);
  EXPECT_EQ(changes[Property::project], 3);  // every step tells
  EXPECT_EQ(undo->undoCount(), 1u);
  EXPECT_FALSE(session->drag());
  EXPECT_NE(session->suggestions(), before.first);  // a filler appears at 0.8
  undo->undo();
  EXPECT_EQ(session->project().sensitivity, 0.5);
  EXPECT_EQ(session->suggestions(), before.first);
  EXPECT_EQ(session->currentID(), before.second);
  undo->redo();
  EXPECT_EQ(session->project().sensitivity, 0.8);
}

TEST_F(SessionTest, ADragEndingWhereItBeganLeavesNoStep) {
  openSpeech();
  session->dragSensitivity(0.9);
  session->dragSensitivity(0.5);
  session->setSensitivity(0.5);
  EXPECT_EQ(undo->undoCount(), 0u);
  session->dragNoiseStrength(0.25);
  session->endDrag();
  EXPECT_EQ(undo->undoCount(), 0u);
}

TEST_F(SessionTest, AnEditCommitsTheOpenDragFirst) {
  openSpeech();
  session->dragSensitivity(0.7);
  session->crossOut(1.0, 1.4);
  EXPECT_EQ(undo->undoCount(), 2u);
  undo->undo();
  EXPECT_TRUE(session->project().deleted.empty());
  EXPECT_EQ(session->project().sensitivity, 0.7);
  undo->undo();
  EXPECT_EQ(session->project().sensitivity, 0.5);
}

TEST_F(SessionTest, SwitchingSlidersCommitsTheFirstDrag) {
  openSpeech();
  session->dragNoiseStrength(0.4);
  session->dragSensitivity(0.2);  // ends the noise drag
  EXPECT_EQ(undo->undoCount(), 1u);
  EXPECT_EQ(session->drag()->slider, EditSession::Slider::sensitivity);
  EXPECT_EQ(session->drag()->start.project.settings.noiseStrength, 0.4);
  session->setNoiseStrength(0.9);  // ends the sensitivity drag, then its own step
  EXPECT_EQ(undo->undoCount(), 3u);
  undo->undo();
  EXPECT_EQ(session->project().settings.noiseStrength, 0.4);
  EXPECT_EQ(session->project().sensitivity, 0.2);
  undo->undo();
  EXPECT_EQ(session->project().sensitivity, 0.5);
  undo->undo();
  EXPECT_EQ(session->project().settings.noiseStrength, 0.25);

  // A noise drag, then the sensitivity set directly: two steps.
  session->dragNoiseStrength(0.4);
  session->setSensitivity(0.3);
  EXPECT_EQ(undo->undoCount(), 2u);
  undo->undo();
  EXPECT_EQ(session->project().settings.noiseStrength, 0.4);
  EXPECT_EQ(session->project().sensitivity, 0.5);
}

TEST_F(SessionTest, SliderValuesAreClampedAndNaNIsIgnored) {
  openSpeech();
  struct Case {
    double value;
    double stored;
  };
  const Case cases[] = {{-0.5, 0}, {-kInf, 0}, {-0.0, 0}, {1.5, 1}, {kInf, 1}, {0.25, 0.25}};
  for (const auto& c : cases) {
    session->setSensitivity(c.value);
    EXPECT_EQ(session->project().sensitivity, c.stored) << c.value;
    EXPECT_FALSE(std::signbit(session->project().sensitivity)) << c.value;
    session->setNoiseStrength(c.value);
    EXPECT_EQ(session->project().settings.noiseStrength, c.stored) << c.value;
  }
  session->dragSensitivity(0.6);
  const auto steps = undo->undoCount();
  session->setSensitivity(kNaN);
  session->dragSensitivity(kNaN);
  session->setNoiseStrength(kNaN);
  EXPECT_TRUE(session->drag());
  EXPECT_EQ(session->project().sensitivity, 0.6);
  EXPECT_EQ(undo->undoCount(), steps);
}

TEST_F(SessionTest, UndoDuringADragDropsItAndRedoSkipsTheDraggedValues) {
  openSpeech();
  session->crossOut(1.0, 1.4);
  const ProjectFile beforeDrag = session->project();
  session->dragSensitivity(0.9);
  // The sources changed meanwhile; undo keeps them.
  session->replaceSource(0, fixtures::sourceNamed("moved.wav"));
  undo->undo();
  EXPECT_FALSE(session->drag());
  EXPECT_TRUE(session->project().deleted.empty());
  EXPECT_EQ(session->project().sensitivity, 0.5);
  EXPECT_EQ(session->project().sources[0].name, "moved.wav");
  undo->redo();
  ProjectFile expected = beforeDrag;
  expected.sources[0].name = "moved.wav";
  EXPECT_EQ(session->project(), expected);  // not the dragged 0.9
}

TEST_F(SessionTest, ACursorNoLongerListedFallsToTheFirstUndecided) {
  openSpeech();
  ProjectFile project = session->project();
  project.decisions["filler-1500"] = Decision::keep;
  session->applySnapshot({project, std::string("filler-9999")});
  EXPECT_EQ(session->currentID(), "pause-2200");
  project.decisions.clear();
  session->removeAllUnreviewed();
  ProjectFile decided = session->project();
  session->applySnapshot({project, std::nullopt});
  EXPECT_FALSE(session->currentID());  // an absent cursor stays absent
  session->applySnapshot({decided, std::string("filler-9999")});
  EXPECT_FALSE(session->currentID());  // everything decided
}

TEST_F(SessionTest, ACursorStepAloneIsNoUndoStep) {
  openSpeech();
  const EditSession::Snapshot same{session->project(), std::string("pause-8600")};
  session->registerUndo(same);
  EXPECT_EQ(undo->undoCount(), 0u);
}

TEST_F(SessionTest, WithoutAnUndoManagerEverythingStillWorks) {
  session = EditSession::make(fixtures::projectWith(fixtures::speechAnalysis()), nullptr, main, quietAccess());
  session->decide("pause-2200", Decision::remove);
  session->dragSensitivity(0.8);
  session->setSensitivity(0.8);
  session->crossOut(1, 2);
  EXPECT_EQ(session->project().decisions.size(), 1u);
  EXPECT_EQ(session->project().sensitivity, 0.8);
  EXPECT_EQ(session->project().deleted.size(), 1u);
  session->close();
}

TEST_F(SessionTest, RefreshingKeepsTheCursorNearWhereItWas) {
  openSpeech();
  session->select("pause-5500");
  // A list without pause-5500: the first undecided at or after its start.
  std::vector<Suggestion> list = session->suggestions();
  list.erase(list.begin() + 2);
  session->decide("filler-7600", Decision::keep);
  session->select("pause-5500");
  session->refreshSuggestions(list);
  EXPECT_EQ(session->currentID(), "pause-8600");
  // Nothing undecided after it: the first undecided of the list.
  session->select("pause-8600");
  list.pop_back();
  session->refreshSuggestions(list);
  EXPECT_EQ(session->currentID(), "filler-1500");
}

TEST_F(SessionTest, EachStepIsNamedForItsEditAndKeepsTheNameThroughUndoAndRedo) {
  openSpeech();
  session->setStepNaming([](EditSession::Edit edit) { return "edit " + std::to_string(int(edit)); });
  using E = EditSession::Edit;
  const std::vector<std::pair<E, std::function<void()>>> edits = {
      {E::keep, [&] { session->decide("filler-1500", Decision::keep); }},
      {E::remove, [&] { session->decide("pause-2200", Decision::remove); }},
      {E::removeAll, [&] { session->removeAllUnreviewed(); }},
      {E::crossOut, [&] { session->crossOut(1.0, 1.4); }},
      {E::restore, [&] { session->uncross(1.0, 1.2); }},
      {E::restore, [&] { session->restore(1.2, 1.4); }},
      {E::rename, [&] { session->renameSpeaker(1, "Bo"); }},
      {E::assignTurn, [&] { session->assignTurn(0, TimeRange(4.5, 8.6)); }},
      {E::mergeSpeakers, [&] { session->mergeSpeaker(0, 1); }},
      {E::pauseLimit, [&] { session->setPauseLimit(1.5); }},
      {E::noiseReduction, [&] { session->setNoiseReduction(!session->project().settings.noiseReduction); }},
      {E::evenVoices, [&] { session->setEvenVoices(!session->project().settings.evenVoices); }},
      {E::roomTone, [&] { session->setRoomTone(!session->project().settings.roomTone); }},
      {E::sensitivity, [&] { session->dragSensitivity(0.7), session->dragSensitivity(0.9), session->endDrag(); }},
      {E::noiseStrength, [&] { session->dragNoiseStrength(0.6), session->endDrag(); }},
  };
  for (const auto& [edit, run] : edits) {
    const auto name = "edit " + std::to_string(int(edit));
    SCOPED_TRACE(name);
    const auto steps = undo->undoCount();
    run();
    EXPECT_EQ(undo->undoCount(), steps + 1);
    EXPECT_EQ(undo->undoActionName(), name);
    undo->undo();
    EXPECT_EQ(undo->redoActionName(), name);
    undo->redo();
    EXPECT_EQ(undo->undoActionName(), name);
  }
  // A call that changes nothing leaves the newest step's name alone.
  session->setPauseLimit(1.5);
  EXPECT_EQ(undo->undoActionName(), "edit " + std::to_string(int(E::noiseStrength)));
}
