#include <gtest/gtest.h>

#include <cmath>

#include "TirlowEngine/SoundChain/Leveller.h"

namespace tirlow {
namespace {

float energyOf(double lufs) { return float(std::pow(10.0, (lufs + 0.691) / 10)); }
constexpr float silence = 1e-12f;

// A one-lane context by hand: frames, turns with their entries, labels.
struct Lane {
  LaneContext context;
  std::vector<std::int64_t> labels;

  explicit Lane(double seconds, bool single = false) {
    const std::size_t frames = std::size_t(std::llround(seconds * 100));
    context.energy.assign(frames, silence);
    context.voiceEnergy.assign(frames, silence);
    context.voiced.assign(frames, false);
    context.single = single;
    context.counts = [](std::int64_t, std::int64_t) { return true; };
    labels.assign(frames, -2);
  }

  // Speech at a loudness over [start, end), voiced, labelled with turn.
  void speech(double start, double end, double lufs, std::int64_t label) {
    for (auto f = std::llround(start * 100); f < std::llround(end * 100); ++f) {
      context.energy[std::size_t(f)] = context.voiceEnergy[std::size_t(f)] = energyOf(lufs);
      context.voiced[std::size_t(f)] = true;
      labels[std::size_t(f)] = label;
    }
  }

  // A turn of speaker 0 with its entry.
  void turn(double start, double end, float gain, std::optional<float> loudness = -20.0f) {
    context.turns.emplace_back(0, TimeRange(start, end));
    Measured m;
    m.range = Leveller::framesOfSpan(start, end, std::int64_t(context.energy.size()));
    m.loudness = loudness;
    m.voiced = loudness ? m.range.upper - m.range.lower : 0;
    m.center = (start + end) / 2;
    m.gain = gain;
    context.measured.push_back(m);
    context.speakerLoudness[0] = -20;
  }

  GainCurve curve(const std::vector<TimeRange>& music = {}) {
    context.prepareVoicedSums();
    return Leveller::curve(context, labels, music);
  }
};

void expectPoints(const GainCurve& curve, std::vector<std::pair<double, float>> points) {
  ASSERT_EQ(curve.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_NEAR(curve.times[i], points[i].first, 1e-9) << i;
    EXPECT_NEAR(curve.gains[i], points[i].second, 1e-5) << i;
  }
}

TEST(LevelCurves, LaneWithoutSpeechOrMusicHasAnEmptyCurve) {
  Lane lane(5);
  EXPECT_TRUE(lane.curve().empty());
}

TEST(LevelCurves, BoostStaysOffTheQuietLeadInAndTail) {
  Lane lane(5);
  lane.turn(1, 3, 4);
  lane.speech(1, 3, -20, 0);
  lane.context.voiced.assign(lane.context.voiced.size(), false);  // keep the correction out of it
  expectPoints(lane.curve(), {{0, 4}, {0.05, 0}, {0.98, 0}, {1, 4}, {3, 4}, {3.05, 0}, {4.98, 0}, {5, 4}});
}

TEST(LevelCurves, ChangeBetweenStretchesHappensMidPause) {
  Lane lane(9);
  lane.turn(2, 4, -2);
  lane.turn(5, 7, -5);
  lane.speech(2, 4, -20, 0);
  lane.speech(5, 7, -20, 1);
  const GainCurve curve = lane.curve();
  EXPECT_FLOAT_EQ(curve.gain(4.35), -2);
  EXPECT_FLOAT_EQ(curve.gain(4.5), -3.5);
  EXPECT_FLOAT_EQ(curve.gain(4.65), -5);
  EXPECT_FLOAT_EQ(curve.gain(3), -2);
  EXPECT_FLOAT_EQ(curve.gain(6), -5);
  EXPECT_FLOAT_EQ(curve.gain(0), -2);  // cuts need no quiet runs
}

TEST(LevelCurves, ShortPauseHoldsTheWholeChange) {
  Lane lane(9);
  lane.turn(2, 4, -2);
  lane.turn(4.01, 7, -5);
  lane.speech(2, 4, -20, 0);
  lane.speech(4.01, 7, -20, 1);
  const GainCurve curve = lane.curve();
  EXPECT_FLOAT_EQ(curve.gain(3.999), -2);
  EXPECT_FLOAT_EQ(curve.gain(4.0101), -5);
}

TEST(LevelCurves, MusicOverSpeechStaysAtZero) {
  Lane lane(9);
  lane.turn(2, 6, 5);
  lane.speech(2, 6, -20, 0);
  const GainCurve curve = lane.curve({{4, 8}});
  for (double t : {1.0, 3.0, 5.0, 7.0, 8.5}) EXPECT_EQ(curve.gain(t), 0.0f) << t;
}

TEST(LevelCurves, MusicFarPastTheEndIsOnePauseOfQuiet) {
  // Ranges from a damaged analysis may lie anywhere: the pause up to them
  // is quiet past the lane's end and is walked at once, not frame by frame.
  for (const TimeRange& music : {TimeRange(1e9, 1e9 + 1), TimeRange(1e300, INFINITY)}) {
    Lane lane(5);
    lane.turn(1, 3, 4);
    lane.speech(1, 3, -20, 0);
    lane.context.voiced.assign(lane.context.voiced.size(), false);
    const GainCurve curve = lane.curve({music});
    EXPECT_EQ(curve.gain(2), 4.0f);
    EXPECT_EQ(curve.gain(4), 0.0f);  // the boost stays off the quiet tail
    EXPECT_EQ(curve.gain(music.start / 2), 0.0f);
  }
}

TEST(LevelCurves, SingleSpeakerLoudPassageIsTamedAndTheCutFades) {
  Lane lane(30, true);
  // Ten stretches of steady speech at −20 LUFS set the median.
  for (int k = 0; k < 10; ++k) lane.speech(k, k + 0.8, -20, -1);
  lane.speech(12, 13, -12, -1);      // 8 dB over the median
  lane.speech(13.2, 13.8, -20, -1);  // its middle 1 s after the loud one's
  const GainCurve curve = lane.curve();
  EXPECT_NEAR(curve.gain(12.5), -3, 1e-4);  // 0.75 · (8 − 4)
  EXPECT_NEAR(curve.gain(13.5), -3 * std::exp(-1.0), 1e-3);
  EXPECT_NEAR(curve.gain(5.4), 0, 1e-6);
}

TEST(LevelCurves, SeveralSpeakersLoudPassageInATurnIsLowered) {
  Lane lane(30);
  lane.turn(0, 20, 0);
  lane.speech(1, 8, -20, 0);
  lane.speech(8.5, 11.5, -15, 0);   // the 3 s around the stretch
  lane.labels.assign(lane.labels.size(), -2);
  for (int f = 950; f < 1050; ++f) lane.labels[std::size_t(f)] = 0;
  lane.context.speakerLoudness[1] = -30;  // a second speaker elsewhere
  const GainCurve curve = lane.curve();
  EXPECT_NEAR(curve.gain(10), -1.5, 1e-4);  // (5 − 2) · 0.5
}

// Labels of one lane with one track: turns, words and energies.
struct Labelling {
  LaneContext context;
  std::vector<Word> words;

