// The side panel, its clean-up and sound tabs, driven as a person would on a
// real editor and edit session.
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>

#include "Tirlow/AppServices/EditorCommands.h"
#include "Tirlow/Editor/CoralControls.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/PanelText.h"
#include "Tirlow/Shared/SegmentedChoice.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Transcript/ReviewCard.h"
#include "Tirlow/tests/support/Screenshot.h"
#include "Tirlow/tests/support/SidePanelFixture.h"

namespace tirlow {
namespace {

// Asks the accessibility interface, so the tests check the state a screen reader gets and not just
// how the widget is painted. A widget without an interface counts as not selected.
bool readsSelected(QWidget* widget) {
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
  return spoken && spoken->state().selected;
}

// Reads the text whichever of three widget kinds carries it, trying each cast in turn.
// qobject_cast gives null for a null pointer, so a name that matches no widget yields an empty
// string and the comparison fails instead of the test crashing.
QString textOf(QWidget* widget) {
  if (auto* text = qobject_cast<PanelText*>(widget)) return text->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  return {};
}

// Two speakers and no filler or long pause.
Analysis plainAnalysis() {
  // The longest silence is 0.2 s, before the first word and after the last, and the two speakers
  // are 0.1 s apart (1.0 to 1.1). With every filler probability at 0 as well, neither kind of
  // suggestion arises, which is what NothingToReview counts.
  Analysis analysis;
  analysis.transcript.language = "en";
  analysis.transcript.words = {fixtures::word("hello", 0.2, 0.6, 0), fixtures::word("there", 0.6, 1.0, 0),
                               fixtures::word("welcome", 1.1, 1.6, 1), fixtures::word("back", 1.6, 2.0, 1)};
  analysis.transcript.turns = {SpeakerTurn(0, TimeRange(0.2, 1.0)), SpeakerTurn(1, TimeRange(1.1, 2.0))};
  analysis.fillerProbabilities.assign(250, 0.0f);
  analysis.duration = 2.2;
  analysis.trackCount = 1;
  return analysis;
}

// A whole drag of a slider: press at `from`, moves on to `to`, release.
void drag(CoralSlider* slider, int from, int to, int steps = 6) {
  const int y = CoralSlider::kHeight / 2;
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(from, y));
  // Starts at 1 because the press already stands at `from`. Multiplying before dividing keeps the
  // whole-number steps even and lands the last one exactly on `to`: from 100 to 160 in 6 steps
  // gives 110, 120 and so on up to 160.
  for (int i = 1; i <= steps; ++i) QTest::mouseMove(slider, QPoint(from + (to - from) * i / steps, y));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(to, y));
}

// The x at which a slider of this width takes `value`.
int xFor(CoralSlider* slider, double value) {
  // The usable track leaves out the inset at both ends, so 0 maps to kInset and 1 to width minus
  // kInset. With a width of 220 and an inset of 10, 0.5 gives 10 + 200 * 0.5 = 110. Rounding to a
  // whole pixel is why values set by mouse are compared with a tolerance of 0.01. The slider needs
  // its final width before this is called.
  return int(std::lround(CoralSlider::kInset + (slider->width() - 2 * CoralSlider::kInset) * value));
}

// ---- side panel ----

using SidePanelTest = testing::SidePanelFixture;

TEST_F(SidePanelTest, IsThreeHundredWideNamedAndShowsTheChosenTab) {
  openQuiet();
  EXPECT_EQ(side->width(), 300);
  EXPECT_EQ(side->objectName(), "side-panel");
  EXPECT_EQ(side->accessibleName(), "Side panel");
  auto* cleanup = find<SegmentButton>("tab-cleanup");
  auto* sound = find<SegmentButton>("tab-sound");
  ASSERT_TRUE(cleanup && sound);
  EXPECT_EQ(cleanup->text(), "Clean up");
  EXPECT_EQ(sound->text(), "Sound");
  EXPECT_LT(cleanup->x(), sound->x());
  // The buttons are segments of a choice, yet they must be announced as page tabs, since choosing
  // one swaps the panel below.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(cleanup)->role(), QAccessible::PageTab);
  EXPECT_TRUE(readsSelected(cleanup));
  EXPECT_FALSE(readsSelected(sound));
  ASSERT_NE(cleanUp(), nullptr);
  // The qualified name is needed here: the local variable `sound` hides the fixture's method of
  // the same name.
  EXPECT_EQ(SidePanelTest::sound(), nullptr);
  // The tabs stand centred in the panel.
  const QRect tabs = side->tabs()->geometry();
  // A tolerance of one pixel, because the centre of a QRect is a whole number and an even-sized
  // row cannot be centred exactly on 150.
  EXPECT_NEAR(tabs.center().x(), side->width() / 2, 1);
  EXPECT_EQ(tabs.top(), 14);
}

TEST_F(SidePanelTest, ClickingTheOtherTabSwapsThePanelAndTheCurrentOneChangesNothing) {
  openQuiet();
  // The spy counts each change the editor reports, so a click on the current tab can be told from
  // one that switches away and back.
  QSignalSpy tabChanges(editor.get(), &ProjectEditor::panelTabChanged);
  CleanUpPanel* first = cleanUp();
  QTest::mouseClick(find("tab-cleanup"), Qt::LeftButton);
  refresh();
  EXPECT_EQ(tabChanges.count(), 0);
  // The same pointer means the panel was kept and not rebuilt, so its focus and scroll position
  // have no reason to change.
  EXPECT_EQ(cleanUp(), first);

  QTest::mouseClick(find("tab-sound"), Qt::LeftButton);
  refresh();
  EXPECT_EQ(tabChanges.count(), 1);
  EXPECT_EQ(editor->panelTab(), PanelTab::sound);
  ASSERT_NE(SidePanelTest::sound(), nullptr);
  // Only the chosen tab's panel exists. From this switch on `first` must not be used, and the
  // clean-up panel has to be fetched again through cleanUp().
  EXPECT_EQ(cleanUp(), nullptr);
  EXPECT_TRUE(readsSelected(find("tab-sound")));
  EXPECT_FALSE(readsSelected(find("tab-cleanup")));

  QTest::mouseClick(find("tab-cleanup"), Qt::LeftButton);
  refresh();
  ASSERT_NE(cleanUp(), nullptr);
  EXPECT_FALSE(cleanUp()->isFocused()) << "a new clean-up panel starts without focus";
}

