// The editor's window content on a real editor: its rows, the banner for a
// missing or changed recording, the status line and the bigger-text key.
#include <fstream>

#include <QWheelEvent>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

#include "Tirlow/Shared/PanelText.h"

#include "Tirlow/Editor/FrameMonitor.h"
#include "Tirlow/Editor/ProjectToolbar.h"
#include "Tirlow/Editor/SidePanel.h"
#include "Tirlow/Shared/StatusBar.h"
#include "Tirlow/Transcript/TranscriptView.h"
#include "Tirlow/Waveform/WaveformStrip.h"
#include "Tirlow/tests/support/EditorWindowFixture.h"
#include "Tirlow/tests/support/HourProject.h"
#include "Tirlow/tests/support/Screenshot.h"

namespace tirlow {
namespace {

using namespace std::chrono_literals;

// Adds to the window fixture the two broken-recording states and readers for what the banner and
// the status line show. The open helpers only set up the editor; a test calls show itself, so it
// can choose the window's size and change the session before the first layout.
struct EditorViewTest : testing::EditorWindowFixture {
  // A label that is absent and one that is hidden both give an empty string, so comparing with a
  // real text also proves that the label is visible.
  QString text(const char* name) const {
    auto* label = find<QLabel>(name);
    return label && label->isVisibleTo(window.get()) ? label->text() : QString();
  }
  // The editor's recording can't be found (moved away after the project was made).
  void openMissing() {
    std::filesystem::create_directories(folder / "was");
    // The file has to exist while the source reference is made from it. It is removed before the
    // sources open, so the real access check runs into the missing file.
    testing::writeWav(folder / "was" / "talk.wav", 14.0);
    auto project = fixtures::projectWith(fixtures::speechAnalysis());
    project.sources = {SourceRef::make(folder / "was" / "talk.wav")};
    std::filesystem::remove(folder / "was" / "talk.wav");
    open(project, EditSession::SourceAccess::standard());
    openSources();
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on.
    ASSERT_EQ(editor->sourceIssue(), SourceIssue::missing(0, "talk.wav"));
  }
  void openChanged() {
    // The file itself is there and readable; the changed state comes from the scripted answer for
    // its path, not from a difference on disk.
    testing::writeWav(folder / "interview.wav", 14.0);
    open(fixtures::projectWith(fixtures::speechAnalysis()),
         answering({{folder / "interview.wav", ProjectError::sourceChanged("interview.wav")}}));
    openSources();
    ASSERT_EQ(editor->sourceIssue(), SourceIssue::changed("interview.wav"));
  }
  // Object names of the banner's buttons from left to right, empty without a banner. The children
  // come in the order of the object tree, so they are sorted by x to tell what the user sees.
  std::vector<QString> buttons() const {
    std::vector<QString> names;
    auto* banner = view->banner();
    if (!banner) return names;
    auto list = banner->findChildren<QAbstractButton*>();
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    for (auto* button : list) names.push_back(button->objectName());
    return names;
  }
};

TEST_F(EditorViewTest, TheRowsStandInOrderAndThePanelComesAndGoes) {
  openPlaying();
  show();
  EXPECT_EQ(view->banner(), nullptr);
  EXPECT_FALSE(visible("source-issue-row"));
  // Top to bottom: toolbar, transcript beside the panel, waveform, status line.
  const int toolbar = view->toolbar()->geometry().bottom();
  // The transcript, waveform and status line may sit inside nested containers, so their corners
  // are mapped to the view before they are compared.
  const auto transcript = view->transcript()->mapTo(view, QPoint(0, 0));
  const auto strip = view->waveform()->mapTo(view, QPoint(0, 0));
  const auto status = view->statusBar()->mapTo(view, QPoint(0, 0));
  EXPECT_LT(toolbar, transcript.y());
  EXPECT_LT(transcript.y(), strip.y());
  EXPECT_LT(strip.y(), status.y());
  // QRect's bottom is top + height - 1, so a row that ends flush with the view has its bottom at
  // height - 1.
  EXPECT_EQ(view->statusBar()->geometry().bottom(), view->height() - 1);
  EXPECT_TRUE(visible("side-panel"));
  EXPECT_EQ(view->sidePanel()->width(), 300);
  // The panel's left edge plus its 300 pixels has to meet the view's right edge, with no gap and
  // no overhang.
  EXPECT_EQ(view->sidePanel()->mapTo(view, QPoint(0, 0)).x() + 300, view->width());
  EXPECT_EQ(view->frameMonitor(), nullptr);  // no frame log, no monitor

  // The width beside the open panel, to compare with the width once the panel is gone.
  const int wide = view->transcript()->width();
  QTest::mouseClick(find<QAbstractButton>("panel-toggle"), Qt::LeftButton);
  // The new layout arrives through the event loop, so geometry is read only after events have run.
  testing::spin(5ms);
  EXPECT_FALSE(visible("side-panel"));
  EXPECT_EQ(view->transcript()->width(), view->width());  // no divider at its right either
  EXPECT_GT(view->transcript()->width(), wide);
  QTest::mouseClick(find<QAbstractButton>("panel-toggle"), Qt::LeftButton);
  testing::spin(5ms);
  EXPECT_TRUE(visible("side-panel"));
}

TEST_F(EditorViewTest, AFrameLogPutsAMonitorBehindTheTranscript) {
  openPlaying();
  show({1280, 800}, folder / "frames.log");
  ASSERT_NE(view->frameMonitor(), nullptr);
  EXPECT_EQ(view->frameMonitor()->file(), folder / "frames.log");
  EXPECT_TRUE(view->frameMonitor()->isRunning());
  // With no size the monitor covers nothing and takes no mouse events from the transcript.
  EXPECT_EQ(view->frameMonitor()->size(), QSize(0, 0));
}

TEST_F(EditorViewTest, AMissingRecordingOffersOnlyLocateAndShowsARefusal) {
  openMissing();
  show({1000, 700});
  ASSERT_NE(view->banner(), nullptr);
  EXPECT_TRUE(visible("source-issue"));
  EXPECT_EQ(text("source-issue-title"), QString::fromUtf8("\u201ctalk.wav\u201d can\u2019t be found"));
  EXPECT_EQ(text("source-issue-detail"),
            QString::fromUtf8("It may have been moved to another disk or deleted. Locate it to play and export the "
                              "project; your edits are kept."));
  EXPECT_EQ(find("source-issue-problem"), nullptr);  // two texts without a refusal
  EXPECT_EQ(buttons(), std::vector<QString>{"source-issue-locate"});
  EXPECT_TRUE(view->banner()->isWide());
  // The buttons at the row's end, at the top.
  auto* locate = find<QAbstractButton>("source-issue-locate");
  EXPECT_GT(locate->x(), find("source-issue-detail")->geometry().right());
  // The same 14 pixels are the margin above the button here and below it in the narrow layout
  // further down.
  EXPECT_EQ(locate->y(), 14);
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/banner-missing-1000"));
  // The panel alone takes 300 pixels, which would leave 120 of the 420 for the transcript.
  editor->setShowsPanel(false);  // room for the transcript in a narrow window
  window->resize(420, 700);
  testing::spin(5ms);
  EXPECT_FALSE(view->banner()->isWide());
  // In the narrow layout the button moves from beside the texts to below them, in line with the
  // title's left edge.
  EXPECT_GT(locate->y(), find("source-issue-detail")->geometry().bottom());
  EXPECT_EQ(locate->x(), find("source-issue-title")->x());
  // Every text keeps its full height.
  for (const char* name : {"source-issue-title", "source-issue-detail"}) {
    auto* label = find<QLabel>(name);
    // Wrapped text needs more height as the width shrinks. A label lower than its heightForWidth
    // would cut off its last line.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
  }
  EXPECT_GE(view->banner()->height(), locate->geometry().bottom() + 14);
  EXPECT_GE(view->statusBar()->height(), view->statusBar()->heightForWidth(view->statusBar()->width()));
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/banner-missing-420"));

  QTest::mouseClick(locate, Qt::LeftButton);
  EXPECT_EQ(locates, 1);
  editor->dismissSourceIssue();  // a missing recording can't be put aside
  testing::spin(5ms);
  EXPECT_TRUE(visible("source-issue"));

  // A refused file comes back as the banner's third line.
  testing::writeWav(folder / "other.wav", 3.0);
  // Locating a file is asynchronous and ends in false when the file is refused. This one lasts 3
  // seconds where the project's recording lasts 14.
  EXPECT_FALSE(testing::await(editor->locateSource(0, folder / "other.wav")));
  testing::spin(5ms);
  EXPECT_EQ(text("source-issue-problem"),
            QString::fromUtf8("\u201cother.wav\u201d isn\u2019t the recording of this project. Choose \u201ctalk.wav\u201d."));
  window->resize(1000, 700);
  testing::spin(5ms);
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/banner-missing-refused-1000"));
}

// Runs through both buttons of the changed-recording banner. Preparing again is only counted by
// the fixture and leaves the banner up, so Not now can still be clicked after it; putting the
// issue aside lasts until the sources are opened anew.
TEST_F(EditorViewTest, AChangedRecordingCanBePutAsideUntilTheSourcesOpenAgain) {
  openChanged();
  show({1000, 700});
  EXPECT_EQ(text("source-issue-title"),
            QString::fromUtf8("\u201cinterview.wav\u201d has changed since this project was prepared."));
  EXPECT_EQ(text("source-issue-detail"),
            "Prepare it again to play and export it. Your edits are kept and follow the new transcript.");
  EXPECT_EQ(buttons(), (std::vector<QString>{"source-issue-not-now", "source-issue-prepare"}));
  EXPECT_TRUE(view->banner()->isWide());
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/banner-changed-1000"));
  editor->setShowsPanel(false);  // room for the transcript in a narrow window
  window->resize(420, 700);
  testing::spin(5ms);
  EXPECT_FALSE(view->banner()->isWide());
  auto* notNow = find<QAbstractButton>("source-issue-not-now");
  auto* prepare = find<QAbstractButton>("source-issue-prepare");
  EXPECT_EQ(notNow->y(), prepare->y());
  // QRect's right is x + width - 1, hence the extra 1. A button at x 20 with width 80 has its
  // right at 99; the next one at 108 gives 108 - 99 - 1 = 8 pixels between them.
  EXPECT_EQ(prepare->x() - notNow->geometry().right() - 1, 8);
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/banner-changed-420"));

  QTest::mouseClick(prepare, Qt::LeftButton);
  EXPECT_EQ(preparesAgain, 1);
  QTest::mouseClick(notNow, Qt::LeftButton);
  testing::spin(5ms);
  EXPECT_TRUE(editor->sourceIssueDismissed());
  EXPECT_EQ(view->banner(), nullptr);
  EXPECT_FALSE(visible("source-issue-row"));  // no divider above the transcript either
  // Opening the sources again repeats the check, finds the same change and brings the banner back.
  // The view is asked for its banner afresh, since it had none in between.
  testing::await(editor->reopenSources());
  testing::spin(5ms);
  ASSERT_NE(view->banner(), nullptr);
  EXPECT_TRUE(view->banner()->isVisibleTo(window.get()));
}

// Follows one edit from saved through saving to a failed write, while the playback failure from
// the missing recording is already showing.
TEST_F(EditorViewTest, TheStatusLineTellsTheSaveStateAndThePlaybackNote) {
  openMissing();
  show();
  // The missing recording stopped playback: the failure stands first, in the warning colour.
  auto* note = find<PlaybackNote>("playback-note");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), QString::fromUtf8("\u201ctalk.wav\u201d can\u2019t be found, so playback stopped."));
  EXPECT_TRUE(note->isWarning());
  EXPECT_EQ(text("save-state"), "Saved. Your original audio files are never changed.");
  // Any edit would do here; it makes the project differ from what was last saved.
  session->crossOut(4.5, 5.5);
  ASSERT_TRUE(testing::runUntil([&] { return editor->saveState() != ProjectEditor::SaveState::saved; }));
  EXPECT_EQ(text("save-state"), QString::fromUtf8("Saving\u2026"));
  // Writes have to fail before the clock moves: the advance lets the waiting save run, and it must
  // meet the failure on that attempt.
  failWrites = true;
  // The save waits on the fixture's clock, not on real time, so nothing is written until the test
  // moves it on by 500 ms.
  clock->advance(500ms);
  ASSERT_TRUE(testing::runUntil([&] { return editor->saveState() == ProjectEditor::SaveState::failed; }));
  EXPECT_EQ(text("save-state"), QString::fromUtf8("Couldn\u2019t save the project. Tirlow will try again."));
  EXPECT_EQ(view->statusBar()->note().size(), 2u);
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/status-failed-save"));
}

