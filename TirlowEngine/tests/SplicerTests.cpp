#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "AudioTestSupport.h"
#include "SoundChainSupport.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/SoundChain/RenderStream.h"
#include "TirlowEngine/SoundChain/RoomTone.h"
#include "TirlowEngine/SoundChain/Splicer.h"

using namespace tirlow;
using tirlow::testing::Samples;
using tirlow::testing::TrackFolder;

namespace {

SplicePiece track(std::int64_t source, std::int64_t outputStart, std::int64_t length) {
  SplicePiece piece;
  piece.content = SplicePiece::Content::track(source);
  piece.outputStart = outputStart;
  piece.length = length;
  return piece;
}

SplicePiece roomTone(std::int64_t outputStart, std::int64_t length) {
  SplicePiece piece;
  piece.outputStart = outputStart;
  piece.length = length;
  return piece;
}

std::vector<CutPoint> cuts(std::initializer_list<std::int64_t> frames) {
  std::vector<CutPoint> out;
  for (auto frame : frames) out.push_back({frame});
  return out;
}

EditPlan planOf(std::initializer_list<KeptSegment> kept) { return EditPlan(kept); }

}  // namespace

TEST(Splicer, MillisecondsBecomeRoundedFrames) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double ms, rate;
    std::int64_t frames;
  } cases[] = {{10, 44100, 441}, {2, 44100, 88}, {10, 48000, 480}, {2, 48000, 96}, {0.5, 1000, 1},
               {0, 48000, 0},    {-3, 48000, 0}, {nan, 48000, 0},   {inf, 48000, 0}};
  for (const auto& c : cases) EXPECT_EQ(Splicer::framesOf(c.ms, c.rate), c.frames) << c.ms << " ms at " << c.rate;
  const Splicer splicer(48000, 10, 2);
  EXPECT_EQ(splicer.crossfadeFrames, 480);
  EXPECT_EQ(splicer.zeroCrossRadius, 96);
}

TEST(Splicer, SnapFindsTheCrossingNearestTheTarget) {
  TrackFolder folder;
  const Splicer splicer(48000, 10, 2);
  const std::int64_t length = 48000;

  // Digital silence: a crossing between every pair; halfway goes early.
  const auto silence = folder.track("silence.wav", Samples{std::vector<float>(48000, 0.0f)}, 48000);
  EXPECT_EQ(splicer.snap(*silence, 1000, 0, 1000.5, length), 1000);
  EXPECT_EQ(splicer.snap(*silence, 1000, 0, 1000.7, length), 1001);
  // The lower limit bounds the search window.
  EXPECT_EQ(splicer.snap(*silence, 1000, 990, 950, length), 990);

  // No sign change and no pair of zeros: the rounded target within the window.
  const auto steady = folder.track("steady.wav", Samples{std::vector<float>(48000, 0.5f)}, 48000);
  EXPECT_EQ(splicer.snap(*steady, 1000, 0, 1000.4, length), 1000);
  EXPECT_EQ(splicer.snap(*steady, 1000, 0, 1300, length), 1096);
  EXPECT_EQ(splicer.snap(*steady, 1000, 0, 100, length), 904);

  // One step from positive to negative at frame 1010.
  std::vector<float> step(48000, 0.5f);
  std::fill(step.begin() + 1010, step.end(), -0.5f);
  const auto stepped = folder.track("step.wav", Samples{step}, 48000);
  EXPECT_EQ(splicer.snap(*stepped, 1000, 0, 1000, length), 1010);
  EXPECT_EQ(splicer.snap(*stepped, 1090, 0, 1090, length), 1010);

  // The channels are summed: a right channel that keeps the sum positive
  // hides the left channel's crossing.
  const auto summed = folder.track("summed.wav", Samples{step, std::vector<float>(48000, 1.0f)}, 48000);
  EXPECT_EQ(splicer.snap(*summed, 1000, 0, 1000.2, length), 1000);

  // 0 then -0 crosses; 0 then 0.5 does not.
  std::vector<float> zeros(48000, 0.5f);
  zeros[1000] = 0.0f;
  zeros[1001] = -0.0f;
  zeros[1040] = 0.0f;
  const auto signedZeros = folder.track("zeros.wav", Samples{zeros}, 48000);
  // -0 then 0.5 crosses back; the pair around 1040 does not count.
  EXPECT_EQ(splicer.snap(*signedZeros, 1040, 0, 1041, length), 1002);
  EXPECT_EQ(splicer.snap(*signedZeros, 1000, 0, 990, length), 1001);
}