TEST_F(SidePanelTest, CtrlOneAndCtrlTwoReachTheWindowsCommandsFromInsideThePanel) {
  openQuiet();
  // The window's View menu commands, as the menu bar binds them.
  for (auto command : {EditorCommand::cleanUpTab, EditorCommand::soundTab}) {
    auto* item = new QAction(window.get());
    item->setShortcut(EditorCommands::shortcut(command));
    // The command is captured by value, as the loop variable changes between the two actions. The
    // editor as context object ends the connection when the editor is destroyed.
    QObject::connect(item, &QAction::triggered, editor.get(), [this, command] { editor->perform(command); });
    window->addAction(item);
  }
  // Focus must be inside the panel first, otherwise the shortcuts would reach the window without
  // ever passing the panel's own key handling.
  QTest::mouseClick(cleanUp(), Qt::LeftButton, {}, QPoint(150, cleanUp()->height() / 2));
  ASSERT_TRUE(cleanUp()->hasFocus());
  // In Qt a focused widget may claim a key before shortcuts see it, by accepting the shortcut
  // override. If the panel claimed Ctrl+2, the window's action would never trigger and the tab
  // would stay.
  EXPECT_FALSE(overrides(Qt::Key_2, Qt::ControlModifier, "2")) << "the panel leaves Ctrl+digits to the window";
  type(Qt::Key_2, "2", Qt::ControlModifier);
  EXPECT_EQ(editor->panelTab(), PanelTab::sound);
  ASSERT_NE(sound(), nullptr);
  type(Qt::Key_1, "1", Qt::ControlModifier);
  EXPECT_EQ(editor->panelTab(), PanelTab::cleanUp);
  EXPECT_NE(cleanUp(), nullptr);
}

// ---- clean-up panel ----

using CleanUpPanelTest = testing::SidePanelFixture;

TEST(CleanUpPanelTexts, TimeSaved) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Below 10 s the text keeps one decimal and drops a zero; from there on it shows whole units.
  // Rounding comes before the unit is chosen: 9.95 becomes 10 and 59.5 becomes 60, hence "1 min 0
  // s" and not "60 s". From an hour up the seconds are dropped: 7325 is 2 h, 2 min and 5 s.
  // Negative, NaN and infinite input all read as zero.
  const std::pair<double, const char*> cases[] = {
      {0, "Saves 0 s"},          {2.5, "Saves 2.5 s"},           {2.0, "Saves 2 s"},
      {9.94, "Saves 9.9 s"},     {9.95, "Saves 10 s"},           {10, "Saves 10 s"},
      {59.4, "Saves 59 s"},      {59.5, "Saves 1 min 0 s"},      {60, "Saves 1 min 0 s"},
      {3599.4, "Saves 59 min 59 s"}, {3600, "Saves 1 h 0 min"}, {7325, "Saves 2 h 2 min"},
      {-3, "Saves 0 s"},         {-0.0, "Saves 0 s"},            {nan, "Saves 0 s"},
      {inf, "Saves 0 s"},        {-inf, "Saves 0 s"}};
  for (auto [seconds, text] : cases) EXPECT_EQ(timeSavedText(seconds), text) << seconds;
  // Far beyond any recording: still a text, no overflow.
  EXPECT_EQ(timeSavedText(1e300).rfind("Saves ", 0), 0u);
}

// The four fixed choices are always offered. The current limit is sorted in among them only when
// it is a new number: 2 goes last and 0.3 goes first. A difference of 1e-12 counts as the same
// limit, so rounding in a stored value cannot list 0.75 twice, and NaN adds nothing.
TEST(CleanUpPanelTexts, PauseLimitChoices) {
  EXPECT_EQ(pauseLimitChoices(0.75), (std::vector<double>{0.5, 0.75, 1, 1.5}));
  EXPECT_EQ(pauseLimitChoices(0.75 + 1e-12), (std::vector<double>{0.5, 0.75, 1, 1.5}));
  EXPECT_EQ(pauseLimitChoices(2), (std::vector<double>{0.5, 0.75, 1, 1.5, 2}));
  EXPECT_EQ(pauseLimitChoices(0.3), (std::vector<double>{0.3, 0.5, 0.75, 1, 1.5}));
  EXPECT_EQ(pauseLimitChoices(std::numeric_limits<double>::quiet_NaN()), (std::vector<double>{0.5, 0.75, 1, 1.5}));
}

TEST_F(CleanUpPanelTest, NothingToReview) {
  openQuiet(fixtures::projectWith(plainAnalysis()));
  EXPECT_EQ(textOf(find("filler-count")), "0");
  EXPECT_EQ(textOf(find("pause-count")), "0");
  EXPECT_EQ(textOf(find("reviewing")), "Nothing to review.");
  // isHidden() asks whether the button itself was hidden, whereas isVisible() would also turn
  // false because of a hidden parent.
  EXPECT_TRUE(find("remove-all")->isHidden()) << "no greyed \"Remove all 0 left\"";
  EXPECT_EQ(textOf(find("removed-count")), "Removed so far: 0");
  EXPECT_EQ(textOf(find("time-saved")), "Saves 0 s");
  EXPECT_EQ(cleanUp()->reviewCard(), nullptr);
}

