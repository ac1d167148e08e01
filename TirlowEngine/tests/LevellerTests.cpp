#include "TirlowEngine/SoundChain/Leveller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/tests/SignalFixtures.h"

namespace tirlow {
namespace {

// The energy whose frame loudness is the given LUFS.
float energyOf(double lufs) { return float(std::pow(10.0, (lufs + 0.691) / 10)); }
constexpr float silence = 1e-12f;

// A lane of 10 ms frames built from (start s, end s, LUFS) pieces over silence.
std::vector<float> lane(double seconds, std::initializer_list<std::tuple<double, double, double>> pieces) {
  std::vector<float> e(std::size_t(std::llround(seconds * 100)), silence);
  for (const auto& [start, end, lufs] : pieces) {
    for (auto f = std::llround(start * 100); f < std::llround(end * 100); ++f) e[std::size_t(f)] = energyOf(lufs);
  }
  return e;
}

Word word(double start, double end, std::int64_t speaker = 0) { return Word("w", start, end, 1, false, speaker); }
SpeakerTurn turn(std::int64_t speaker, double start, double end) { return SpeakerTurn(speaker, TimeRange(start, end)); }

TEST(LevellerMeasure, GivesTheKWeightedMeanSquareOfEveryTenMilliseconds) {
  const auto x = testing::sine(1000, 0.1, 1.0005, 16000);  // 16008 samples: a last frame of 8
  const auto energy = Leveller::measure(x);
  ASSERT_EQ(energy.size(), 101u);
  // A 1 kHz tone reads about its RMS level, −20 − 3.01 dB, once the filter settles.
  EXPECT_NEAR(Leveller::frameLoudness(energy[50]), -23.01 + 0.69 - 0.691, 0.05);
  EXPECT_GT(energy[100], 0);
  EXPECT_TRUE(Leveller::measure({}).empty());
}

TEST(LevellerMeasure, FrameRulesAndVoiceEnergy) {
  EXPECT_EQ(Leveller::frameOfTime(0.005, 100), 0);
  EXPECT_EQ(Leveller::frameOfTime(0.0051, 100), 1);
  EXPECT_EQ(Leveller::frameOfTime(-3, 100), 0);
  EXPECT_EQ(Leveller::frameOfTime(50, 100), 100);
  EXPECT_EQ(Leveller::frameOfTime(NAN, 100), 0);
  EXPECT_EQ(Leveller::framesOfSpan(0.5, 0.2, 100), (FrameRange{50, 50}));
  EXPECT_FLOAT_EQ(Leveller::frameLoudness(0), -200.691f);

  // A one-frame click 30 dB over speech is lowered to its window's mean.
  std::vector<float> e(9, energyOf(-20));
  e[4] = energyOf(10);
  const auto v = Leveller::voiceEnergy(e);
  EXPECT_FLOAT_EQ(v[4], float((4 * double(energyOf(-20)) + energyOf(10)) / 5));
  EXPECT_EQ(v[0], e[0]);
  EXPECT_LT(Leveller::frameLoudness(v[4]), 4);
  const auto edge = Leveller::voiceEnergy({1, 2, 3});
  EXPECT_FLOAT_EQ(edge[0], 1);
  EXPECT_FLOAT_EQ(edge[2], 2);  // mean of all three

  const auto joined = Leveller::joinedMusic({{5, 6}, {1, 2}, {2, 3}, {4, 3}, {2.5, 4}});
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0], TimeRange(1, 4));
  EXPECT_EQ(joined[1], TimeRange(5, 6));
}

TEST(LevellerPlan, NoTracksAndNoTurns) {
  EXPECT_EQ(Leveller::makePlan({}, {}, {}, {}), LevelPlan::none());
  const LevelPlan plan = Leveller::makePlan({lane(5, {{1, 3, -20}})}, {}, {}, {});
  EXPECT_TRUE(plan.speakerLoudness.empty());
  EXPECT_TRUE(plan.speakerGainsDB.empty());
  EXPECT_FALSE(plan.targetLoudness);
  ASSERT_EQ(plan.curves.size(), 1u);
  EXPECT_TRUE(plan.curves[0].empty());
}