// The editor starts out listening to the cleaned sound, where the missing reducer matters. The
// note is plain information, not a warning, because playback still works.
TEST_F(EditorViewTest, CleanedWithoutTheNoiseReducerSaysSoAndOriginalSaysNothing) {
  openPlaying();  // the tests' models folder holds no noise reducer
  show();
  auto* note = find<PlaybackNote>("playback-note");
  // That the reducer is missing becomes known only some time after opening, so the test waits for
  // it before reading the note.
  ASSERT_TRUE(testing::runUntil([&] { return editor->playback()->noiseReductionUnavailable(); }));
  EXPECT_EQ(note->text(), PlaybackNote::noiseReductionText());
  EXPECT_FALSE(note->isWarning());
  editor->toggleListening();
  EXPECT_EQ(editor->playback()->mode(), RenderMode::original);
  EXPECT_EQ(note->text(), "");
  // An empty note asks for no width, so it leaves no hole in the status line.
  EXPECT_EQ(note->sizeHint().width(), 0);
}

// A banner in an 800-pixel window leaves the side panel short: the review
// card is scrolled into view, Keep and Remove whole.
TEST_F(EditorViewTest, WithABannerTheReviewCardsButtonsStayInView) {
  openMissing();
  // The suggestion is selected before the window is shown, so the panel has to scroll to the card
  // during its first layout.
  session->select("filler-1500");
  show({1280, 800});
  ASSERT_NE(view->banner(), nullptr);
  auto* scroll = find<QScrollArea>("cleanup-scroll");
  ASSERT_NE(scroll, nullptr);
  // A widget scrolled out of sight still counts as visible in Qt. The button's rectangle is
  // therefore mapped to the viewport and has to lie wholly inside it; a button cut at the edge
  // doesn't count.
  const auto inView = [&](const char* name) {
    auto* button = find<QWidget>(name);
    if (!button || !button->isVisible()) return false;
    const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
    return scroll->viewport()->rect().contains(shown);
  };
  EXPECT_TRUE(testing::runUntil([&] { return inView("review-keep") && inView("review-remove"); }));
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/banner-missing-review-800"));
  // A lower window still shows them after the resize, and the panel then
  // starts at a section (its divider at the top edge), not within the one
  // before.
  window->resize(1280, 640);
  EXPECT_TRUE(testing::runUntil([&] { return inView("review-keep") && inView("review-remove"); }));
  testing::spin(std::chrono::milliseconds(20));
  const int value = scroll->verticalScrollBar()->value();
  // The content's own top is at 0, so a position above 0 shows that the panel really scrolled.
  EXPECT_GT(value, 0);
  // Divider tops are taken in the content widget's coordinates, the ones the scroll bar counts in:
  // at value 200 the content's y 200 stands at the viewport's top edge.
  std::vector<int> sectionTops;
  for (auto* divider : scroll->widget()->findChildren<Divider*>())
    sectionTops.push_back(divider->mapTo(scroll->widget(), QPoint(0, 0)).y());
  EXPECT_NE(std::find(sectionTops.begin(), sectionTops.end(), value), sectionTops.end()) << "scrolled to " << value;
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/banner-missing-review-640"));
}

