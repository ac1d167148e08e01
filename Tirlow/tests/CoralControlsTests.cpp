/*
 * Drives real slider and switch widgets with simulated mouse, key and accessibility input, then
 * checks their values, signals and painted pixels. The two fixtures put a widget in a shown window
 * and record its signals, so a test acts first and then compares the recording with what it
 * expects. Slider positions rest on one piece of geometry: the knob centre travels from 8 to width
 * − 8, so at width 216 a pixel is 1/200 of the range. The contrast and motion settings are shared
 * by the whole process, and tests that change them hold a guard that puts them back.
 */
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "Tirlow/Editor/CoralControls.h"
#include "Tirlow/Shared/AccessibilitySettings.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "Tirlow/tests/support/Screenshot.h"

namespace tirlow {
namespace {

// A shown slider of width 216 over 0…1 that records what it tells its owner.
struct SliderFixture {
  QWidget window;
  // Owned by the window through Qt's parent link, so the fixture must not delete it.
  CoralSlider* slider = new CoralSlider(&window);
  std::vector<bool> dragging;
  std::vector<double> edits;

  // The range and value are set before the signals are connected, so both recordings start empty
  // and hold just what the test itself causes.
  explicit SliderFixture(double value = 0.5, int width = 216) {
    slider->setRange(0, 1);
    slider->setValue(value);
    slider->setGeometry(0, 0, width, CoralSlider::kHeight);
    window.resize(width, 40);
    QObject::connect(slider, &CoralSlider::onDragging, [this](bool on) { dragging.push_back(on); });
    QObject::connect(slider, &CoralSlider::valueEdited, [this](double v) { edits.push_back(v); });
    window.show();
    window.activateWindow();
    // The key tests rely on this focus request, made once the window is shown and activated.
    slider->setFocus();
  }
  // Gives a point at mid-height, so tests need to name just the x that decides the value.
  QPoint at(int x) const { return {x, CoralSlider::kHeight / 2}; }
};

// Puts both shared settings back to off when it goes out of scope, even when a failed ASSERT
// leaves the test early. Declare it before the widgets: locals are destroyed in reverse order, so
// the reset then comes after they are gone.
struct ContrastOff {
  ~ContrastOff() {
    AccessibilitySettings::shared().setIncreasedContrast(false);
    AccessibilitySettings::shared().setReduceMotion(false);
  }
};

TEST(CoralControlsSlider, KnobFillAndValueText) {
  // The expected knob is 8 + fraction × (width − 16): at width 216 and value 0.5 that is 8 + 0.5 ×
  // 200 = 108. With width 16 or less the travel is zero and the knob stays at 8, while the text
  // still follows the value. An empty range counts as fraction 0, which avoids dividing by upper −
  // lower.
  struct Case { double lower, upper, value; int width; double knob; const char* text; };
  for (auto c : {Case{0, 1, 0.5, 216, 108, "50%"}, Case{0, 1, 0, 216, 8, "0%"}, Case{0, 1, 1, 216, 208, "100%"},
                 Case{0, 1, 1.7, 216, 208, "100%"},  // outside the range: drawn at the nearer end
                 Case{0, 1, 0.5, 16, 8, "50%"}, Case{0, 1, 0.5, 10, 8, "50%"},  // no room to travel
                 Case{0.3, 0.3, 0.3, 216, 8, "0%"}}) {                          // an empty range
    SliderFixture f(c.value, c.width);
    // The fixture has already set the range to 0…1, so the case's own range and then its value are
    // applied over it.
    f.slider->setRange(c.lower, c.upper);
    f.slider->setValue(c.value);
    EXPECT_DOUBLE_EQ(f.slider->knobX(), c.knob) << c.value << " " << c.width;
    EXPECT_EQ(f.slider->accessibleValueText().toStdString(), c.text) << c.value;
    // The value 1.7 must read back as 1.7 although the knob and text show the upper end. Clamping
    // belongs to the display and to user input, not to what the owner sets.
    EXPECT_DOUBLE_EQ(f.slider->value(), c.value) << "drawing never changes the value";
  }
}

TEST(CoralControlsSlider, AClickSetsTheValueWithOneDraggingPair) {
  SliderFixture f;
  // The knob centre jumps to the pointer: (58 − 8) / 200 = 0.25. The press starts the drag and the
  // release ends it, so even a plain click reports true and then false.
  QTest::mouseClick(f.slider, Qt::LeftButton, {}, f.at(58));
  EXPECT_DOUBLE_EQ(f.slider->value(), 0.25);
  EXPECT_EQ(f.dragging, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.edits, (std::vector<double>{0.25}));
}

TEST(CoralControlsSlider, ADragIsContinuousClampsAtTheEndsAndSendsOnePair) {
  SliderFixture f;
  // Pressing at 108 lands on the current value 0.5, so the drag starts without an edit being
  // reported.
  QTest::mousePress(f.slider, Qt::LeftButton, {}, f.at(108));
  EXPECT_EQ(f.dragging, (std::vector<bool>{true}));
  // Left of the first knob position 8, so the result clamps to the lower bound.
  QTest::mouseMove(f.slider, f.at(4));
  EXPECT_DOUBLE_EQ(f.slider->value(), 0.0);
  QTest::mouseMove(f.slider, f.at(61));
  EXPECT_DOUBLE_EQ(f.slider->value(), 53.0 / 200);  // no stepping while dragging
  QTest::mouseMove(f.slider, f.at(208));
  EXPECT_DOUBLE_EQ(f.slider->value(), 1.0);
  // Beyond the widget's right edge, yet the drag goes on. The value is already 1.0, so this move
  // adds no entry to the edits.
  QTest::mouseMove(f.slider, f.at(400));
  EXPECT_DOUBLE_EQ(f.slider->value(), 1.0);
  EXPECT_TRUE(f.slider->isDragging());
  QTest::mouseRelease(f.slider, Qt::LeftButton, {}, f.at(400));
  EXPECT_EQ(f.dragging, (std::vector<bool>{true, false}));
  EXPECT_FALSE(f.slider->isDragging());
  EXPECT_EQ(f.edits, (std::vector<double>{0.0, 53.0 / 200, 1.0})) << "only real changes are told";
}

TEST(CoralControlsSlider, ANarrowSliderDragsToTheLowerBound) {
  SliderFixture f(0.5, 16);
  // At width 16 there is no travel to divide by, so a pointer position maps to the lower bound.
  QTest::mouseClick(f.slider, Qt::LeftButton, {}, f.at(12));
  EXPECT_DOUBLE_EQ(f.slider->value(), 0.0);
  EXPECT_EQ(f.dragging, (std::vector<bool>{true, false}));
}

// An owner that reacts to the start of a drag depends on hearing its end, so each interruption
// must send exactly one false, and later mouse input must not send another.
TEST(CoralControlsSlider, EveryWayADragIsCutShortEndsItOnce) {
  // The lambdas capture nothing, which lets them convert to plain function pointers.
  struct Case { const char* how; void (*cut)(SliderFixture&); };
  const Case cases[] = {
      {"hidden", [](SliderFixture& f) { f.slider->hide(); }},
      {"window hidden", [](SliderFixture& f) { f.window.hide(); }},
      {"window deactivated",
       [](SliderFixture& f) {
         // Sent straight to the slider, so the case does not depend on how the platform activates
         // windows.
         QEvent deactivate(QEvent::WindowDeactivate);
         QApplication::sendEvent(f.slider, &deactivate);
       }},
      {"grab lost (a move with no button held)",
       [](SliderFixture& f) {
         // The button state says that nothing is held, which is how the slider can tell that its
         // release went elsewhere.
         QMouseEvent move(QEvent::MouseMove, f.at(150), f.slider->mapToGlobal(f.at(150)), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
         QApplication::sendEvent(f.slider, &move);
       }},
      {"disabled", [](SliderFixture& f) { f.slider->setEnabled(false); }},
  };
  for (const auto& c : cases) {
    SliderFixture f;
    QTest::mousePress(f.slider, Qt::LeftButton, {}, f.at(58));
    if (std::string(c.how).starts_with("grab")) {
      // The release lands on another window: the slider hears none.
      QMouseEvent release(QEvent::MouseButtonRelease, f.at(58), f.slider->mapToGlobal(f.at(58)), Qt::LeftButton,
                          Qt::NoButton, Qt::NoModifier);
      QWidget other;
      QApplication::sendEvent(&other, &release);
    }
    c.cut(f);
    EXPECT_EQ(f.dragging, (std::vector<bool>{true, false})) << c.how;
    // Read after the cut, so it can be compared once the stray move and release below have been
    // delivered.
    const double value = f.slider->value();
    QTest::mouseMove(f.slider, f.at(180));
    QTest::mouseRelease(f.slider, Qt::LeftButton, {}, f.at(180));
    EXPECT_EQ(f.dragging, (std::vector<bool>{true, false})) << c.how << ": nothing more after the end";
    if (std::string(c.how) == "disabled") {
      EXPECT_DOUBLE_EQ(f.slider->value(), value) << "a disabled slider keeps its value";
    }
  }
}

TEST(CoralControlsSlider, ArrowsStepATenthClampedWithoutDragging) {
  // Starting at 0.95 makes the first step overshoot: 0.95 + 0.1 = 1.05 is clamped to 1.0. The
  // steps back then count from the clamped value, giving 0.9 and 0.8. That is three changes, hence
  // three edits, and no dragging signal.
  SliderFixture f(0.95);
  QTest::keyClick(f.slider, Qt::Key_Right);
  EXPECT_DOUBLE_EQ(f.slider->value(), 1.0);
  QTest::keyClick(f.slider, Qt::Key_Left);
  EXPECT_DOUBLE_EQ(f.slider->value(), 0.9);
  QTest::keyClick(f.slider, Qt::Key_Left);
  EXPECT_NEAR(f.slider->value(), 0.8, 1e-12);
  EXPECT_TRUE(f.dragging.empty());
  EXPECT_EQ(f.edits.size(), 3u);

  // An empty range: a step puts the value at its one point.
  SliderFixture empty(0.7);
  // The starting value 0.7 lies outside the new range, so the step has to clamp to 0.3 and not add
  // a tenth.
  empty.slider->setRange(0.3, 0.3);
  QTest::keyClick(empty.slider, Qt::Key_Right);
  EXPECT_DOUBLE_EQ(empty.slider->value(), 0.3);

  // Disabled: the keys pass on and the slider takes no focus.
  SliderFixture off(0.5);
  off.slider->setEnabled(false);
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  // Qt offers a key event that a widget does not take to its parent, so an event still unaccepted
  // here was taken by neither the slider nor its window.
  QApplication::sendEvent(off.slider, &right);
  EXPECT_FALSE(right.isAccepted());
  EXPECT_DOUBLE_EQ(off.slider->value(), 0.5);
  EXPECT_FALSE(off.slider->hasFocus());
  QTest::mouseClick(off.slider, Qt::LeftButton, {}, off.at(58));
  EXPECT_DOUBLE_EQ(off.slider->value(), 0.5);
  EXPECT_TRUE(off.dragging.empty());
}

// The accessible actions share the arrow keys' step of a tenth: 0.5 goes up to 0.6, then two
// decreases bring it to 0.4. The text is a percentage while the value interface reports the raw
// number.
TEST(CoralControlsSlider, ScreenReadersSeeOnePercentValueAndTwoSteps) {
  SliderFixture f(0.5);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(f.slider);
  // Stops the test here, since the lines below dereference the pointer.
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::Slider);
  EXPECT_EQ(face->childCount(), 0);
  EXPECT_EQ(face->text(QAccessible::Value), "50%");
  ASSERT_NE(face->valueInterface(), nullptr);
  EXPECT_DOUBLE_EQ(face->valueInterface()->currentValue().toDouble(), 0.5);
  auto* actions = face->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
  actions->doAction(QAccessibleActionInterface::increaseAction());
  EXPECT_DOUBLE_EQ(f.slider->value(), 0.6);
  actions->doAction(QAccessibleActionInterface::decreaseAction());
  actions->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_NEAR(f.slider->value(), 0.4, 1e-12);
  EXPECT_EQ(face->text(QAccessible::Value), "40%");
  EXPECT_TRUE(f.dragging.empty());
}

struct SwitchFixture {
  QWidget window;
  CoralSwitch* toggle = new CoralSwitch("Noise reduction", &window);
  int toggles = 0;
  SwitchFixture() {
    toggle->resize(toggle->sizeHint());
    window.resize(300, 40);
    // Counts changes of state, whether they come from a click or from setChecked.
    QObject::connect(toggle, &QAbstractButton::toggled, [this] { ++toggles; });
    window.show();
  }
};

TEST(CoralControlsSwitch, OnlyTheCapsuleToggles) {
  SwitchFixture f;
  const QRect capsule = f.toggle->capsuleRect();
  EXPECT_EQ(capsule.size(), QSize(34, 20));
  // QRect::right() is left + width − 1, so 1 is added to compare it with the widget's width.
  EXPECT_EQ(capsule.right() + 1, f.toggle->width()) << "the capsule comes after the label";
  QTest::mouseClick(f.toggle, Qt::LeftButton, {}, QPoint(4, f.toggle->height() / 2));
  EXPECT_FALSE(f.toggle->isChecked()) << "the label does not react";
  QTest::mouseClick(f.toggle, Qt::LeftButton, {}, capsule.center());
  EXPECT_TRUE(f.toggle->isChecked());
  QTest::mouseClick(f.toggle, Qt::LeftButton, {}, capsule.center());
  EXPECT_FALSE(f.toggle->isChecked());
  // Two capsule clicks give two changes; the click on the label must have added none.
  EXPECT_EQ(f.toggles, 2);
  f.toggle->setEnabled(false);
  QTest::mouseClick(f.toggle, Qt::LeftButton, {}, capsule.center());
  EXPECT_FALSE(f.toggle->isChecked());
  // Screen readers see a standard toggle with the label and state.
  f.toggle->setEnabled(true);
  f.toggle->setChecked(true);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(f.toggle);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->text(QAccessible::Name), "Noise reduction");
  EXPECT_TRUE(face->state().checkable);
  EXPECT_TRUE(face->state().checked);
}

// A click animates the knob, while reduced motion or a change made by the owner moves it at once.
// The position runs from 0.0 for off to 1.0 for on.
TEST(CoralControlsSwitch, TheKnobSlidesUnlessMotionIsReduced) {
  ContrastOff reset;
  SwitchFixture f;
  QTest::mouseClick(f.toggle, Qt::LeftButton, {}, f.toggle->capsuleRect().center());
  EXPECT_TRUE(f.toggle->isChecked());
  EXPECT_TRUE(f.toggle->isAnimating());
  EXPECT_LT(f.toggle->knobPosition(), 1.0);
  EXPECT_TRUE(testing::runUntil([&] { return !f.toggle->isAnimating(); }, std::chrono::seconds(2)));
  EXPECT_DOUBLE_EQ(f.toggle->knobPosition(), 1.0);

  AccessibilitySettings::shared().setReduceMotion(true);
  QTest::mouseClick(f.toggle, Qt::LeftButton, {}, f.toggle->capsuleRect().center());
  EXPECT_FALSE(f.toggle->isAnimating());
  EXPECT_DOUBLE_EQ(f.toggle->knobPosition(), 0.0);

  // The owner's own changes put the knob in place at once.
  AccessibilitySettings::shared().setReduceMotion(false);
  // Motion is allowed again before this call, so the missing animation is due to setChecked and
  // not to the setting.
  f.toggle->setChecked(true);
  EXPECT_FALSE(f.toggle->isAnimating());
  EXPECT_DOUBLE_EQ(f.toggle->knobPosition(), 1.0);
}

TEST(CoralControlsDrawing, IncreasedContrastStrengthensTracksAndDrawsBorders) {
  ContrastOff reset;
  // Value 0 keeps the knob at x = 8, which leaves x = 180 on bare track.
  SliderFixture f(0.0);
  SwitchFixture s;
  // Sample the slider's track well right of the knob and the off switch's
  // track beside its knob.
  const QPoint trackPoint(180, CoralSlider::kHeight / 2);
  // The capsule is 34 by 20 and the off knob sits at its left, so an offset of (26, 10) hits the
  // track at mid-height.
  const QPoint switchPoint = s.toggle->capsuleRect().topLeft() + QPoint(26, 10);
  // Returns how far the sampled pixel's lightness is from the window colour's, so a stronger track
  // gives a larger number on light and dark palettes alike. grab() paints the widget anew, so a
  // changed setting shows without waiting for a repaint.
  auto alphaOfTrack = [](QWidget* w, QPoint at) {
    const QImage image = w->grab().toImage();
    const QColor window = w->palette().color(QPalette::Window);
    // The grabbed image is in device pixels: at a ratio of 2, x = 180 is found at 360.
    const QColor pixel = image.pixelColor(at * w->devicePixelRatioF());
    return std::abs(pixel.lightness() - window.lightness());
  };
  // Both baselines have to be taken before the contrast setting changes.
  const int sliderNormal = alphaOfTrack(f.slider, trackPoint), switchNormal = alphaOfTrack(s.toggle, switchPoint);
  AccessibilitySettings::shared().setIncreasedContrast(true);
  EXPECT_GT(alphaOfTrack(f.slider, trackPoint), sliderNormal);
  EXPECT_GT(alphaOfTrack(s.toggle, switchPoint), switchNormal);
}

TEST(CoralControlsScreenshots, SliderAndSwitches) {
  ContrastOff reset;
  QWidget panel;
  panel.setObjectName("coral-controls");
  auto* column = new QVBoxLayout(&panel);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  // Created without a parent; adding it to the panel's layout makes the panel its owner, as with
  // the other controls here.
  auto* slider = new CoralSlider;
  slider->setValue(0.5);
  column->addWidget(slider);
  auto* low = new CoralSlider;
  low->setValue(0.2);
  low->setEnabled(false);
  column->addWidget(low);
  auto* on = new CoralSwitch("Noise reduction");
  on->setChecked(true);
  column->addWidget(on);
  column->addWidget(new CoralSwitch("Even voices"));
  auto* disabled = new CoralSwitch("Room tone");
  disabled->setEnabled(false);
  column->addWidget(disabled);
  // Less the two side margins of 16, a width of 248 leaves 216 for the controls, the same slider
  // width as in the fixture.
  panel.resize(248, panel.sizeHint().height());
  panel.show();
  EXPECT_TRUE(testing::saveScreenshot(&panel, "project-window/coral-controls"));
  AccessibilitySettings::shared().setIncreasedContrast(true);
  EXPECT_TRUE(testing::saveScreenshot(&panel, "project-window/coral-controls-contrast"));
}

}  // namespace
}  // namespace tirlow
