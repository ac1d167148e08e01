#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "TirlowEngine/Analysis/RegionFinder.h"
#include "TirlowEngine/Analysis/SoundFinder.h"

using namespace tirlow;

namespace {

Word word(double start, double end) { return Word("word", start, end, 1, false, 0); }

void expectRanges(const std::vector<TimeRange>& got, const std::vector<TimeRange>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].start, want[i].start, 1e-9) << i;
    EXPECT_NEAR(got[i].end, want[i].end, 1e-9) << i;
  }
}

std::vector<float> tone(double hertz, std::size_t samples, std::size_t from, std::size_t to, double amplitude = 0.3) {
  std::vector<float> out(samples, 0.0f);
  for (std::size_t i = from; i < to && i < samples; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 16000));
  return out;
}

}  // namespace

TEST(CrossTalk, Cases) {
  using Turns = std::vector<SpeakerTurn>;
  expectRanges(RegionFinder::crossTalk(Turns{{0, {0, 2}}, {1, {1.75, 3}}}), {{1.75, 2}});
  expectRanges(RegionFinder::crossTalk(Turns{{0, {0, 2}}, {1, {1.85, 3}}}), {});
  expectRanges(RegionFinder::crossTalk(Turns{{0, {0, 2}}, {1, {2, 3}}}), {});
  // A chain of three speakers is one range.
  expectRanges(RegionFinder::crossTalk(Turns{{0, {0, 2}}, {1, {1.5, 4}}, {2, {1.8, 5}}}), {{1.5, 4}});
  expectRanges(RegionFinder::crossTalk(Turns{{0, {0, 2}}, {0, {1, 3}}}), {});
  expectRanges(RegionFinder::crossTalk(Turns{{0, {0, 2}}, {1, {1.5, 3}}, {0, {2.5, 4}}}), {{1.5, 2}, {2.5, 3}});
}

TEST(CrossTalk, TracksReplaceTurnsOnlyWhenThereAreSeveral) {
  const std::vector<SpeakerTurn> turns{{0, {0, 2}}, {1, {1, 3}}};
  expectRanges(RegionFinder::crossTalk(turns, std::vector<std::vector<TimeRange>>{{{5, 6}}}), {{1, 2}});
  expectRanges(RegionFinder::crossTalk(turns, std::vector<std::vector<TimeRange>>{{{5, 7}}, {{6, 8}}}), {{6, 7}});
  expectRanges(RegionFinder::mergedRanges({{3, 4}, {1, 2}, {2, 2.5}, {5, 5}, {NAN, 1}}), {{1, 2.5}, {3, 4}});
}

TEST(Music, CoreRunsGapsAndWords) {
  // Rows active and steady on [from, to): the level well above a floor of -80.
  const auto columns = [](std::int64_t n, std::vector<std::pair<std::int64_t, std::int64_t>> spans) {
    std::vector<float> levels(n, -80.0f), flux(n, 10.0f), spread(n, 10.0f);
    for (auto [a, b] : spans)
      for (std::int64_t i = a; i < b; ++i) {
        levels[i] = -30;
        flux[i] = 1;
        spread[i] = 1;
      }
    return std::tuple{levels, flux, spread};
  };
  {
    auto [l, f, s] = columns(1000, {{100, 400}});
    expectRanges(RegionFinder::musicInColumns(l, f, s, {}), {{1.0, 4.0}});
    // A word inside clears its rows and 0.1 s around it; the halves are short.
    const std::vector<Word> words{word(2.0, 2.2)};
    expectRanges(RegionFinder::musicInColumns(l, f, s, words), {});
  }
  {
    auto [l, f, s] = columns(150, {{0, 150}});
    EXPECT_TRUE(RegionFinder::musicInColumns(l, f, s, {}).empty());  // under 200 rows
  }
  {
    // Dense rows need 70 % of their window; a 190-row stretch is too short once kept.
    auto [l, f, s] = columns(1000, {{100, 290}});
    EXPECT_TRUE(RegionFinder::musicInColumns(l, f, s, {}).empty());
  }
  std::vector<float> silence(40000, 0.0f);
  EXPECT_TRUE(RegionFinder::music(silence, {}).empty());
  EXPECT_TRUE(RegionFinder::music(std::vector<float>(31999, 0.1f), {}).empty());
}

