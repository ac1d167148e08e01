/*
 * Levels are built with SoundLevels::make from a hand-written plan, a list of speakers and the
 * fixture's session, and checked as plain values before widgets draw them. A measured loudness
 * becomes a fraction of the bar, a gain becomes a change in dB, and the text functions round both
 * to tenths in the current locale. LevelBar then takes one of these bars, and its grabbed pixels
 * and accessible name are compared with the same numbers. Expected texts depend on the
 * process-wide default QLocale, so the tests fix it to US English while they run and put it back
 * afterwards.
 */
#include <cmath>
#include <limits>

#include <QLocale>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "Tirlow/Editor/LevelBars.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/tests/support/EditorFixture.h"
#include "Tirlow/tests/support/Screenshot.h"

namespace tirlow {
namespace {

using testing::EditorFixture;
using Kind = SoundLevels::Kind;

// Sets the default locale for one scope. The member is initialised before the constructor body
// runs, so it holds the locale from before the change, and the destructor restores that one even
// if a test has set another in between.
struct EnglishLocale {
  QLocale before;
  EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  ~EnglishLocale() { QLocale::setDefault(before); }
};

// Both maps are keyed by speaker number. A speaker may have a loudness and no gain, and the target
// may be absent; the tests use these gaps on purpose.
LevelPlan planOf(std::map<std::int64_t, float> loudness, std::map<std::int64_t, float> gains,
                 std::optional<float> target) {
  LevelPlan plan;
  plan.speakerLoudness = std::move(loudness);
  plan.speakerGainsDB = std::move(gains);
  plan.targetLoudness = target;
  return plan;
}

struct LevelBarsTest : EditorFixture {
  // Built after the fixture base and destroyed before it, so the locale is English by the time
  // openSpeech() runs in the constructor body.
  EnglishLocale english;
  LevelBarsTest() { openSpeech(); }
  // The two speakers of the worked example: −30 and −23 LUFS at a −23 target.
  static LevelPlan example() { return planOf({{0, -30.f}, {1, -23.f}}, {{0, 7.f}, {1, 0.f}}, -23.f); }
};

TEST_F(LevelBarsTest, TwoSpeakersAtTheTargetAndBelowIt) {
  // The third argument switches evening out on; with it on, the bars carry the plan's gain and
  // target.
  const auto evened = SoundLevels::make(example(), {0, 1}, true, *session);
  ASSERT_EQ(evened.kind, Kind::bars);
  ASSERT_EQ(evened.bars.size(), 2u);
  const auto& first = evened.bars[0];
  EXPECT_EQ(first.name, "Ana");
  // The expected fractions fit a scale from -45 to -15 LUFS, 30 dB wide: -30 gives (-30 + 45) / 30
  // = 0.5, and -23 gives 22 / 30.
  EXPECT_DOUBLE_EQ(first.fraction, 0.5);
  EXPECT_FLOAT_EQ(first.changeDB, 7);
  EXPECT_EQ(first.target, -23.f);
  EXPECT_DOUBLE_EQ(*first.targetFraction, 22.0 / 30);
  EXPECT_DOUBLE_EQ(evened.bars[1].fraction, 22.0 / 30);
  EXPECT_EQ(changeText(first.changeDB), "+7.0 dB");
  // A change of zero still carries a plus sign.
  EXPECT_EQ(changeText(evened.bars[1].changeDB), "+0.0 dB");
  EXPECT_EQ(levelBarLabel(first.name, first.loudness, first.changeDB), "Ana, loudness -30.0 LUFS, change +7.0 dB");

  // Evening out off: no change, no target, the same fills.
  const auto plain = SoundLevels::make(example(), {0, 1}, false, *session);
  ASSERT_EQ(plain.kind, Kind::bars);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(plain.bars[i].changeDB, 0);
    EXPECT_EQ(plain.bars[i].target, std::nullopt);
    EXPECT_EQ(plain.bars[i].targetFraction, std::nullopt);
    // The fill shows the measured loudness, so switching evening out off must not move it.
    EXPECT_DOUBLE_EQ(plain.bars[i].fraction, evened.bars[i].fraction);
  }
}

// Bars need at least two listed speakers with a loudness, and a target when evening out is on. A
// single listed speaker gives oneSpeaker even without a plan, so that case wins over notMeasured.
// In the last case two speakers are measured, but neither 5 nor 6 is in the list, which counts as
// nothing to compare.
TEST_F(LevelBarsTest, WhenThereIsNothingToCompare) {
  struct Case { const char* what; std::optional<LevelPlan> plan; std::vector<std::int64_t> speakers; Kind kind; };
  const Case cases[] = {
      {"not measured yet", std::nullopt, {0, 1}, Kind::notMeasured},
      {"one speaker, not measured", std::nullopt, {0}, Kind::oneSpeaker},
      {"one of two measured", planOf({{0, -30.f}}, {}, -23.f), {0, 1}, Kind::oneSpeaker},
      {"no target", planOf({{0, -30.f}, {1, -23.f}}, {}, std::nullopt), {0, 1}, Kind::oneSpeaker},
      {"measured speakers not listed", planOf({{5, -30.f}, {6, -23.f}}, {}, -23.f), {0, 1}, Kind::oneSpeaker},
  };
  for (const auto& c : cases) {
    const auto levels = SoundLevels::make(c.plan, c.speakers, true, *session);
    EXPECT_EQ(levels.kind, c.kind) << c.what;
    EXPECT_TRUE(levels.bars.empty()) << c.what;
  }
}

TEST_F(LevelBarsTest, OnlyMeasuredListedSpeakersGetBarsOnAFixedScale) {
  // Speaker 1 is listed but not measured and speaker 7 is measured but not listed, so neither gets
  // a bar. Speakers 0 and 2 remain, which puts speaker 2 at index 1.
  const auto levels =
      SoundLevels::make(planOf({{0, -50.f}, {2, -10.f}, {7, -20.f}}, {{2, -3.26f}}, -14.f), {0, 1, 2}, true, *session);
  ASSERT_EQ(levels.kind, Kind::bars);
  ASSERT_EQ(levels.bars.size(), 2u);
  EXPECT_EQ(levels.bars[1].speaker, 2);
  // The fallback name counts from one: speaker 2 becomes "Speaker 3".
  EXPECT_EQ(levels.bars[1].name, "Speaker 3") << "unnamed";
  // Values outside the scale are clamped: -50 LUFS lies below -45 and gives 0, -10 lies above -15
  // and gives 1. The target of -14 is clamped to 1 in the same way.
  EXPECT_DOUBLE_EQ(levels.bars[0].fraction, 0);
  EXPECT_DOUBLE_EQ(levels.bars[1].fraction, 1);
  EXPECT_FLOAT_EQ(levels.bars[0].changeDB, 0) << "no gain entry";
  EXPECT_DOUBLE_EQ(*levels.bars[0].targetFraction, 1);
  EXPECT_EQ(changeText(levels.bars[1].changeDB), "-3.3 dB");
  // A name given later shows without new levels.
  session->renameSpeaker(0, "Cleo");
  EXPECT_EQ(SoundLevels::make(planOf({{0, -50.f}, {2, -10.f}}, {}, -14.f), {0, 1, 2}, true, *session).bars[0].name,
            "Cleo");
}

TEST(LevelBarsTexts, TenthsWithASignAndNeverMinusZero) {
  // This test has no fixture, so it needs its own guard, which also undoes the German locale set
  // further down.
  EnglishLocale english;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double value; const char* change; const char* loudness; };
  // Halves round away from zero, so 0.05 gives 0.1 and -0.05 gives -0.1. The sign is chosen after
  // rounding: -0.04 becomes "+0.0", not "-0.0". NaN and both infinities read as zero, and finite
  // values are limited to a million either way, so 1e300 cannot produce hundreds of digits.
  for (auto c : {Case{7, "+7.0", "7.0"}, Case{-3.26, "-3.3", "-3.3"}, Case{-0.04, "+0.0", "0.0"},
                 Case{-0.0, "+0.0", "0.0"}, Case{0.05, "+0.1", "0.1"}, Case{-0.05, "-0.1", "-0.1"},
                 Case{-23, "-23.0", "-23.0"}, Case{NAN, "+0.0", "0.0"}, Case{-inf, "+0.0", "0.0"},
                 Case{inf, "+0.0", "0.0"}, Case{1e300, "+1,000,000.0", "1,000,000.0"},
                 Case{-1e300, "-1,000,000.0", "-1,000,000.0"}, Case{1234.56, "+1,234.6", "1,234.6"}}) {
    EXPECT_EQ(formatChange(c.value), c.change) << c.value;
    EXPECT_EQ(formatLoudness(c.value), c.loudness) << c.value;
  }
  EXPECT_EQ(levelBarLabel("Ben", -inf, -0.04), "Ben, loudness 0.0 LUFS, change +0.0 dB");
  // The current locale's marks, and its later changes.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The expected text comes from Qt itself, so the check holds whatever minus sign and decimal
  // mark its German data uses.
  EXPECT_EQ(formatChange(-3.26), QLocale().toString(-3.3, 'f', 1).toStdString());
  EXPECT_EQ(formatChange(1234.56), "+1.234,6");
}

