/*
 * Tests the shared widgets, colours and style by their computed values and by the pixels they
 * draw. Colours are resolved against a palette, so one widget can go from light to dark without
 * being rebuilt. Geometry tests resize a widget by hand and read where its children ended up;
 * style tests compare lightness on a scale of 0 to 255. The screenshot tests write pictures
 * through a shared helper, and the last one reads its pictures back from disk. They need a running
 * QApplication, which for the last test must use AppStyle.
 */
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QSvgRenderer>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "Tirlow/AppServices/Bundle.h"
#include "Tirlow/Shared/AppStyle.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/StatusBar.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "Tirlow/tests/support/Screenshot.h"

namespace tirlow {
namespace {

QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

TEST(SharedControlsPalette, DynamicColoursFollowTheAppearance) {
  const QPalette light = Palette::lightPalette(), dark = Palette::darkPalette();
  EXPECT_EQ(Palette::resolve(Palette::coral(), light), rgb(194, 64, 42));
  EXPECT_EQ(Palette::resolve(Palette::coral(), dark), rgb(255, 138, 112));
  EXPECT_EQ(Palette::resolve(Palette::coralBright(), light), rgb(232, 85, 58));
  // In the dark both corals resolve to the same colour; they differ only in light.
  EXPECT_EQ(Palette::resolve(Palette::coralBright(), dark), rgb(255, 138, 112));
  EXPECT_EQ(Palette::resolve(Palette::secondaryText(), light), rgb(110, 110, 115));
  EXPECT_EQ(Palette::resolve(Palette::secondaryText(), dark), rgb(161, 161, 166));
  EXPECT_EQ(Palette::resolve(Palette::ink(), light), rgb(29, 29, 31));
  EXPECT_EQ(Palette::resolve(Palette::ink(), dark), rgb(29, 29, 31));
  // The system colours come from the palette itself.
  EXPECT_EQ(Palette::windowBackground(dark), dark.color(QPalette::Window));
  EXPECT_EQ(Palette::controlBackground(light), light.color(QPalette::Base));
  EXPECT_NE(Palette::separator(light), Palette::separator(dark));
}

TEST(SharedControlsPalette, AnUndecidedAppearanceReadsLight) {
  // Window and text of equal lightness match neither appearance.
  QPalette grey;
  grey.setColor(QPalette::Window, QColor(128, 128, 128));
  grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
  EXPECT_EQ(Palette::resolve(Palette::coral(), grey), rgb(194, 64, 42));
  // dynamicColor returns a function of the appearance, so the choice is made when it is called, by
  // which time the grey palette must have been settled as light.
  const auto provider = Palette::dynamicColor([](Palette::Appearance a) {
    return a == Palette::Appearance::dark ? QColor(Qt::black) : QColor(Qt::white);
  });
  EXPECT_EQ(provider(Palette::appearanceOf(grey)), QColor(Qt::white));
}

TEST(SharedControlsButtons, OpacityByState) {
  struct Case { bool enabled, pressed; double opacity; };
  // Disabled outranks pressed and the two don't multiply: a pressed, disabled button has 0.4, not
  // 0.8 times 0.4, which is 0.32.
  for (auto c : {Case{true, false, 1.0}, Case{true, true, 0.8}, Case{false, false, 0.4}, Case{false, true, 0.4}}) {
    EXPECT_DOUBLE_EQ(buttonOpacity(c.enabled, c.pressed), c.opacity) << c.enabled << c.pressed;
  }
}

TEST(SharedControlsButtons, PressingDimsOnlyAnEnabledButton) {
  PrimaryButton button("Remove");
  button.resize(button.sizeHint());
  button.show();
  QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
  EXPECT_DOUBLE_EQ(button.opacity(), 0.8);
  QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
  EXPECT_DOUBLE_EQ(button.opacity(), 1.0);
  int clicks = 0;
  // Connected only after the first click, so the count covers the disabled button alone.
  QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
  button.setEnabled(false);
  QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
  EXPECT_DOUBLE_EQ(button.opacity(), 0.4);
  QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
  EXPECT_EQ(clicks, 0);
}

TEST(SharedControlsButtons, PrimaryColoursSwitchWithThePaletteOnTheSameWidget) {
  PrimaryButton primary("Remove");
  QuietButton quiet("Keep");
  primary.setPalette(Palette::lightPalette());
  quiet.setPalette(Palette::lightPalette());
  EXPECT_EQ(primary.fillColour(), rgb(194, 64, 42));
  EXPECT_EQ(primary.labelColour(), QColor(Qt::white));
  EXPECT_EQ(quiet.fillColour(), Palette::lightPalette().color(QPalette::Base));
  EXPECT_EQ(quiet.labelColour(), Palette::lightPalette().color(QPalette::ButtonText));
  // Nothing but the palette changes between the checks, so the colours must be worked out from the
  // current palette and not stored at construction.
  primary.setPalette(Palette::darkPalette());
  EXPECT_EQ(primary.fillColour(), rgb(255, 138, 112));
  // The label has to switch along with the fill, from white on the deeper coral to ink on the
  // lighter one.
  EXPECT_EQ(primary.labelColour(), rgb(29, 29, 31));
}

TEST(SharedControlsButtons, TheKeyCapWidensTheButton) {
  QuietButton plain("Keep"), capped("Keep");
  capped.setKeyCap(QString("K"));
  EXPECT_GT(capped.sizeHint().width(), plain.sizeHint().width() + 6);
}

TEST(SharedControlsKeyCap, ColoursByAppearanceAndSurface) {
  const QPalette light = Palette::lightPalette(), dark = Palette::darkPalette();
  // With false the cap takes the secondary text and separator colours. With true it takes the
  // colour of a primary button's label, white in light and ink in dark, so that it stays readable
  // on the coral fill.
  EXPECT_EQ(KeyCap::textColour(false, light), rgb(110, 110, 115));
  EXPECT_EQ(KeyCap::textColour(false, dark), rgb(161, 161, 166));
  EXPECT_EQ(KeyCap::borderColour(false, light), Palette::separator(light));
  EXPECT_EQ(KeyCap::borderColour(false, dark), Palette::separator(dark));
  EXPECT_EQ(KeyCap::textColour(true, light), QColor(Qt::white));
  QColor whiteBorder(Qt::white);
  // The border is the text colour at an alpha of 0.6. QColor stores alpha as an integer, so the
  // expected colour goes through setAlphaF to be rounded in the same way.
  whiteBorder.setAlphaF(0.6f);
  EXPECT_EQ(KeyCap::borderColour(true, light), whiteBorder);
  EXPECT_EQ(KeyCap::textColour(true, dark), rgb(29, 29, 31));
  QColor inkBorder(29, 29, 31);
  inkBorder.setAlphaF(0.6f);
  EXPECT_EQ(KeyCap::borderColour(true, dark), inkBorder);
  // The key is shown as it is given.
  EXPECT_EQ(KeyCap("k", false).key(), "k");
}

TEST(SharedControlsMark, LogosComeFromTheResourcesOrAreEmpty) {
  ASSERT_TRUE(Bundle::resource("tirlow-mark", "svg"));
  auto light = markImage("tirlow-mark");
  ASSERT_TRUE(light);
  EXPECT_TRUE(light->isValid());
  EXPECT_TRUE(markImage("tirlow-mark-dark"));
  Mark mark(24);
  EXPECT_EQ(mark.sizeHint().height(), 24);
  EXPECT_GT(mark.sizeHint().width(), 24);  // the mark is wider than high

  testing::ScratchFolder empty;
  // The override outlasts this object and stays until the reset at the end. The checks in between
  // use EXPECT, since a failed ASSERT would return early and leave later tests looking in a
  // deleted folder.
  Bundle::setResourcesFolderForTesting(empty.path());
  EXPECT_FALSE(markImage("tirlow-mark"));
  testing::writeText(empty / "tirlow-mark.svg", "not an image");
  // A file that is no image gives the same empty result as a missing one.
  EXPECT_FALSE(markImage("tirlow-mark"));
  Bundle::setResourcesFolderForTesting(std::nullopt);
}

TEST(SharedControlsText, TheGreyOutlivesAPaletteSwitch) {
  QLabel label("note");
  // One call has to cover later switches: setPalette replaces the label's text colour, and the
  // grey of the new appearance must be put back after it.
  keepSecondaryText(&label);
  label.setPalette(Palette::darkPalette());
  EXPECT_EQ(label.palette().color(QPalette::WindowText), rgb(161, 161, 166));
  label.setPalette(Palette::lightPalette());
  EXPECT_EQ(label.palette().color(QPalette::WindowText), rgb(110, 110, 115));
}

// Keeps the bar shown, because Qt holds back resize events for a hidden widget and the labels
// would not be moved in time for the checks.
struct SharedControlsStatusBar : ::testing::Test {
  StatusBar bar;
  SharedControlsStatusBar() { bar.show(); }
  QLabel* addNote(const QString& text) {
    auto* note = new QLabel(text);
    bar.setNote({note});
    return note;
  }
};

TEST_F(SharedControlsStatusBar, WithoutANoteThePrivacyLineStandsAloneOneLineHigh) {
  EXPECT_EQ(bar.privacyLabel()->text(), "Works offline. Your audio never leaves this computer.");
  // No layout surrounds the bar, so the test itself asks for the height that goes with the width.
  bar.resize(200, bar.heightForWidth(200));
  EXPECT_FALSE(bar.isTwoLines());
  EXPECT_EQ(bar.height(), 26);
  EXPECT_EQ(bar.privacyLabel()->palette().color(QPalette::WindowText), rgb(110, 110, 115));
}

TEST_F(SharedControlsStatusBar, ANoteStaysOnTheLineWhileItFitsElseMovesBelowAtTheTrailingEdge) {
  auto* note = addNote("Saved");
  // The hinted width is the narrowest that holds both texts on one line: here the note still fits,
  // and one pixel less breaks the line.
  const int ideal = bar.sizeHint().width();
  bar.resize(ideal, bar.heightForWidth(ideal));
  EXPECT_FALSE(bar.isTwoLines());
  EXPECT_EQ(bar.height(), 26);
  // QRect::right() is the last pixel inside, one short of the edge, hence the added 1. The 14 is
  // the margin at the trailing side.
  EXPECT_EQ(note->geometry().right() + 1, ideal - 14);
  EXPECT_EQ(note->geometry().center().y(), bar.privacyLabel()->geometry().center().y());

  const int narrow = ideal - 1;
  bar.resize(narrow, bar.heightForWidth(narrow));
  EXPECT_TRUE(bar.isTwoLines());
  const double line = QFontMetricsF(bar.font()).height();
  // The height adds up from a margin of 6, the privacy line, a gap of 3, the note and another 6.
  // With both texts 16 high that is 47. The font height may be fractional, so the sum is rounded
  // up.
  EXPECT_EQ(bar.height(), int(std::ceil(6 + line + 3 + note->sizeHint().height() + 6)));
  EXPECT_GT(note->geometry().top(), bar.privacyLabel()->geometry().bottom());
  EXPECT_EQ(note->geometry().right() + 1, narrow - 14);
  EXPECT_EQ(note->palette().color(QPalette::WindowText), rgb(110, 110, 115));
}

TEST_F(SharedControlsStatusBar, SeveralNoteViewsStandEightPointsApartInOrder) {
  auto* first = new QLabel("Cleaned plays without noise reduction.");
  auto* second = new QLabel("Saved");
  bar.setNote({first, second});
  bar.resize(bar.sizeHint());
  EXPECT_EQ(second->geometry().left() - (first->geometry().right() + 1), 8);
  // An empty text clears the note instead of showing an empty label.
  bar.setNoteText({});
  EXPECT_TRUE(bar.note().empty());
}

TEST(SharedControlsScreenshots, ButtonsAndStatusBar) {
  QWidget buttons;
  auto* row = new QHBoxLayout(&buttons);
  row->setContentsMargins(16, 16, 16, 16);
  auto* keep = new QuietButton("Keep");
  keep->setKeyCap(QString("K"));
  auto* remove = new PrimaryButton("Remove");
  remove->setKeyCap(QString("R"));
  auto* pressed = new PrimaryButton("Pressed");
  // setDown holds the pressed look without a mouse event, so it is still there when the picture is
  // taken.
  pressed->setDown(true);
  auto* quietPressed = new QuietButton("Pressed");
  quietPressed->setDown(true);
  auto* disabled = new PrimaryButton("Disabled");
  disabled->setEnabled(false);
  auto* quietDisabled = new QuietButton("Disabled");
  quietDisabled->setEnabled(false);
  // The widgets have different types, so the list has to be spelled out as QWidget pointers.
  // addWidget makes them children of the surrounding widget, which deletes them.
  for (QWidget* w : std::initializer_list<QWidget*>{keep, remove, pressed, quietPressed, disabled, quietDisabled,
                                                    new KeyCap("P", false), new BetaTag, new Mark(22),
                                                    new AppIconImage(28)}) {
    row->addWidget(w);
  }
  buttons.setAutoFillBackground(true);
  buttons.adjustSize();
  EXPECT_TRUE(testing::saveScreenshot(&buttons, "editor/buttons"));

  StatusBar one;
  one.setNoteText("Saved");
  one.resize(560, one.heightForWidth(560));
  EXPECT_TRUE(testing::saveScreenshot(&one, "editor/status-bar-one-line"));
  StatusBar two;
  two.setNote({new QLabel("Noise reduction isn\u2019t available, so Cleaned plays without it."), new QLabel("Saved")});
  two.resize(420, two.heightForWidth(420));
  // Makes sure that 420 is narrow enough, as otherwise the picture would not show what its name
  // says.
  EXPECT_TRUE(two.isTwoLines());
  EXPECT_TRUE(testing::saveScreenshot(&two, "editor/status-bar-two-lines"));
}

// The left edge of a check box's box and of a radio button's circle, drawn
// on the field colour, in every appearance and state: it must stand out from
// the field, which Fusion's own frame does not in the dark palette.
TEST(SharedControlsStyle, EveryCheckBoxAndRadioButtonStateIsFramed) {
  AppStyle style(QStyleFactory::create("Fusion"));
  struct Case {
    const char* name;
    bool dark;
    bool enabled;
    bool ticked;
  };
  const Case cases[] = {
      {"dark unticked", true, true, false},  {"dark ticked", true, true, true},
      {"dark disabled", true, false, false}, {"dark disabled ticked", true, false, true},
      {"light unticked", false, true, false}, {"light disabled", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QPalette palette = c.dark ? Palette::darkPalette() : Palette::lightPalette();
    // With no widget behind the option, its state has to be set twice by hand: the palette's
    // current group decides which colours are read, and the state flags tell the style what to
    // draw.
    palette.setCurrentColorGroup(c.enabled ? QPalette::Active : QPalette::Disabled);
    QStyleOptionButton option;
    option.palette = palette;
    // The box covers 4 to 17 in both directions of a 22-pixel image, which leaves 4 pixels of
    // field around it. Its left edge at mid height is pixel (4, 11), the one read below.
    option.rect = QRect(4, 4, 14, 14);
    option.state = (c.enabled ? QStyle::State_Enabled : QStyle::State_None) | (c.ticked ? QStyle::State_On : QStyle::State_Off);
    const QColor field = Palette::controlBackground(palette);
    QImage image(22, 22, QImage::Format_ARGB32);
    image.fill(field);
    {
      // The painter gets a scope of its own so that it has finished before the pixels are read.
      QPainter painter(&image);
      style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
    }
    const QColor edge = image.pixelColor(4, 11);
    // The sign is dropped, so a frame may be lighter or darker than the field.
    EXPECT_GE(std::abs(edge.lightness() - field.lightness()), 40) << edge.name().toStdString();
    // Outside the box the field stays as it was.
    EXPECT_EQ(image.pixelColor(1, 11), field);

    // A radio button's circle, at the middle of its left edge.
    image.fill(field);
    {
      QPainter painter(&image);
      style.drawPrimitive(QStyle::PE_IndicatorRadioButton, &option, &painter);
    }
    const QColor rim = image.pixelColor(4, 11);
    EXPECT_GE(std::abs(rim.lightness() - field.lightness()), 40) << "radio " << rim.name().toStdString();
    EXPECT_EQ(image.pixelColor(1, 11), field);
  }
}

// A disabled check box must read as disabled beside an enabled one in every
// appearance, also under a desktop's dark palette that gives its disabled
// group the active colours: its box is filled grey where an enabled one
// shows the field, and its label stands out from the window by well under
// what an enabled label does.
TEST(SharedControlsStyle, ADisabledCheckBoxLooksDisabledInEveryAppearance) {
  // setColor without a group writes active, inactive and disabled together, so these colours alone
  // don't tell a disabled label from an enabled one. The difference must then come from the
  // drawing.
  auto desktopDark = [] {
    QPalette p;
    for (auto [role, colour] : {std::pair{QPalette::Window, QColor(36, 36, 38)}, std::pair{QPalette::WindowText, QColor(238, 238, 238)},
                                std::pair{QPalette::Base, QColor(28, 28, 30)}, std::pair{QPalette::Text, QColor(238, 238, 238)},
                                std::pair{QPalette::Button, QColor(52, 52, 54)}, std::pair{QPalette::ButtonText, QColor(238, 238, 238)},
                                std::pair{QPalette::Light, QColor(70, 70, 72)}, std::pair{QPalette::Midlight, QColor(60, 60, 62)},
                                std::pair{QPalette::Mid, QColor(44, 44, 46)}, std::pair{QPalette::Dark, QColor(24, 24, 26)},
                                std::pair{QPalette::Shadow, QColor(0, 0, 0)}})
      p.setColor(role, colour);  // every group alike
    return p;
  };
  struct Case {
    const char* name;
    QPalette palette;
  };
  const Case cases[] = {{"light", Palette::lightPalette()}, {"dark", Palette::darkPalette()}, {"desktop dark", desktopDark()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.setPalette(c.palette);
    auto* layout = new QVBoxLayout(&window);
    auto* on = new QCheckBox("German", &window);
    auto* off = new QCheckBox("German", &window);
    off->setEnabled(false);
    layout->addWidget(on);
    layout->addWidget(off);
    window.show();
    // Positions must be final before the grab, since the scan below relies on the size of the
    // check box.
    testing::settleLayouts();
    struct Look {
      QColor inside;
      int label = 0;
    };
    auto look = [&](QCheckBox* box) {
      QStyleOptionButton option;
      option.initFrom(box);
      const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
      const QImage image = box->grab().toImage();
      // The top right corner serves as the background, so the label must not reach it. This number
      // hides the outer window inside the lambda.
      const int window = QColor(image.pixel(image.width() - 1, 0)).lightness();
      Look seen{image.pixelColor(indicator.center())};
      // Scans the area to the right of the box, starting two pixels past its last column to leave
      // out the frame. Taking the largest difference finds the strongest strokes, so the
      // half-tones at the edges of letters don't matter.
      for (int y = 0; y < image.height(); ++y)
        for (int x = indicator.right() + 2; x < image.width(); ++x)
          seen.label = std::max(seen.label, std::abs(QColor(image.pixel(x, y)).lightness() - window));
      return seen;
    };
    // Both boxes are unticked, so the middle pixel shows the fill and not a tick.
    const Look enabled = look(on), disabled = look(off);
    EXPECT_GE(std::abs(disabled.inside.lightness() - enabled.inside.lightness()), 15)
        << "box " << enabled.inside.name().toStdString() << " and " << disabled.inside.name().toStdString();
    // In the desktop palette, text of lightness 238 on a window of 37 has a contrast of 201, so
    // the disabled label may reach 120 at most.
    EXPECT_LE(disabled.label, 0.6 * enabled.label) << "label " << enabled.label << " and " << disabled.label;
  }
}

// Screenshots are drawn in the application's own style, as the app draws
// its windows: a disabled, unticked check box keeps its frame in the dark
// picture, and no widget is left holding a style of its own.
TEST(SharedControlsStyle, ScreenshotsAreDrawnInTheAppStyle) {
  // With another application style the pictures would say nothing about the app's own frames, so
  // the test stops here.
  ASSERT_NE(dynamic_cast<AppStyle*>(QApplication::style()), nullptr);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(20, 20, 20, 20);
  auto* box = new QCheckBox("Show beta languages");
  box->setEnabled(false);
  layout->addWidget(box);
  window.resize(260, 70);
  ASSERT_TRUE(testing::saveScreenshot(&window, "shared/check-box-disabled"));
  // Qt sets this attribute on a widget that is given its own style, so one applied just for the
  // picture must have been taken off again.
  EXPECT_FALSE(window.testAttribute(Qt::WA_SetStyle));
  EXPECT_FALSE(box->testAttribute(Qt::WA_SetStyle));
  QStyleOptionButton option;
  option.initFrom(box);
  // The style gives the indicator in the check box's coordinates, while the picture shows the
  // window; mapTo supplies the offset, which includes the 20-pixel margins.
  const QRect indicator = box->style()
                              ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                              .translated(box->mapTo(&window, QPoint()));
  // In a smaller box the edge and the middle would lie too close together to tell frame from fill.
  ASSERT_GT(indicator.width(), 6);
  for (const char* appearance : {"dark", "light"}) {
    SCOPED_TRACE(appearance);
    // The helper writes one file per appearance and adds its name to the path. A null image means
    // that the file is missing or can't be read.
    const QImage picture(QString::fromStdString(
        (testing::screenshotFolder() / ("shared/check-box-disabled-" + std::string(appearance) + ".png")).string()));
    ASSERT_FALSE(picture.isNull());
    const QColor edge = picture.pixelColor(indicator.left(), indicator.center().y());
    const QColor inside = picture.pixelColor(indicator.center());
    EXPECT_GE(std::abs(edge.lightness() - inside.lightness()), 40)
        << edge.name().toStdString() << " against " << inside.name().toStdString();
  }
}

}  // namespace
}  // namespace tirlow
