/*
 * A transcript view is driven through clicks, drags, keys, menus and the accessibility interface,
 * and the results are read from the editor, the session, the undo stack and the rebuilt paragraph
 * inputs. Most tests run on one short speech project that the fixture opens; those that need other
 * speech drop the window and open a project of their own. Changes reach the paragraphs through the
 * event loop, so the tests call settle between an action and what they read from the view. Later
 * tests cover renaming, the paragraph menu and the texts for screen readers, and two of them also
 * save screenshots.
 */
#include <QAbstractButton>
#include <QAccessible>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStyleHints>
#include <QSignalSpy>

#include "Tirlow/Transcript/ParagraphView.h"
#include "Tirlow/Transcript/SpeakerColumn.h"
#include "Tirlow/Transcript/TokenView.h"
#include "Tirlow/tests/support/Screenshot.h"
#include "Tirlow/tests/support/TranscriptFixture.h"

namespace tirlow {
namespace {

using State = TranscriptToken::State;

// The speech fixture: paragraph 0 "so well um the" (Ana), 1 "yes and then uh
// right" (Ben), 2 "okay done" (Ana); fillers filler-1500 (um) and
// filler-7600 (uh), pauses pause-2200, pause-5500 and pause-8600.
struct TranscriptViewTest : testing::TranscriptFixture {
  // Every test starts from the default speech project; a test that wants another one resets the
  // window and calls open again.
  void SetUp() override { open(); }
};

TEST_F(TranscriptViewTest, BuildsOneRowPerParagraphWithItsTokens) {
  ASSERT_EQ(view->builtParagraphs().size(), 3u);
  const auto& tokens = paragraph(0)->input().tokens;
  std::vector<std::string> ids;
  for (const auto& token : tokens) ids.push_back(token.id);
  // "um" is word 2, but its filler takes its place, so there is no word-2. The pause that follows
  // the last word belongs to the paragraph before it.
  EXPECT_EQ(ids, (std::vector<std::string>{"word-0", "word-1", "filler-1500", "word-3", "pause-2200"}));
  EXPECT_EQ(paragraph(1)->objectName(), "paragraph-1");
  // Column: at most 780 wide, 24 at the sides, 26 above the first.
  EXPECT_EQ(view->paragraphRect(0).top(), 26);
  // 760 is under the cap of 780, so the column takes the full width and loses 24 at each side,
  // which leaves 712.
  EXPECT_EQ(view->paragraphRect(0).width(), 760 - 48);
  EXPECT_EQ(view->paragraphRect(1).top(), view->paragraphRect(0).bottom() + 14);
}

// A plain click sets the anchor and a Shift-click moves just the other end. Word numbers run
// through the whole transcript, so a range may cross paragraphs.
TEST_F(TranscriptViewTest, AClickSelectsAWordAndShiftClickExtendsFromTheAnchor) {
  click(centreOf(0, "word-1"));
  EXPECT_EQ(editor->selection(), (WordRange{1, 1}));
  EXPECT_EQ(editor->markedWord(), 1);
  EXPECT_TRUE(view->hasFocus());
  EXPECT_EQ(editor->keyFocus(), KeyFocus::transcript);
  click(centreOf(1, "word-5"), Qt::ShiftModifier);
  EXPECT_EQ(editor->selection(), (WordRange{1, 5}));
  click(centreOf(1, "word-4"));
  EXPECT_EQ(editor->selection(), (WordRange{4, 4}));
}

TEST_F(TranscriptViewTest, AClickThreePointsBesideAWordActivatesItFivePointsAboveDoesNot) {
  const QRectF word = tokenRect(2, "word-10");
  // Rounding down keeps the point at most 3 past the edge: a right edge at 100.6 gives 103, which
  // is 2.4 away.
  click(QPoint(int(std::floor(word.right())) + 3, int(word.center().y())));
  EXPECT_EQ(editor->selection(), (WordRange{10, 10}));
  // Selecting another word first makes a miss visible: the selection has to stay at 9.
  editor->selectWords(9, 9);
  // Rounding down here keeps the point at least 5 above the word: a top at 50.4 gives 45.
  click(QPoint(int(word.center().x()), int(std::floor(word.top())) - 5));
  EXPECT_EQ(editor->selection(), (WordRange{9, 9}));
}

TEST_F(TranscriptViewTest, AClickOnAFillerOrPauseMakesItCurrent) {
  click(centreOf(1, "pause-5500"));
  EXPECT_EQ(session->currentID(), "pause-5500");
  // A pause has no word behind it, so there is nothing to select; the filler below is also word 2
  // and selects it.
  EXPECT_FALSE(editor->selection());
  EXPECT_TRUE(token(1, "pause-5500").isCurrent);
  click(centreOf(0, "filler-1500"));
  EXPECT_EQ(session->currentID(), "filler-1500");
  EXPECT_EQ(editor->selection(), (WordRange{2, 2}));
}

TEST_F(TranscriptViewTest, ADragAcrossParagraphsSelectsEveryWordBetweenInEitherDirection) {
  for (bool forward : {true, false}) {
    const QPoint a = centreOf(0, "word-1"), b = centreOf(1, "word-6");
    const QPoint from = forward ? a : b, to = forward ? b : a;
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    // A short first move, 3 across and 4 down, comes before the jump to the far word, so the drag
    // has a step near the press.
    QTest::mouseMove(view->viewport(), from + QPoint(3, 4));
    QTest::mouseMove(view->viewport(), to);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    settle();
    EXPECT_EQ(editor->selection(), (WordRange{1, 6})) << forward;
    // The range is stored low to high in both directions; only the anchor tells where the drag
    // began.
    EXPECT_EQ(editor->anchor(), forward ? 1 : 6);
  }
}

TEST_F(TranscriptViewTest, DeleteCrossesOutTheSelectionAndControlRRestoresEachOneUndoStep) {
  click(centreOf(1, "word-4"));
  click(centreOf(1, "word-5"), Qt::ShiftModifier);
  // Counted after the clicks, so the differences below belong to the key presses alone.
  const auto steps = undo->undoCount();
  press(Qt::Key_Delete);
  EXPECT_EQ(token(1, "word-4").state, State::removed);
  EXPECT_EQ(token(1, "word-5").state, State::removed);
  EXPECT_EQ(token(1, "word-6").state, State::plain);
  // Two words are crossed out in a single undo step.
  EXPECT_EQ(undo->undoCount(), steps + 1);
  EXPECT_TRUE(overrides(Qt::Key_R, Qt::ControlModifier));
  // With Control held, R arrives as the control character 18, not as "r", so the text passed here
  // is what a real key press carries.
  press(Qt::Key_R, Qt::ControlModifier, "\x12");
  EXPECT_EQ(token(1, "word-4").state, State::plain);
  EXPECT_EQ(undo->undoCount(), steps + 2);
  undo->undo();
  settle();
  EXPECT_EQ(token(1, "word-4").state, State::removed);
  undo->redo();
  settle();
  EXPECT_EQ(token(1, "word-4").state, State::plain);
  // Backspace counts too, and the numeric pad's Delete.
  press(Qt::Key_Backspace);
  // Still the selection from the two clicks: undo and redo left it alone, so no new click is
  // needed.
  EXPECT_EQ(token(1, "word-5").state, State::removed);
  // Brings the words back, so that the keypad's Delete has something to cross out.
  undo->undo();
  press(Qt::Key_Delete, Qt::KeypadModifier);
  EXPECT_EQ(token(1, "word-5").state, State::removed);
}

TEST_F(TranscriptViewTest, DeleteWithoutASelectionOrWithShiftIsIgnored) {
  EXPECT_FALSE(overrides(Qt::Key_Delete));
  press(Qt::Key_Delete);
  click(centreOf(1, "word-4"));
  EXPECT_FALSE(overrides(Qt::Key_Delete, Qt::ShiftModifier));
  press(Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(token(1, "word-4").state, State::plain);
  // The same selection with a plain Delete is claimed, so the refusal above came from Shift.
  EXPECT_TRUE(overrides(Qt::Key_Delete));
}

// A decision moves the cursor to another suggestion. That is why a held key may act just once: its
// repeats would otherwise decide one suggestion after another.
TEST_F(TranscriptViewTest, KAndRDecideTheCurrentSuggestionOnceThenTheCursorMoves) {
  session->select(std::string("filler-1500"));
  settle();
  const auto steps = undo->undoCount();
  EXPECT_TRUE(overrides(Qt::Key_K, {}, "k"));
  press(Qt::Key_K, {}, "k");
  EXPECT_EQ(token(0, "filler-1500").state, State::kept);
  EXPECT_EQ(undo->undoCount(), steps + 1);
  const auto current = session->currentID();
  ASSERT_TRUE(current);
  EXPECT_NE(*current, "filler-1500");
  // A held key acts once.
  press(Qt::Key_R, {}, "r", true);
  EXPECT_EQ(session->currentID(), current);
  // Shift-R removes like r; Control-K and Alt-K pass on.
  press(Qt::Key_R, Qt::ShiftModifier, "R");
  // The lookup throws when there is no entry, so this line also proves that a decision was made.
  EXPECT_EQ(session->project().decisions.at(*current), Decision::remove);
  EXPECT_EQ(undo->undoCount(), steps + 2);
  // Control-K carries character 11 as its text; the key must be passed on although its key code is
  // K.
  EXPECT_FALSE(overrides(Qt::Key_K, Qt::ControlModifier, "\x0b"));
  EXPECT_FALSE(overrides(Qt::Key_K, Qt::AltModifier, "k"));
  undo->undo();
  settle();
  // Undo takes the entry out altogether, which leaves the suggestion open rather than kept.
  EXPECT_FALSE(session->project().decisions.count(*current));
}

TEST_F(TranscriptViewTest, RWithASelectionDecidesAndLeavesTheSelection) {
  session->select(std::string("pause-5500"));
  click(centreOf(2, "word-9"));
  // Selected again after the click, so the test holds whatever the click does to the current
  // suggestion.
  session->select(std::string("pause-5500"));
  settle();
  press(Qt::Key_R, {}, "r");
  EXPECT_EQ(session->project().decisions.at("pause-5500"), Decision::remove);
  EXPECT_EQ(editor->selection(), (WordRange{9, 9}));
  // Plain R belongs to the suggestion even when words are selected; crossing out words is left to
  // Delete.
  EXPECT_EQ(token(2, "word-9").state, State::plain);
}

// With nothing selected, the first Right lands on word 1, one past the transcript's first word.
TEST_F(TranscriptViewTest, ArrowsWalkWordByWordAndStopAtTheEnds) {
  press(Qt::Key_Right);
  EXPECT_EQ(editor->selection(), (WordRange{1, 1}));
  // Unlike the deciding keys, a held arrow goes on moving.
  press(Qt::Key_Right, {}, {}, true);
  EXPECT_EQ(editor->markedWord(), 2);
  press(Qt::Key_Left, Qt::KeypadModifier);
  EXPECT_EQ(editor->markedWord(), 1);
  // Word 10 is the last one, so Right has to leave the selection where it is.
  editor->selectWord(10, false);
  settle();
  press(Qt::Key_Right);
  EXPECT_EQ(editor->selection(), (WordRange{10, 10}));
  EXPECT_FALSE(overrides(Qt::Key_Right, Qt::ShiftModifier));
  // Space is ours even without playback, which it then leaves alone.
  EXPECT_TRUE(overrides(Qt::Key_Space, {}, " "));
  EXPECT_TRUE(overrides(Qt::Key_J, {}, "j"));
  EXPECT_TRUE(overrides(Qt::Key_P, {}, "p"));
}

TEST_F(TranscriptViewTest, WhileASpeakerIsRenamedTheKeysStandAside) {
  click(centreOf(1, "word-4"));
  session->select(std::string("filler-7600"));
  // Until now each key had work to do: a word is selected for Delete and a filler is current for
  // K. Renaming is then the sole reason for standing aside.
  editor->setRenamingBlock(0);
  settle();
  for (auto [key, text] : {std::pair{int(Qt::Key_K), QString("k")}, std::pair{int(Qt::Key_Space), QString(" ")},
                           std::pair{int(Qt::Key_Delete), QString()}}) {
    EXPECT_FALSE(overrides(key, {}, text));
    // A false result tells the caller that the key was not used, so it can still reach the rename
    // field.
    EXPECT_FALSE(view->handleKey(QKeyEvent(QEvent::KeyPress, key, {}, text)));
  }
  EXPECT_FALSE(session->project().decisions.count("filler-7600"));
  EXPECT_EQ(token(1, "word-4").state, State::plain);
}

TEST_F(TranscriptViewTest, APlayheadMoveAcrossParagraphsRepaintsExactlyTwo) {
  // Paint counts from before the seek, by block id, because the paragraphs have already been
  // painted while opening.
  std::map<std::int64_t, std::int64_t> before;
  for (auto* p : view->builtParagraphs()) before[p->input().block.id] = p->paints();
  editor->seek(editor->wordEditedTime(5));
  settle();
  // Painting is posted to the event loop, so it gets a moment to happen before the counts are
  // compared.
  QTest::qWait(20);
  std::vector<std::int64_t> repainted;
  for (auto* p : view->builtParagraphs()) {
    if (p->paints() != before[p->input().block.id]) repainted.push_back(p->input().block.id);
  }
  // Paragraph 0 loses the playhead mark and 1 gains it; 2 has no part in the move and must not be
  // painted.
  EXPECT_EQ(repainted, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(paragraph(1)->input().playheadWord, 5);
  EXPECT_FALSE(paragraph(0)->input().playheadWord);
  // Within a paragraph only that one repaints.
  const auto paints = paragraph(1)->paints(), others = paragraph(0)->paints() + paragraph(2)->paints();
  editor->seek(editor->wordEditedTime(6));
  settle();
  QTest::qWait(20);
  EXPECT_EQ(paragraph(1)->input().playheadWord, 6);
  // Unmarking word 5 and marking word 6 have to share one paint.
  EXPECT_EQ(paragraph(1)->paints(), paints + 1);
  EXPECT_EQ(paragraph(0)->paints() + paragraph(2)->paints(), others);
}

TEST_F(TranscriptViewTest, FocusFollowsTheViewButThePanelKeepsItsOwn) {
  view->setFocus();
  settle();
  EXPECT_EQ(editor->keyFocus(), KeyFocus::transcript);
  QLineEdit other(window.get());
  other.show();
  other.setFocus();
  settle();
  EXPECT_FALSE(editor->keyFocus());
  view->setFocus();
  settle();
  // The view clears the key focus just when it is its own, so the panel's claim survives the view
  // losing the keyboard.
  editor->setKeyFocus(KeyFocus::panel);
  other.setFocus();
  settle();
  EXPECT_EQ(editor->keyFocus(), KeyFocus::panel);
  // A new selection brings the keyboard back.
  editor->selectWords(3, 3);
  settle();
  EXPECT_TRUE(view->hasFocus());
}

TEST_F(TranscriptViewTest, EachRevealScrollsAndIsLoggedOnce) {
  ProjectFile project = fixtures::projectWith(fixtures::speechAnalysis());
  // The old window and its view go before open makes new ones; a paragraph pointer taken earlier
  // would no longer be valid.
  window.reset();
  // At 120 high the view cannot show the paragraph of the last pause, so the reveal has to scroll.
  open(project, {760, 120});
  const auto log = folder / "scroll.log";
  view->setScrollLog(log);
  session->select(std::string("pause-8600"));
  editor->revealCurrent();
  settle();
  EXPECT_GT(view->verticalScrollBar()->value(), 0);
  // Nothing has moved since the first reveal, yet this one counts as well and adds its own line to
  // the log.
  editor->revealCurrent();
  settle();
  view->setReducesMotion(false);
  editor->revealCurrent();
  settle();
  // Three calls to revealCurrent give three lines, so the select above adds none.
  EXPECT_EQ(testing::readLines(log), (std::vector<std::string>{"instant", "instant", "animated"}));
}

TEST(TranscriptViewLong, OnlyTheVisibleParagraphsAreBuilt) {
  // Forty turns of twenty words.
  Analysis analysis = fixtures::speechAnalysis();
  analysis.transcript.words.clear();
  analysis.transcript.turns.clear();
  for (int turn = 0; turn < 40; ++turn) {
    for (int i = 0; i < 20; ++i) {
      // A turn's last word starts 7.6 s in and ends at 7.9, inside the turn's 8 s. Twenty words
      // are too few for a cut, so each turn is one paragraph, numbered 0 to 39.
      const double t = turn * 10.0 + i * 0.4;
      analysis.transcript.words.push_back(Word("word", t, t + 0.3, 0.9f, false, turn % 2));
    }
    analysis.transcript.turns.emplace_back(turn % 2, TimeRange(turn * 10.0, turn * 10.0 + 8));
  }
  // This is a plain TEST, so the fixture is made by hand. TestBody is pure virtual in the
  // googletest base class and needs a body before an object can exist; SetUp does not run, so open
  // is called directly.
  struct Host : testing::TranscriptFixture {
    void TestBody() override {}
  } host;
  host.open(fixtures::projectWith(analysis), {700, 400});
  const auto built = host.view->builtParagraphs().size();
  // The bounds are loose because the number of rows that fit depends on the font.
  EXPECT_GT(built, 1u);
  EXPECT_LT(built, 10u);
  EXPECT_FALSE(host.paragraph(39));
  host.view->verticalScrollBar()->setValue(host.view->verticalScrollBar()->maximum());
  host.settle();
  EXPECT_TRUE(host.paragraph(39));
  // Paragraphs that scroll out are dropped, not just hidden from the count, so a pointer to one
  // must not be kept across a scroll.
  EXPECT_FALSE(host.paragraph(0));
}

// ---- paragraphs: renaming, the menu, what screen readers get ----

using ParagraphViewTest = TranscriptViewTest;

TEST_F(ParagraphViewTest, OnlyTheFirstParagraphOfATurnShowsTheSpeaker) {
  Analysis analysis = fixtures::speechAnalysis();
  auto& words = analysis.transcript.words;
  // A turn of 90 words: paragraphs of 80 and 10.
  words.clear();
  // No word ends a sentence, so the cut comes at 80. The last word ends at 8.95, inside the 9 s
  // turn.
  for (int i = 0; i < 90; ++i) words.push_back(Word("w", i * 0.1, i * 0.1 + 0.05, 0.9f, false, 0));
  analysis.transcript.turns = {SpeakerTurn(0, TimeRange(0, 9))};
  window.reset();
  // The window is tall enough for both paragraphs to be built; one out of sight would come back as
  // null.
  open(fixtures::projectWith(analysis), {760, 900});
  ASSERT_TRUE(paragraph(1));
  EXPECT_TRUE(paragraph(0)->findChild<QAbstractButton*>("speaker-0"));
  EXPECT_FALSE(paragraph(1)->findChild<QAbstractButton*>("speaker-1"));
}

TEST_F(ParagraphViewTest, ClickingTheNameRenamesTheSpeakerEverywhereOnReturn) {
  auto* name = paragraph(2)->findChild<QAbstractButton*>("speaker-2");
  ASSERT_TRUE(name);
  QTest::mouseClick(name, Qt::LeftButton);
  settle();
  EXPECT_EQ(editor->renamingBlock(), 2);
  auto* field = paragraph(2)->findChild<QLineEdit*>("speaker-field");
  ASSERT_TRUE(field);
  // Paragraph 0 has the same speaker, but the field opens only in the block that was clicked.
  EXPECT_FALSE(paragraph(0)->findChild<QLineEdit*>("speaker-field"));
  // The field takes the keyboard a moment after it shows.
  EXPECT_TRUE(testing::runUntil([&] { return field->hasFocus(); }));
  EXPECT_EQ(field->text(), "Ana");
  field->selectAll();
  // The spaces around the name are there to be trimmed: "  Anna Lee  " is stored as "Anna Lee".
  QTest::keyClicks(field, "  Anna Lee  ");
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_FALSE(editor->renamingBlock());
  EXPECT_EQ(editor->speakerName(0), "Anna Lee");
  EXPECT_EQ(paragraph(0)->input().name, "Anna Lee");
  EXPECT_EQ(paragraph(2)->input().name, "Anna Lee");
  EXPECT_TRUE(undo->canUndo());
}

TEST_F(ParagraphViewTest, FullKeyboardAccessMakesTheNameAFocusableButton) {
  auto* name = qobject_cast<SpeakerNameButton*>(paragraph(0)->findChild<QAbstractButton*>("speaker-0"));
  ASSERT_TRUE(name);
  // The style hint belongs to the whole application, so it is put back at the end for the tests
  // that follow.
  const auto original = QGuiApplication::styleHints()->tabFocusBehavior();
  QGuiApplication::styleHints()->setTabFocusBehavior(Qt::TabFocusAllControls);
  EXPECT_TRUE(name->keyboardAccess());
  // The button exists before the hint changes, so it has to follow the change and not read the
  // hint just once.
  EXPECT_EQ(name->focusPolicy(), Qt::StrongFocus);
  QGuiApplication::styleHints()->setTabFocusBehavior(Qt::TabFocusTextControls);
  EXPECT_FALSE(name->keyboardAccess());
  EXPECT_EQ(name->focusPolicy(), Qt::NoFocus);
  QGuiApplication::styleHints()->setTabFocusBehavior(original);
  EXPECT_EQ(name->accessibleDescription(), "Renames this speaker everywhere");
}

TEST_F(ParagraphViewTest, EscapeOrLeavingTheFieldKeepsTheName) {
  for (bool escape : {true, false}) {
    QTest::mouseClick(paragraph(1)->findChild<QAbstractButton*>("speaker-1"), Qt::LeftButton);
    settle();
    // The field takes the keyboard a moment after it shows, and the one of
    // the round before may still wait for its deletion.
    QLineEdit* field = nullptr;
    ASSERT_TRUE(testing::runUntil([&] {
      // Cleared on each try, so a pointer found earlier never outlasts the field it pointed to.
      field = nullptr;
      for (auto* candidate : paragraph(1)->findChildren<QLineEdit*>("speaker-field")) {
        if (candidate->isVisible() && candidate->hasFocus()) field = candidate;
      }
      return field != nullptr;
    })) << escape;
    // Text is typed in both rounds, so "Ben" below shows that it was thrown away and not merely
    // never entered.
    QTest::keyClicks(field, "Someone");
    if (escape) {
      QTest::keyClick(field, Qt::Key_Escape);
    } else {
      view->setFocus();
    }
    settle();
    EXPECT_FALSE(editor->renamingBlock()) << escape;
    EXPECT_EQ(editor->speakerName(1), "Ben") << escape;
    EXPECT_TRUE(paragraph(1)->findChild<QAbstractButton*>("speaker-1"));
  }
}

TEST_F(ParagraphViewTest, TheMenuMovesTheParagraphsTurnAndMergesItsSpeaker) {
  QMenu* menu = paragraph(1)->makeMenu(window.get());
  auto* move = menu->findChild<QMenu*>("paragraph-move");
  auto* merge = menu->findChild<QMenu*>("paragraph-merge");
  ASSERT_TRUE(move && merge);
  EXPECT_EQ(merge->title(), "Merge Ben into");
  ASSERT_EQ(move->actions().size(), 1);
  // The paragraph's own speaker is left out, so with Ana and Ben just Ana is offered.
  EXPECT_EQ(move->actions()[0]->text(), "Ana");
  delete menu;

  // As a person: a secondary click opens it, the move goes to Ana.
  const QPoint at = centreOf(1, "word-6");
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport()->childAt(at), &event);
  // The popup is looked up as soon as sendEvent returns, so the menu has to open without blocking
  // until it is closed.
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(popup);
  auto* submenu = popup->findChild<QMenu*>("paragraph-move");
  submenu->actions()[0]->trigger();
  popup->close();
  settle();
  EXPECT_EQ(paragraph(1)->input().speaker, 0);
  // Gives the turn back to Ben, so that the merge below starts from two speakers again.
  undo->undo();
  settle();
  EXPECT_EQ(paragraph(1)->input().speaker, 1);

  QMenu* again = paragraph(1)->makeMenu(window.get());
  again->findChild<QMenu*>("paragraph-merge")->actions()[0]->trigger();
  delete again;
  settle();
  EXPECT_EQ(paragraph(1)->input().speaker, 0);
}

TEST_F(ParagraphViewTest, WithOneSpeakerBothSubmenusAreDisabled) {
  Analysis analysis = fixtures::speechAnalysis();
  // Words and turns change together, because a word is matched to the turns of its own speaker.
  for (auto& word : analysis.transcript.words) word.speaker = 0;
  for (auto& turn : analysis.transcript.turns) turn.speaker = 0;
  ProjectFile project = fixtures::projectWith(analysis);
  project.speakers = {SpeakerInfo{"A & B"}};
  window.reset();
  open(project);
  // Without a parent nothing else would delete the menu, so the pointer owns it.
  std::unique_ptr<QMenu> menu(paragraph(0)->makeMenu(nullptr));
  EXPECT_FALSE(menu->findChild<QMenu*>("paragraph-move")->isEnabled());
  EXPECT_FALSE(menu->findChild<QMenu*>("paragraph-merge")->isEnabled());
  // A single ampersand in a menu title marks a shortcut letter; it is doubled so that the name
  // shows one.
  EXPECT_EQ(menu->findChild<QMenu*>("paragraph-merge")->title(), "Merge A && B into");
}

TEST_F(ParagraphViewTest, SummaryLabelsValuesAndActionsForScreenReaders) {
  session->decide("pause-2200", Decision::remove);
  settle();
  ParagraphView* p = paragraph(0);
  // filler-1500 open, pause-2200 removed.
  EXPECT_EQ(p->summary(), "Ana, 0 seconds, 1 suggested, 1 removed");
  // Counts of zero are left out of the summary, not read as "0 suggested".
  EXPECT_EQ(paragraph(2)->summary(), "Ana, 10 seconds");
  EXPECT_EQ(p->tokenLabel(token(0, "word-1")), "well");
  const auto& removedPause = token(0, "pause-2200");
  // The pause lasts 2.3 s and removing it shortens it to the limit of 0.75 s, so the value gives
  // both lengths.
  EXPECT_EQ(p->tokenValue(removedPause), "2.3 \u2192 0.75 s");
  // A removed suggestion is not offered removal again, an open one gets all three actions, and a
  // plain word gets none.
  EXPECT_EQ(tokenActions(removedPause), (std::vector<TokenAction>{TokenAction::keep, TokenAction::play}));
  EXPECT_EQ(tokenActions(token(0, "filler-1500")),
            (std::vector<TokenAction>{TokenAction::remove, TokenAction::keep, TokenAction::play}));
  EXPECT_TRUE(tokenActions(token(0, "word-1")).empty());
  editor->selectWord(1, false);
  settle();
  EXPECT_EQ(paragraph(0)->tokenValue(token(0, "word-1")), "current");
  // A named action on a filler goes to the editor.
  paragraph(0)->performAction(token(0, "filler-1500"), TokenAction::keep);
  EXPECT_EQ(session->project().decisions.at("filler-1500"), Decision::keep);
}

TEST_F(ParagraphViewTest, TokensAreButtonsWithActionsForScreenReaders) {
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(paragraph(1));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->text(QAccessible::Name), paragraph(1)->summary());
  std::map<QString, QAccessibleInterface*> byId;
  for (int i = 0; i < group->childCount(); ++i) {
    QAccessibleInterface* child = group->child(i);
    // The group may have other children, such as the speaker's name, so tokens are recognised by
    // the id they carry as user text.
    if (child && !child->text(QAccessible::UserText).isEmpty()) byId[child->text(QAccessible::UserText)] = child;
  }
  // Equal sizes mean that each token is found under an id of its own.
  ASSERT_EQ(byId.size(), paragraph(1)->input().tokens.size());
  QAccessibleInterface* word = byId.at("word-6");
  EXPECT_EQ(word->role(), QAccessible::Button);
  EXPECT_EQ(word->text(QAccessible::Name), "then");
  EXPECT_EQ(group->indexOfChild(word) >= 0, true);
  // The press action does what a mouse click does, so the word becomes selected.
  word->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  settle();
  EXPECT_EQ(editor->selection(), (WordRange{6, 6}));
  // The interface fetched before the press reports the new state, so it reads the token afresh.
  EXPECT_TRUE(word->state().selected);
  QAccessibleInterface* filler = byId.at("filler-7600");
  EXPECT_EQ(filler->actionInterface()->actionNames(),
            (QStringList{QAccessibleActionInterface::pressAction(), "Remove", "Keep", "Play"}));
  filler->actionInterface()->doAction("Remove");
  settle();
  EXPECT_EQ(session->project().decisions.at("filler-7600"), Decision::remove);
  // Only the beginning is compared; the label goes on after the speaker's name.
  EXPECT_TRUE(filler->text(QAccessible::Name).startsWith("Filler, uh, removed, Ben, "));
}

// One full stop at the end is not spoken. "wait.." keeps both of its stops, and a lone "." stays
// because nothing would be left.
TEST(TranscriptTokenTexts, LabelsAndShortenedPauses) {
  TranscriptToken word{"word-0", TranscriptToken::Word{0}};
  struct Case { std::string text; QString spoken; };
  for (const auto& c : {Case{"done.", "done"}, Case{"wait..", "wait.."}, Case{".", "."}, Case{"so", "so"}}) {
    word.text = c.text;
    EXPECT_EQ(TokenView::accessibilityLabel(word, "Ana", QLocale("en"), 0), c.spoken);
  }
  word.state = TranscriptToken::State::removed;
  word.text = "fine.";
  // For a word, the speaker and the time passed in are left out of the label.
  EXPECT_EQ(TokenView::accessibilityLabel(word, "Ana", QLocale("en"), 0), "fine, removed");
  // 2.44 is spoken as 2.4 seconds, and the 65 seconds given below become 1 minute 5 seconds.
  TranscriptToken pause{"pause-1", TranscriptToken::Pause{"pause-1", 2.44, 0.75}};
  pause.state = TranscriptToken::State::suggested;
  pause.isCurrent = true;
  EXPECT_EQ(TokenView::accessibilityLabel(pause, "Ben", QLocale("en"), 65),
            "Pause, 2.4 seconds, suggested, under review, Ben, 1 minute 5 seconds");
  EXPECT_EQ(TokenView::shortenedPauseText(2.4, 0.75), "2.4 \u2192 0.75 s");
  // Whole numbers show no decimals, while 0.75 above keeps both of its own.
  EXPECT_EQ(TokenView::shortenedPauseText(3, 1), "3 \u2192 1 s");
  EXPECT_EQ(label(TokenAction::remove), "Remove");
  EXPECT_EQ(label(TokenAction::play), "Play");
}

TEST(TranscriptTokenLook, RemovedTokensDropTheirMarksAndPausesTheirSymbol) {
  TranscriptToken pause{"pause-1", TranscriptToken::Pause{"pause-1", 2.4, 0.75}};
  pause.state = TranscriptToken::State::suggested;
  const QSizeF open = TokenView::size(pause, 17);
  pause.state = TranscriptToken::State::removed;
  const QSizeF removed = TokenView::size(pause, 17);
  // The same pause is measured twice, so the state alone accounts for the different width.
  EXPECT_NE(open.width(), removed.width());
  TranscriptToken filler{"filler-1", TranscriptToken::Filler{"filler-1", {}}};
  filler.text = "um";
  TranscriptToken word{"word-0", TranscriptToken::Word{0}};
  word.text = "um";
  // A filler keeps 6 points of padding on each side.
  EXPECT_EQ(TokenView::size(filler, 17).width(), TokenView::size(word, 17).width() + 12);
}

TEST_F(TranscriptViewTest, Screenshots) {
  // Removed, kept, open and selected tokens are set up together, so that one picture shows them
  // side by side.
  session->decide("filler-1500", Decision::remove);
  session->decide("pause-2200", Decision::keep);
  session->decide("pause-8600", Decision::remove);
  session->select(std::string("filler-7600"));
  editor->selectWords(9, 10);
  editor->seek(editor->wordEditedTime(5));
  settle();
  click(centreOf(1, "word-6"));
  press(Qt::Key_Delete);
  // The click used for crossing out word 6 replaced the selection, so the selection and the
  // current filler are set again for the picture.
  editor->selectWords(9, 10);
  session->select(std::string("filler-7600"));
  settle();
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "editor/transcript"));
  QTest::mouseClick(paragraph(1)->findChild<QAbstractButton*>("speaker-1"), Qt::LeftButton);
  settle();
  ASSERT_TRUE(testing::runUntil([&] {
    auto* field = paragraph(1)->findChild<QLineEdit*>("speaker-field");
    return field && field->hasFocus();
  }));
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "editor/transcript-renaming"));
}

