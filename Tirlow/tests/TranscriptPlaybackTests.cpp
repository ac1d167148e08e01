// The transcript's playback keys and the card's play button on a real
// playback engine over the virtual output.
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QVBoxLayout>

#include "Tirlow/Transcript/ReviewCard.h"
#include "Tirlow/Transcript/TranscriptView.h"
#include "Tirlow/tests/support/EditorFixture.h"

namespace tirlow {
namespace {

// The window owns the view, and as a member of the derived fixture it is destroyed before anything
// the base fixture holds, such as the editor the view points to.
struct TranscriptPlaybackTest : testing::EditorFixture {
  std::unique_ptr<QWidget> window;
  TranscriptView* view = nullptr;

  void SetUp() override {
    testing::writeWav(folder / "talk.wav", 14.0);
    auto project = fixtures::projectWith(fixtures::speechAnalysis());
    project.sources = {SourceRef::make(folder / "talk.wav")};
    open(project, EditSession::SourceAccess::standard());
    openSources();
    // A fatal failure in SetUp skips the test body, so the tests may dereference the engine
    // without asking again.
    ASSERT_NE(editor->playback(), nullptr);
    window = std::make_unique<QWidget>();
    window->resize(700, 400);
    view = new TranscriptView(editor.get(), window.get());
    view->resize(700, 400);
    window->show();
    view->setFocus();
    testing::spin(std::chrono::milliseconds(5));
  }

  // The event goes straight to the view and is handled before this returns, whichever widget has
  // the focus.
  void press(int key, const QString& text, bool repeat = false) {
    QKeyEvent event(QEvent::KeyPress, key, {}, text, repeat);
    QApplication::sendEvent(view, &event);
  }
};

TEST_F(TranscriptPlaybackTest, SpacePlaysAndPausesJJumpsBackAndOSwitchesTheSound) {
  auto& engine = *editor->playback();
  press(Qt::Key_Space, " ");
  EXPECT_TRUE(engine.isPlaying());
  // Had the repeat acted, it would have paused the engine again.
  press(Qt::Key_Space, " ", true);  // a held key acts once
  EXPECT_TRUE(engine.isPlaying());
  press(Qt::Key_Space, " ");
  EXPECT_FALSE(engine.isPlaying());

  editor->seek(3.0);
  press(Qt::Key_J, "j");
  EXPECT_DOUBLE_EQ(engine.position(), 0.0);
  // Comparing with the mode found at the start keeps the test independent of which one that is.
  const auto mode = engine.mode();
  press(Qt::Key_O, "o");
  EXPECT_NE(engine.mode(), mode);
  press(Qt::Key_O, "O");
  EXPECT_EQ(engine.mode(), mode);
}

TEST_F(TranscriptPlaybackTest, PPlaysTheMomentAndTheCardsButtonStopsIt) {
  // The selection comes first because the card's model is made for the current suggestion.
  session->select(std::string("pause-5500"));
  auto model = editor->reviewCard();
  ASSERT_TRUE(model);
  ReviewCard card(editor.get(), *model);
  card.resize(320, 200);
  card.show();
  auto* play = card.findChild<PlayMomentButton*>("review-play");
  ASSERT_TRUE(play);
  EXPECT_TRUE(play->isEnabled());
  // The key goes to the view, yet the card's button changes: the two meet in the editor's moment.
  press(Qt::Key_P, "p");
  ASSERT_NE(editor->moment(), nullptr);
  EXPECT_TRUE(play->isPlaying());
  EXPECT_EQ(play->accessibleName(), "Stop");
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(play);
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->text(QAccessible::Value), "Playing");
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_EQ(editor->moment(), nullptr);
  EXPECT_EQ(play->accessibleName(), "Play with the cut applied");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(play)->text(QAccessible::Value), "");
  // Started again so that the Keep click below has a running moment to stop.
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_NE(editor->moment(), nullptr);
  // Deciding stops the moment.
  QTest::mouseClick(card.findChild<QAbstractButton*>("review-keep"), Qt::LeftButton);
  EXPECT_EQ(editor->moment(), nullptr);
  EXPECT_EQ(session->project().decisions.at("pause-5500"), Decision::keep);
}

}  // namespace
}  // namespace tirlow