TEST(LevellerPlan, TheSpeakerWhoTalksMostSetsTheTarget) {
  // A: 60 s at −20 LUFS; B: 10 s at −26 LUFS; one mixed track.
  const std::vector<float> e = lane(80, {{0, 60, -20}, {65, 75, -26}});
  const LevelPlan plan = Leveller::makePlan({e}, {word(0, 60, 0), word(65, 75, 1)},
                                            {turn(0, 0, 60), turn(1, 65, 75)}, {});
  ASSERT_TRUE(plan.targetLoudness);
  EXPECT_FLOAT_EQ(*plan.targetLoudness, -20);
  EXPECT_FLOAT_EQ(plan.speakerLoudness.at(1), -26);
  EXPECT_FLOAT_EQ(plan.speakerGainsDB.at(0), 0);
  EXPECT_FLOAT_EQ(plan.speakerGainsDB.at(1), 6);
  EXPECT_NEAR(plan.gain(0, 30), 0, 1e-6);
  EXPECT_NEAR(plan.gain(0, 70), 6, 1e-5);
  EXPECT_NEAR(plan.gain(0, 62.5), 0, 0.1);  // the pause between them holds no boost
}

TEST(LevellerPlan, GainsAreLimitedAndTiesGoToTheLowerSpeaker) {
  const LevelPlan far = Leveller::makePlan({lane(40, {{0, 20, -20}, {25, 35, -40}})},
                                           {word(0, 20, 0), word(25, 35, 1)}, {turn(0, 0, 20), turn(1, 25, 35)}, {});
  EXPECT_FLOAT_EQ(far.speakerGainsDB.at(1), 12);

  const LevelPlan tie = Leveller::makePlan({lane(40, {{0, 10, -24}, {20, 30, -18}})},
                                           {word(0, 10, 0), word(20, 30, 1)}, {turn(0, 0, 10), turn(1, 20, 30)}, {});
  EXPECT_FLOAT_EQ(*tie.targetLoudness, -24);
  EXPECT_FLOAT_EQ(tie.speakerGainsDB.at(1), -6);
}

TEST(LevellerPlan, OneSpeakerHasNoTarget) {
  const LevelPlan plan = Leveller::makePlan({lane(20, {{0, 10, -20}})}, {word(0, 10)}, {turn(0, 0, 10)}, {});
  EXPECT_FALSE(plan.targetLoudness);
  EXPECT_FLOAT_EQ(plan.speakerGainsDB.at(0), 0);
  EXPECT_FLOAT_EQ(plan.speakerLoudness.at(0), -20);
  EXPECT_EQ(plan.curves[0].gain(5), 0.0f);  // steady speech needs no taming
}

TEST(LevellerPlan, SpeakerLoudnessIsTheWeightedMedianOfItsTurns) {
  const LevelPlan plan = Leveller::makePlan({lane(10, {{0, 3, -20}, {5, 6, -30}})}, {word(0, 3), word(5, 6)},
                                            {turn(0, 0, 3), turn(0, 5, 6)}, {});
  EXPECT_FLOAT_EQ(plan.speakerLoudness.at(0), -20);
}

TEST(LevellerPlan, LeakIntoAnotherTrackDoesNotCountForIt) {
  // Speaker 0 talks 0–10 s on track 0 and leaks into track 1 at −35;
  // speaker 1 talks 12–20 s on track 1 at −25.
  const auto track0 = lane(20, {{0, 10, -20}});
  const auto track1 = lane(20, {{0, 10, -35}, {12, 20, -25}});
  const std::vector<SpeakerTurn> turns = {turn(0, 0, 10), turn(1, 0, 20)};
  const LevelPlan plan = Leveller::makePlan({track0, track1}, {word(0, 10, 0), word(0, 20, 1)}, turns, {});
  EXPECT_FLOAT_EQ(plan.speakerLoudness.at(1), -25);
  EXPECT_FLOAT_EQ(*plan.targetLoudness, -20);  // speaker 0 has more frames
}