// Names of a usual length are shown whole, and the rename field shows the
// whole name being edited.
TEST_F(TranscriptViewTest, LongSpeakerNamesAndTheirRenameField) {
  session->renameSpeaker(0, "Anna Schneider");
  session->renameSpeaker(1, "Maximilian Oberhuber");
  settle();
  for (auto [block, name] : {std::pair{0, "Anna Schneider"}, std::pair{1, "Maximilian Oberhuber"}}) {
    auto* button = paragraph(block)->findChild<SpeakerNameButton*>(QString("speaker-%1").arg(block));
    ASSERT_NE(button, nullptr) << name;
    // Equal to the full name means that nothing was cut off with an ellipsis.
    EXPECT_EQ(button->shownText().toStdString(), name);
    // The name is wrapped at the button's width with practically unlimited height, which gives the
    // height all its lines need; the button must not be lower.
    EXPECT_GE(button->height(), int(std::ceil(QFontMetricsF(button->font()).boundingRect(
                                    QRectF(0, 0, button->width(), 1e6), Qt::TextWordWrap, name).height())));
  }
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "editor/transcript-long-names"));
  QTest::mouseClick(paragraph(1)->findChild<QAbstractButton*>("speaker-1"), Qt::LeftButton);
  settle();
  QLineEdit* field = nullptr;
  ASSERT_TRUE(testing::runUntil([&] {
    field = paragraph(1)->findChild<QLineEdit*>("speaker-field");
    return field && field->hasFocus();
  }));
  // The field shows as much of the name as the column and its gap hold, and
  // never covers the paragraph's first word; the rest scrolls inside it.
  EXPECT_GE(field->width(), int(SpeakerColumn::kWidth));
  // The field and the paragraphs' text have different parents, so both edges are mapped to the
  // window before they are compared.
  const auto fieldRight = field->mapTo(window.get(), QPoint(field->width(), 0)).x();
  for (int block : {0, 1, 2}) {
    // Inside this loop the name means a paragraph and hides the fixture's transcript view.
    auto* view = paragraph(block);
    ASSERT_NE(view, nullptr);
    const auto& first = view->placedFrames();
    ASSERT_FALSE(first.empty()) << block;
    // The first placed frame is that of the paragraph's first token, so its left edge is where the
    // text begins.
    const int textLeft = view->mapTo(window.get(), first.front().topLeft().toPoint()).x();
    EXPECT_LT(fieldRight, textLeft) << "paragraph " << block;
  }
  EXPECT_TRUE(field->text() == "Maximilian Oberhuber");
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "editor/transcript-renaming-long"));
  // A short name being edited is shown whole.
  QTest::keyClick(field, Qt::Key_Escape);
  settle();
  QTest::mouseClick(paragraph(0)->findChild<QAbstractButton*>("speaker-0"), Qt::LeftButton);
  settle();
  ASSERT_TRUE(testing::runUntil([&] {
    field = paragraph(0)->findChild<QLineEdit*>("speaker-field");
    return field && field->hasFocus();
  }));
  // The advance is the width of the text alone; the 8 on top leave some room around it.
  EXPECT_GE(field->width(), QFontMetrics(field->font()).horizontalAdvance(field->text()) + 8);
  // A name longer than two lines is cut with an ellipsis.
  QTest::keyClick(field, Qt::Key_Escape);
  session->renameSpeaker(0, "Maximiliane Konstantinopoulou-Wittgenstein-Oberhuber");
  settle();
  auto* cut = paragraph(0)->findChild<SpeakerNameButton*>("speaker-0");
  ASSERT_NE(cut, nullptr);
  // Unlike the two names before, this one does not fit its lines, so what is shown differs from
  // what is stored.
  EXPECT_TRUE(cut->shownText().endsWith(QString::fromUtf8("\u2026"))) << cut->shownText().toStdString();
}

}  // namespace
}  // namespace tirlow