TEST(Splicer, CutsAtTheEdgesOrWithoutRadiusAreNotSearched) {
  TrackFolder folder;
  std::vector<float> step(4800, 0.5f);
  std::fill(step.begin() + 10, step.end(), -0.5f);
  const auto stepped = folder.track("step.wav", Samples{step}, 48000);
  const Splicer splicer(48000, 10, 2);
  EXPECT_EQ(splicer.snap(*stepped, 0, 0, 0, 4800), 0);
  EXPECT_EQ(splicer.snap(*stepped, 0, 7, 0, 4800), 7);
  EXPECT_EQ(splicer.snap(*stepped, 4800, 0, 4800, 4800), 4800);
  EXPECT_EQ(splicer.snap(*stepped, 5000, 0, 5000, 4800), 5000);

  const Splicer plain(48000, 10, 0);
  EXPECT_EQ(plain.snap(*stepped, 20, 0, 20, 4800), 20);
  EXPECT_EQ(plain.snap(*stepped, 20, 30, 20, 4800), 30);
  // With no radius the track is not even read: a vanished file is no error.
  std::filesystem::remove(folder.path("step.wav"));
  EXPECT_EQ(plain.cutPoints(planOf({{{0.001, 0.05}, 0}}), stepped), cuts({48, 2400}));
}

TEST(Splicer, CutPointsCorrectTheRoundingOfEarlierSegments) {
  TrackFolder folder;
  const auto silence = folder.track("silence.wav", Samples{std::vector<float>(48000, 0.0f)}, 48000);
  const Splicer splicer(48000, 10, 2);
  // Each segment is 4800.48 frames long; the drift carries the fractions on.
  const auto points = splicer.cutPoints(planOf({{{0, 0.10001}, 0}, {{0.2, 0.30001}, 0}, {{0.4, 0.50001}, 0}}), silence);
  EXPECT_EQ(points, cuts({0, 4800, 9600, 14401, 19200, 24000}));

  // Ranges are clamped to the track and kept in order.
  const auto clamped = splicer.cutPoints(planOf({{{-1, 0.5}, 0}, {{0.9, 7}, 0}, {{0.5, 0.2}, 0}}), silence);
  EXPECT_EQ(clamped, cuts({0, 24000, 43200, 48000, 48000, 48000}));

  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(tirlow::testing::audioErrorOf([&] { splicer.cutPoints(planOf({{{0, 0.1}, 0}}), silence, stop.get_token()); }),
            AudioError::cancelled());
}

TEST(Splicer, LongPlansSnapAsOneCutAtATime) {
  // Noise-like stereo, so every window has crossings, and segments close
  // enough that the lower bound of a cut falls inside its search window.
  TrackFolder folder;
  const std::int64_t frames = 48000 * 20;
  std::vector<float> left(frames), right(frames);
  std::uint32_t state = 12345;
  for (std::int64_t i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    left[i] = float(int(state >> 16) - 32768) / 65536.0f;
    right[i] = 0.3f * std::sin(0.01f * float(i)) - left[i] * 0.5f;
  }
  const auto noisy = folder.track("noisy.wav", Samples{left, right}, 48000);
  std::vector<KeptSegment> kept;
  for (int k = 0; k < 700; ++k) {
    const double start = k * 0.0285 + 0.0003 * (k % 7);
    kept.push_back({{start, start + 0.0271 + 0.00005 * (k % 3)}, 0});
  }
  const EditPlan plan(kept);
  const Splicer splicer(48000, 10, 2);

  std::vector<CutPoint> expected;
  const std::int64_t length = frames;
  std::int64_t previousEnd = 0;
  double drift = 0;
  for (const KeptSegment& segment : plan.kept) {
    const double s = std::clamp(48000 * segment.source.start, 0.0, double(length));
    const double e = std::clamp(48000 * segment.source.end, s, double(length));
    const std::int64_t a = splicer.snap(*noisy, std::llround(s), previousEnd, s, length);
    const std::int64_t b = splicer.snap(*noisy, std::llround(e), a, double(a) + (e - s) - drift, length);
    drift += double(b - a) - (e - s);
    expected.push_back({a});
    expected.push_back({b});
    previousEnd = b;
  }
  EXPECT_EQ(splicer.cutPoints(plan, noisy), expected);
}

