/*
 * Drives a real waveform strip, shown in a window, with synthetic mouse, key, wheel, pinch and
 * accessibility input, and checks what the editor and the strip's model hold afterwards. The
 * fixture opens a project, builds the strip on the editor and lets events run, since the model
 * exists only once the strip has been shown. Two clocks are in play: strip positions are source
 * time, while the editor's playhead is edited time, with deleted ranges taken out. The ruler test
 * needs no strip and checks the time text alone. The last two tests save screenshots, the final
 * one over generated WAV files whose peaks must be built first.
 */
#include <cmath>
#include <fstream>

#include <QAccessible>
#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/TimeTexts.h"
#include "Tirlow/Waveform/WaveformStrip.h"
#include "Tirlow/tests/support/EditorFixture.h"
#include "Tirlow/tests/support/Screenshot.h"

namespace tirlow {
namespace {

using testing::EditorFixture;

// Changes only the recording's length; the words keep their times. With one speaker both words and
// turns are rewritten, because turns left as they were could still name someone the words no
// longer do.
Analysis analysisOf(double duration, bool oneSpeaker = false) {
  Analysis analysis = fixtures::speechAnalysis();
  analysis.duration = duration;
  if (oneSpeaker) {
    for (auto& word : analysis.transcript.words) word.speaker = 0;
    analysis.transcript.turns = {SpeakerTurn(0, TimeRange(0.5, 12.0))};
  }
  return analysis;
}

// A 16 kHz mono recording whose words (of `speaker`, or of everyone) are
// loud syllables and whose pauses are near silence.
void writeSpeech(const std::filesystem::path& file, const Analysis& analysis, std::optional<std::int64_t> speaker) {
  const int rate = 16000;
  // The cast drops a fraction of a sample: 1.00005 s gives 16000 samples.
  std::vector<std::int16_t> samples(std::size_t(analysis.duration * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = double(i) / rate;
    double amplitude = 0.01;
    // Where words overlap, the last match in the transcript sets the level, since each one
    // overwrites amplitude. The half-open test also keeps a zero-length word away from the
    // division, as no t can satisfy it.
    for (const auto& word : analysis.transcript.words)
      if ((!speaker || word.speaker == *speaker) && t >= word.start && t < word.end)
        amplitude = 0.2 + 0.6 * std::abs(std::sin(M_PI * (t - word.start) / (word.end - word.start)) *
                                         std::sin(t * 23.0));
    // The level never passes 0.2 + 0.6 = 0.8, so samples stay within about 26214 and fit 16 bits.
    samples[i] = std::int16_t(32767 * amplitude * std::sin(t * 2 * M_PI * 180));
  }
  std::ofstream out(file, std::ios::binary);
  // Writes the bytes as they lie in memory, which matches RIFF's little-endian fields on a
  // little-endian host.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = std::uint32_t(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36, plus the samples.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  // Length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes.
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  // Bytes per second, 32000 here: one channel of 2-byte samples.
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  // The stream's destructor flushes and closes the file on return, so callers can hand the path on
  // at once.
  out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(bytes));
}

// A strip 888 wide: its drawing area is 800 wide.
struct WaveformStripTest : EditorFixture {
  // Owns the strip through Qt's parent link once the strip has been added, so resetting the window
  // leaves `strip` dangling until it is set again.
  std::unique_ptr<QWidget> window;
  WaveformStrip* strip = nullptr;

