/*
 * Checks the waveform editor's arithmetic in two layers. WaveformModel turns the editor's project,
 * playhead and edits into a visible window, lanes and marks, and WaveformCanvas turns those,
 * together with audio peaks, into ruler ticks and styled bars. The model tests open a project
 * through a shared fixture, move the playhead with the editor and call follow(), zoom() or seek()
 * to see how the window reacts. The canvas tests need no editor, since its functions take all
 * their input as arguments. The model keeps a pointer to the editor, so it has to be released
 * first.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "Tirlow/Waveform/WaveformCanvas.h"
#include "Tirlow/Waveform/WaveformModel.h"
#include "Tirlow/tests/support/EditorFixture.h"

namespace tirlow {
namespace {

using testing::EditorFixture;
using Style = WaveformMark::Style;

// Changes the length and the number of tracks and nothing else. Words, turns and suggestions stay
// those of the short speech fixture, even for a 600 second recording.
Analysis analysisOf(double duration, std::int64_t tracks = 1) {
  Analysis analysis = fixtures::speechAnalysis();
  analysis.duration = duration;
  analysis.trackCount = tracks;
  return analysis;
}

struct WaveformModelTest : EditorFixture {
  std::unique_ptr<WaveformModel> model;
  // The project has to be open before the model is built, because the model gets the editor that
  // open() leaves behind.
  WaveformModel& make(ProjectFile project) {
    open(std::move(project));
    model = std::make_unique<WaveformModel>(editor.get());
    return *model;
  }
  WaveformModel& make(double duration) { return make(fixtures::projectWith(analysisOf(duration))); }
  ~WaveformModelTest() override { model.reset(); }
};

TEST_F(WaveformModelTest, TheSpanIsAMinuteAtMostTheRecordingAtLeastHalfASecond) {
  struct Case { double duration, span; };
  // 600 s is limited to a 60 s window and 20 s is shown whole. 0.2 s gets a window of 0.5 s,
  // longer than the recording, while duration() still reports 0.2.
  for (auto c : {Case{600, 60}, Case{20, 20}, Case{0.2, 0.5}}) {
    // The old model points at the editor, so it goes before make() opens the next project.
    model.reset();
    make(c.duration);
    EXPECT_DOUBLE_EQ(model->duration(), c.duration);
    EXPECT_DOUBLE_EQ(model->span(), c.span) << c.duration;
  }
  // Without an analysis length or a waveform, one second.
  model.reset();
  make(0);
  EXPECT_DOUBLE_EQ(model->duration(), 1);
  EXPECT_DOUBLE_EQ(model->span(), 1);
}

TEST_F(WaveformModelTest, PositionsAndTimesConvertBothWays) {
  auto& m = make(600);
  // The window shows 60 s on 800 points, which is 0.075 s per point: 400 points are 30 s, and -80
  // points are -6 s.
  EXPECT_DOUBLE_EQ(m.timeAtX(400, 800), 30);
  EXPECT_DOUBLE_EQ(m.xForTime(30, 800), 400);
  EXPECT_DOUBLE_EQ(m.timeAtX(-80, 800), -6) << "no clamping";
  EXPECT_DOUBLE_EQ(m.timeAtX(400, 0), 0) << "no width: the start";
}

TEST_F(WaveformModelTest, PinchingKeepsTheTimeUnderTheAnchor) {
  auto& m = make(600);
  editor->seek(115);  // a quarter into the window: start 100
  m.follow();
  ASSERT_DOUBLE_EQ(m.start(), 100);
  // The window starts at 100, and 400 of 800 points is half of its 60 s, so the anchor lies at
  // 130.
  const double anchored = m.timeAtX(400, 800);
  // The span halves to 30 s. To keep 130 in the middle, the window has to start at 130 - 15 = 115.
  m.zoom(2, 400, 800);
  EXPECT_DOUBLE_EQ(m.span(), 30);
  EXPECT_DOUBLE_EQ(m.start(), 115);
  EXPECT_DOUBLE_EQ(m.timeAtX(400, 800), anchored);
  EXPECT_DOUBLE_EQ(anchored, 130);
  // The magnification is the total of this pinch, not a step on the last one.
  m.zoom(4, 400, 800);
  // 60 s, the span when the pinch began, divided by 4. Taken as a step on the 30 s just reached,
  // it would have given 7.5.
  EXPECT_DOUBLE_EQ(m.span(), 15);
  EXPECT_DOUBLE_EQ(m.timeAtX(400, 800), 130);
  // Bad input changes nothing.
  for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) m.zoom(bad, 400, 800);
  m.zoom(2, 400, 0);
  EXPECT_DOUBLE_EQ(m.span(), 15);
  // Out beyond the recording: the whole recording from 0.
  m.clearZoomStart();
  // The pinch before has been cleared, so this one starts from 15 s. 15 / 0.001 would be 15,000 s,
  // which is limited to the recording's 600.
  m.zoom(0.001, 400, 800);
  EXPECT_DOUBLE_EQ(m.span(), 600);
  EXPECT_DOUBLE_EQ(m.start(), 0);
  // In beyond half a second.
  m.clearZoomStart();
  // 600 s divided by a million is far below the smallest span, so 0.5 s applies. chosenSpan()
  // holds the limited value, not the one asked for.
  m.zoom(1e6, 0, 800);
  EXPECT_DOUBLE_EQ(m.span(), 0.5);
  EXPECT_EQ(m.chosenSpan(), 0.5);
}

TEST_F(WaveformModelTest, FollowingPutsThePlayheadAQuarterIn) {
  auto& m = make(600);
  editor->seek(50);
  m.follow();
  EXPECT_DOUBLE_EQ(m.start(), 0) << "inside the window: left alone";
  // 59 still lies between 0 and 60, but so close to the right edge that the window moves, unlike
  // 50 above. A quarter of 60 s is 15, so the new start is 59 - 15 = 44.
  editor->seek(59);
  m.follow();
  EXPECT_DOUBLE_EQ(m.start(), 44);
  editor->seek(20);  // left of the window
  m.follow();
  EXPECT_DOUBLE_EQ(m.start(), 5);
  // 599 - 15 would be 584, but the window can't start later than 600 - 60 = 540.
  editor->seek(599);
  m.follow();
  EXPECT_DOUBLE_EQ(m.start(), 540) << "no room left at the end";

  // Neither a scrub nor a pinch is disturbed.
  m.setScrubTime(10);
  // 100 lies far outside the window that starts at 540, so follow() would move it if no scrub were
  // set.
  editor->seek(100);
  m.follow();
  EXPECT_DOUBLE_EQ(m.start(), 540);
  m.setScrubTime(std::nullopt);
  m.beginZoom();
  m.follow();
  EXPECT_DOUBLE_EQ(m.start(), 540);
  m.clearZoomStart();
  m.follow();
  // With the scrub and the pinch both ended, the pending move to the playhead happens: 100 - 15 =
  // 85.
  EXPECT_DOUBLE_EQ(m.start(), 85);
}

TEST_F(WaveformModelTest, SeekingEndsTheScrubAndMovesThePlayheadInEditedTime) {
  ProjectFile project = fixtures::projectWith(analysisOf(600));
  project.deleted = {TimeRange(10, 20)};
  auto& m = make(std::move(project));
  m.setScrubTime(3);
  m.seek(400, 800);  // source 30 s, 10 s of it cut before
  EXPECT_EQ(m.scrubTime(), std::nullopt);
  // The position on the strip is source time, while the editor's playhead counts edited time, so
  // the expected value goes through the time map.
  EXPECT_NEAR(editor->playhead(), editor->timeMap().editedTime(30), 1e-9);
  EXPECT_LT(editor->playhead(), 30);
  // timeAtX() would give -37.5 s here. seek() limits the time to the recording, at the start as
  // well as at the far end below.
  m.seek(-500, 800);
  EXPECT_DOUBLE_EQ(editor->playhead(), 0);
  m.seek(1e9, 800);
  EXPECT_NEAR(editor->playhead(), editor->timeMap().editedTime(600), 1e-9);
  EXPECT_NEAR(m.playheadTime(), 600, 1e-6);
}

TEST_F(WaveformModelTest, LanesPerTrackOrPerSpeaker) {
  // A shared recording with turns: one lane per speaker, with its turns.
  auto& shared = make(14);
  auto lanes = shared.lanes();
  ASSERT_EQ(lanes.size(), 2u);
  EXPECT_EQ(lanes[0].name, "Ana");
  EXPECT_EQ(lanes[1].name, "Ben");
  // Both speakers share track 0, so their lanes draw the same audio and differ in their turns.
  EXPECT_EQ(lanes[1].track, 0);
  ASSERT_TRUE(lanes[0].turns.has_value());
  EXPECT_EQ(*lanes[0].turns, (std::vector<TimeRange>{TimeRange(0.5, 2.2), TimeRange(10.0, 12.0)}));
  EXPECT_EQ(&shared.groups(), &shared.groups()) << "kept while the turns stay";

  // One recording per speaker: a lane per track, without turns.
  model.reset();
  auto& tracks = make(fixtures::projectWith(analysisOf(14, 2)));
  lanes = tracks.lanes();
  ASSERT_EQ(lanes.size(), 2u);
  // The turns are absent, which differs from an empty list: the whole lane belongs to this
  // speaker.
  EXPECT_EQ(lanes[1], (WaveformLane{1, 1, "Ben", 1, std::nullopt}));
}

TEST_F(WaveformModelTest, WithoutTurnsTheWordsNameTheLanes) {
  Analysis analysis = analysisOf(14);
  analysis.transcript.turns.clear();
  // Leaves speakers 0 and 2 with a gap between them. The names below must follow the index, so the
  // second lane is "Speaker 3" and not "Speaker 2".
  for (auto& word : analysis.transcript.words) word.speaker = word.speaker == 1 ? 2 : 0;
  ProjectFile project = fixtures::projectWith(std::move(analysis));
  // Without stored names the lanes fall back to numbered ones.
  project.speakers.clear();
  auto& m = make(std::move(project));
  ASSERT_TRUE(editor->session()->turns().empty());
  const auto lanes = m.lanes();
  ASSERT_EQ(lanes.size(), 2u);
  EXPECT_EQ(lanes[0].name, "Speaker 1");
  EXPECT_EQ(lanes[1].name, "Speaker 3");
  EXPECT_EQ(lanes[1].turns, std::nullopt);
}

TEST_F(WaveformModelTest, MarksShowCutsThroughThePlanAndOnlyOpenSuggestions) {
  ProjectFile project = fixtures::projectWith(analysisOf(14));
  project.deleted = {TimeRange(5.0, 6.0)};
  auto& m = make(std::move(project));
  const auto& suggestions = editor->session()->suggestions();
  ASSERT_FALSE(suggestions.empty());
  auto marks = m.marks(0, 14);
  std::vector<TimeRange> removed;
  std::size_t suggested = 0;
  for (const auto& mark : marks) {
    if (mark.style == Style::removed) {
      EXPECT_EQ(suggested, 0u) << "removed marks come first";
      EXPECT_EQ(mark.speaker, std::nullopt);
      removed.push_back(mark.range);
    } else {
      ++suggested;
      ASSERT_TRUE(mark.speaker.has_value());
    }
  }
  ASSERT_FALSE(removed.empty());
  // Looks for the exact cut among the removed marks instead of counting them, as the plan may hold
  // other gaps too.
  EXPECT_TRUE(std::find(removed.begin(), removed.end(), TimeRange(5.0, 6.0)) != removed.end());
  EXPECT_EQ(suggested, suggestions.size());
  // A window that misses the cut leaves it out.
  for (const auto& mark : m.marks(7, 9)) EXPECT_FALSE(mark.style == Style::removed && mark.range == TimeRange(5.0, 6.0));

  // A decided suggestion is no longer a suggested mark; a removed one shows
  // through the plan's gaps instead.
  const Suggestion first = suggestions.front();
  // first is held by value, so its range stays usable below whatever decide() does to the
  // session's list.
  editor->session()->decide(first.id, Decision::remove);
  marks = m.marks(0, 14);
  for (const auto& mark : marks) EXPECT_FALSE(mark.style == Style::suggested && mark.range == first.range);
  bool cut = false;
  // The gap in the plan may be wider than the suggestion, for instance where it meets another cut.
  // So the mark has to contain the range, with a small allowance for rounding, and need not equal
  // it.
  for (const auto& mark : marks)
    cut |= mark.style == Style::removed && mark.range.start <= first.range.start + 1e-6 && mark.range.end >= first.range.end - 1e-6;
  EXPECT_TRUE(cut);
}

TEST_F(WaveformModelTest, AWhollyCutRecordingIsOneRemovedMark) {
  ProjectFile project = fixtures::projectWith(analysisOf(14));
  project.deleted = {TimeRange(0, 14)};
  project.decisions.clear();
  auto& m = make(std::move(project));
  // With nothing kept there are no pieces to find gaps between, so the single mark has to span the
  // whole recording.
  ASSERT_TRUE(editor->session()->plan().kept.empty());
  std::vector<WaveformMark> removed;
  // The window is 3 to 4 s, yet the mark comes back as 0 to 14: marks are selected by the window
  // but not cut to it.
  for (const auto& mark : m.marks(3, 4))
    if (mark.style == Style::removed) removed.push_back(mark);
  EXPECT_EQ(removed, (std::vector<WaveformMark>{{TimeRange(0, 14), Style::removed, std::nullopt}}));
  EXPECT_TRUE(m.marks(20, 30).empty() || m.marks(20, 30).front().style != Style::removed);
}

TEST(WaveformCanvasTicks, StepsKeepSeventyPointsApart) {
  // 60 s on 800 points puts a 10 s step 133 points apart; 5 s would be 67 and too close. For 600 s
  // the step of 60 gives 80 points. A window from 5 to 65 starts its ticks at 10, the first
  // multiple inside, and has 6. The last case reaches the largest step, 14,400 s, and accepts
  // ticks closer than 70 points: 10,000,000 / 14,400 is 694.4, so 695 ticks with the one at 0.
  struct Case { double start, span, width, step, first; std::size_t count; };
  for (auto c : {Case{0, 60, 800, 10, 0, 7}, Case{0, 600, 800, 60, 0, 11}, Case{0, 36000, 800, 3600, 0, 11},
                 Case{5, 60, 800, 10, 10, 6}, Case{0, 1e7, 800, 14400, 0, 695}}) {
    const auto ticks = WaveformCanvas::ticks(c.start, c.span, c.width);
    ASSERT_EQ(ticks.size(), c.count) << c.span;
    EXPECT_DOUBLE_EQ(ticks.front(), c.first);
    EXPECT_DOUBLE_EQ(ticks[1] - ticks[0], c.step) << c.span;
  }
  EXPECT_TRUE(WaveformCanvas::ticks(0, 0, 800).empty());
  EXPECT_TRUE(WaveformCanvas::ticks(0, 60, 0).empty());
}

// One second of a 0.5 sine, then one of near-silence (0.01), at 8 kHz.
WaveformPeaks loudThenQuiet() {
  // 16,000 samples at 8,000 per second are 2 s. A step of 0.3 radians makes a cycle about 21
  // samples long, so a bar of 60 samples covers nearly three cycles and reaches the full amplitude
  // both ways.
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = float((i < 8000 ? 0.5 : 0.01) * std::sin(double(i) * 0.3));
  return WaveformPeaks::fromChannels({samples}, 8000);
}

TEST(WaveformCanvasBars, OneBarEveryThreePoints) {
  const WaveformPeaks peaks = loudThenQuiet();
  const auto bars = WaveformCanvas::bars(&peaks, 0, std::nullopt, {}, 0, 2, 800);
  // 800 / 3 gives 266 whole bars, and the last starts at 265 * 3 = 795. The rest of the width
  // stays empty, and a width of 2 has no room for a bar.
  ASSERT_EQ(bars.size(), 266u);
  EXPECT_DOUBLE_EQ(bars.front().x, 0);
  EXPECT_DOUBLE_EQ(bars.back().x, 795);
  EXPECT_NEAR(bars.front().high, 0.5, 0.02);
  EXPECT_NEAR(bars.front().low, -0.5, 0.02);
  EXPECT_LT(bars.back().high, 0.02);
  for (const auto& bar : bars) EXPECT_EQ(bar.style, WaveformBar::Style::plain);
  EXPECT_TRUE(WaveformCanvas::bars(nullptr, 0, std::nullopt, {}, 0, 2, 800).empty());
  EXPECT_TRUE(WaveformCanvas::bars(&peaks, 0, std::nullopt, {}, 0, 2, 2).empty());
  EXPECT_TRUE(WaveformCanvas::bars(&peaks, 0, std::nullopt, {}, 0, 0, 800).empty());
}

TEST(WaveformCanvasBars, StylesFollowCutsSuggestionsAndTurns) {
  const WaveformPeaks peaks = loudThenQuiet();
  // 300 points over 2 s: 100 bars of 0.02 s, middles at 0.01, 0.03, …
  const std::vector<WaveformMark> marks = {
      {TimeRange(0.4, 0.6), Style::removed, 1},       // whatever its speaker
      {TimeRange(0.5, 0.8), Style::suggested, 0},     // behind the cut where they meet
      {TimeRange(1.0, 1.2), Style::suggested, 1},     // another speaker's
      {TimeRange(1.4, 1.5), Style::suggested, std::nullopt},
  };
  // The turns leave a gap from 1.3 to 1.45 s, which the tests below use for the bars outside this
  // speaker's speech.
  const std::optional<std::vector<TimeRange>> turns = std::vector<TimeRange>{TimeRange(0, 1.3), TimeRange(1.45, 2)};
  const auto bars = WaveformCanvas::bars(&peaks, 0, turns, marks, 0, 2, 300);
  ASSERT_EQ(bars.size(), 100u);
  // Finds the bar that covers a time: 1.35 / 0.02 is 67.5, so bar 67, whose middle is 1.35. The
  // times with an odd hundredth are such middles, which keeps them clear of rounding at a bar's
  // edge.
  auto styleAt = [&](double t) { return bars[std::size_t(t / 0.02)].style; };
  EXPECT_EQ(styleAt(0.1), WaveformBar::Style::plain);
  EXPECT_EQ(styleAt(0.45), WaveformBar::Style::removed);
  EXPECT_EQ(styleAt(0.55), WaveformBar::Style::removed);
  EXPECT_EQ(styleAt(0.7), WaveformBar::Style::suggested);
  EXPECT_EQ(styleAt(1.1), WaveformBar::Style::plain) << "another lane's suggestion";
  EXPECT_EQ(styleAt(1.35), WaveformBar::Style::outside);
  // Bar 67 is the one at 1.35 s. The recording has faint sound there, but a bar outside the turns
  // is drawn flat.
  EXPECT_EQ(bars[67].low, 0.0f);
  EXPECT_EQ(bars[67].high, 0.0f);
  // The mark from 1.4 to 1.5 names no speaker, so it applies to this lane as well. 1.47 is already
  // inside the second turn, so the bar isn't outside.
  EXPECT_EQ(styleAt(1.47), WaveformBar::Style::suggested) << "a mark for every lane";
}

TEST(WaveformCanvasBars, GainFillsTheLaneAtMostTwentyFold) {
  const WaveformPeaks peaks = loudThenQuiet();
  // A peak of 0.5 needs 1 / 0.5 = 2 to fill the lane. The quiet recording below would need 1,000
  // and gets the limit of 20, so that near-silence isn't drawn as loud speech.
  EXPECT_NEAR(WaveformCanvas::gain(&peaks), 2.0, 0.05);
  const WaveformPeaks quiet = WaveformPeaks::fromChannels({std::vector<float>(8000, 0.001f)}, 8000);
  EXPECT_DOUBLE_EQ(WaveformCanvas::gain(&quiet), 20);
  EXPECT_DOUBLE_EQ(WaveformCanvas::gain(nullptr), 1);
}

TEST(WaveformStripGeometry, ThirtyPerLaneAndTheRuler) {
  // 30 for the lane and 28 for the rest, so three lanes give 3 * 30 + 28 = 118. No lanes count as
  // one, and the strip keeps its height.
  EXPECT_EQ(WaveformModel::stripHeight(1), 58);
  EXPECT_EQ(WaveformModel::stripHeight(0), 58);
  EXPECT_EQ(WaveformModel::stripHeight(3), 118);
}

}  // namespace
}  // namespace tirlow