TEST_F(CleanUpPanelTest, CountsReviewingAndRemoveAll) {
  openQuiet();
  const auto& list = session->suggestions();
  ASSERT_EQ(list.size(), 5u);
  // Only the total of 5 is fixed here. The fillers are counted from the session and whatever
  // remains is taken as pauses, so the two numbers in the panel must add up to the list.
  const auto fillers = std::count_if(list.begin(), list.end(), [](auto& s) { return s.kind == SuggestionKind::filler; });
  auto* fillerCount = find<PanelText>("filler-count");
  EXPECT_EQ(fillerCount->text(), QString::number(fillers));
  EXPECT_EQ(textOf(find("pause-count")), QString::number(5 - fillers));
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(fillerCount);
  EXPECT_EQ(spoken->text(QAccessible::Name), "Filler sounds found");
  EXPECT_EQ(spoken->text(QAccessible::Value), QString::number(fillers));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(find("pause-count"))->text(QAccessible::Name), "Long pauses found");
  EXPECT_EQ(textOf(find("remove-all")), "Remove all 5 left");
  // The words at the slider's ends are kept from screen readers, because the slider's accessible
  // name already says "Fewer to More" and they would be read twice.
  for (const char* end : {"sensitivity-fewer", "sensitivity-more"})
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(find(end))->state().invisible) << end;

  // Index 1 is the second suggestion, and the panel counts from one, hence "2 of 5".
  session->select(list[1].id);
  refresh();
  EXPECT_EQ(textOf(find("reviewing")), "Reviewing 2 of 5");
  ASSERT_NE(cleanUp()->reviewCard(), nullptr);
  EXPECT_EQ(cleanUp()->reviewCard()->card(), *editor->reviewCard());
  // The card's Keep decides and the card moves on.
  QTest::mouseClick(cleanUp()->reviewCard()->findChild<QAbstractButton*>("review-keep"), Qt::LeftButton);
  refresh();
  // A keep counts as decided just as a removal does, so 5 less 1 leaves 4 for the button.
  EXPECT_EQ(session->project().decisions.at(list[1].id), Decision::keep);
  EXPECT_EQ(textOf(find("remove-all")), "Remove all 4 left");

  QTest::mouseClick(find("remove-all"), Qt::LeftButton);
  refresh();
  EXPECT_EQ(session->unreviewedCount(), 0);
  EXPECT_EQ(textOf(find("reviewing")), "Every suggestion is decided.");
  EXPECT_TRUE(find("remove-all")->isHidden()) << "no greyed \"Remove all 0 left\"";
  // Four and not five: the suggestion kept above is decided already, and removing all leaves
  // earlier decisions alone.
  EXPECT_EQ(textOf(find("removed-count")), "Removed so far: 4");
  EXPECT_EQ(textOf(find("time-saved")).toStdString(), timeSavedText(session->timeSaved()));
  EXPECT_GT(session->timeSaved(), 0);
  EXPECT_EQ(cleanUp()->reviewCard(), nullptr);
  // One undo takes back the four removals together but not the earlier keep, so the button returns
  // with 4 left and not 5.
  undo->undo();
  refresh();
  EXPECT_EQ(textOf(find("remove-all")), "Remove all 4 left") << "one undo step for the whole removal";
  EXPECT_FALSE(find("remove-all")->isHidden());
}

TEST_F(CleanUpPanelTest, TheActionsAreAsWideAsTheSectionsColumn) {
  openQuiet();
  // The width is optional and is dereferenced on the next line, so the test has to stop here when
  // there is none.
  ASSERT_TRUE(cleanUp()->sectionsWidth());
  const int width = *cleanUp()->sectionsWidth();
  EXPECT_GT(width, 200);
  // The column starts 20 pixels in, and the same margin on the right leaves 300 - 2 * 20 = 260 at
  // most.
  EXPECT_LE(width, 260);
  EXPECT_EQ(find("remove-all")->width(), width);
  EXPECT_EQ(find("remove-all")->mapTo(side, QPoint(0, 0)).x(), 20);
  EXPECT_EQ(find("sensitivity")->mapTo(side, QPoint(0, 0)).x(), 20);
}

TEST_F(CleanUpPanelTest, OneSensitivityDragIsOneUndoStepThatRestoresTheStart) {
  openQuiet();
  auto* slider = find<CoralSlider>("sensitivity");
  ASSERT_DOUBLE_EQ(slider->value(), 0.5);
  EXPECT_EQ(slider->accessibleName(), "Filler sensitivity, Fewer to More");
  const auto before = undo->undoCount();
  const int y = CoralSlider::kHeight / 2;
  // The press lands where the handle already stands, so the value changes only through the moves
  // that follow.
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(xFor(slider, 0.5), y));
  EXPECT_TRUE(editor->draggingSensitivity());
  for (double value : {0.6, 0.7, 0.8, 0.9, 1.0}) {
    QTest::mouseMove(slider, QPoint(xFor(slider, value), y));
    EXPECT_NEAR(session->project().sensitivity, value, 0.01) << "the session follows the drag live";
  }
  // The session holds the new value at once, but the undo step waits for the release. Were each
  // move a step, this one drag would take five undos to reverse.
  EXPECT_EQ(undo->undoCount(), before) << "no undo step while dragging";
  // The session's own values are checked without this; labels and buttons are read only after a
  // refresh.
  refresh();
  // At the highest sensitivity the weak filler in the first pause is suggested too.
  EXPECT_EQ(session->suggestions().size(), 6u);
  EXPECT_EQ(textOf(find("remove-all")), "Remove all 6 left");
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(xFor(slider, 1.0), y));
  EXPECT_FALSE(editor->draggingSensitivity());
  EXPECT_EQ(undo->undoCount(), before + 1);
  undo->undo();
  refresh();
  // Exactly 0.5 again, with no pixel rounding left: undo restores the stored start value and does
  // not recompute it from the handle's position.
  EXPECT_DOUBLE_EQ(session->project().sensitivity, 0.5);
  EXPECT_DOUBLE_EQ(slider->value(), 0.5);
  EXPECT_EQ(session->suggestions().size(), 5u);
}

TEST_F(CleanUpPanelTest, EachArrowStepOnTheSliderIsOneUndoStep) {
  openQuiet();
  auto* slider = find<CoralSlider>("sensitivity");
  slider->setFocus();
  const auto before = undo->undoCount();
  // Each press moves the value by 0.1 and is a complete edit of its own: 0.5 to 0.6 to 0.7, and
  // Left goes back to 0.6. The two undos then reverse the Left and the second Right, which gives
  // 0.7 and then 0.6.
  type(Qt::Key_Right);
  type(Qt::Key_Right);
  EXPECT_NEAR(session->project().sensitivity, 0.7, 1e-9);
  EXPECT_EQ(undo->undoCount(), before + 2);
  type(Qt::Key_Left);
  EXPECT_NEAR(session->project().sensitivity, 0.6, 1e-9);
  undo->undo();
  undo->undo();
  refresh();
  EXPECT_NEAR(session->project().sensitivity, 0.6, 1e-9);
  EXPECT_NEAR(slider->value(), 0.6, 1e-9);
  EXPECT_FALSE(editor->draggingSensitivity());
  // Up and Down are the panel's, also from the slider and past the scrolling area.
  EXPECT_EQ(editor->keyFocus(), KeyFocus::panel);
  // With nothing selected, Down must pick the first suggestion. The slider could take the arrow
  // for itself, so both the selection and the slider's unchanged focus are checked.
  session->select(std::nullopt);
  type(Qt::Key_Down);
  EXPECT_EQ(session->currentID(), session->suggestions()[0].id);
  EXPECT_TRUE(slider->hasFocus());
}

