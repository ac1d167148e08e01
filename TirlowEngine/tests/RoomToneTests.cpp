#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AudioTestSupport.h"
#include "SignalFixtures.h"
#include "SoundChainSupport.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/SoundChain/RoomTone.h"

using namespace tirlow;
using tirlow::testing::NoiseModel;
using tirlow::testing::noise;
using tirlow::testing::Samples;
using tirlow::testing::TrackFolder;

namespace {

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<float> repeat(const std::vector<float>& part, int times) {
  std::vector<float> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A second whose 50 ms windows alternate between two levels 20 dB apart.
std::vector<float> unsteadySecond(double amplitude, unsigned seed) {
  std::vector<float> x = noise(48000, amplitude, seed);
  for (std::size_t w = 1; w < 20; w += 2) {
    for (std::size_t i = w * 2400; i < (w + 1) * 2400; ++i) x[i] *= 0.1f;
  }
  return x;
}

SplicePiece piece(bool isTrack, std::int64_t source, std::int64_t length) {
  SplicePiece p;
  p.content = isTrack ? SplicePiece::Content::track(source) : SplicePiece::Content::roomTone();
  p.length = length;
  return p;
}

// Background noise at `floor` with loud "words" over the given spans; each
// word dies away over 50 ms time constants after its end, heard for about
// 0.2 s.
std::vector<float> talkOver(double seconds, double floor, const std::vector<TimeRange>& words, unsigned seed) {
  std::vector<float> x = noise(std::size_t(seconds * 48000), floor, seed);
  const auto loud = noise(x.size(), 0.3, seed + 1);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / 48000;
    for (const auto& word : words) {
      double gain = 0;
      if (t >= word.start && t < word.end) gain = 1;
      if (t >= word.end) gain = std::exp(-(t - word.end) / 0.05);
      x[i] += float(gain * loud[i]);
    }
  }
  return x;
}

// The loudest 10 ms frame of a loop against a level, in dB.
double loudestFrameAbove(const RoomTone& tone, double level) {
  const auto& loop = tone.cycle.at(0);
  double loudest = -300;
  for (std::size_t at = 0; at + 480 <= loop.size(); at += 480) {
    double sum = 0;
    for (std::size_t i = at; i < at + 480; ++i) sum += double(loop[i]) * loop[i];
    loudest = std::max(loudest, 10 * std::log10(sum / 480 + 1e-30));
  }
  return loudest - level;
}

}  // namespace

TEST(RoomTone, NoStretchWhereTheRecordingIsDigitallySilent) {
  TrackFolder folder;
  const auto silent = folder.track("silent.wav", Samples{std::vector<float>(3 * 48000, 0.0f)}, 48000);
  auto tone = RoomTone::survey(silent);
  EXPECT_FALSE(tone.sourceStart);
  EXPECT_TRUE(tone.cycle.empty());
  EXPECT_EQ(tone.sampleRate, 48000);
  EXPECT_EQ(tone.channelCount, 1);
  EXPECT_EQ(tone.pieceFrames, 0);

  // Talk whose pauses are exact zeros for more than a tenth of the span.
  const auto burst = noise(4800, 0.2, 1);
  const std::vector<float> gap(2400, 0.0f);
  std::vector<float> gated;
  for (int i = 0; i < 30; ++i) gated = concat({gated, burst, gap});
  const auto talk = folder.track("gated.wav", Samples{gated}, 48000);
  EXPECT_FALSE(RoomTone::survey(talk).sourceStart);
}

TEST(RoomTone, ShortRecordingWithoutSilenceIsTheWholeStretch) {
  TrackFolder folder;
  const auto shortNoise = noise(24000, 0.01, 2);
  const auto tone = RoomTone::survey(folder.track("short.wav", Samples{shortNoise}, 48000));
  ASSERT_TRUE(tone.sourceStart);
  EXPECT_EQ(*tone.sourceStart, 0);
  EXPECT_EQ(tone.pieceFrames, 24000);  // 10 windows of 50 ms
  EXPECT_EQ(tone.fadeFrames, 2400);
  EXPECT_EQ(tone.loopFrames(), 21600);

  auto withGap = shortNoise;
  std::fill(withGap.begin() + 4800, withGap.begin() + 7200, 0.0f);
  EXPECT_FALSE(RoomTone::survey(folder.track("gap.wav", Samples{withGap}, 48000)).sourceStart);
}

