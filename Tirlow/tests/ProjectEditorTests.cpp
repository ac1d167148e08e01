// The project editor on a real edit session and package: autosave and
// closing on a clock moved by hand, the sources, the playhead and word
// marks, selection, review and every menu command.
#include <set>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Tirlow/tests/support/EditorFixture.h"
#include "TirlowCore/Project/ProjectPackage.h"

namespace tirlow {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::EditorFixture;
using SaveState = ProjectEditor::SaveState;
using ms = std::chrono::milliseconds;

// ---- saving and closing ----

using ProjectEditorSave = EditorFixture;

// Each edit restarts the half-second wait. Edits at 0 and 300 ms put the write at 800 ms: at 799
// ms nothing has been written, and one more millisecond brings it.
TEST_F(ProjectEditorSave, EditsInABurstMakeOneWriteHalfASecondAfterTheLast) {
  openSpeech();
  EXPECT_EQ(editor->saveState(), SaveState::saved);
  session->crossOut(0.5, 0.9);
  // The state turns to saving with the edit itself, not with the write, so unsaved work never
  // reads as saved.
  EXPECT_EQ(editor->saveState(), SaveState::saving);
  clock->advance(300ms);
  session->crossOut(1.0, 1.4);
  clock->advance(499ms);
  EXPECT_TRUE(writes.empty());
  clock->advance(1ms);
  // The list holds the hand-moved clock's time at each write.
  EXPECT_EQ(writes, std::vector<ms>{800ms});
  // The write itself finishes in real time, which the clock does not move, so its result has to be
  // waited for before the package is read.
  ASSERT_TRUE(savedEventually());
  EXPECT_EQ(ProjectPackage::read(package), session->project());
  clock->advance(10s);
  EXPECT_EQ(writes.size(), 1u);
  // Both edits are counted, though one write covered them.
  EXPECT_EQ(editor->changes(), 2);
}

TEST_F(ProjectEditorSave, AFailedWriteRetriesEveryFiveSecondsAndAnEditReschedulesIt) {
  openSpeech();
  // Set before the edit, so the first autosave already fails.
  failWrites = true;
  session->crossOut(0.5, 0.9);
  clock->advance(500ms);
  EXPECT_EQ(editor->saveState(), SaveState::failed);
  clock->advance(10s);
  // The first try comes 500 ms after the edit and the retries 5 s apart, so at 10.5 s on the clock
  // there have been three.
  EXPECT_EQ(writes, (std::vector<ms>{500ms, 5500ms, 10500ms}));
  EXPECT_EQ(editor->saveState(), SaveState::failed);
  clock->advance(1000ms);  // 11.5 s
  // Writes work again before the next edit. The edit then sets its own write for 12.0 s in place
  // of the retry due at 15.5 s.
  failWrites = false;
  session->crossOut(1.0, 1.4);
  EXPECT_EQ(editor->saveState(), SaveState::saving);
  clock->advance(500ms);
  EXPECT_EQ(writes.back(), 12000ms);
  ASSERT_TRUE(savedEventually());
  clock->advance(20s);  // the retry the edit replaced never runs
  // Three failed tries and the one that succeeded.
  EXPECT_EQ(writes.size(), 4u);
}

TEST_F(ProjectEditorSave, AChangeDuringAWriteKeepsSavingUntilItsOwnSave) {
  openSpeech();
  // From here a write waits until the test lets it finish.
  hold.emplace();
  // Writes at once, with no half-second wait, so the clock need not move.
  editor->startSave();
  ASSERT_EQ(writes.size(), 1u);
  session->crossOut(0.5, 0.9);  // while the write waits
  // The held write is copied out before the hold is lifted. The later write then runs freely,
  // while the copy still controls this one.
  auto first = *hold;
  hold.reset();
  first.finish();
  // Gives the first write real time to report back. If it wrongly set the state to saved, the next
  // check would see it.
  testing::spin(50ms);
  // The finished write holds the project from before the edit, so saved would be untrue until the
  // second write is done.
  EXPECT_EQ(editor->saveState(), SaveState::saving);
  clock->advance(500ms);
  EXPECT_EQ(writes.size(), 2u);
  ASSERT_TRUE(savedEventually());
  EXPECT_EQ(ProjectPackage::read(package), session->project());
}

TEST_F(ProjectEditorSave, StartSaveWhileAnAutosaveWaitsRunsBoth) {
  openSpeech();
  session->crossOut(0.5, 0.9);
  editor->startSave();
  clock->advance(500ms);
  // An explicit save does not cancel the autosave already waiting: one write comes at 0 ms, the
  // other at 500 ms.
  EXPECT_EQ(writes, (std::vector<ms>{0ms, 500ms}));
  ASSERT_TRUE(savedEventually());
  EXPECT_EQ(ProjectPackage::read(package), session->project());
}

TEST_F(ProjectEditorSave, CloseWhenSavedWritesNothingAndTwiceIsHarmless) {
  openSpeech();
  // An empty result means there was nothing left to write, so a caller has nothing to wait for.
  EXPECT_FALSE(editor->close().has_value());
  EXPECT_FALSE(editor->close().has_value());
  testing::spin(20ms);
  EXPECT_TRUE(writes.empty());
  // Opening alone puts nothing on disk, so a project without edits leaves no package here.
  EXPECT_FALSE(std::filesystem::exists(package));
  EXPECT_TRUE(session->isClosed());
}

TEST_F(ProjectEditorSave, AnEditThenCloseInTheSameTurnIsWrittenByTheFinalSave) {
  openSpeech();
  session->crossOut(0.5, 0.9);
  // The autosave is still half a second away. Close does not wait for it but writes now, and hands
  // back the final save for the caller to wait on.
  auto final = editor->close();
  ASSERT_TRUE(final.has_value());
  EXPECT_TRUE(await(*final));
  EXPECT_EQ(ProjectPackage::read(package), session->project());
  clock->advance(5s);  // the waiting autosave was cancelled
  EXPECT_EQ(writes.size(), 1u);

  // A closed editor counts no edits and schedules nothing.
  const auto changes = editor->changes();
  // The session still takes the edit, but the closed editor must neither count it nor schedule a
  // write for it.
  session->crossOut(2.0, 2.2);
  clock->advance(5s);
  EXPECT_EQ(editor->changes(), changes);
  EXPECT_EQ(writes.size(), 1u);
}

TEST_F(ProjectEditorSave, CloseDuringAWriteWritesAgainAndTheNewestProjectWins) {
  openSpeech();
  session->crossOut(0.5, 0.9);
  // Held before the clock moves, so the autosave at 500 ms starts and then hangs with the project
  // of the first edit.
  hold.emplace();
  clock->advance(500ms);
  ASSERT_EQ(writes.size(), 1u);
  auto interrupted = *hold;
  hold.reset();
  session->crossOut(1.0, 1.4);
  // Does not wait for the hung write, which lacks the second edit, but starts another with the
  // newest project.
  auto final = editor->close();
  ASSERT_TRUE(final.has_value());
  EXPECT_TRUE(await(*final));
  // The older write is let go only after the newer one is done, the order in which it could
  // overwrite the second edit. The package must still hold the newest project.
  interrupted.finish();
  testing::spin(50ms);
  EXPECT_EQ(ProjectPackage::read(package), session->project());
}

TEST_F(ProjectEditorSave, UndoAndRedoAskToRevealTheSuggestionUnderReview) {
  openSpeech();
  session->select("pause-5500");
  editor->keepCurrent();
  ASSERT_TRUE(editor->reveal().has_value());
  // The serial grows with each request to reveal, so a request for the same place as before still
  // counts as new.
  const auto serial = editor->reveal()->serial;
  undo->undo();
  ASSERT_TRUE(editor->reveal().has_value());
  EXPECT_EQ(editor->reveal()->serial, serial + 1);
  // Keeping had moved the review on; undoing brings back the suggestion whose decision was undone,
  // and its paragraph is revealed.
  EXPECT_EQ(*session->currentID(), "pause-5500");
  EXPECT_EQ(editor->reveal()->block, 1);
  undo->redo();
  EXPECT_EQ(editor->reveal()->serial, serial + 2);
}

// ---- sources ----

using ProjectEditorSources = EditorFixture;

// Two sources under one analysis, so that each can be given its own fault.
ProjectFile twoSources() {
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  project.sources.push_back(fixtures::sourceNamed("second.wav"));
  return project;
}

TEST_F(ProjectEditorSources, AMissingSourceComesBeforeAChangedOne) {
  open(twoSources(), answering({{std::nullopt, ProjectError::missingSource("interview.wav")},
                                {folder / "second.wav", ProjectError::sourceChanged("second.wav")}}));
  openSources(WaveformCache{folder / "waves"});
  // A missing source is reported with its index, which locateSource needs later to say which one
  // is being replaced.
  EXPECT_EQ(editor->sourceIssue(), SourceIssue::missing(0, "interview.wav"));
  EXPECT_EQ(editor->playbackFailure(), "\u201cinterview.wav\u201d can\u2019t be found, so playback stopped.");
  EXPECT_EQ(editor->waveform(), WaveformState::failed());
  EXPECT_EQ(editor->playback(), nullptr);
  // The changed file still has its path, the missing one has none. The list keeps one place for
  // each source so the indices stay right.
  EXPECT_EQ(editor->sourceURLs(),
            (std::vector<std::optional<std::filesystem::path>>{std::nullopt, folder / "second.wav"}));
  editor->dismissSourceIssue();  // only a changed source can be put aside
  EXPECT_FALSE(editor->sourceIssueDismissed());
}

TEST_F(ProjectEditorSources, AChangedSourceCanBePutAsideUntilTheSourcesOpenAgain) {
  open(fixtures::projectWith(fixtures::speechAnalysis()),
       answering({{folder / "interview.wav", ProjectError::sourceChanged("interview.wav")}}));
  openSources();
  EXPECT_EQ(editor->sourceIssue(), SourceIssue::changed("interview.wav"));
  EXPECT_EQ(editor->playbackFailure(), "\u201cinterview.wav\u201d has changed since this project was prepared.");
  editor->dismissSourceIssue();
  EXPECT_TRUE(editor->sourceIssueDismissed());
  // Opening the sources again asks the question afresh: the issue is still there, and having put
  // it aside no longer counts.
  await(editor->reopenSources());
  EXPECT_FALSE(editor->sourceIssueDismissed());
  EXPECT_EQ(editor->sourceIssue(), SourceIssue::changed("interview.wav"));
}

TEST_F(ProjectEditorSources, WithoutAnAnalysisNothingOpensAndTheWaveformFails) {
  ProjectFile project;
  project.sources = {fixtures::sourceNamed("a.wav")};
  open(project);
  openSources(WaveformCache{folder / "waves"});
  EXPECT_EQ(editor->playback(), nullptr);
  // The project does name a source, but without an analysis its path is not even resolved.
  EXPECT_TRUE(editor->sourceURLs().empty());
  EXPECT_EQ(editor->waveform(), WaveformState::failed());
}

TEST_F(ProjectEditorSources, LocatingRefusesAnotherRecordingThenTakesTheMovedOriginal) {
  std::filesystem::create_directories(folder / "was");
  std::filesystem::create_directories(folder / "now");
  testing::writeWav(folder / "was" / "talk.wav", 14.0);
  testing::writeWav(folder / "now" / "other.wav", 3.0);
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  // The reference is made while the file is still at its first path; the rename after it turns
  // this into a moved original.
  project.sources = {SourceRef::make(folder / "was" / "talk.wav")};
  std::filesystem::rename(folder / "was" / "talk.wav", folder / "now" / "talk.wav");
  open(project, EditSession::SourceAccess::standard());
  openSources(WaveformCache{folder / "waves"});
  ASSERT_EQ(editor->sourceIssue(), SourceIssue::missing(0, "talk.wav"));

  // There is one source, so index 1 does not exist. The call refuses and leaves no message, since
  // no choice of file was at fault.
  EXPECT_FALSE(await(editor->locateSource(1, folder / "now" / "talk.wav")));
  EXPECT_FALSE(editor->locateProblem().has_value());
  // A readable recording, but of 3 s instead of 14: it is refused, and the message names the file
  // to look for.
  EXPECT_FALSE(await(editor->locateSource(0, folder / "now" / "other.wav")));
  EXPECT_EQ(editor->locateProblem(), "\u201cother.wav\u201d isn\u2019t the recording of this project. Choose \u201ctalk.wav\u201d.");
  EXPECT_FALSE(await(editor->locateSource(0, folder / "now" / "nothing.wav")));
  EXPECT_EQ(editor->locateProblem(), "\u201cnothing.wav\u201d can\u2019t be read.");
  // Refused files change nothing in the project, so there is nothing to save.
  EXPECT_EQ(editor->saveState(), SaveState::saved);

  // Taking the right file clears the last message and opens playback, which reads the real
  // recording, hence the longer limit.
  EXPECT_TRUE(await(editor->locateSource(0, folder / "now" / "talk.wav"), 30s));
  EXPECT_FALSE(editor->locateProblem().has_value());
  EXPECT_FALSE(editor->sourceIssue().has_value());
  EXPECT_EQ(editor->saveState(), SaveState::saving);  // the new source is saved
  EXPECT_NE(editor->playback(), nullptr);
  EXPECT_EQ(editor->sourceFolder(), folder / "now");
  // The waveform is built in the background after the sources have opened, so its end has to be
  // waited for.
  ASSERT_TRUE(testing::runUntil([&] { return editor->waveform().kind != WaveformState::Kind::building; }));
  EXPECT_EQ(editor->waveform().kind, WaveformState::Kind::ready);
  EXPECT_EQ(editor->waveform().peaks.size(), 1u);
  clock->advance(500ms);
  ASSERT_TRUE(savedEventually());
  // The new place must reach the package too, or the next opening would miss the file again.
  EXPECT_EQ(ProjectPackage::read(package).sources, session->project().sources);
}

TEST_F(ProjectEditorSources, AnUnreadableRecordingLeavesNoEngineAndSaysWhy) {
  testing::writeText(folder / "talk.wav", "not a wav file at all");
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  // The source lookup finds no fault with the file, so the trouble shows only when the engine
  // tries to read it.
  open(project, answering({{folder / "talk.wav", std::nullopt}}));
  openSources();
  EXPECT_EQ(editor->playback(), nullptr);
  EXPECT_EQ(editor->playbackFailure(), "\u201ctalk.wav\u201d can\u2019t be read, so playback stopped.");
  // A source issue stands for a missing or changed file. This one is neither, so only the playback
  // failure speaks of it.
  EXPECT_FALSE(editor->sourceIssue().has_value());
}

// ---- playback on the virtual output ----

struct ProjectEditorPlayback : EditorFixture {
  // Opens a project on a real 14 s recording, with the standard source access, so the engine reads
  // true audio. The file has to exist before the reference to it is made.
  void SetUp() override {
    testing::writeWav(folder / "talk.wav", 14.0);
    auto project = fixtures::projectWith(fixtures::speechAnalysis());
    project.sources = {SourceRef::make(folder / "talk.wav")};
    open(project, EditSession::SourceAccess::standard());
    openSources(WaveformCache{folder / "waves"});
    // A fatal failure in SetUp keeps the test body from running, so the tests may use the engine
    // without checking it for null.
    ASSERT_NE(editor->playback(), nullptr);
  }
  // Moves the playback clock in ticks until `done` holds.
  bool playUntil(const std::function<bool()>& done) {
    // Bounded by real time, not by ticks: on a busy machine the renderer
    // falls behind the ticks and playback takes more of them.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      // Gives up with false, so a playback that never gets there fails the test and does not hang
      // it.
      if (std::chrono::steady_clock::now() > guard) return false;
      playbackClock->advance(PlaybackEngine::tickInterval);
      // The tick alone moves only the clock. The short spin lets events and the renderer catch up
      // before the condition is read again.
      testing::spin(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Loading takes real time, whatever the playback clock says, so it is waited for with a limit of
  // its own.
  bool loaded(const PlaybackEngine& engine) {
    return testing::runUntil([&] { return !engine.isLoading(); }, 30s);
  }
};

TEST_F(ProjectEditorPlayback, PlayPauseJumpBackAndListeningFollowTheEngine) {
  auto& engine = *editor->playback();
  ASSERT_TRUE(loaded(engine));
  EXPECT_FALSE(editor->commandState().isOriginal);
  // Playback starts on the cleaned sound; one toggle switches to the original and the next one
  // back.
  editor->perform(EditorCommand::toggleListening);
  EXPECT_TRUE(editor->commandState().isOriginal);
  editor->perform(EditorCommand::toggleListening);
  EXPECT_EQ(engine.mode(), RenderMode::cleaned);

  editor->seek(3.0);
  EXPECT_DOUBLE_EQ(engine.position(), 3.0);
  // From 3.0 s five seconds back would be -2, so the position stops at 0.
  editor->perform(EditorCommand::backFiveSeconds);
  EXPECT_DOUBLE_EQ(engine.position(), 0.0);
  EXPECT_DOUBLE_EQ(editor->playhead(), 0.0);

  editor->perform(EditorCommand::playPause);
  EXPECT_TRUE(editor->commandState().isPlaying);
  ASSERT_TRUE(playUntil([&] { return editor->playhead() > 1.0; }));
  EXPECT_EQ(editor->markedWord(), 1);  // "well" starts at 1.0 s of source time
  editor->perform(EditorCommand::playPause);
  EXPECT_FALSE(engine.isPlaying());

  // Every edit reaches the engine.
  session->crossOut(4.5, 5.5);
  testing::spin(10ms);
  // The changed plan reaches the engine some time after the edit, so its length is polled until it
  // matches the plan's.
  EXPECT_TRUE(testing::runUntil([&] { return engine.duration() == session->plan().duration(); }));
}

TEST_F(ProjectEditorPlayback, AReviewMomentPausesTheMainEngineAndEndsByItself) {
  // A new session already has its first suggestion under review, so it is cleared to test the
  // empty case.
  session->select(std::nullopt);
  editor->playMoment();  // nothing under review
  EXPECT_EQ(editor->moment(), nullptr);
  session->select("pause-5500");
  editor->perform(EditorCommand::playPause);
  // The main engine was started just before, so hearing a suggestion has to pause it, or both
  // would sound at once.
  editor->perform(EditorCommand::playSuggestion);
  ASSERT_NE(editor->moment(), nullptr);
  EXPECT_FALSE(editor->playback()->isPlaying());
  editor->togglePlayback();  // stops the moment only
  EXPECT_EQ(editor->moment(), nullptr);
  EXPECT_FALSE(editor->playback()->isPlaying());

  editor->playMoment();
  ASSERT_NE(editor->moment(), nullptr);
  auto moment = editor->moment();
  ASSERT_TRUE(loaded(*moment));
  EXPECT_TRUE(moment->isPlaying());
  // The moment has to clear itself when it has played out. Position, length and error are printed
  // only on failure, to tell a stalled moment from one that failed.
  EXPECT_TRUE(playUntil([&] { return editor->moment() == nullptr; }))
      << moment->position() << " of " << moment->duration() << (moment->isPlaying() ? " playing" : " stopped")
      << moment->error().value_or("");
  // The end of a moment does not start the main engine again.
  EXPECT_FALSE(editor->playback()->isPlaying());
  EXPECT_TRUE(editor->exportRequest().graphs != nullptr);
}

// ---- playhead, selection and word marks ----

using ProjectEditorEditing = EditorFixture;

TEST_F(ProjectEditorEditing, SeekClampsToTheEditAndIgnoresWhatIsNotANumber) {
  openSpeech();
  // The limit is the length of the edited recording, not of the source.
  const double length = session->plan().duration();
  editor->seek(-3);
  EXPECT_EQ(editor->playhead(), 0);
  editor->seek(length + 10);
  EXPECT_EQ(editor->playhead(), length);
  // NaN compares false with both limits, so clamping alone would not catch it; the playhead has to
  // stay where it was.
  editor->seek(std::nan(""));
  EXPECT_EQ(editor->playhead(), length);
  editor->seek(2.0);
  // A step of 0.00005 s is too small to count, so the player's tiny differences do not move the
  // playhead. Half a second does.
  editor->followPlayer(2.00005);
  EXPECT_EQ(editor->playhead(), 2.0);
  editor->followPlayer(2.5);
  EXPECT_EQ(editor->playhead(), 2.5);
}

TEST_F(ProjectEditorEditing, APlayheadMoveAcrossParagraphsTellsExactlyTwo) {
  openSpeech();
  ASSERT_EQ(editor->layout().blocks.size(), 3u);
  EXPECT_EQ(editor->markedWord(), 0);
  std::vector<qint64> told;
  QObject::connect(editor.get(), &ProjectEditor::wordMarkChanged, [&](qint64 block) { told.push_back(block); });
  // Word 1 is in the same paragraph as word 0, so that paragraph is told once and not once for
  // each word.
  editor->seek(editor->wordEditedTime(1));
  EXPECT_EQ(told, std::vector<qint64>{0});  // within the first paragraph
  told.clear();
  editor->seek(editor->wordEditedTime(5));
  // Word 5 is in the second paragraph: the first has to lose the mark and the second to gain it.
  EXPECT_EQ(told, (std::vector<qint64>{0, 1}));
  told.clear();
  // Still inside the same word, so no paragraph needs to be drawn again.
  editor->seek(editor->wordEditedTime(5) + 0.01);
  EXPECT_TRUE(told.empty());

  const auto& blocks = editor->layout().blocks;
  // Only the paragraph that holds the playhead's word gets the mark.
  EXPECT_EQ(editor->paragraphInput(blocks[1], 17).playheadWord, 5);
  EXPECT_FALSE(editor->paragraphInput(blocks[0], 17).playheadWord.has_value());

  // The registrar channel tells only the readers of those blocks.
  int first = 0, third = 0;
  // The first closure records what it reads; the second runs when any of that changes. The counts
  // thus tell which paragraphs would be drawn again.
  platform::withObservationTracking([&] { (void)editor->paragraphInput(blocks[0], 17); }, [&] { ++first; });
  platform::withObservationTracking([&] { (void)editor->paragraphInput(blocks[2], 17); }, [&] { ++third; });
  // Word 9 is in the third paragraph. The playhead leaves the second for it, so the first one's
  // reader must stay untouched.
  editor->seek(editor->wordEditedTime(9));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(third, 1);
}

TEST_F(ProjectEditorEditing, ClicksSelectExtendAndMoveThePlayhead) {
  openSpeech();
  editor->selectWord(5, false);
  editor->selectWord(2, true);
  // The extending click went backwards, from 5 to 2, but a range is stored with its lower word
  // first.
  EXPECT_EQ(editor->selection(), (WordRange{2, 5}));
  // The anchor stays at the word first clicked, so a further extending click measures from 5
  // again.
  EXPECT_EQ(editor->anchor(), 5);
  EXPECT_DOUBLE_EQ(editor->playhead(), editor->wordEditedTime(2));
  // From the start of word 2 to the end of word 5, in source time.
  EXPECT_EQ(editor->selectionTimes(), TimeRange(1.5, 5.5));
  editor->selectWord(99, false);  // outside the words
  EXPECT_EQ(editor->selection(), (WordRange{2, 5}));

  // Given from last to first: the range is put in order, while the anchor takes the first
  // argument.
  editor->selectWords(8, 6);
  EXPECT_EQ(editor->selection(), (WordRange{6, 8}));
  EXPECT_EQ(editor->anchor(), 8);

  // A pause token: the selection clears, the playhead goes to its edited start.
  const auto& blocks = editor->layout().blocks;
  const auto tokens = editor->paragraphInput(blocks[1], 17).tokens;
  const auto pause = std::find_if(tokens.begin(), tokens.end(), [](const auto& t) { return t.isPause(); });
  ASSERT_NE(pause, tokens.end());
  editor->activate(*pause, false);
  EXPECT_FALSE(editor->selection().has_value());
  EXPECT_FALSE(editor->anchor().has_value());
  EXPECT_EQ(session->currentID(), pause->id);
  // The token's start is in source time, while the playhead counts in edited time, so it has to go
  // through the time map.
  EXPECT_DOUBLE_EQ(editor->playhead(), editor->timeMap().editedTime(pause->start));

  // A filler with words selects its first word.
  const auto filler = std::find_if(tokens.begin(), tokens.end(), [](const auto& t) { return t.isFiller(); });
  ASSERT_NE(filler, tokens.end());
  editor->activate(*filler, false);
  EXPECT_EQ(session->currentID(), "filler-7600");
  EXPECT_EQ(editor->selection(), (WordRange{7, 7}));

  // An extending click without an anchor selects one word and anchors there.
  openSpeech();
  // The project was opened again just before, which leaves no selection or anchor from the clicks
  // above.
  editor->selectWord(3, true);
  EXPECT_EQ(editor->selection(), (WordRange{3, 3}));
  EXPECT_EQ(editor->anchor(), 3);
}

TEST_F(ProjectEditorEditing, SpeakersNamesAndTheirParagraphs) {
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  auto& analysis = project.analysis.mutate();
  // The turn and its words are changed together, so the transcript agrees with itself about who
  // speaks.
  analysis.transcript.turns[2].speaker = 4;
  for (auto& word : analysis.transcript.words)
    if (word.start >= 10) word.speaker = 4;
  open(project);
  // The list runs without gaps up to the highest speaker used, so 2 and 3 are listed though only 4
  // was set.
  EXPECT_EQ(editor->listedSpeakers(), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(editor->speakerName(0), "Ana");
  // Indices count from zero and the default names from one, so an unnamed index 2 is Speaker 3.
  EXPECT_EQ(editor->speakerName(2), "Speaker 3");
  const auto& blocks = editor->layout().blocks;
  EXPECT_EQ(editor->paragraphInput(blocks[2], 17).name, "Speaker 5");

  editor->assignSpeaker(2, 1);  // the last turn's paragraph goes to Ben
  EXPECT_EQ(editor->paragraphInput(blocks[2], 17).name, "Ben");
  EXPECT_EQ(undo->undoCount(), 1u);
  // Neither a turn that does not exist nor a missing one may leave an undo step that would undo
  // nothing.
  editor->assignSpeaker(7, 0);  // no such turn
  editor->assignSpeaker(std::nullopt, 0);
  EXPECT_EQ(undo->undoCount(), 1u);
  // The export gets the default names too, so no speaker arrives there without one.
  EXPECT_EQ(editor->exportRequest().speakerNames, (std::vector<std::string>{"Ana", "Ben", "Speaker 3", "Speaker 4", "Speaker 5"}));

  // A damaged file's huge speaker index lists no more speakers.
  auto damaged = fixtures::projectWith(fixtures::speechAnalysis());
  damaged.analysis.mutate().transcript.turns[0].speaker = 1'000'000'000;
  open(damaged);
  // Filling the list up to this index would mean a billion names, so the index is left out of it.
  EXPECT_EQ(editor->listedSpeakers(), (std::vector<std::int64_t>{0, 1}));
}

TEST_F(ProjectEditorEditing, CachesFollowThePlanAndTheTranscript) {
  openSpeech();
  // The address is kept to show later that the very same layout is still in use, not an equal one
  // built again.
  const auto* layout = &editor->layout();
  const auto before = editor->timeMap().editedEnd;
  QSignalSpy document(editor.get(), &ProjectEditor::documentChanged);
  QSignalSpy state(editor.get(), &ProjectEditor::stateChanged);
  editor->seek(1.0);
  // Moving the playhead must not announce a changed document, or every tick of playback would have
  // the transcript laid out again.
  EXPECT_EQ(document.count(), 0);
  session->crossOut(4.5, 5.5);
  EXPECT_GT(document.count(), 0);
  session->select("pause-5500");
  EXPECT_GT(state.count(), 0);
  EXPECT_EQ(&editor->layout(), layout);  // the transcript did not change
  // Crossing out 4.5 to 5.5 takes one second from the edited end.
  EXPECT_NEAR(editor->timeMap().editedEnd, before - 1.0, 1e-6);
  // The kept layout must also equal a fresh build, so keeping it has not left it out of date.
  EXPECT_EQ(editor->layout(), TranscriptLayout::build(session->project().analysis->transcript));
}

// ---- review ----

using ProjectEditorReview = EditorFixture;

TEST_F(ProjectEditorReview, ReviewingFirstUndecidedAndTheCard) {
  openSpeech();
  // Starts on the other tab, so the switch to the clean-up tab can be seen.
  editor->showPanelTab(PanelTab::sound);
  editor->reviewFirstUndecided();
  EXPECT_EQ(session->currentID(), "filler-1500");
  EXPECT_EQ(editor->panelTab(), PanelTab::cleanUp);
  ASSERT_TRUE(editor->reveal().has_value());
  EXPECT_EQ(editor->reveal()->block, 0);

  auto card = editor->reviewCard();
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->title, "\u201cum\u201d");
  EXPECT_EQ(card->speaker, "Ana");
  EXPECT_EQ(card->position, 1);
  EXPECT_EQ(card->total, std::int64_t(session->suggestions().size()));
  // The context is the words around the marked one, here those on either side of the "um".
  EXPECT_EQ(card->context.before, "so well");
  EXPECT_EQ(card->context.after, "the");
  // The "um" starts at 1.5 s; the card shows whole seconds and drops the rest.
  EXPECT_EQ(card->time, "0:01");

  session->select("pause-5500");
  card = editor->reviewCard();
  ASSERT_TRUE(card.has_value());
  EXPECT_TRUE(card->isPause);
  EXPECT_EQ(card->title, "Pause");
  // Third in order, after filler-1500 and pause-2200.
  EXPECT_EQ(card->position, 3);
  EXPECT_EQ(card->context.marked, "(pause)");
  EXPECT_EQ(card->speaker, "Ben");

  // With every suggestion decided there is nothing left to review, so there is no card.
  editor->perform(EditorCommand::removeAllLeft);
  EXPECT_FALSE(editor->reviewCard().has_value());
  const auto tab = editor->panelTab();
  editor->showPanelTab(PanelTab::sound);
  editor->reviewFirstUndecided();  // every suggestion decided: nothing
  // The tab stays as it was: without an undecided suggestion the panel must not jump.
  EXPECT_EQ(editor->panelTab(), PanelTab::sound);
  (void)tab;
}

TEST_F(ProjectEditorReview, DecidingCommitsAnOpenSliderDragFirst) {
  openSpeech();
  editor->setDraggingSensitivity(true);
  session->dragSensitivity(0.7);
  // Counted while the drag is still open, before it has a step of its own.
  const auto undos = undo->undoCount();
  session->select("pause-2200");
  // The decision closes the drag first. One undo then takes back only the decision, and the next
  // one the slider.
  editor->apply(TokenAction::remove, "pause-2200");
  EXPECT_FALSE(editor->draggingSensitivity());
  EXPECT_EQ(undo->undoCount(), undos + 2);  // the drag's step, then the decision's
  EXPECT_EQ(session->project().decisions.at("pause-2200"), Decision::remove);
}

// ---- every menu command ----

TEST_F(ProjectEditorReview, EveryCommandRow) {
  openSpeech();
  auto& e = *editor;
  // Reads the state again at each call, so the checks below never see an old copy.
  const auto state = [&] { return e.commandState(); };

  const auto before = state();
  e.perform(EditorCommand::newProject);
  // The editor has nothing of its own to do for this command, so its state stays as it was.
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(before.hasSuggestions && before.hasUnreviewed && before.showsPanel);

  e.perform(EditorCommand::export_);
  EXPECT_TRUE(e.showsExport());
  EXPECT_TRUE(state().showsSheet);
  e.setShowsExport(false);

  e.perform(EditorCommand::deleteWords);  // no selection: nothing
  EXPECT_TRUE(session->project().deleted.empty());
  // Words 4 and 5 run from 4.5 to 5.5 s, which is the single range stored as deleted.
  e.selectWords(4, 5);
  e.perform(EditorCommand::deleteWords);
  EXPECT_EQ(session->project().deleted, std::vector<TimeRange>{TimeRange(4.5, 5.5)});
  EXPECT_EQ(e.selection(), (WordRange{4, 5}));  // crossing out keeps the selection
  e.perform(EditorCommand::restoreWords);
  EXPECT_TRUE(session->project().deleted.empty());

  // Hidden first, to show that choosing a tab also brings the panel back.
  e.setShowsPanel(false);
  e.perform(EditorCommand::soundTab);
  EXPECT_EQ(e.panelTab(), PanelTab::sound);
  EXPECT_TRUE(e.showsPanel());
  e.perform(EditorCommand::cleanUpTab);
  EXPECT_EQ(e.panelTab(), PanelTab::cleanUp);
  e.perform(EditorCommand::toggleSidePanel);
  EXPECT_FALSE(e.showsPanel());
  e.perform(EditorCommand::toggleSidePanel);
  EXPECT_TRUE(e.showsPanel());

  e.perform(EditorCommand::bigger);
  // The size starts at 17 and goes in steps of 2.
  EXPECT_EQ(e.transcriptFontSize(), 19);
  e.perform(EditorCommand::smaller);
  EXPECT_EQ(e.transcriptFontSize(), 17);
  // Seven steps lead from 17 to 31, so the last three of the ten meet the upper limit.
  for (int i = 0; i < 10; ++i) e.perform(EditorCommand::bigger);
  EXPECT_EQ(e.transcriptFontSize(), 31);
  EXPECT_FALSE(state().canEnlarge);
  // Ten steps lead from 31 down to 11; the last two must change nothing.
  for (int i = 0; i < 12; ++i) e.perform(EditorCommand::smaller);
  EXPECT_EQ(e.transcriptFontSize(), 11);
  EXPECT_FALSE(state().canShrink);
  EXPECT_TRUE(state().canEnlarge);

  // Without an engine the playback commands do nothing.
  for (auto command : {EditorCommand::playPause, EditorCommand::backFiveSeconds, EditorCommand::toggleListening,
                       EditorCommand::playSuggestion}) {
    e.perform(command);
    EXPECT_FALSE(state().hasPlayback);
    EXPECT_FALSE(state().isPlaying);
    EXPECT_FALSE(state().isOriginal);
    EXPECT_EQ(e.moment(), nullptr);
  }

  // Puts the playhead on word 0, from which the next-word command goes to word 1.
  e.seek(0);
  e.perform(EditorCommand::nextWord);
  EXPECT_EQ(e.selection(), (WordRange{1, 1}));
  e.perform(EditorCommand::previousWord);
  EXPECT_EQ(e.selection(), (WordRange{0, 0}));
  // There is no word before the first, so the selection stays there. The same holds at the other
  // end for word 10, the last.
  e.perform(EditorCommand::previousWord);
  EXPECT_EQ(e.selection(), (WordRange{0, 0}));
  e.selectWord(10, false);
  e.perform(EditorCommand::nextWord);
  EXPECT_EQ(e.selection(), (WordRange{10, 10}));

  EXPECT_TRUE(state().hasCurrent);  // a new session starts on the first suggestion
  session->select(std::nullopt);
  EXPECT_FALSE(state().hasCurrent);
  e.perform(EditorCommand::keep);  // nothing under review
  EXPECT_TRUE(session->project().decisions.empty());
  // With nothing under review, next goes to the first suggestion.
  e.perform(EditorCommand::nextSuggestion);
  EXPECT_EQ(session->currentID(), "filler-1500");
  EXPECT_EQ(e.reveal()->block, 0);
  e.perform(EditorCommand::nextSuggestion);
  EXPECT_EQ(session->currentID(), "pause-2200");
  e.perform(EditorCommand::previousSuggestion);
  EXPECT_EQ(session->currentID(), "filler-1500");
  const auto serial = e.reveal()->serial;
  // Deciding records the choice, moves on to the next suggestion and asks to reveal it, so the
  // serial rises by one.
  e.perform(EditorCommand::keep);
  EXPECT_EQ(session->project().decisions.at("filler-1500"), Decision::keep);
  EXPECT_EQ(session->currentID(), "pause-2200");
  EXPECT_EQ(e.reveal()->serial, serial + 1);
  e.perform(EditorCommand::remove);
  EXPECT_EQ(session->project().decisions.at("pause-2200"), Decision::remove);
  EXPECT_TRUE(state().hasUnreviewed);
  // Covers only what is still undecided: filler-1500 keeps its earlier decision, while filler-7600
  // is removed.
  e.perform(EditorCommand::removeAllLeft);
  EXPECT_FALSE(state().hasUnreviewed);
  EXPECT_EQ(session->project().decisions.at("filler-1500"), Decision::keep);
  EXPECT_EQ(session->project().decisions.at("filler-7600"), Decision::remove);
}

// ---- words of no length ----

using ProjectEditorWords = EditorFixture;

// Deleting cuts exactly the selected words: a word of no length goes only
// when it is selected, and nothing empty is stored.
TEST_F(ProjectEditorWords, ACutCoversExactlyTheSelectedWords) {
  auto analysis = fixtures::speechAnalysis();
  auto& words = analysis.transcript.words;
  // "a" where "yes" starts, "b" where "and" ends.
  words.insert(words.begin() + 4, fixtures::word("a", 4.5, 4.5, 1));
  // The first insertion has moved the later words by one, so "yes" is at 5, "and" at 6, and "b"
  // belongs at 7.
  words.insert(words.begin() + 7, fixtures::word("b", 5.5, 5.5, 1));
  // Guards the indices that the cases below rely on, should the shared transcript change.
  ASSERT_EQ(words[5].text, "yes");
  ASSERT_EQ(words[6].text, "and");
  struct Case {
    const char* what;
    std::int64_t first, last;
    std::set<std::string> removed;  // among a, yes, and, b
  };
  // "a" shares its time with the start of "yes" and "b" with the end of "and". Times alone can't
  // tell whether they were selected, so each is tried alone, with its neighbour and left out.
  const std::vector<Case> cases = {
      {"yes alone", 5, 5, {"yes"}},
      {"and alone", 6, 6, {"and"}},
      {"a alone: nothing", 4, 4, {}},
      {"b alone: nothing", 7, 7, {}},
      {"a with yes", 4, 5, {"a", "yes"}},
      {"and with b", 6, 7, {"and", "b"}},
      {"a to b", 4, 7, {"a", "yes", "and", "b"}},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh project, so no earlier cut counts in it.
    open(fixtures::projectWith(analysis));
    editor->selectWord(c.first, false);
    // Extended only for more than one word, so single-word cases test one plain click.
    if (c.last != c.first) editor->selectWord(c.last, true);
    const auto undos = undo->undoCount();
    editor->perform(EditorCommand::deleteWords);
    settle();
    std::set<std::string> removed;
    // Looks at the four words concerned and asks the plan itself which of them it cuts.
    for (std::size_t i = 4; i <= 7; ++i)
      if (session->plan().removesWord(words[i])) removed.insert(words[i].text);
    EXPECT_EQ(removed, c.removed) << c.what;
    // A cut of nothing must not leave an undo step; any other is exactly one step.
    EXPECT_EQ(undo->undoCount(), undos + (c.removed.empty() ? 0 : 1)) << c.what;
    // Each stored range has a length, also when a word of no length was part of the selection.
    for (const auto& range : session->project().deleted) EXPECT_LT(range.start, range.end) << c.what;
    if (c.removed.empty()) {
      EXPECT_TRUE(session->project().deleted.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace tirlow
