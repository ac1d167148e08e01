// The project toolbar: its texts, its overflow order, and its controls on a
// real editor and playback engine.
#include <cmath>

#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "Tirlow/Editor/ProjectToolbar.h"
#include "Tirlow/Export/ExportTexts.h"
#include "Tirlow/NewProject/PreparingTexts.h"
#include "Tirlow/Shared/TimeTexts.h"
#include "Tirlow/tests/support/EditorWindowFixture.h"
#include "Tirlow/tests/support/Screenshot.h"
#include "TirlowEngine/Model/TimeMap.h"

namespace tirlow {
namespace {

// positionText keeps the position between 0 and the length and drops fractions of a second, so
// 75.9 reads 1:15. The length picks the format for both halves: from 3600 s on, the position gets
// an hours field too, even at 0.
TEST(ProjectToolbarTexts, PositionTextClampsAndSwitchesToHoursAtOneHour) {
  struct Case { double position, length; const char* text; };
  // Position 150 of 100 stops at the end, 1:40, while -3 and NAN fall back to zero. An infinite or
  // negative length counts as 0, which pulls the position down with it, so 5 of INFINITY gives
  // 0:00 / 0:00. The pair 3599 and 3600 holds the boundary from both sides, and 3599.9 must not
  // round up to 1:00:00.
  for (auto c : {Case{75.9, 3599, "1:15 / 59:59"}, Case{0, 3725, "0:00:00 / 1:02:05"}, Case{10, 0, "0:00 / 0:00"},
                 Case{150, 100, "1:40 / 1:40"}, Case{-3, 100, "0:00 / 1:40"}, Case{NAN, 100, "0:00 / 1:40"},
                 Case{5, INFINITY, "0:00 / 0:00"}, Case{3599.9, 3600, "0:59:59 / 1:00:00"},
                 Case{0, 3599, "0:00 / 59:59"}, Case{5, -20, "0:00 / 0:00"}}) {
    EXPECT_EQ(positionText(c.position, c.length), c.text) << c.position << " of " << c.length;
  }
}

TEST(ProjectToolbarTexts, SubtitleNamesLanguageSpeakersAndLength) {
  // The locale is fixed and passed in, so the language names don't depend on the machine that runs
  // the test.
  const QLocale english(QLocale::English, QLocale::UnitedKingdom);
  // 2911 s is 48 minutes and 31 seconds. The next line drops the language code, and its separator
  // must go with it.
  EXPECT_EQ(subtitleText("de", 2, english, 2911), QString::fromUtf8("German \u00b7 2 speakers \u00b7 48:31"));
  EXPECT_EQ(subtitleText("", 2, english, 2911), QString::fromUtf8("2 speakers \u00b7 48:31"));
  EXPECT_EQ(subtitleText("en", 3, english, 3725), QString::fromUtf8("English \u00b7 3 speakers \u00b7 1:02:05"));
  // A length that isn't a number still yields a full subtitle with 0:00, and a single speaker
  // takes the singular.
  EXPECT_EQ(subtitleText("en", 1, english, NAN), QString::fromUtf8("English \u00b7 1 speaker \u00b7 0:00"));
}

// Every counted text in its English plural form, from the translation the
// application installs.
TEST(CountedTexts, TakeTheFormOfTheirCount) {
  const QLocale english(QLocale::English, QLocale::UnitedKingdom);
  struct Case {
    std::int64_t count;
    const char* speakers;
    const char* tracks;
    const char* unreviewed;
  };
  // Zero takes the plural like 2 does. In the unreviewed text the verb has to change along with
  // the noun: 1 suggestion stays, 2 suggestions stay.
  for (const auto& c : {Case{0, "0 speakers \u00b7 0:10", "10 s, 0 tracks", "0 suggestions not reviewed stay in the audio."},
                        Case{1, "1 speaker \u00b7 0:10", "10 s, 1 track", "1 suggestion not reviewed stays in the audio."},
                        Case{2, "2 speakers \u00b7 0:10", "10 s, 2 tracks", "2 suggestions not reviewed stay in the audio."}}) {
    // The empty language code leaves the speaker count at the front, so the row compares just the
    // count and the length.
    EXPECT_EQ(subtitleText("", c.count, english, 10), QString::fromUtf8(c.speakers)) << c.count;
    EXPECT_EQ(readingSummaryText(10, c.count), QString::fromUtf8(c.tracks)) << c.count;
    EXPECT_EQ(unreviewedText(c.count), c.unreviewed) << c.count;
  }
}

// overflow returns one flag for each item, true for hidden. Items are hidden from the front until
// the rest fits, and once something is hidden the menu button's 24 and a gap of 6 have to fit as
// well.
TEST(ProjectToolbarOverflow, LeadingItemsGoFirstAndExportStays) {
  const std::vector<QString> ids = {"back-5", "play-pause", "position", "panel-toggle", "export"};
  const std::vector<int> widths = {30, 30, 100, 30, 80};  // 270 with four gaps of 6: 294
  const int menu = 24;
  struct Case { int available; std::vector<bool> hidden; };
  const bool T = true, F = false;
  // Each step is tested at its last fitting width and one below. At 293 the full 294 no longer
  // fits; without back-5 the items take 240, three gaps 18 and the menu with its gap 30, so 288 is
  // enough. By the same sum two hidden items need 252 and three need 146. Export with the menu
  // needs 110, yet it stays even at 0.
  for (const auto& c : {Case{294, {F, F, F, F, F}}, Case{293, {T, F, F, F, F}}, Case{288, {T, F, F, F, F}},
                        Case{287, {T, T, F, F, F}}, Case{252, {T, T, F, F, F}}, Case{251, {T, T, T, F, F}},
                        Case{146, {T, T, T, F, F}}, Case{145, {T, T, T, T, F}}, Case{0, {T, T, T, T, F}}}) {
    EXPECT_EQ(ExportStaysInToolbar::overflow(ids, widths, 6, c.available, menu), c.hidden) << c.available;
  }
  EXPECT_EQ(ExportStaysInToolbar::priority("export"), ExportStaysInToolbar::kHigh);
  EXPECT_EQ(ExportStaysInToolbar::priority("back-5"), ExportStaysInToolbar::kStandard);
}

// Adds shortcuts to the window fixture, which supplies view, editor and session. clock() reads the
// label's text afresh on each call, so it can be used inside a polling condition.
struct ProjectToolbarTest : testing::EditorWindowFixture {
  ProjectToolbar* toolbar() const { return view->toolbar(); }
  QString clock() const { return find<QLabel>("position")->text(); }
};

TEST_F(ProjectToolbarTest, WithoutAnEngineBackAndPlayWaitAndTheClockReadsThePlan) {
  testing::writeWav(folder / "talk.wav", 14.0);
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  project.sources = {SourceRef::make(folder / "talk.wav")};
  // The project is opened without playback, so editor->playback() has nothing to offer yet and the
  // clock's length has to come from the session's plan.
  open(project, EditSession::SourceAccess::standard());
  show();
  EXPECT_FALSE(find("back-5")->isEnabled());
  EXPECT_FALSE(find("play-pause")->isEnabled());
  EXPECT_EQ(find("play-pause")->accessibleName(), "Play");
  EXPECT_EQ(clock(), QString::fromStdString(positionText(0, session->plan().duration())));
  // This call brings the engine into being. The assertion after it stops the test if there is
  // none, since the enabled buttons would then prove nothing.
  openSources(WaveformCache{folder / "waves"});
  ASSERT_NE(editor->playback(), nullptr);
  // Enabled as soon as the engine exists, nothing else needed.
  EXPECT_TRUE(find("back-5")->isEnabled());
  EXPECT_TRUE(find("play-pause")->isEnabled());
}

TEST_F(ProjectToolbarTest, BackFiveSecondsPlayPauseAndTheClock) {
  openPlaying();
  show();
  auto& engine = *editor->playback();
  // The length is read after loading ends, because the expected clock texts below are built from
  // it.
  ASSERT_TRUE(testing::runUntil([&] { return !engine.isLoading(); }, std::chrono::seconds(30)));
  const double length = engine.duration();
  EXPECT_EQ(clock(), QString::fromStdString(positionText(0, length)));

  editor->seek(8);
  EXPECT_EQ(clock(), "0:08 / " + QString::fromStdString(timeText(length, false)));
  QTest::mouseClick(find<QAbstractButton>("back-5"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(engine.position(), 3.0);
  EXPECT_EQ(clock().left(4), "0:03");
  // From 3 s, five seconds back would be -2; the position stops at 0 instead.
  QTest::mouseClick(find<QAbstractButton>("back-5"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(engine.position(), 0.0);

  auto* play = find<QAbstractButton>("play-pause");
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_TRUE(engine.isPlaying());
  EXPECT_EQ(play->accessibleName(), "Pause");
  EXPECT_EQ(play->toolTip(), "Pause");
  // Playing on to 2 s gives the clock time to move off its first text, so the two checks below
  // can't be met by a label stuck at 0:00.
  ASSERT_TRUE(playUntil([&] { return editor->playhead() >= 2.0; }));
  EXPECT_EQ(clock().left(4), QString::fromStdString(timeText(editor->playhead(), false)));
  EXPECT_NE(clock().left(4), "0:00");
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_FALSE(engine.isPlaying());
  EXPECT_EQ(play->accessibleName(), "Play");
  // The clock keeps its width while its digits change.
  const int width = find("position")->sizeHint().width();
  // 0:11 has as many digits as the text before it but different ones, which would change the width
  // if the label were sized to its text.
  editor->seek(11.1);
  EXPECT_EQ(find("position")->sizeHint().width(), width);
}

// Each crossing-out and restore: the clock's length is the new edit's and the
// playhead stays on the sound it was on, as soon as the change is through.
TEST_F(ProjectToolbarTest, TheClockAndThePlayheadFollowEachEditAtOnce) {
  openPlaying();
  show();
  auto& engine = *editor->playback();
  ASSERT_TRUE(testing::runUntil([&] { return !engine.isLoading(); }, std::chrono::seconds(30)));
  // Taken before the first edit, as the reference for the length after the final restore.
  const double full = session->plan().duration();
  // Playhead and label are both read at the moment of the call; the length is handed in, so a
  // clock still showing the old length fails.
  const auto shows = [&](double length) {
    return clock() == QString::fromStdString(positionText(editor->playhead(), length));
  };
  struct Step {
    const char* what;
    double playheadSource;  // where the playhead was put, in source time
    double start, end;      // the span crossed out (none: restore all)
    bool restore;
  };
  // The steps build on each other: the second cut is made with the first still in place, and the
  // last step restores the whole 14 s.
  for (const auto& step : {Step{"a cut before the playhead", 6.0, 1.0, 3.0, false},
                           Step{"the playhead inside the cut", 4.0, 3.5, 5.0, false},
                           Step{"restored", 6.0, 0.0, 14.0, true}}) {
    // The seek needs edited time, so the source time is converted with the plan as it stands
    // before this step's edit. A plan that lacks just source 1 to 3, for example, puts source 6 at
    // edited 4.
    editor->seek(TimeMap(session->plan()).editedTime(step.playheadSource));
    if (step.restore)
      session->restore(step.start, step.end);
    else
      session->crossOut(step.start, step.end);
    const double length = session->plan().duration();
    EXPECT_TRUE(testing::runUntil([&] { return shows(length); })) << step.what << ": " << clock().toStdString();
    // A new TimeMap is needed because the edit changed the plan. The same source time now usually
    // has another edited time, and that is where the playhead must land.
    const double expected = TimeMap(session->plan()).editedTime(step.playheadSource);
    EXPECT_TRUE(testing::runUntil([&] { return std::abs(editor->playhead() - expected) < 1e-6; }))
        << step.what << ": " << editor->playhead() << " for " << expected;
    // The waits above don't ask for loading to be over, so they accept the clock as soon as it
    // follows. This second look, after loading, makes sure the finished engine doesn't put an old
    // length or position back.
    EXPECT_TRUE(testing::runUntil([&] { return !engine.isLoading(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(shows(length)) << step.what;
  }
  EXPECT_NEAR(session->plan().duration(), full, 1e-9);
}

TEST_F(ProjectToolbarTest, ThePanelToggleAndExportFollowTheEditor) {
  openPlaying();
  show();
  auto* toggle = find<QAbstractButton>("panel-toggle");
  EXPECT_EQ(toggle->accessibleName(), "Show or hide the side panel");
  EXPECT_EQ(toggle->accessibleDescription(), "Shown");
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_FALSE(editor->showsPanel());
  EXPECT_EQ(toggle->accessibleDescription(), "Hidden");
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(editor->showsPanel());
  EXPECT_EQ(toggle->accessibleDescription(), "Shown");

  // The spy starts before the first click, so its count covers both clicks on the export button.
  QSignalSpy exports(editor.get(), &ProjectEditor::showsExportChanged);
  auto* exportButton = find<QAbstractButton>("export");
  EXPECT_EQ(exportButton->text(), QString::fromUtf8("Export\u2026"));
  QTest::mouseClick(exportButton, Qt::LeftButton);
  EXPECT_TRUE(editor->showsExport());
  QTest::mouseClick(exportButton, Qt::LeftButton);  // already showing: nobody is told
  EXPECT_EQ(exports.count(), 1);
}

TEST_F(ProjectToolbarTest, ANarrowWindowMovesLeadingItemsIntoTheMenuAndKeepsExport) {
  openPlaying();
  show({1000, 600});
  auto* bar = toolbar();
  bar->setSubtitle(QString::fromUtf8("English \u00b7 2 speakers \u00b7 0:14"));
  EXPECT_TRUE(bar->overflowed().empty());
  EXPECT_FALSE(bar->overflowButton()->isVisible());
  EXPECT_TRUE(find("subtitle")->isVisible());

  // Narrower than the window allows: the row alone, as a toolbar of 220.
  std::vector<std::vector<QString>> seen;
  for (int width : {700, 300, 250, 200, 150, 120}) {
    // Resizing the bar itself gets around the window's minimum width. overflowed() is read
    // straight afterwards, so the layout has to be up to date by the time resize returns.
    bar->resize(width, bar->height());
    seen.push_back(bar->overflowed());
    EXPECT_TRUE(find("export")->isVisible()) << width;
    EXPECT_LE(find("export")->geometry().right(), width) << width;
  }
  EXPECT_TRUE(seen[0].empty());
  // Each narrower width hides what the wider one did and more, leading first.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].size(), seen[i - 1].size());
    // The shorter list must be a prefix of the longer one: an item that is hidden at one width
    // stays hidden, in the same place, at the narrower ones.
    for (std::size_t k = 0; k < seen[i - 1].size(); ++k) EXPECT_EQ(seen[i][k], seen[i - 1][k]);
  }
  EXPECT_EQ(seen.back(), (std::vector<QString>{"back-5", "play-pause", "position", "panel-toggle"}));

  // The bar grows again here, from 120 to 260, so items have to come back out of the menu as well
  // as go in.
  bar->resize(260, bar->height());
  ASSERT_FALSE(bar->overflowed().empty());
  EXPECT_EQ(bar->overflowed().front(), "back-5");
  EXPECT_TRUE(bar->overflowButton()->isVisible());
  EXPECT_EQ(bar->overflowButton()->text(), QString::fromUtf8("\u00bb"));
  // The hidden items act from the menu.
  bar->resize(120, bar->height());
  // The signal is sent by hand so that the menu brings its actions up to date without being opened
  // on screen.
  Q_EMIT bar->overflowMenu()->aboutToShow();
  auto* play = bar->overflowMenu()->findChild<QAction*>("overflow-play-pause");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->text(), "Play");
  play->trigger();
  EXPECT_TRUE(editor->playback()->isPlaying());
  Q_EMIT bar->overflowMenu()->aboutToShow();
  // The action is looked up again after the signal, rather than trusting the earlier pointer to
  // outlive the menu's update.
  play = bar->overflowMenu()->findChild<QAction*>("overflow-play-pause");
  EXPECT_EQ(play->text(), "Pause");
  play->trigger();
  auto* panel = bar->overflowMenu()->findChild<QAction*>("overflow-panel-toggle");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isChecked());
  panel->trigger();
  EXPECT_FALSE(editor->showsPanel());
}

TEST_F(ProjectToolbarTest, NarrowRowScreenshotWithTheOverflowMenu) {
  // The window's content keeps the row wider than its items need; the row
  // on its own shows the overflow.
  openPlaying();
  QWidget row;
  row.setPalette(Palette::lightPalette());
  // The row owns this second toolbar as its parent, and being a local it goes away before the
  // fixture's editor, which the toolbar uses.
  auto* bar = new ProjectToolbar(editor.get(), &row);
  bar->setSubtitle(QString::fromUtf8("English \u00b7 2 speakers \u00b7 0:14"));
  row.resize(250, ProjectToolbar::kHeight);
  // The row has no layout, so the bar has to be given its size separately.
  bar->resize(250, ProjectToolbar::kHeight);
  row.show();
  testing::spin(std::chrono::milliseconds(10));
  EXPECT_EQ(bar->overflowed(), (std::vector<QString>{"back-5", "play-pause", "position"}));
  EXPECT_TRUE(testing::saveScreenshot(&row, "project-window/toolbar-overflow-narrow"));
  Q_EMIT bar->overflowMenu()->aboutToShow();
  // popup returns at once, where exec would block the test until the menu closed. The short spin
  // afterwards lets the menu be drawn.
  bar->overflowMenu()->popup(row.mapToGlobal(QPoint(0, ProjectToolbar::kHeight)));
  testing::spin(std::chrono::milliseconds(10));
  // One action for each of the three hidden items, with nothing added for those still in the row.
  EXPECT_EQ(bar->overflowMenu()->actions().size(), 3);
  EXPECT_TRUE(testing::saveScreenshot(bar->overflowMenu(), "project-window/toolbar-overflow-menu"));
  bar->overflowMenu()->hide();
}

}  // namespace
}  // namespace tirlow