TEST_F(CleanUpPanelTest, ASensitivityDragCommitsAStrengthDragLeftOpen) {
  openQuiet();
  // The sound panel's strength drag, left open at 0.8.
  editor->setDraggingNoiseStrength(true);
  session->dragNoiseStrength(0.8);
  // Taken from a fresh project, because the session already holds the dragged 0.8 by now.
  const double startStrength = fixtures::projectWith(fixtures::speechAnalysis()).settings.noiseStrength;
  const auto before = undo->undoCount();
  auto* slider = find<CoralSlider>("sensitivity");
  drag(slider, xFor(slider, 0.5), xFor(slider, 0.2));
  EXPECT_FALSE(editor->draggingNoiseStrength());
  // The open drag had added no step when `before` was read. Starting the second drag commits it
  // first, so the undos below come back in order: the sensitivity first with 0.8 still in place,
  // then the strength.
  EXPECT_EQ(undo->undoCount(), before + 2) << "the strength drag, then the sensitivity drag";
  undo->undo();
  EXPECT_DOUBLE_EQ(session->project().sensitivity, 0.5);
  EXPECT_DOUBLE_EQ(session->project().settings.noiseStrength, 0.8);
  undo->undo();
  EXPECT_DOUBLE_EQ(session->project().settings.noiseStrength, startStrength);
}

TEST_F(CleanUpPanelTest, ThePauseLimitMenuListsItsChoicesAndSetsTheLimit) {
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  // 2 s is not one of the fixed choices, so the menu must add a fifth item for it.
  project.settings.pauseLimit = 2;
  openQuiet(project);
  auto* menu = find<QComboBox>("pause-limit");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->accessibleName(), "Keep pauses up to");
  QStringList items;
  for (int i = 0; i < menu->count(); ++i) items << menu->itemText(i);
  EXPECT_EQ(items.join(", "), "0.5 s, 0.75 s, 1 s, 1.5 s, 2 s");
  EXPECT_EQ(menu->currentText(), "2 s");
  EXPECT_DOUBLE_EQ(menu->currentData().toDouble(), 2);

  // The person opens the menu and picks 1 s.
  const auto before = undo->undoCount();
  QTest::mouseClick(menu, Qt::LeftButton);
  QAbstractItemView* popup = menu->view();
  // The list opens as a popup of its own, so the keys have to wait until it shows and are then
  // sent to its view, not to the combo box.
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }));
  // Up twice from 2 s, then Return.
  QTest::keyClick(popup, Qt::Key_Up);
  // The first Up goes from 2 s to 1.5 s, this one to 1 s.
  QTest::keyClick(popup, Qt::Key_Up);
  QTest::keyClick(popup, Qt::Key_Return);
  refresh();
  EXPECT_FALSE(popup->isVisible());
  EXPECT_DOUBLE_EQ(session->project().settings.pauseLimit, 1);
  EXPECT_EQ(undo->undoCount(), before + 1);
  items.clear();
  for (int i = 0; i < menu->count(); ++i) items << menu->itemText(i);
  EXPECT_EQ(items.join(", "), "0.5 s, 0.75 s, 1 s, 1.5 s") << "a listed limit adds no item";
  EXPECT_EQ(menu->currentText(), "1 s");
  undo->undo();
  refresh();
  EXPECT_EQ(menu->currentText(), "2 s");
  // The added choice follows the limit. It went away once 1 s was picked, and the undo brings it
  // back as the fifth item.
  EXPECT_EQ(menu->count(), 5);
}