TEST(Splicer, PiecesCrossfadeWhereTheSourceJumps) {
  const Splicer splicer(48000, 10, 2);
  const EditPlan two = planOf({{{1, 2}, 0}, {{3, 4}, 0}});

  // A wide jump: equal power, 480 frames on both sides.
  auto pieces = splicer.pieces(two, cuts({48000, 96000, 144000, 192000}));
  ASSERT_EQ(pieces.size(), 2u);
  SplicePiece first = track(48000, 0, 48000);
  first.fadeOut = 480;
  SplicePiece second = track(144000, 48000, 48000);
  second.fadeIn = 480;
  EXPECT_EQ(pieces[0], first);
  EXPECT_EQ(pieces[1], second);

  // Less than a crossfade apart in the source: linear on both sides.
  pieces = splicer.pieces(two, cuts({48000, 96000, 96100, 144000}));
  EXPECT_TRUE(pieces[0].linearOut);
  EXPECT_TRUE(pieces[1].linearIn);
  EXPECT_EQ(pieces[0].fadeOut, 480);
  // Overlapping in the source counts as near too.
  pieces = splicer.pieces(two, cuts({48000, 96000, 95000, 144000}));
  EXPECT_TRUE(pieces[0].linearOut && pieces[1].linearIn);

  // Continuing exactly: no crossfade at all.
  pieces = splicer.pieces(two, cuts({48000, 96000, 96000, 144000}));
  EXPECT_EQ(pieces[0].fadeOut, 0);
  EXPECT_EQ(pieces[1].fadeIn, 0);

  // A crossfade is never longer than either piece; a segment of no length
  // gives no piece.
  pieces = splicer.pieces(planOf({{{1, 2}, 0}, {{3, 3}, 0}, {{4, 5}, 0}}), cuts({48000, 48100, 60000, 60000, 70000, 90000}));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].fadeOut, 100);
  EXPECT_EQ(pieces[1].fadeIn, 100);
  EXPECT_EQ(pieces[0].fadeIn, 0);
  EXPECT_EQ(pieces[1].fadeOut, 0);
}

TEST(Splicer, RoomToneIsLaidOutOnTheRunningSum) {
  const Splicer splicer(44100, 10, 2);
  const EditPlan plan = planOf({{{0, 1}, 0.3333}, {{2, 3}, 0.3333}, {{4, 5}, 0.3333}});
  const auto pieces = splicer.pieces(plan, cuts({0, 44100, 88200, 132300, 176400, 220500}));
  ASSERT_EQ(pieces.size(), 6u);
  std::int64_t sum = 0;
  std::int64_t shortest = 1 << 30, longest = 0;
  for (std::size_t i = 1; i < pieces.size(); i += 2) {
    EXPECT_FALSE(pieces[i].content.isTrack());
    sum += pieces[i].length;
    shortest = std::min(shortest, pieces[i].length);
    longest = std::max(longest, pieces[i].length);
  }
  EXPECT_EQ(sum, std::llround(44100 * 0.9999));
  EXPECT_LE(longest - shortest, 1);
  // Contiguous output, equal-power fades at room tone, none at the ends.
  for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].outputStart, pieces[i - 1].end());
  EXPECT_EQ(pieces[1].fadeIn, 441);
  EXPECT_FALSE(pieces[1].linearIn);
  EXPECT_EQ(pieces.front().fadeIn, 0);
  EXPECT_EQ(pieces.back().fadeOut, 0);
  EXPECT_EQ(pieces.back().content, SplicePiece::Content::roomTone());

  // Room tone that is negative or not a finite number adds nothing.
  const double inf = std::numeric_limits<double>::infinity();
  const auto none = splicer.pieces(planOf({{{0, 1}, -1}, {{2, 3}, inf}, {{4, 5}, std::nan("")}}),
                                   cuts({0, 44100, 88200, 132300, 176400, 220500}));
  EXPECT_EQ(none.size(), 3u);
}