TEST(LevellerPlan, MusicAndQuietFramesNeverCount) {
  const auto e = lane(30, {{0, 10, -20}, {12, 20, -55}});
  const LevelPlan plan = Leveller::makePlan({e}, {word(0, 10, 0), word(12, 20, 1)},
                                            {turn(0, 0, 10), turn(1, 12, 20)}, {{0, 10}});
  EXPECT_FALSE(plan.speakerLoudness.count(0));  // all of its speech is music
  EXPECT_FALSE(plan.speakerLoudness.count(1));  // at or below −50 LUFS
  EXPECT_EQ(plan.speakerGainsDB.size(), 2u);
  // The music range stays at 0 dB.
  EXPECT_EQ(plan.curves[0].gain(5), 0.0f);
}

TEST(LevellerPlan, ShortTurnsFollowTheirSpeakerOnlySoFar) {
  struct Case {
    double longTurnLUFS, shortTurnLUFS;
    float expected;
  };
  // Speaker 1's smoothed gain comes from its long turn: +2, −1 and +2 dB.
  // A short turn 10 dB quieter than its speaker (the other speaker's, given
  // to this one) is evened by its own need.
  const Case cases[] = {{-22, -24, 2}, {-19, -24, 0}, {-22, -17, -3}, {-20, -30, 10}, {-20, -12, -8}};
  for (const auto& c : cases) {
    const auto e = lane(120, {{0, 60, -20}, {70, 90, c.longTurnLUFS}, {100, 100.5, c.shortTurnLUFS}});
    const LevelPlan plan =
        Leveller::makePlan({e}, {word(0, 60, 0), word(70, 90, 1), word(100, 100.5, 1)},
                           {turn(0, 0, 60), turn(1, 70, 90), turn(1, 100, 100.5)}, {});
    EXPECT_NEAR(plan.gain(0, 100.25), c.expected, 1e-4) << c.shortTurnLUFS;
  }
}

TEST(LevellerPlan, LongTurnsStayNearTheirOwnGain) {
  // Speaker 1 has turns needing +6, −1 and +9 dB; the +6 turn follows the
  // turns within 6 dB of it (+6 and +9, weighted by distance) and stays in
  // +3 … +6.5. (With the −1 turn counted it would get about +4.4.)
  const auto e = lane(200, {{0, 80, -20}, {90, 100, -26}, {110, 120, -19}, {130, 140, -29}});
  const LevelPlan plan = Leveller::makePlan(
      {e}, {word(0, 80, 0), word(90, 100, 1), word(110, 120, 1), word(130, 140, 1)},
      {turn(0, 0, 80), turn(1, 90, 100), turn(1, 110, 120), turn(1, 130, 140)}, {});
  const double w6 = std::exp(0.0), w9 = std::exp(-40.0 / 60);
  const double expected = std::min(6.5, std::max(3.0, (w6 * 6 + w9 * 9) / (w6 + w9)));
  EXPECT_NEAR(plan.gain(0, 95), expected, 1e-3);
}

}  // namespace
}  // namespace tirlow

namespace tirlow {
namespace {

// Stands in for an opened source: whole mono 16 kHz samples, or a failure.
struct FakeTrack {
  std::vector<float> samples;
  bool fails = false;
  std::vector<float> readMono16k() const {
    if (fails) throw AudioError::damaged("b.wav");
    return samples;
  }
};

TEST(LevellerPlan, ReadsEveryTrackAndPassesReadErrorsOn) {
  const std::vector<float> speech = testing::sine(300, 0.1, 3, 16000);
  const std::vector<FakeTrack> tracks = {{speech}, {std::vector<float>(48000, 0.0f)}};
  const LevelPlan plan = Leveller::plan(tracks, {word(0, 3, 0)}, {turn(0, 0, 3)}, {});
  EXPECT_EQ(plan, Leveller::makePlan({Leveller::measure(speech), Leveller::measure(tracks[1].samples)},
                                     {word(0, 3, 0)}, {turn(0, 0, 3)}, {}));
  EXPECT_TRUE(plan.speakerLoudness.count(0));
  try {
    Leveller::plan(std::vector<FakeTrack>{{speech}, {{}, true}}, {}, {}, {});
    ADD_FAILURE();
  } catch (const AudioError& error) {
    EXPECT_EQ(error, AudioError::damaged("b.wav"));
  }
}

}  // namespace
}  // namespace tirlow