  WaveformStrip& show(ProjectFile project) {
    open(std::move(project));
    window = std::make_unique<QWidget>();
    window->setPalette(Palette::lightPalette());
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    strip = new WaveformStrip(editor.get());
    column->addWidget(strip);
    // Takes up the rest of the window's 200 pixels, leaving the strip at the height it asks for.
    column->addStretch();
    // Both checks hold only before the window is shown; the show and the event pass below bring
    // about the model and the lane height.
    EXPECT_EQ(strip->height(), WaveformStrip::kPlaceholderHeight);
    EXPECT_EQ(strip->model(), nullptr) << "made when first shown";
    window->resize(888, 200);
    window->show();
    QApplication::processEvents();
    return *strip;
  }
  WaveformStrip& show(double duration, bool oneSpeaker = false) {
    return show(fixtures::projectWith(analysisOf(duration, oneSpeaker)));
  }
  WaveformArea* area() const { return strip->area(); }
  QPoint at(int x) const { return {x, 40}; }
  // Takes the strip down while the editor it was given as a raw pointer still exists.
  ~WaveformStripTest() override { window.reset(); }
};

TEST_F(WaveformStripTest, OneLaneMakesAStrip58High) {
  show(600, true);
  ASSERT_NE(strip->model(), nullptr);
  EXPECT_EQ(strip->height(), 58);
  EXPECT_EQ(area()->width(), 800);
  ASSERT_EQ(strip->laneLabels().size(), 1u);
  EXPECT_EQ(strip->laneLabels()[0]->objectName(), "waveform-lane-0");
  EXPECT_EQ(strip->laneLabels()[0]->accessibleName(), "Ana");
  // Nothing here calls openSources(), as the peaks test does, and the strip keeps its drawing
  // text.
  EXPECT_EQ(area()->placeholderText(), "Drawing the waveform…");
}

TEST_F(WaveformStripTest, AClickScrubsWhilePressedAndSeeksOnRelease) {
  ProjectFile project = fixtures::projectWith(analysisOf(600));
  project.deleted = {TimeRange(10, 20)};
  show(std::move(project));
  EXPECT_EQ(strip->height(), 88) << "two lanes";
  // The strip starts with 60 s across 800 pixels, so x 400 is source second 400 / 800 * 60 = 30.
  QTest::mousePress(area(), Qt::LeftButton, {}, at(400));
  EXPECT_EQ(strip->model()->scrubTime(), 30.0);
  EXPECT_NEAR(*area()->playheadX(), 400, 1e-9) << "drawn at the scrub time";
  EXPECT_DOUBLE_EQ(editor->playhead(), 0) << "the playhead waits for the release";
  EXPECT_TRUE(area()->hasFocus());
  QTest::mouseRelease(area(), Qt::LeftButton, {}, at(400));
  EXPECT_EQ(strip->model()->scrubTime(), std::nullopt);
  EXPECT_NEAR(editor->playhead(), 20, 1e-9) << "source 30 s with 10 s cut before it";
  EXPECT_NEAR(*area()->playheadX(), 400, 1e-6);

  // Past either end the scrub stops at the recording.
  QTest::mousePress(area(), Qt::LeftButton, {}, at(400));
  // At 0.075 s a pixel, -60 would be -4.5 s and 100000 would be 7500 s; they are clamped to 0 and
  // 600.
  QTest::mouseMove(area(), at(-60));
  EXPECT_EQ(strip->model()->scrubTime(), 0.0);
  QTest::mouseMove(area(), at(100000));
  EXPECT_EQ(strip->model()->scrubTime(), 600.0);
  QTest::mouseRelease(area(), Qt::LeftButton, {}, at(100000));
  // The scrub is in source time and the playhead in edited time: with 10 s cut, 600 becomes 590.
  EXPECT_NEAR(editor->playhead(), editor->timeMap().editedTime(600), 1e-9);
  EXPECT_GT(strip->model()->start(), 0) << "the strip follows the playhead";
}

TEST_F(WaveformStripTest, ArrowsStepFiveSecondsOnlyWithoutModifiers) {
  show(600);
  area()->setFocus();
  editor->seek(3);
  QTest::keyClick(area(), Qt::Key_Left);
  EXPECT_DOUBLE_EQ(editor->playhead(), 0) << "the editor clamps -2 s";
  // Goes to 5, then 10, counted from the clamped 0 rather than from -2.
  QTest::keyClick(area(), Qt::Key_Right);
  QTest::keyClick(area(), Qt::Key_Right);
  EXPECT_DOUBLE_EQ(editor->playhead(), 10);
  QTest::keyClick(area(), Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_DOUBLE_EQ(editor->playhead(), 10) << "shift: not the strip's";
  // Sent by hand, because QTest::keyClick() keeps its event to itself and the accepted flag has to
  // be read here.
  QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
  QApplication::sendEvent(area(), &shifted);
  EXPECT_FALSE(shifted.isAccepted());
  // Held down: every repeat steps.
  QTest::keyPress(area(), Qt::Key_Right);
  // The last argument marks the event as an auto-repeat. The press goes from 10 to 15, the repeat
  // to 20, and the release adds nothing.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(area(), &repeat);
  QTest::keyRelease(area(), Qt::Key_Right);
  EXPECT_DOUBLE_EQ(editor->playhead(), 20);
}

TEST_F(WaveformStripTest, CtrlWheelAndPinchZoomAroundThePointer) {
  show(600);
  editor->seek(115);  // start 100
  // The playhead sits a quarter of the way into the 60 s span: 115 - 15 = 100.
  ASSERT_DOUBLE_EQ(strip->model()->start(), 100);
  auto pinch = [&](Qt::NativeGestureType type, double value) {
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(400, 40),
                              area()->mapTo(window.get(), QPointF(400, 40)), area()->mapToGlobal(QPointF(400, 40)),
                              value, QPointF());
    QApplication::sendEvent(area(), &event);
  };
  pinch(Qt::BeginNativeGesture, 0);
  // Each value is a change relative to the zoom so far, so the factors 1 + value multiply; adding
  // the values up would give 1.83 instead of 2.
  pinch(Qt::ZoomNativeGesture, 0.5);
  pinch(Qt::ZoomNativeGesture, 1.0 / 3);  // a total of 1.5 × 4/3 = 2
  EXPECT_TRUE(strip->model()->zoomStart().has_value());
  pinch(Qt::EndNativeGesture, 0);
  EXPECT_FALSE(strip->model()->zoomStart().has_value());
  // 60 / 2 = 30 s. The pointer was at 100 + 30 = 130 s in mid-strip, and half the new span to its
  // left gives 130 - 15 = 115.
  EXPECT_DOUBLE_EQ(strip->model()->span(), 30);
  EXPECT_DOUBLE_EQ(strip->model()->start(), 115);

  // One wheel notch with Ctrl zooms in by a step around the pointer.
  const double anchored = strip->model()->timeAtX(200, 800);
  // Qt counts wheel angles in eighths of a degree, so 120 is one usual notch of 15 degrees.
  QWheelEvent wheel(QPointF(200, 40), area()->mapToGlobal(QPointF(200, 40)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(area(), &wheel);
  EXPECT_DOUBLE_EQ(strip->model()->span(), 30 / WaveformArea::kWheelStep);
  EXPECT_NEAR(strip->model()->timeAtX(200, 800), anchored, 1e-9);
  // Without Ctrl the wheel is not the strip's.
  QWheelEvent plain(QPointF(200, 40), area()->mapToGlobal(QPointF(200, 40)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(area(), &plain);
  EXPECT_DOUBLE_EQ(strip->model()->span(), 30 / WaveformArea::kWheelStep);
}

TEST_F(WaveformStripTest, ScreenReadersSeeASliderOverThePlayheadAndTheLanes) {
  show(600);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(area());
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::Slider);
  EXPECT_EQ(face->text(QAccessible::Name), "Waveform");
  editor->seek(65);
  EXPECT_EQ(face->text(QAccessible::Value).toStdString(), spokenTimeText(65));
  // The actions move by the same five seconds as the arrow keys: 65 to 70, then twice down to 60.
  face->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  EXPECT_DOUBLE_EQ(editor->playhead(), 70);
  face->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  face->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_DOUBLE_EQ(editor->playhead(), 60);
  face->valueInterface()->setCurrentValue(12.0);
  EXPECT_DOUBLE_EQ(editor->playhead(), 12);
  EXPECT_DOUBLE_EQ(face->valueInterface()->maximumValue().toDouble(), editor->session()->plan().duration());

  ASSERT_EQ(strip->laneLabels().size(), 2u);
  // Only the part in view is counted, so the range is read after the last seek, which may have
  // scrolled the strip.
  const auto marks = strip->model()->marks(strip->model()->start(), strip->model()->start() + strip->model()->span());
  std::int64_t ben = 0, removed = 0;
  // A removed mark counts whoever it belongs to, while a suggestion counts for Ben when it is his
  // (speaker 1) or names no speaker.
  for (const auto& mark : marks) {
    if (mark.style == WaveformMark::Style::removed) ++removed;
    else if (!mark.speaker || *mark.speaker == 1) ++ben;
  }
  EXPECT_EQ(strip->laneLabels()[1]->accessibleName(), "Ben");
  EXPECT_EQ(strip->laneLabels()[1]->accessibleDescription(),
            QString("%1 suggested, %2 removed").arg(ben).arg(removed));
}

TEST(WaveformRulerText, MinutesOrHours) {
  struct Case { double seconds; bool hours; const char* text; };
  // Fractions are cut off, not rounded. Without hours the minutes run on: 3725 s is 62 * 60 + 5.
  // Negative and NaN input read as zero, and 2e9 gives the same text as 1e9, so the value is
  // capped before it is split up.
  for (auto c : {Case{75.9, false, "1:15"}, Case{3725, true, "1:02:05"}, Case{3725, false, "62:05"},
                 Case{108000, false, "1800:00"}, Case{10, true, "0:00:10"}, Case{-4, false, "0:00"},
                 Case{NAN, true, "0:00:00"}, Case{2e9, true, "277777:46:40"}, Case{1e9, true, "277777:46:40"}}) {
    EXPECT_EQ(timeText(c.seconds, c.hours), c.text) << c.seconds;
  }
}

TEST_F(WaveformStripTest, Screenshots) {
  show(600, true);
  editor->seek(20);
  EXPECT_TRUE(testing::saveScreenshot(strip, "project-window/waveform-one-lane"));
  // The old strip points at the editor, so it goes before show() opens the next project.
  window.reset();
  ProjectFile project = fixtures::projectWith(analysisOf(600));
  // Three tracks make three lanes, and each lane after the first adds 30 pixels: 58, 88, 118.
  project.analysis.mutate().trackCount = 3;
  project.speakers.push_back(SpeakerInfo{"Cleo"});
  project.deleted = {TimeRange(2.2, 4.5)};
  show(std::move(project));
  EXPECT_EQ(strip->height(), 118);
  // Edited time: with the 2.3 s from 2.2 to 4.5 cut, 3 s lies at source second 5.3, past the cut.
  editor->seek(3);
  // Ten notches in one event, with the pointer at x 0 so that the left edge is the point held
  // still.
  QWheelEvent wheel(QPointF(0, 40), area()->mapToGlobal(QPointF(0, 40)), QPoint(), QPoint(0, 1200), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(area(), &wheel);
  EXPECT_LT(strip->model()->span(), 10);
  EXPECT_TRUE(testing::saveScreenshot(strip, "project-window/waveform-three-lanes-zoomed"));
}

TEST_F(WaveformStripTest, ScreenshotsWithTheRecordingsPeaks) {
  // One shared recording of two speakers: each lane draws the other's turns faintly.
  Analysis shared = fixtures::speechAnalysis();
  writeSpeech(folder / "shared.wav", shared, std::nullopt);
  ProjectFile project = fixtures::projectWith(shared);
  project.sources = {SourceRef::make(folder / "shared.wav")};
  project.deleted = {TimeRange(2.3, 4.4)};
  open(project, EditSession::SourceAccess::standard());
  openSources(WaveformCache{folder / "waves"});
  // Peaks are built in the background. Waiting for the end of building, whatever the result, lets
  // the next check tell a failed build from a slow one.
  ASSERT_TRUE(testing::runUntil([&] { return editor->waveform().kind != WaveformState::Kind::building; }));
  ASSERT_EQ(editor->waveform().kind, WaveformState::Kind::ready);
  window = std::make_unique<QWidget>();
  // This window has no layout, so it and the strip are both given the two-lane size by hand.
  strip = new WaveformStrip(editor.get(), window.get());
  window->resize(888, 88);
  strip->resize(888, 88);
  window->show();
  QApplication::processEvents();
  EXPECT_EQ(area()->placeholderText(), "");
  editor->seek(6);
  EXPECT_TRUE(testing::saveScreenshot(strip, "project-window/waveform-shared-recording"));
  // The strip goes first because it points at the editor; the editor is closed before it and the
  // session are released, and then the second project is opened.
  window.reset();
  editor->close();
  editor.reset();
  session.reset();

  // Three tracks, one per speaker, zoomed in.
  Analysis tracks = fixtures::speechAnalysis();
  tracks.trackCount = 3;
  // Deals the words out in turn: words 0, 1, 2 go to speakers 0, 1, 2, and word 3 to speaker 0
  // again.
  for (std::size_t i = 0; i < tracks.transcript.words.size(); ++i) tracks.transcript.words[i].speaker = std::int64_t(i % 3);
  project = fixtures::projectWith(tracks);
  project.sources.clear();
  for (int i = 0; i < 3; ++i) {
    const auto file = folder / ("track" + std::to_string(i) + ".wav");
    // Each file is loud only during its own speaker's words and near silent during the others'.
    writeSpeech(file, tracks, i);
    project.sources.push_back(SourceRef::make(file));
  }
  project.speakers.push_back(SpeakerInfo{"Cleo"});
  open(project, EditSession::SourceAccess::standard());
  openSources(WaveformCache{folder / "waves"});
  ASSERT_TRUE(testing::runUntil([&] { return editor->waveform().kind != WaveformState::Kind::building; }));
  ASSERT_EQ(editor->waveform().kind, WaveformState::Kind::ready);
  window = std::make_unique<QWidget>();
  strip = new WaveformStrip(editor.get(), window.get());
  window->resize(888, 118);
  strip->resize(888, 118);
  window->show();
  QApplication::processEvents();
  EXPECT_EQ(strip->height(), 118);
  // The zoom comes before the seek, so the strip follows the playhead to 4.7 s with the narrower
  // span already in force.
  QWheelEvent wheel(QPointF(0, 40), area()->mapToGlobal(QPointF(0, 40)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(area(), &wheel);
  editor->seek(4.7);
  EXPECT_TRUE(testing::saveScreenshot(strip, "project-window/waveform-three-tracks-zoomed"));
}

}  // namespace
}  // namespace tirlow