// No sound device: the status line says why playback stopped and what to do.
TEST_F(EditorViewTest, WithoutASoundDeviceTheStatusLineSaysSoAndPlayTriesAgain) {
  // The recording is present and unchanged, so the sound output is the only thing that can fail.
  testing::writeWav(folder / "talk.wav", 14.0);
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  project.sources = {SourceRef::make(folder / "talk.wav")};
  open(project, EditSession::SourceAccess::standard());
  // The sources are opened directly, not through the fixture's helper, to hand in an output device
  // on a host that doesn't exist. The playback engine is still made; the failure shows when Play
  // is pressed.
  testing::await(editor->openSources(folder / "models", PlaybackEngine::Output::device({"No Such Host"}),
                                     scriptedLevels(), std::nullopt));
  ASSERT_NE(editor->playback(), nullptr);
  show();
  const QString expected = QString::fromUtf8(
      "No sound output could be opened, so playback stopped. Press Play to try again.");
  auto* note = find<PlaybackNote>("playback-note");
  // The second press shows that a failed start leaves Play usable and ends in the same note, not
  // in a playing state.
  for (int press = 0; press < 2; ++press) {
    editor->perform(EditorCommand::playPause);
    EXPECT_FALSE(editor->playback()->isPlaying());
    ASSERT_TRUE(testing::runUntil([&] { return note->text() == expected; })) << note->text().toStdString();
    EXPECT_TRUE(note->isWarning());
  }
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/status-no-sound-device"));
}