TEST_F(CleanUpPanelTest, AClickOnEmptySpaceFocusesThePanelForTheReviewKeys) {
  openQuiet();
  CleanUpPanel* panel = cleanUp();
  // A point 200 pixels right of the label's left edge and 5 below its top, in the panel's
  // coordinates.
  const QPoint empty = find("reviewing")->mapTo(panel, QPoint(200, 5));
  // QTest sends the click straight to the widget it is given, without looking for the one under
  // the point. A real click would reach the child lying there, so that child gets it, with the
  // position mapped to its own coordinates. The panel gets it only when no child is there.
  QTest::mouseClick(panel->childAt(empty) ? panel->childAt(empty) : panel, Qt::LeftButton, {},
                    panel->childAt(empty) ? panel->childAt(empty)->mapFrom(panel, empty) : empty);
  refresh();
  EXPECT_TRUE(panel->hasFocus());
  EXPECT_TRUE(panel->isFocused());
  EXPECT_EQ(editor->keyFocus(), KeyFocus::panel);
  const auto& list = session->suggestions();
  session->select(std::nullopt);
  type(Qt::Key_Up);  // none current: the last
  EXPECT_EQ(session->currentID(), list[4].id);
  type(Qt::Key_Down);  // at the end: it stays
  EXPECT_EQ(session->currentID(), list[4].id);
  session->select(std::nullopt);
  refresh();

  type(Qt::Key_Down);  // none current: the first
  EXPECT_EQ(session->currentID(), list[0].id);
  ASSERT_TRUE(editor->reveal());
  // The number is copied before the next moves, since each move asks for a new reveal. A later
  // serial marks a new request.
  const auto serial = editor->reveal()->serial;
  type(Qt::Key_Down, {}, {}, true);  // held: it keeps moving
  // The last argument marks the press as a key repeat. Repeats count for the arrows, so two of
  // them lead from index 0 to index 2, shown as "3 of 5".
  type(Qt::Key_Down, {}, {}, true);
  EXPECT_EQ(session->currentID(), list[2].id);
  EXPECT_GT(editor->reveal()->serial, serial) << "the transcript is asked to scroll along";
  EXPECT_EQ(textOf(find("reviewing")), "Reviewing 3 of 5");
  type(Qt::Key_Up);
  EXPECT_EQ(session->currentID(), list[1].id);

  type(Qt::Key_K, "k");
  // Keeping moves on to the next suggestion, so a repeat that acted would decide list[2] as well.
  // The single decision, on list[1], shows that it did not.
  type(Qt::Key_K, "k", {}, true);  // held: decided once
  EXPECT_EQ(session->project().decisions.size(), 1u);
  EXPECT_EQ(session->project().decisions.at(list[1].id), Decision::keep);
  type(Qt::Key_R, "R", Qt::ShiftModifier);  // Shift does not stop the letters
  EXPECT_EQ(session->project().decisions.at(list[2].id), Decision::remove);

  // Keys with Ctrl, Alt or Meta, and Shift-arrows, are the window's.
  const auto current = session->currentID();
  // Two things must hold for each combination: the panel does not claim the key ahead of
  // shortcuts, and its handler reports the key as not taken, so that it can travel on to the
  // window.
  for (auto [key, text, modifiers] : {std::tuple{Qt::Key_K, "k", Qt::KeyboardModifiers(Qt::ControlModifier)},
                                      std::tuple{Qt::Key_Down, "", Qt::KeyboardModifiers(Qt::AltModifier)},
                                      std::tuple{Qt::Key_Space, " ", Qt::KeyboardModifiers(Qt::ControlModifier)},
                                      std::tuple{Qt::Key_Down, "", Qt::KeyboardModifiers(Qt::ShiftModifier)},
                                      std::tuple{Qt::Key_Space, " ", Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
    EXPECT_FALSE(overrides(key, modifiers, text)) << key << " " << modifiers;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    EXPECT_FALSE(panel->handleKey(press, false));
  }
  EXPECT_TRUE(overrides(Qt::Key_Down));
  EXPECT_TRUE(overrides(Qt::Key_P, {}, "p"));
  // Neither the selection nor the two decisions made above may have moved, so a refused key also
  // has no side effect.
  EXPECT_EQ(session->currentID(), current);
  EXPECT_EQ(session->project().decisions.size(), 2u);
}

TEST_F(CleanUpPanelTest, WhileASpeakerIsRenamedOnlyTheArrowsAct) {
  openQuiet();
  cleanUp()->setFocus();
  refresh();
  // While a name is being typed, letters and Space belong to that text, so the panel must not
  // claim them. The arrows still move through the suggestions.
  editor->setRenamingBlock(0);
  EXPECT_FALSE(overrides(Qt::Key_K, {}, "k"));
  EXPECT_FALSE(overrides(Qt::Key_Space, {}, " "));
  type(Qt::Key_Down);
  const auto current = session->currentID();
  ASSERT_TRUE(current);
  // Down has just made a suggestion current, so K has something to decide and only the renaming
  // holds it back.
  type(Qt::Key_K, "k");
  EXPECT_TRUE(session->project().decisions.empty());
}

TEST_F(CleanUpPanelTest, LosingFocusClearsOnlyThePanelsOwnKeyFocus) {
  openQuiet();
  cleanUp()->setFocus();
  refresh();
  EXPECT_EQ(editor->keyFocus(), KeyFocus::panel);
  // The transcript takes focus: it names itself.
  transcript->setFocus();
  refresh();
  EXPECT_EQ(editor->keyFocus(), KeyFocus::transcript);
  cleanUp()->setFocus();
  refresh();
  EXPECT_EQ(editor->keyFocus(), KeyFocus::panel);
  // Another view named itself meanwhile: that stays when the panel loses focus.
  editor->setKeyFocus(KeyFocus::transcript);
  find("tab-sound")->setFocus();
  refresh();
  EXPECT_EQ(editor->keyFocus(), KeyFocus::transcript);
  cleanUp()->setFocus();
  refresh();
  find("tab-sound")->setFocus();
  refresh();
  // This time nobody else named itself, so the panel's own entry is cleared and none remains.
  EXPECT_EQ(editor->keyFocus(), std::nullopt);
}

TEST_F(CleanUpPanelTest, SpacePlaysAndPausesOnceAKeyAndPPlaysTheMoment) {
  openWithSound();
  cleanUp()->setFocus();
  refresh();
  auto& engine = *editor->playback();
  type(Qt::Key_Space, " ");
  EXPECT_TRUE(engine.isPlaying());
  // If repeats toggled, holding Space would flicker between playing and paused.
  type(Qt::Key_Space, " ", {}, true);
  EXPECT_TRUE(engine.isPlaying()) << "a held Space toggles once";
  type(Qt::Key_Space, " ");
  EXPECT_FALSE(engine.isPlaying());
  // P plays the current suggestion's moment, so one has to be selected first.
  type(Qt::Key_Down);
  type(Qt::Key_P, "p");
  EXPECT_NE(editor->moment(), nullptr);
  type(Qt::Key_Space, " ");
  EXPECT_EQ(editor->moment(), nullptr) << "Space stops the moment first";
}

TEST_F(CleanUpPanelTest, Screenshots) {
  openQuiet(fixtures::projectWith(plainAnalysis()));
  window->resize(300 + 460, 720);
  refresh();
  EXPECT_TRUE(testing::saveScreenshot(side, "project-window/cleanup-nothing-to-review"));
  // A second opening within the same test replaces the project, so the session and the panel are
  // looked up again from here on.
  openQuiet();
  window->resize(760, 720);
  session->select(session->suggestions()[1].id);
  refresh();
  EXPECT_TRUE(testing::saveScreenshot(side, "project-window/cleanup-reviewing"));
  editor->removeAll();
  refresh();
  EXPECT_TRUE(testing::saveScreenshot(side, "project-window/cleanup-all-decided"));
}

// ---- sound panel ----

struct SoundPanelTest : testing::SidePanelFixture {
  // Call this before sound() is used, as the panel exists only while its tab is chosen. A failed
  // ASSERT leaves just this helper, not the test that called it.
  void showSound() {
    editor->showPanelTab(PanelTab::sound);
    refresh();
    ASSERT_NE(sound(), nullptr);
  }
  // Levels come from the engine's measurement, off the GUI thread.
  bool levelsArrive() {
    // Each pass refreshes before it looks, because the panel shows a finished measurement only
    // after a refresh. The result is false when the bars do not come in time, so callers assert
    // it. sound() must exist already.
    return testing::runUntil([&] {
      refresh();
      return sound()->shownLevels().kind == SoundLevels::Kind::bars;
    });
  }
};

TEST_F(SoundPanelTest, TheSwitchesChangeTheProjectOneUndoStepEach) {
  openQuiet();
  showSound();
  auto* noise = find<CoralSwitch>("noise-reduction");
  auto* voices = find<CoralSwitch>("even-voices");
  auto* room = find<CoralSwitch>("room-tone");
  ASSERT_TRUE(noise && voices && room);
  EXPECT_EQ(noise->text(), "Reduce background noise");
  EXPECT_EQ(voices->accessibleName(), "Even out voices");
  EXPECT_EQ(room->text(), "Fill cuts with room tone");
  for (auto* row : {noise, voices, room}) {
    // The right edge of a QRect is its last pixel, one less than left plus width, hence the + 1.
    EXPECT_EQ(row->capsuleRect().right() + 1, row->width()) << "the switch at the trailing edge";
    EXPECT_GE(row->height(), row->heightForWidth(row->width())) << "every line of the heading shows";
  }
  // A copy of the settings at the start. The checks below compare with its negation, so they hold
  // whichever way the defaults stand.
  const RenderSettings start = session->project().settings;
  EXPECT_EQ(noise->isChecked(), start.noiseReduction);
  auto* strength = find<CoralSlider>("noise-strength");
  EXPECT_EQ(strength->isEnabled(), start.noiseReduction);

  const auto before = undo->undoCount();
  QTest::mouseClick(room, Qt::LeftButton, {}, QPoint(10, room->height() / 2));  // the label: nothing
  EXPECT_EQ(session->project().settings.roomTone, start.roomTone);
  QTest::mouseClick(room, Qt::LeftButton, {}, room->capsuleRect().center());
  QTest::mouseClick(voices, Qt::LeftButton, {}, voices->capsuleRect().center());
  refresh();
  EXPECT_EQ(session->project().settings.roomTone, !start.roomTone);
  EXPECT_EQ(session->project().settings.evenVoices, !start.evenVoices);
  // Two clicks on the switches make two steps; the click on the label added none.
  EXPECT_EQ(undo->undoCount(), before + 2);

  // Noise reduction off: the slider is disabled and keeps its value.
  if (!start.noiseReduction) QTest::mouseClick(noise, Qt::LeftButton, {}, noise->capsuleRect().center());
  refresh();
  ASSERT_TRUE(session->project().settings.noiseReduction);
  EXPECT_TRUE(strength->isEnabled());
  const double value = strength->value();
  QTest::mouseClick(noise, Qt::LeftButton, {}, noise->capsuleRect().center());
  refresh();
  EXPECT_FALSE(session->project().settings.noiseReduction);
  EXPECT_FALSE(strength->isEnabled());
  // Switching off only disables the slider. The strength stays, so switching on again resumes
  // where the person left it.
  EXPECT_DOUBLE_EQ(strength->value(), value);
  EXPECT_TRUE(find("strength-light")->isEnabled());
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(find("strength-light"))->state().invisible);
  EXPECT_TRUE(find("strength-strong")->isEnabled());
  undo->undo();
  refresh();
  EXPECT_TRUE(noise->isChecked());
  EXPECT_TRUE(strength->isEnabled());
}

TEST_F(SoundPanelTest, AStrengthDragIsOneUndoStepAndAnArrowATenth) {
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  project.settings.noiseReduction = true;
  project.settings.noiseStrength = 0.25;
  openQuiet(project);
  showSound();
  auto* strength = find<CoralSlider>("noise-strength");
  EXPECT_EQ(strength->accessibleName(), "Noise reduction strength, Light to Strong");
  // The value 0.25 is spoken as a percentage.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(strength)->text(QAccessible::Value), "25%");
  const auto before = undo->undoCount();
  drag(strength, xFor(strength, 0.25), xFor(strength, 0.8));
  EXPECT_NEAR(session->project().settings.noiseStrength, 0.8, 0.01);
  EXPECT_EQ(undo->undoCount(), before + 1);
  undo->undo();
  refresh();
  EXPECT_DOUBLE_EQ(session->project().settings.noiseStrength, 0.25);
  strength->setFocus();
  type(Qt::Key_Right);
  EXPECT_NEAR(session->project().settings.noiseStrength, 0.35, 1e-9);
  // The undo brought the count back to `before`, so the arrow's single step makes one more. It
  // adds a tenth to the restored value: 0.25 + 0.1 = 0.35.
  EXPECT_EQ(undo->undoCount(), before + 1);
}

TEST_F(SoundPanelTest, AStrengthDragCutShortByASwitchIsTwoUndoSteps) {
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  project.settings.noiseReduction = true;
  project.settings.noiseStrength = 0.25;
  // A known start, so the click further down can only switch it on and the undo must bring back
  // false.
  project.settings.evenVoices = false;
  openQuiet(project);
  showSound();
  auto* strength = find<CoralSlider>("noise-strength");
  auto* voices = find<CoralSwitch>("even-voices");
  const auto before = undo->undoCount();
  const int y = CoralSlider::kHeight / 2;
  QTest::mousePress(strength, Qt::LeftButton, {}, QPoint(xFor(strength, 0.25), y));
  QTest::mouseMove(strength, QPoint(xFor(strength, 0.5), y));
  QTest::mouseMove(strength, QPoint(xFor(strength, 0.7), y));
  EXPECT_TRUE(editor->draggingNoiseStrength());
  EXPECT_EQ(undo->undoCount(), before);
  // The strength slider has had no release yet. The switch must close that drag first, or the step
  // for the switch would come before the one for the strength and undo would run in the wrong
  // order.
  QTest::mouseClick(voices, Qt::LeftButton, {}, voices->capsuleRect().center());
  EXPECT_FALSE(editor->draggingNoiseStrength());
  EXPECT_EQ(undo->undoCount(), before + 2) << "the drag is committed first, then the switch";
  QTest::mouseRelease(strength, Qt::LeftButton, {}, QPoint(xFor(strength, 0.7), y));
  EXPECT_EQ(undo->undoCount(), before + 2) << "the late release adds nothing";
  // The first undo takes back the switch alone and leaves the dragged 0.7; the second restores
  // 0.25.
  undo->undo();
  EXPECT_FALSE(session->project().settings.evenVoices);
  EXPECT_NEAR(session->project().settings.noiseStrength, 0.7, 0.01);
  undo->undo();
  EXPECT_DOUBLE_EQ(session->project().settings.noiseStrength, 0.25);
}

TEST_F(SoundPanelTest, AStrengthDragCommitsASensitivityDragLeftOpen) {
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  project.settings.noiseReduction = true;
  openQuiet(project);
  showSound();
  editor->setDraggingSensitivity(true);
  session->dragSensitivity(0.9);
  // Read with the sensitivity drag still open at 0.9. Both steps, that drag and the strength drag
  // that closes it, are therefore counted after it.
  const auto before = undo->undoCount();
  auto* strength = find<CoralSlider>("noise-strength");
  drag(strength, xFor(strength, 0.5), xFor(strength, 0.1));
  EXPECT_FALSE(editor->draggingSensitivity());
  EXPECT_EQ(undo->undoCount(), before + 2);
  undo->undo();
  EXPECT_DOUBLE_EQ(session->project().sensitivity, 0.9);
  undo->undo();
  EXPECT_DOUBLE_EQ(session->project().sensitivity, 0.5);
}

TEST_F(SoundPanelTest, TwoSpeakersShowMeasuringThenTheirBars) {
  openWithSound();
  showSound();
  // The measurement runs beside the test and may be finished already, so the note is checked only
  // while the levels are still unmeasured.
  if (sound()->shownLevels().kind == SoundLevels::Kind::notMeasured) {
    auto* note = find<PanelText>("levels-measuring");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Measuring the voices\u2026");
  }
  ASSERT_TRUE(levelsArrive());
  auto* group = find("level-bars");
  ASSERT_NE(group, nullptr);
  auto bars = group->findChildren<LevelBar*>();
  ASSERT_EQ(bars.size(), 2);
  // The order in which findChildren returns the bars says nothing about where they stand, so they
  // are sorted from top to bottom.
  std::sort(bars.begin(), bars.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
  EXPECT_EQ(bars[0]->bar().name, "Ana");
  EXPECT_EQ(bars[1]->bar().name, "Ben");
  // The last number is how far a speaker lies below the loudest: Ana at -30 is 7 below Ben at -23,
  // and Ben himself is 0 below.
  EXPECT_EQ(bars[0]->accessibleName().toStdString(), levelBarLabel("Ana", -30, 7));
  EXPECT_EQ(bars[1]->accessibleName().toStdString(), levelBarLabel("Ben", -23, 0));
  EXPECT_EQ(bars[1]->y() - bars[0]->y() - bars[0]->height(), 10);
  EXPECT_EQ(find("levels-measuring"), nullptr);
  // Evening out follows the switch.
  const bool evened = session->project().settings.evenVoices;
  EXPECT_EQ(bars[0]->evened(), evened);
  auto* voices = find<CoralSwitch>("even-voices");
  QTest::mouseClick(voices, Qt::LeftButton, {}, voices->capsuleRect().center());
  refresh();
  // The bars are looked up afresh after the refresh, so the test does not depend on the old ones
  // surviving it.
  for (auto* bar : find("level-bars")->findChildren<LevelBar*>()) EXPECT_EQ(bar->evened(), !evened);
}

TEST_F(SoundPanelTest, OneSpeakerShowsItsNoteAndAFailedPlaybackNothing) {
  auto one = fixtures::projectWith(plainAnalysis());
  auto& analysis = one.analysis.mutate();
  // Every word is rebuilt with speaker 0. Words, turns and the speaker list must all tell of one
  // person, or the analysis would contradict itself.
  for (auto& word : analysis.transcript.words) word = Word(word.text, word.start, word.end, 0.9f, false, 0);
  analysis.transcript.turns = {SpeakerTurn(0, TimeRange(0.2, 2.0))};
  one.speakers = {SpeakerInfo{"Ana"}};
  openQuiet(one);
  showSound();
  auto* note = find<QLabel>("levels-one-speaker");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), "With one speaker, it only softens sudden loud moments.");
  // The window goes first, while the editor its widgets work on still exists.
  window.reset();
  editor.reset();

  // Two speakers whose recording cannot be found.
  openQuiet();
  openSources();
  ASSERT_TRUE(editor->playbackFailure());
  showSound();
  EXPECT_EQ(find("levels-measuring"), nullptr);
  EXPECT_EQ(find("level-bars"), nullptr);
  EXPECT_TRUE(find("even-voices")->isVisible());
  // Only the area for the levels goes. The switch above it still changes the project, which needs
  // no playback.
  EXPECT_FALSE(find("levels-area")->isVisible());
  EXPECT_FALSE(find("listen-to")->isEnabled());
  EXPECT_TRUE(readsSelected(find("listen-cleaned")));
  // Without an engine the keys are still the panel's, and do nothing.
  sound()->setFocus();
  refresh();
  // The keys stay claimed even with nothing to play, so they cannot slip through to something else
  // in the window.
  EXPECT_TRUE(overrides(Qt::Key_O, {}, "o"));
  EXPECT_TRUE(overrides(Qt::Key_Space, {}, " "));
  type(Qt::Key_O, "o");
  type(Qt::Key_J, "j");
  EXPECT_TRUE(readsSelected(find("listen-cleaned")));
}