TEST_F(LevelBarsTest, TheBarDrawsItsFillStubAndMarker) {
  EXPECT_DOUBLE_EQ(LevelBar::fillWidth(216, 0.5), 108);
  EXPECT_DOUBLE_EQ(LevelBar::fillWidth(216, 0), 8) << "an empty bar shows a stub";
  // The marker is 2 wide and centred on its fraction: 240 * 22 / 30 = 176, less 1 is 175. At
  // fraction 1 that would be 239, so it is held at 238 to keep both columns inside the bar.
  EXPECT_DOUBLE_EQ(LevelBar::markerLeft(240, 22.0 / 30), 175);
  EXPECT_DOUBLE_EQ(LevelBar::markerLeft(240, 1), 238) << "the marker never leaves the bar";
  EXPECT_DOUBLE_EQ(LevelBar::markerLeft(240, 0), 0);

  const auto levels = SoundLevels::make(example(), {0, 1}, true, *session);
  QWidget window;
  window.setPalette(Palette::lightPalette());
  // The window is the parent and deletes the bar.
  auto* bar = new LevelBar(levels.bars[0], true, &window);
  // The width of 240 puts the marker at 175 to 177, which is why the pixel at 176 is read below.
  bar->resize(240, bar->sizeHint().height());
  window.resize(240, bar->height());
  window.show();
  EXPECT_EQ(bar->objectName(), "level-0");
  EXPECT_EQ(bar->accessibleName(), "Ana, loudness -30.0 LUFS, change +7.0 dB");
  EXPECT_EQ(bar->changeColour(), Palette::resolve(Palette::coral(), bar->palette()));
  const QRectF track = bar->barRect();
  // Grabs anew on each call, so it sees the state after setBar without waiting for a paint event.
  // The grabbed image is in device pixels, hence the scaling by the device pixel ratio.
  auto pixel = [&](double x) {
    const QImage image = bar->grab().toImage();
    return image.pixelColor(QPointF(x, track.center().y()).toPoint() * bar->devicePixelRatioF());
  };
  EXPECT_EQ(pixel(176), Palette::resolve(Palette::coralBright(), bar->palette())) << "the target marker";

  const auto plain = SoundLevels::make(example(), {0, 1}, false, *session);
  // The same widget is reused, so the colour, marker and accessible name must all follow the new
  // bar.
  bar->setBar(plain.bars[0], false);
  EXPECT_EQ(bar->changeColour(), Palette::resolve(Palette::secondaryText(), bar->palette()));
  EXPECT_NE(pixel(176), Palette::resolve(Palette::coralBright(), bar->palette())) << "no marker";
  EXPECT_EQ(bar->accessibleName(), "Ana, loudness -30.0 LUFS, change +0.0 dB");
}

TEST_F(LevelBarsTest, Screenshot) {
  QWidget panel;
  auto* column = new QVBoxLayout(&panel);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  for (const auto& bar : SoundLevels::make(example(), {0, 1}, true, *session).bars)
    column->addWidget(new LevelBar(bar, true));
  // Without evening out, -50 shows the stub of an empty bar and -18 a fill of 27 / 30.
  for (const auto& bar : SoundLevels::make(planOf({{0, -50.f}, {1, -18.f}}, {}, -23.f), {0, 1}, false, *session).bars)
    column->addWidget(new LevelBar(bar, false));
  // 272 is a 240 wide bar plus the two side margins of 16.
  panel.resize(272, panel.sizeHint().height());
  panel.show();
  EXPECT_TRUE(testing::saveScreenshot(&panel, "project-window/level-bars"));
}

}  // namespace
}  // namespace tirlow