// Covers where the key works and where it must do nothing: with the export sheet up, with the open
// panel up, and at the largest size.
TEST_F(EditorViewTest, CtrlEqualsMakesTheTextBiggerUntilItsLargestOrWhileASheetShows) {
  openPlaying();
  show();
  // Qt delivers a window's shortcuts only while that window is active, so without this the key
  // presses would be lost.
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  view->transcript()->setFocus();
  EXPECT_TRUE(view->biggerTextKey()->isEnabled());  // no menu binds the key here
  EXPECT_EQ(editor->transcriptFontSize(), 17);
  QTest::keyClick(window.get(), Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(editor->transcriptFontSize(), 19);

  editor->setShowsExport(true);
  QTest::keyClick(window.get(), Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(editor->transcriptFontSize(), 19);
  // Each sheet is closed before the next one opens, so every check has a single reason for the key
  // to be ignored.
  editor->setShowsExport(false);
  editor->setShowsOpenPanel(true);
  QTest::keyClick(window.get(), Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(editor->transcriptFontSize(), 19);
  editor->setShowsOpenPanel(false);

  // The eight presses end at 31 and the next one changes nothing, which makes 31 the upper limit.
  for (int i = 0; i < 8; ++i) QTest::keyClick(window.get(), Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(editor->transcriptFontSize(), 31);
  QTest::keyClick(window.get(), Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(editor->transcriptFontSize(), 31);
}

// Qt treats a key bound by two enabled shortcuts as ambiguous and triggers neither. The view's own
// key therefore has to be off when an action in the window already has Ctrl+=.
TEST_F(EditorViewTest, TheKeyStandsAsideWhereAMenuBindsCtrlEquals) {
  openPlaying();
  show();
  auto* menuItem = new QAction("Bigger", window.get());
  menuItem->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  int triggered = 0;
  QObject::connect(menuItem, &QAction::triggered, [&] { ++triggered; });
  window->addAction(menuItem);
  // The action was added after the window first appeared. Showing it again lets the view look at
  // the window's bindings anew.
  window->hide();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  EXPECT_FALSE(view->biggerTextKey()->isEnabled());
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(triggered, 1);  // one binding, so it fires
}

// An hour of material through the real recording, waveform and editor path, mainly for the
// picture. The playhead is set to 6.5, past the cut from 2.2 to 4.5.
TEST_F(EditorViewTest, OneHourProjectScreenshot) {
  auto project = testing::hourProject();
  testing::writeRecording(folder / "interview.wav", *project.analysis);
  project.sources = {SourceRef::make(folder / "interview.wav")};
  project.deleted = {TimeRange(2.2, 4.5)};
  open(project, EditSession::SourceAccess::standard());
  openSources(WaveformCache{folder / "waves"});
  // Waits for the building to end, not for ready: a failed waveform then stops the wait at once
  // and the next check reports it, instead of using up the 60 seconds.
  ASSERT_TRUE(testing::runUntil([&] { return editor->waveform().kind != WaveformState::Kind::building; }, 60s));
  EXPECT_EQ(editor->waveform().kind, WaveformState::Kind::ready);
  show();
  editor->seek(6.5);
  testing::spin(20ms);
  // The expected text is built from the playhead the editor reports, so it holds for whatever
  // position the seek settled on.
  EXPECT_EQ(find<QLabel>("position")->text(),
            QString::fromStdString(positionText(editor->playhead(), editor->playback()->duration())));
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/editor-one-hour"));
}

// Goes through two whole editors in one test, first one lane and then three, so everything from
// the first has to be gone before the second opens.
TEST_F(EditorViewTest, StripScreenshotsWithOneAndThreeLanesZoomedIn) {
  auto zoomIn = [&] {
    auto* area = view->waveform()->area();
    // Ctrl with the wheel zooms around the pointer's place. Qt counts 120 units for one notch, so
    // 360 stands for three notches in a single event.
    QWheelEvent wheel(QPointF(200, 40), area->mapToGlobal(QPointF(200, 40)), QPoint(), QPoint(0, 360), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area, &wheel);
    testing::spin(20ms);
    EXPECT_LT(view->waveform()->model()->span(), 10);
  };
  // One speaker on one recording.
  Analysis one = fixtures::speechAnalysis();
  // Words and turns are both rewritten for speaker 0, so nothing in the analysis still points to a
  // second voice that would need its own lane.
  for (auto& word : one.transcript.words) word.speaker = 0;
  one.transcript.turns = {SpeakerTurn(0, TimeRange(0.5, 12.0))};
  testing::writeRecording(folder / "one.wav", one, 16000);
  auto project = fixtures::projectWith(one);
  project.sources = {SourceRef::make(folder / "one.wav")};
  project.deleted = {TimeRange(2.2, 4.5)};
  open(project, EditSession::SourceAccess::standard());
  openSources(WaveformCache{folder / "waves"});
  ASSERT_TRUE(testing::runUntil([&] { return editor->waveform().kind == WaveformState::Kind::ready; }));
  show();
  editor->seek(1.2);
  zoomIn();
  EXPECT_EQ(view->waveform()->laneLabels().size(), 1u);
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/window-strip-one-lane-zoomed"));
  // The window goes first because its view works on the editor, then the editor is closed and
  // released, and last the session the editor works on. Another order would leave one of them
  // using an object that is gone.
  window.reset();
  editor->close();
  editor.reset();
  session.reset();

  // Three speakers, a recording each.
  Analysis three = fixtures::speechAnalysis();
  // The track count has to agree with the three sources added below.
  three.trackCount = 3;
  // Words go round the speakers in turn: words 0, 1, 2 and 3 get speakers 0, 1, 2 and 0.
  for (std::size_t i = 0; i < three.transcript.words.size(); ++i) three.transcript.words[i].speaker = std::int64_t(i % 3);
  project = fixtures::projectWith(three);
  project.speakers.push_back(SpeakerInfo{"Cleo"});
  project.sources.clear();
  for (int track = 0; track < 3; ++track) {
    Analysis own = three;
    // Each recording is written from a copy that keeps only its own speaker's words, so the tracks
    // sound at different times while the project's analysis stays complete.
    std::erase_if(own.transcript.words, [&](const Word& word) { return word.speaker != track; });
    const auto file = folder / ("track" + std::to_string(track) + ".wav");
    testing::writeRecording(file, own, 16000);
    project.sources.push_back(SourceRef::make(file));
  }
  open(project, EditSession::SourceAccess::standard());
  openSources(WaveformCache{folder / "waves"});
  ASSERT_TRUE(testing::runUntil([&] { return editor->waveform().kind == WaveformState::Kind::ready; }));
  show();
  editor->seek(4.7);
  zoomIn();
  EXPECT_EQ(view->waveform()->laneLabels().size(), 3u);
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "project-window/window-strip-three-lanes-zoomed"));
}

}  // namespace
}  // namespace tirlow