TEST(HeldSounds, SustainedSoundOfSteadyPitch) {
  const auto run = [](std::int64_t rows, double seconds) {
    std::vector<float> level(rows, 0.0f), voicing(rows, 0.0f), pitch(rows, 0.0f), flux(rows, 5.0f);
    const auto length = static_cast<std::int64_t>(std::lround(seconds * 100));
    for (std::int64_t i = 100; i < 100 + length; ++i) {
      level[i] = 20;
      voicing[i] = 0.9f;
      pitch[i] = 5 + 0.02f * static_cast<float>(i - 100);
      flux[i] = 1;
    }
    return HeldSounds::findInColumns({}, level, voicing, pitch, flux);
  };
  expectRanges(run(400, 0.8), {{1.0, 1.8}});
  EXPECT_TRUE(run(400, 1.6).empty());
  EXPECT_TRUE(run(400, 0.2).empty());

  // Voicing of exactly 0.5 is a candidate but never held; a word hides it.
  std::vector<float> level(200, 20.0f), voicing(200, 0.5f), pitch(200, 0.0f), flux(200, 0.0f);
  EXPECT_TRUE(HeldSounds::findInColumns({}, level, voicing, pitch, flux).empty());
  std::fill(voicing.begin(), voicing.end(), 0.9f);
  std::fill(level.begin() + 50, level.end(), 0.0f);
  expectRanges(HeldSounds::findInColumns({}, level, voicing, pitch, flux), {{0, 0.5}});
  // Runs 5 rows apart join across a word's rows (10 to 14); 6 apart they
  // stay two runs, tested one by one.
  expectRanges(HeldSounds::findInColumns(std::vector<Word>{word(0.1, 0.13)}, level, voicing, pitch, flux), {{0, 0.5}});
  expectRanges(HeldSounds::findInColumns(std::vector<Word>{word(0.1, 0.14)}, level, voicing, pitch, flux), {{0.16, 0.5}});
  // A held sound the recogniser wrote as a word standing alone (0.5 s of
  // no word either side) is still a held sound; a word among others hides it.
  std::vector<float> heldLevel(400, 0.0f), heldVoicing(400, 0.0f), heldPitch(400, 0.0f), heldFlux(400, 5.0f);
  for (std::int64_t i = 150; i < 190; ++i) {
    heldLevel[i] = 20;
    heldVoicing[i] = 0.9f;
    heldPitch[i] = 5;
    heldFlux[i] = 1;
  }
  const std::vector<Word> aloneWords{word(0.2, 0.8), word(1.5, 1.9), word(2.6, 3.2)};
  expectRanges(HeldSounds::findInColumns(aloneWords, heldLevel, heldVoicing, heldPitch, heldFlux), {{1.5, 1.9}});
  EXPECT_EQ(HeldSounds::standingAlone(aloneWords), (std::vector<bool>{true, true, true}));
  const std::vector<Word> amongOthers{word(0.2, 1.2), word(1.5, 1.9), word(2.6, 3.2)};
  EXPECT_TRUE(HeldSounds::findInColumns(amongOthers, heldLevel, heldVoicing, heldPitch, heldFlux).empty());
  EXPECT_EQ(HeldSounds::standingAlone(amongOthers), (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(HeldSounds::find(std::vector<float>(159, 0.1f), {}).empty());
  EXPECT_TRUE(HeldSounds::find(std::vector<float>(16000, 0.0f), {}).empty());
}

TEST(SoundFinder, VoicedRegionsJoinAndPad) {
  std::vector<float> levels(300, -60.0f), voicing(300, 0.0f);
  const auto mark = [&](std::int64_t a, std::int64_t b) {
    for (std::int64_t i = a; i < b; ++i) {
      levels[i] = -20;
      voicing[i] = 0.9f;
    }
  };
  mark(0, 10);     // 10 rows at the start: clipped at 0
  mark(100, 104);  // joined with the next across 5 rows
  mark(109, 115);
  mark(200, 209);  // 9 rows: dropped
  expectRanges(SoundFinder::voicedRegions(levels, voicing), {{0, 0.2}, {0.9, 1.25}});
  mark(295, 300);
  mark(288, 289);  // 6 rows apart from 295: not joined, each too short
  EXPECT_EQ(SoundFinder::voicedRegions(levels, voicing).size(), 2u);
  expectRanges(SoundFinder::merged({{2, 3}, {0, 1}, {1, 1.5}}), {{0, 1.5}, {2, 3}});
}

TEST(SoundFinder, TonalGapBetweenWordsAndHumIgnored) {
  // Words at 0-1 s and 3-4 s; a quiet 1000 Hz tone fills the gap, less
  // than half of the time outside words.
  const std::size_t n = 16000 * 10;
  auto samples = tone(1000, n, 16000, 48000, 0.01);
  const std::vector<Word> words{word(3.0, 4.0), word(0.0, 1.0)};
  const auto sounds = SoundFinder::find(samples, words);
  expectRanges(sounds, {{1.0, 3.0}});

  // The same tone through the whole recording is hum: more than half the
  // non-word time on one bin.
  auto hum = tone(1000, n, 0, n, 0.01);
  EXPECT_TRUE(SoundFinder::find(hum, words).empty());

  // Streaming in odd pieces gives the same lines as one call.
  SoundFinder::Scanner whole(words, static_cast<std::int64_t>(n / 160));
  whole.feed(samples);
  SoundFinder::Scanner pieces(words, static_cast<std::int64_t>(n / 160));
  for (std::size_t at = 0; at < n; at += 7777) pieces.feed(std::span<const float>(samples).subspan(at, std::min<std::size_t>(7777, n - at)));
  const std::vector<float> none(n / 160, -100.0f), unvoiced(n / 160, 0.0f);
  whole.finish(none, unvoiced);
  pieces.finish(none, unvoiced);
  EXPECT_EQ(whole.lines(), pieces.lines());
  EXPECT_FALSE(whole.lines().empty());
  for (const auto& line : whole.lines()) {
    EXPECT_GE(line.end - line.start, 50);
    EXPECT_GE(line.start, 100);
    EXPECT_LE(line.end, 300);
  }
  EXPECT_TRUE(SoundFinder::find(std::vector<float>(159, 0.2f), words).empty());
}

// Mains hum under speech with the short gaps of running talk and a few long
// pauses: the hum's lines reach 0.5 s only in the long pauses, yet it is the
// recording's floor there too, and a tone of its own in a pause still counts.
TEST(SoundFinder, HumUnderRunningTalkIsTheFloorNotASound) {
  const std::size_t n = 16000 * 20;
  std::vector<float> samples(n, 0.0f);
  // 50 Hz and its harmonics, at about -44 dBFS together; 450 Hz lies between
  // two bins.
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000;
    double x = 0;
    for (const auto& [k, weight] : {std::pair{1, 1.0}, {3, 0.6}, {5, 0.4}, {7, 0.25}, {9, 0.15}, {13, 0.07}})
      x += weight * std::sin(2 * std::numbers::pi * 50 * k * t);
    samples[i] = static_cast<float>(0.0063 / 0.9 * x);
  }
  // Words of 0.4 s with 0.25 s between, and pauses of 2 s at 6 s and 13 s.
  std::vector<Word> words;
  std::vector<TimeRange> pauses;
  for (double at = 0.2; at < 19.5;) {
    words.push_back(word(at, at + 0.4));
    at += 0.65;
    if (words.size() % 10 == 0) {
      pauses.emplace_back(at - 0.25, at + 1.75);
      at += 2.0;
    }
  }
  ASSERT_GE(pauses.size(), 2u);
  const auto sounds = SoundFinder::find(samples, words);
  for (const auto& pause : pauses)
    for (const auto& sound : sounds)
      EXPECT_FALSE(sound.start < pause.end && pause.start < sound.end)
          << "sound " << sound.start << "-" << sound.end << " over the pause " << pause.start << "-" << pause.end;

  // A whistle of 1.5 s in the second pause is a sound over the same hum.
  const auto whistle = tone(1800, n, std::size_t(16000 * (pauses[1].start + 0.2)),
                            std::size_t(16000 * (pauses[1].start + 1.7)), 0.02);
  for (std::size_t i = 0; i < n; ++i) samples[i] += whistle[i];
  const auto withWhistle = SoundFinder::find(samples, words);
  EXPECT_TRUE(std::any_of(withWhistle.begin(), withWhistle.end(), [&](const TimeRange& sound) {
    return sound.start <= pauses[1].start + 0.3 && sound.end >= pauses[1].end - 0.3;
  }));
}