TEST_F(SoundPanelTest, OAndListenToSwitchWhatPlaysNeverTheProject) {
  openWithSound();
  showSound();
  auto& engine = *editor->playback();
  // Copied, so that the comparison at the end sees any change made to the session's project
  // meanwhile.
  const ProjectFile project = session->project();
  const auto steps = undo->undoCount();
  auto* listen = find("listen-to");
  EXPECT_TRUE(listen->isEnabled());
  EXPECT_EQ(listen->accessibleName(), "Listen to");
  EXPECT_TRUE(readsSelected(find("listen-cleaned")));
  EXPECT_FALSE(readsSelected(find("listen-original")));
  sound()->setFocus();
  type(Qt::Key_Space, " ");
  EXPECT_TRUE(engine.isPlaying());
  type(Qt::Key_O, "o");
  EXPECT_EQ(engine.mode(), RenderMode::original);
  EXPECT_FALSE(engine.core().wantsCleaned) << "the render core plays the original";
  EXPECT_TRUE(readsSelected(find("listen-original")));
  EXPECT_FALSE(readsSelected(find("listen-cleaned")));
  // A second toggle would land on the cleaned sound again, so the unchanged mode proves that the
  // repeat was ignored.
  type(Qt::Key_O, "o", {}, true);  // held: once
  EXPECT_EQ(engine.mode(), RenderMode::original);
  QTest::mouseClick(find("listen-cleaned"), Qt::LeftButton);
  refresh();
  EXPECT_EQ(engine.mode(), RenderMode::cleaned);
  EXPECT_TRUE(engine.core().wantsCleaned);
  EXPECT_TRUE(readsSelected(find("listen-cleaned")));
  QTest::mouseClick(find("listen-original"), Qt::LeftButton);
  refresh();
  EXPECT_FALSE(engine.core().wantsCleaned);
  // What is listened to is no part of the project: nothing to save and nothing to undo. Playback
  // also runs on through each switch.
  EXPECT_EQ(session->project(), project);
  EXPECT_EQ(undo->undoCount(), steps);
  EXPECT_TRUE(engine.isPlaying());
  type(Qt::Key_Space, " ");
  EXPECT_FALSE(engine.isPlaying());

  auto* hint = find("listen-hint");
  ASSERT_NE(hint, nullptr);
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(hint);
  EXPECT_EQ(spoken->text(QAccessible::Name), "Press O to switch while playing");
  // Without children the hint is read as one sentence and not piece by piece.
  EXPECT_EQ(spoken->childCount(), 0);
}