  explicit Labelling(double seconds) {
    const std::size_t frames = std::size_t(std::llround(seconds * 100));
    context.energy.assign(frames, energyOf(-20));
    context.voiceEnergy = context.energy;
    context.voiced.assign(frames, false);
    context.counts = [](std::int64_t, std::int64_t) { return true; };
  }

  void turn(double start, double end) {
    context.turns.emplace_back(0, TimeRange(start, end));
    Measured m;
    m.range = Leveller::framesOfSpan(start, end, context.frameCount());
    m.center = (start + end) / 2;
    context.measured.push_back(m);
    context.speakerLoudness[0] = -20;
  }

  void word(double start, double end) { words.emplace_back("w", start, end, 1.0f, false, 0); }

  std::vector<std::int64_t> labels() const { return Leveller::labels(context, words, 1); }
};

TEST(FrameLabels, WordsWithoutTurnsAreSpeechOfNoTurn) {
  Labelling lane(3);
  lane.word(1, 2);
  const auto labels = lane.labels();
  EXPECT_EQ(labels[99], -2);
  EXPECT_EQ(labels[100], -1);
  EXPECT_EQ(labels[199], -1);
  EXPECT_EQ(labels[200], -2);
}

TEST(FrameLabels, WordsOutsideTurnsTakeTheNearestTurn) {
  Labelling lane(30);
  lane.turn(1, 3);
  lane.turn(8, 10);
  lane.word(4, 4.5);    // 1 s after the first turn, 3.5 s before the second
  lane.word(6.9, 7.0);  // closer to the second
  lane.word(25, 26);    // far after the last turn
  lane.word(0.2, 0.5);  // before the first turn
  const auto labels = lane.labels();
  EXPECT_EQ(labels[420], 0);
  EXPECT_EQ(labels[695], 1);
  EXPECT_EQ(labels[2550], 1);
  EXPECT_EQ(labels[30], 0);
}

TEST(FrameLabels, OverlappingTurnsGiveTheFrameToTheEarlierOne) {
  Labelling lane(10);
  lane.turn(1, 6);
  lane.turn(2, 8);
  lane.word(3, 4);
  lane.word(6.5, 7);
  const auto labels = lane.labels();
  EXPECT_EQ(labels[350], 0);
  EXPECT_EQ(labels[680], 1);
}

TEST(FrameLabels, QuietFramesStayUnlabelled) {
  Labelling lane(5);
  lane.turn(0, 5);
  lane.word(1, 3);
  lane.context.voiceEnergy[150] = energyOf(-41);  // 21 dB below the speaker
  lane.context.voiceEnergy[160] = energyOf(-39.5);
  const auto labels = lane.labels();
  EXPECT_EQ(labels[150], -2);
  EXPECT_EQ(labels[160], 0);
  EXPECT_EQ(labels[149], 0);
}

TEST(FrameLabels, ChangeOfTurnMovesToTheQuietestFrameNearby) {
  Labelling lane(10);
  lane.turn(0, 5);
  lane.turn(5, 10);
  lane.word(4.0, 5.0);
  lane.word(5.0, 6.0);
  for (int f = 485; f <= 514; ++f) lane.context.energy[std::size_t(f)] = energyOf(-22);
  lane.context.energy[493] = energyOf(-30);
  const auto labels = lane.labels();
  EXPECT_EQ(labels[484], 0);
  EXPECT_EQ(labels[492], 0);
  EXPECT_EQ(labels[493], -2);
  EXPECT_EQ(labels[494], 1);
  EXPECT_EQ(labels[514], 1);
}

}  // namespace
}  // namespace tirlow