TEST(RoomTone, StretchIsOneSecondWithALoopOfOneWindowLess) {
  TrackFolder folder;
  const auto steady = folder.track("steady.wav", Samples{noise(3 * 48000, 0.01, 3), noise(3 * 48000, 0.01, 4)}, 48000);
  const auto tone = RoomTone::survey(steady);
  ASSERT_TRUE(tone.sourceStart);
  EXPECT_EQ(*tone.sourceStart % 48000, 0);
  EXPECT_EQ(tone.pieceFrames, 48000);
  EXPECT_EQ(tone.fadeFrames, 2400);
  EXPECT_EQ(tone.loopFrames(), 45600);
  EXPECT_EQ(tone.cycle.size(), 2u);
  EXPECT_EQ(tone.channelCount, 2);

  // At 8 kHz a window is 400 frames and a stretch 8000.
  const auto low = RoomTone::survey(steady, 8000.0);
  ASSERT_TRUE(low.sourceStart);
  EXPECT_EQ(low.pieceFrames, 8000);
  EXPECT_EQ(low.fadeFrames, 400);
  EXPECT_EQ(low.sampleRate, 8000);
}

TEST(RoomTone, LoopFadesTheTailIntoTheHead) {
  std::vector<float> x(1000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(i);
  const auto tone = RoomTone::loop(48000, 1, 0, Samples{x}, 100);
  ASSERT_EQ(tone.loopFrames(), 900);
  EXPECT_FLOAT_EQ(tone.cycle[0][0], 900.0f);  // θ = 0: all tail
  EXPECT_FLOAT_EQ(tone.cycle[0][99], 99.0f);  // θ = π/2: all head
  EXPECT_NEAR(tone.cycle[0][50], std::sin(50 * M_PI / 2 / 99) * 50 + std::cos(50 * M_PI / 2 / 99) * 950, 1e-3);
  EXPECT_EQ(tone.cycle[0][899], 899.0f);  // and on wrapping x[900] follows, as in the source

  // Too short to fade: the frames as they are.
  const auto tiny = RoomTone::loop(48000, 1, 0, Samples{{1, 2, 3}}, 100);
  EXPECT_EQ(tiny.cycle, (Samples{{1, 2, 3}}));
  EXPECT_EQ(tiny.fadeFrames, 0);
}

TEST(RoomTone, PreferredSecondSitsNearTheTenthPercentile) {
  TrackFolder folder;
  // Second 0 is 30 dB quieter than ten identical seconds after it.
  const auto usual = noise(48000, 0.03, 5);
  const auto quiet = noise(48000, 0.001, 6);
  const auto tone = RoomTone::survey(folder.track("levels.wav", Samples{concat({quiet, repeat(usual, 10)})}, 48000));
  ASSERT_TRUE(tone.sourceStart);
  EXPECT_EQ(*tone.sourceStart, 48000);  // the earliest of the equally steady seconds

  // All steady seconds well below p10: the loudest of them.
  std::vector<float> track;
  for (unsigned s = 0; s < 10; ++s) track = concat({track, unsteadySecond(0.2, 10 + s)});
  const auto at60 = noise(48000, 0.001, 30);
  const auto at70 = noise(48000, 0.000316, 31);
  const auto chosen =
      RoomTone::survey(folder.track("unsteady.wav", Samples{concat({at70, track, at60})}, 48000));
  ASSERT_TRUE(chosen.sourceStart);
  EXPECT_EQ(*chosen.sourceStart, 11 * 48000);

  // Only unsteady seconds: no stretch.
  EXPECT_FALSE(RoomTone::survey(folder.track("only.wav", Samples{track}, 48000)).sourceStart);
}

TEST(RoomTone, SecondsWithSamplesThatAreNotNumbersAreNeverTheStretch) {
  TrackFolder folder;
  // A float file may carry NaN: such a second has no level and no variance.
  // Below the audible floor every second is in the pool, these too.
  auto broken = noise(48000, 0.00003, 5);
  broken[1000] = std::numeric_limits<float>::quiet_NaN();
  const auto usual = noise(48000, 0.00003, 6);
  std::vector<float> track = broken;
  for (int s = 0; s < 10; ++s) track = concat({track, s % 3 == 1 ? broken : usual});
  const auto tone = RoomTone::survey(folder.track("nan.wav", Samples{track}, 48000));
  ASSERT_TRUE(tone.sourceStart);
  EXPECT_EQ(*tone.sourceStart, 48000);
  for (const float x : tone.cycle.at(0)) ASSERT_TRUE(std::isfinite(x));
}

TEST(RoomTone, SurveyStopsWhenCancelled) {
  TrackFolder folder;
  const auto steady = folder.track("steady.wav", Samples{noise(3 * 48000, 0.01, 3)}, 48000);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(tirlow::testing::audioErrorOf([&] { RoomTone::survey(steady, std::nullopt, stop.get_token()); }),
            AudioError::cancelled());
}

TEST(RoomTone, SamplesWrapAroundTheLoop) {
  RoomTone tone;
  tone.sampleRate = 48000;
  tone.channelCount = 1;
  tone.sourceStart = 0;
  tone.cycle.assign(1, std::vector<float>(45600));
  for (std::size_t i = 0; i < 45600; ++i) tone.cycle[0][i] = float(i);
  tone.pieceFrames = 48000;
  tone.fadeFrames = 2400;

  const auto played = tone.samples(45000, 100000)[0];
  ASSERT_EQ(played.size(), 100000u);
  EXPECT_EQ(played[0], 45000.0f);
  EXPECT_EQ(played[599], 45599.0f);
  EXPECT_EQ(played[600], 0.0f);
  EXPECT_EQ(played[600 + 45600], 0.0f);
  EXPECT_EQ(played[600 + 2 * 45600], 0.0f);
  EXPECT_EQ(played[99999], 8199.0f);  // 8200 frames of the start

  EXPECT_EQ(tone.samples(-1, 2)[0], (std::vector<float>{45599, 0}));
  EXPECT_EQ(tone.samples(3)[0], (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(tone.samples(5, 0), Samples(1));

  RoomTone none;
  none.channelCount = 2;
  EXPECT_EQ(none.samples(7, 3), (Samples{{0, 0, 0}, {0, 0, 0}}));
}

TEST(RoomTone, GainsFollowTheNeighbouringTrackPiecesDownOnly) {
  // T [0, 48000) | room tone | T from 96000: the curve is −4 dB at the
  // earlier piece's end (1 s) and rises to 0 dB at the later one's start.
  const std::vector<SplicePiece> pieces = {piece(true, 0, 48000), piece(false, 0, 4800), piece(true, 96000, 48000),
                                           piece(false, 0, 4800)};
  LevelPlan plan;
  plan.curves.resize(2);
  plan.curves[0].append(1.0, -4);
  plan.curves[0].append(2.0, 0);
  const auto gains = RoomTone::gains(pieces, plan, 0, 48000);
  ASSERT_EQ(gains.size(), 1u);
  EXPECT_EQ(gains.at(1), (RoomToneGain{-4, 0}));  // the last one: both at 0 dB, no entry

  // Only a later track piece: both gains from it; a raising curve gives 0.
  const std::vector<SplicePiece> leading = {piece(false, 0, 4800), piece(true, 48000, 48000)};
  LevelPlan flat;
  flat.curves.resize(1);
  flat.curves[0].append(0, -2);
  EXPECT_EQ(RoomTone::gains(leading, flat, 0, 48000).at(0), (RoomToneGain{-2, -2}));
  LevelPlan raised;
  raised.curves.resize(1);
  raised.curves[0].append(0, 3);
  EXPECT_TRUE(RoomTone::gains(leading, raised, 0, 48000).empty());
  // A track without a curve, or room tone alone, gets nothing.
  EXPECT_TRUE(RoomTone::gains(leading, flat, 1, 48000).empty());
  EXPECT_TRUE(RoomTone::gains({piece(false, 0, 4800)}, flat, 0, 48000).empty());
}

TEST(RoomTone, CleanedLoopComesFromTheReducedStretch) {
  // Louder noise first, then a steady floor where the survey finds its
  // stretch; the shipped gate lowers that floor.
  NoiseModel model(NoiseModel::gate);
  TrackFolder folder;
  const auto steady = folder.track("steady.wav", Samples{concat({noise(72000, 0.05, 6), noise(3 * 48000, 0.01, 7)})}, 48000);
  const auto tone = RoomTone::survey(steady);
  ASSERT_TRUE(tone.sourceStart);
  ASSERT_GE(*tone.sourceStart, 72000);
  const auto cleaned = RoomTone::cleaned(tone, steady, model.archive(), {}, 0.25, 48000);
  EXPECT_EQ(cleaned.sourceStart, tone.sourceStart);
  EXPECT_EQ(cleaned.pieceFrames, tone.pieceFrames);
  EXPECT_EQ(cleaned.fadeFrames, tone.fadeFrames);
  ASSERT_EQ(cleaned.loopFrames(), tone.loopFrames());
  const auto level = [](const std::vector<float>& x) {
    double sum = 0;
    for (const float v : x) sum += double(v) * v;
    return 10 * std::log10(sum / double(x.size()));
  };
  const double lowered = level(tone.cycle[0]) - level(cleaned.cycle[0]);
  EXPECT_GT(lowered, 8);
  EXPECT_LT(lowered, 14.5);  // the limit at strength 0.25

  // Music over the stretch passes it unprocessed.
  const double at = double(*tone.sourceStart) / 48000;
  const auto music = RoomTone::cleaned(tone, steady, model.archive(), {{at - 1, at + 2}}, 0.25, 48000);
  EXPECT_EQ(music.cycle, tone.cycle);

  RoomTone none;
  none.sampleRate = 48000;
  none.channelCount = 1;
  EXPECT_EQ(RoomTone::cleaned(none, steady, model.archive(), {}, 0.25, 48000), none);
}

// Knowing where the words are, the survey slides its stretch freely between
// them, a margin clear of each, and takes no frame louder than the
// background: the quietest whole second from the start of the track here
// begins 100 ms after a word whose tail is still heard.
TEST(RoomTone, TheStretchKeepsClearOfWordsAndTheirTails) {
  struct Case {
    const char* name;
    std::vector<TimeRange> words;  // as heard, the tails aside
    std::vector<TimeRange> clicks;  // short sounds the analysis did not mark
    std::int64_t fewest, most;      // the stretch's length; 0 for none
    double from, to;                // where it must lie
  };
  const Case cases[] = {
      // Aligned ends 0.85 and 3.35 s, 0.2 s of margin.
      {"a pause of 1.7 s after a word ending 0.1 s before a whole second", {{0.3, 0.9}, {2.6, 3.4}}, {}, 48000, 48000,
       1.05, 2.4},
      {"a click inside the pause", {{0.3, 0.9}, {2.9, 3.4}}, {{1.6, 1.61}}, 19200, 48000, 1.05, 2.7},
      {"a pause of 0.9 s", {{0.1, 1.2}, {2.1, 3.9}}, {}, 19200, 26400, 1.35, 1.9},
      {"pauses too short for a stretch", {{0.0, 1.0}, {1.5, 2.5}, {3.0, 4.0}}, {}, 0, 0, 0, 0},
  };
  const double floor = 0.003;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrackFolder folder;
    std::vector<TimeRange> sounding = c.words;
    sounding.insert(sounding.end(), c.clicks.begin(), c.clicks.end());
    const auto track = folder.track("talk.wav", Samples{talkOver(4.0, floor, sounding, 5)}, 48000);
    // The aligner puts each word's end 50 ms before its sound stops.
    std::vector<TimeRange> aligned;
    for (const auto& word : c.words) aligned.emplace_back(word.start, word.end - 0.05);
    const auto tone = RoomTone::survey(track, std::nullopt, {}, aligned);
    if (c.most == 0) {
      EXPECT_FALSE(tone.sourceStart);
      EXPECT_FALSE(tone.hasLoop());
      EXPECT_EQ(tone.samples(100)[0], std::vector<float>(100, 0.0f));
      continue;
    }
    ASSERT_TRUE(tone.sourceStart);
    EXPECT_GE(tone.pieceFrames, c.fewest);
    EXPECT_LE(tone.pieceFrames, c.most);
    EXPECT_GE(double(*tone.sourceStart) / 48000, c.from);
    EXPECT_LE(double(*tone.sourceStart + tone.pieceFrames) / 48000, c.to);
    EXPECT_LE(loudestFrameAbove(tone, 20 * std::log10(floor)), 3.0);
  }
}