TEST_F(SoundPanelTest, TheKeysJAndSpaceAndWhatThePanelLeavesAlone) {
  openWithSound();
  showSound();
  auto& engine = *editor->playback();
  sound()->setFocus();
  refresh();
  editor->seek(8.0);
  type(Qt::Key_J, "J", Qt::ShiftModifier);
  // J goes back 5 s: from 8.0 to 3.0.
  EXPECT_NEAR(engine.position(), 3.0, 1e-6) << "Shift-J jumps back as J does";
  const auto mode = engine.mode();
  EXPECT_FALSE(overrides(Qt::Key_J, Qt::ControlModifier, "j"));
  EXPECT_FALSE(overrides(Qt::Key_O, Qt::ControlModifier, "o"));
  // Shift is ignored for the letters but not for Space, so Shift+Space stays with the window while
  // Shift+J is the panel's.
  EXPECT_FALSE(overrides(Qt::Key_Space, Qt::ShiftModifier, " "));
  EXPECT_TRUE(overrides(Qt::Key_O, {}, "o"));
  editor->setRenamingBlock(1);
  // During a rename the handler itself must refuse the keys, even when an event reaches it
  // directly. The typed O and Space below confirm it through the mode and the playback state.
  for (auto [key, text] : {std::pair{Qt::Key_Space, " "}, std::pair{Qt::Key_J, "j"}, std::pair{Qt::Key_O, "o"}}) {
    QKeyEvent press(QEvent::KeyPress, key, {}, text);
    EXPECT_FALSE(sound()->handleKey(press, false)) << text;
  }
  type(Qt::Key_O, "o");
  type(Qt::Key_Space, " ");
  EXPECT_EQ(engine.mode(), mode);
  EXPECT_FALSE(engine.isPlaying());
  editor->setRenamingBlock(std::nullopt);
  // Another layout: the key that types "j" jumps back, whatever its code.
  editor->seek(6.0);
  // The match is on the typed text and not on the key code, so 6.0 goes back to 1.0 here too.
  type(Qt::Key_Semicolon, "j");
  EXPECT_NEAR(engine.position(), 1.0, 1e-6);
}