TEST(Splicer, RoomToneShorterThanACrossfadeBecomesSource) {
  const Splicer splicer(48000, 10, 2);
  // 0.005 s is 240 frames: between two track pieces it is split between them.
  auto pieces = splicer.pieces(planOf({{{1, 2}, 0.005}, {{3, 4}, 0}}), cuts({48000, 96000, 144000, 192000}));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].content, SplicePiece::Content::track(48000));
  EXPECT_EQ(pieces[0].length, 48120);
  EXPECT_EQ(pieces[1].content, SplicePiece::Content::track(143880));
  EXPECT_EQ(pieces[1].length, 48120);
  EXPECT_EQ(pieces[1].outputStart, 48120);

  // At the end the earlier piece takes all of it.
  pieces = splicer.pieces(planOf({{{1, 2}, 0.005}}), cuts({48000, 96000}));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].length, 48240);

  // Before more room tone, or without a track piece before it, it stays.
  pieces = splicer.pieces(planOf({{{1, 2}, 0.005}, {{3, 3}, 0.5}, {{4, 5}, 0}}), cuts({48000, 96000, 144000, 144000, 192000, 240000}));
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1], [] {
    SplicePiece p = roomTone(48000, 240);
    p.fadeIn = 240;
    p.fadeOut = 240;
    return p;
  }());
  pieces = splicer.pieces(planOf({{{0, 0}, 0.005}, {{1, 2}, 0}}), cuts({0, 0, 48000, 96000}));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_FALSE(pieces[0].content.isTrack());
}

TEST(Splicer, StreamChecksItsInputsOnTheFirstBlock) {
  TrackFolder folder;
  const auto silence = folder.track("silence.wav", Samples{std::vector<float>(48000, 0.0f)}, 48000);
  const Splicer splicer(48000, 10, 2);
  const EditPlan plan = planOf({{{0.1, 0.2}, 0}, {{0.3, 0.4}, 0}});
  auto stream = splicer.blocks(silence, plan, cuts({4800, 9600, 14400}), std::nullopt, 1024);
  try {
    stream.next();
    ADD_FAILURE() << "no error";
  } catch (const SpliceError& error) {
    EXPECT_EQ(error, SpliceError::cutsDoNotMatchPlan(4, 3));
  }
  EXPECT_EQ(stream.next(), std::nullopt);  // finished after the error

  RoomTone tone;
  tone.sampleRate = 44100;
  tone.channelCount = 1;
  auto other = splicer.blocks(silence, plan, cuts({4800, 9600, 14400, 19200}), tone, 1024);
  try {
    other.next();
    ADD_FAILURE() << "no error";
  } catch (const SpliceError& error) {
    EXPECT_EQ(error, SpliceError::roomToneRate(44100));
  }
}

TEST(Splicer, StreamRendersTheTrackPiecesInOrder) {
  TrackFolder folder;
  std::vector<float> ramp(20000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 32768.0f;
  const auto source = folder.track("ramp.wav", Samples{ramp}, 48000);
  const Splicer splicer(48000, 10, 0);
  // Two segments that continue each other: the output is the source itself.
  const EditPlan plan = planOf({{{0, 0.2}, 0}, {{0.2, 20000.0 / 48000}, 0}});
  auto stream = splicer.blocks(source, plan, splicer.cutPoints(plan, source), std::nullopt, 8192);
  std::vector<std::int64_t> lengths;
  std::vector<float> all;
  while (auto block = stream.next()) {
    EXPECT_EQ(block->start, std::int64_t(all.size()));
    lengths.push_back(block->frames());
    all.insert(all.end(), block->channels[0].begin(), block->channels[0].end());
  }
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{8192, 8192, 3616}));
  EXPECT_EQ(all, ramp);
}
