/*
 * Shows a review card in a panel of its own and checks its clicks, its layout at several widths
 * and its texts. showCard selects a suggestion in the fixture's session, lets the editor settle
 * and builds the card from the model the editor then offers. Clicks travel from the card through
 * the editor to the session, where the tests read the decisions back. After a resize the pending
 * events must be processed before any geometry is read, because Qt lays widgets out through
 * events.
 */
#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Transcript/ReviewCard.h"
#include "Tirlow/tests/support/Screenshot.h"
#include "Tirlow/tests/support/TranscriptFixture.h"

namespace tirlow {
namespace {

struct ReviewCardViewTest : testing::TranscriptFixture {
  std::unique_ptr<QWidget> panel;
  // Owned by the panel through Qt's parent link. Each showCard replaces the panel and deletes the
  // old card with it, so pointers to the card or its buttons must not be kept across calls.
  ReviewCard* card = nullptr;

  void SetUp() override { open(); }

  void showCard(const std::string& id, int width) {
    session->select(id);
    // The editor's card is read only after settling, so that it belongs to the suggestion just
    // selected.
    settle();
    auto model = editor->reviewCard();
    ASSERT_TRUE(model);
    panel = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(panel.get());
    layout->setContentsMargins(12, 12, 12, 12);
    card = new ReviewCard(editor.get(), *model, panel.get());
    layout->addWidget(card);
    // The stretch takes up the spare height, so the card is not pulled to the height of the panel.
    layout->addStretch();
    panel->setAutoFillBackground(true);
    panel->resize(width, 240);
    panel->show();
    QCoreApplication::processEvents();
  }

  // Finds a button by its object name; the result is null if the card has no such button.
  QAbstractButton* button(const char* name) const { return card->findChild<QAbstractButton*>(name); }
};

TEST_F(ReviewCardViewTest, KeepAndRemoveDecideAsOneUndoStepEach) {
  showCard("filler-1500", 320);
  EXPECT_EQ(card->objectName(), "review-card");
  EXPECT_EQ(card->accessibleName().toStdString(), editor->reviewCard()->accessibilityLabel());
  QTest::mouseClick(button("review-keep"), Qt::LeftButton);
  EXPECT_EQ(session->project().decisions.at("filler-1500"), Decision::keep);
  // Deciding moves the session on to another suggestion, so the current one is read only after the
  // click.
  const auto next = session->currentID();
  ASSERT_TRUE(next);
  // The card is given the model of the new suggestion before the next click, so that Remove
  // decides on that one.
  card->setCard(*editor->reviewCard());
  QTest::mouseClick(button("review-remove"), Qt::LeftButton);
  EXPECT_EQ(session->project().decisions.at(*next), Decision::remove);
  undo->undo();
  // One undo takes the entry away altogether, leaving the suggestion undecided again, not set to
  // keep.
  EXPECT_FALSE(session->project().decisions.count(*next));
  undo->redo();
  EXPECT_EQ(session->project().decisions.at(*next), Decision::remove);
}

TEST_F(ReviewCardViewTest, ThePlayButtonWaitsForTheSourcesAndSaysSo) {
  showCard("pause-2200", 320);
  auto* play = qobject_cast<PlayMomentButton*>(button("review-play"));
  // The cast gives null for a button of another class, so this also checks the type.
  ASSERT_TRUE(play);
  EXPECT_FALSE(play->isEnabled());
  EXPECT_FALSE(play->isPlaying());
  EXPECT_EQ(play->accessibleName(), "Play with the cut applied");
  EXPECT_EQ(play->toolTip(), "Play this moment with the cut applied (P)");
  // Keep and Remove work all the same.
  EXPECT_TRUE(button("review-keep")->isEnabled());
}

TEST_F(ReviewCardViewTest, TheButtonsStandInARowWhenWideElseKeepAboveRemove) {
  showCard("filler-1500", 360);
  EXPECT_TRUE(card->buttons()->isRow());
  const QRect keep = button("review-keep")->geometry(), remove = button("review-remove")->geometry();
  EXPECT_EQ(keep.top(), remove.top());
  EXPECT_LT(keep.left(), remove.left());
  EXPECT_EQ(keep.width(), remove.width());
  panel->resize(150, 300);
  QCoreApplication::processEvents();
  EXPECT_FALSE(card->buttons()->isRow());
  // bottom() is the last pixel row inside a QRect, so this holds only if the two buttons do not
  // overlap.
  EXPECT_LT(button("review-keep")->geometry().bottom(), button("review-remove")->geometry().top());
}

TEST(ReviewCardText, TheSentenceIsEscapedWithTheMarkedPartBold) {
  ReviewContext context{"a <b> & c", "um", "x > y", true, true};
  // The text is escaped before the bold tags are added, so "<b>" in the transcript shows as text.
  // The ellipses stand apart by a space here, unlike in the plain sentence.
  EXPECT_EQ(ReviewCard::styledSentence(context), "\u2026 a &lt;b&gt; &amp; c <b>um</b> x &gt; y \u2026");
  ReviewContext first{"", "(pause)", "then", false, false};
  EXPECT_EQ(ReviewCard::styledSentence(first), "<b>(pause)</b> then");
  ReviewCardModel model;
  model.speaker = "Ana";
  model.time = "1:05";
  model.length = "1.8 s";
  EXPECT_EQ(ReviewCard::metaLine(model), "Ana \u00B7 1:05 \u00B7 1.8 s");
}

// A long speaker name is shortened; the time and the length stay whole, and
// the full name is the line's tooltip.
TEST_F(ReviewCardViewTest, ALongSpeakerNameIsShortenedAndTheNumbersStay) {
  const std::string name = "Dr. Maximiliane Oberhollenzer-Wittgenstein of the Institute";
  // The rename comes before showCard, because the card is built from the model as it stands at
  // that moment.
  session->renameSpeaker(0, name);
  settle();
  showCard("filler-1500", 260);
  const auto model = *editor->reviewCard();
  ASSERT_EQ(model.speaker, name);
  // The tail holds the separators too, so the check fails if even one character of the time or the
  // length is cut.
  const QString tail = " \u00B7 " + QString::fromStdString(model.time) + " \u00B7 " + QString::fromStdString(model.length);
  const QString shown = card->shownMeta();
  EXPECT_TRUE(shown.endsWith(tail)) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("Dr. ")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << "the name is elided";
  auto* meta = card->findChild<QWidget*>("review-meta");
  EXPECT_EQ(meta->toolTip().toStdString(), name);
  EXPECT_TRUE(testing::saveScreenshot(panel.get(), "editor/review-card-long-name"));
  // At a width that holds it all, nothing is cut.
  panel->resize(720, 240);
  QCoreApplication::processEvents();
  // The full line returns on widening, so the shortening follows the current width and does not
  // change the stored name.
  EXPECT_EQ(card->shownMeta(), ReviewCard::metaLine(model));
}

TEST_F(ReviewCardViewTest, Screenshots) {
  for (auto [id, name] : {std::pair{"filler-1500", "filler"}, std::pair{"pause-5500", "pause"}}) {
    showCard(id, 380);
    // Both names are plain character pointers, so the joining has to start from a std::string. The
    // first round writes "editor/review-card-filler-wide".
    EXPECT_TRUE(testing::saveScreenshot(panel.get(), std::string("editor/review-card-") + name + "-wide"));
    panel->resize(190, 320);
    QCoreApplication::processEvents();
    EXPECT_TRUE(testing::saveScreenshot(panel.get(), std::string("editor/review-card-") + name + "-narrow"));
  }
}

}  // namespace
}  // namespace tirlow