TEST_F(SoundPanelTest, Screenshots) {
  // With the second argument true the note about the missing model stays hidden and the switch can
  // be used, unlike in the next test, which opens without it.
  openWithSound(fixtures::projectWith(fixtures::speechAnalysis()), true);
  window->resize(760, 720);
  showSound();
  ASSERT_TRUE(levelsArrive());
  EXPECT_FALSE(find("noise-model-missing")->isVisible());
  EXPECT_TRUE(find<CoralSwitch>("noise-reduction")->isEnabled());
  EXPECT_TRUE(find<CoralSlider>("noise-strength")->toolTip().isEmpty());
  // The caption has the full strength of secondary text here; without a model it is faded to 0.4
  // of that.
  EXPECT_DOUBLE_EQ(find<PanelText>("strength-light")->textColour().alphaF(),
                   Palette::resolve(Palette::secondaryText(), side->palette()).alphaF());
  EXPECT_TRUE(testing::saveScreenshot(side, "project-window/sound-two-speakers"));
  // The noise reducer takes out steady noise (hum among it) and lowers a
  // babble of other talkers, not reverberation nor sudden noise: nothing
  // here promises those.
  bool described = false;
  // One label must carry the description word for word, while none may hold either of the two
  // words, in any case. The flag gathers the first result over the whole loop.
  for (auto* label : side->findChildren<QLabel*>()) {
    described = described || label->text() == "Removes steady background noise (hum, hiss, fans) and lowers background chatter. Voices stay natural.";
    for (const char* promise : {"echo", "traffic"})
      EXPECT_FALSE(label->text().contains(promise, Qt::CaseInsensitive)) << label->text().toStdString();
  }
  EXPECT_TRUE(described);
}

TEST_F(SoundPanelTest, WithoutANoiseModelTheSwitchIsOffAndSaysWhy) {
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  project.settings.noiseReduction = true;
  openWithSound(project);  // the tests' models folder holds no noise model
  window->resize(760, 720);
  showSound();
  auto* noise = find<CoralSwitch>("noise-reduction");
  // The switch shows what really happens to the sound, not the project's setting, which is on.
  EXPECT_FALSE(noise->isChecked());
  EXPECT_FALSE(noise->isEnabled());
  EXPECT_FALSE(find<CoralSlider>("noise-strength")->isEnabled());
  auto* missing = find<QLabel>("noise-model-missing");
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->isVisible());
  EXPECT_EQ(missing->text(),
            QString::fromUtf8("Noise reduction isn\u2019t available: the noise model is missing from this copy of Tirlow."));
  // The project keeps its choice for a copy that has the model.
  EXPECT_TRUE(session->project().settings.noiseReduction);
  // The slider looks out of use with its ends, and tells why on hover.
  auto* slider = find<CoralSlider>("noise-strength");
  EXPECT_EQ(slider->toolTip(), missing->text());
  EXPECT_EQ(noise->toolTip(), missing->text());
  for (const char* end : {"strength-light", "strength-strong"})
    EXPECT_NEAR(find<PanelText>(end)->textColour().alphaF(), 0.4 * Palette::resolve(Palette::secondaryText(), side->palette()).alphaF(), 0.01) << end;
  // And it is out of use: a click, a drag and the arrow keys change nothing.
  const double before = session->project().settings.noiseStrength;
  // Near the right end, so a slider that did respond would jump to almost full strength. The drag
  // starts equally close to the left end and crosses the whole track.
  const QPoint right(slider->width() - 4, slider->height() / 2);
  QTest::mouseClick(slider, Qt::LeftButton, {}, right);
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(4, slider->height() / 2));
  QTest::mouseMove(slider, right);
  QTest::mouseRelease(slider, Qt::LeftButton, {}, right);
  slider->setFocus();
  // The slider cannot take focus while disabled, so the key is sent to it directly to show that it
  // is ignored all the same.
  QTest::keyClick(slider, Qt::Key_Right);
  refresh();
  EXPECT_FALSE(slider->hasFocus());
  // An exact comparison is right here, since nothing may write the value at all.
  EXPECT_EQ(session->project().settings.noiseStrength, before);
  EXPECT_FALSE(editor->draggingNoiseStrength());
  // Measuring the voices does not depend on the noise model, so the bars still come and belong in
  // the picture.
  ASSERT_TRUE(levelsArrive());
  EXPECT_TRUE(testing::saveScreenshot(side, "project-window/sound-noise-model-missing"));
}

}  // namespace
}  // namespace tirlow
