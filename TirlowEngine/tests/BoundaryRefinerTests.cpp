#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "TirlowEngine/Analysis/BoundaryRefiner.h"
#include "platform/foundation/Ordering/TotalOrder.h"

using namespace tirlow;
using Runs = std::vector<BoundaryRefiner::Run>;

namespace {

constexpr double s = 0.005;

// Smoothed loudness: -80 dB, with -20 dB on the given frame spans.
std::vector<double> loud(std::int64_t n, std::vector<std::pair<std::int64_t, std::int64_t>> spans) {
  std::vector<double> e(n, -80.0);
  for (auto [a, b] : spans)
    for (std::int64_t i = a; i < b; ++i) e[i] = -20.0;
  return e;
}

Word at(std::int64_t start, std::int64_t end) { return Word("word", start * s, end * s, 0.5f, false, 3); }

std::pair<std::int64_t, std::int64_t> frames(const Word& w) {
  return {static_cast<std::int64_t>(std::llround(w.start / s)), static_cast<std::int64_t>(std::llround(w.end / s))};
}

}  // namespace

TEST(BoundaryRefiner, HopSmoothingPercentileAndRuns) {
  EXPECT_EQ(BoundaryRefiner::hop(16000), 80);
  EXPECT_EQ(BoundaryRefiner::hop(44100), 220);
  EXPECT_EQ(BoundaryRefiner::hop(199), std::nullopt);
  EXPECT_EQ(BoundaryRefiner::hop(-1), std::nullopt);
  const std::vector<double> flat{-60, -60, -60};
  const auto smoothed = BoundaryRefiner::smooth(flat);
  EXPECT_NEAR(smoothed[0], -40, 1e-12);
  EXPECT_NEAR(smoothed[1], -60, 1e-12);
  EXPECT_NEAR(smoothed[2], -40, 1e-12);
  EXPECT_TRUE(BoundaryRefiner::smooth(std::vector<double>{1, 2}).empty());
  const std::vector<double> values{4, 1, 3, 2};
  EXPECT_DOUBLE_EQ(BoundaryRefiner::percentile(values, 50), 2.5);
  // Gaps under 0.025 s merge (4 frames at 5 ms), 5 frames do not; runs of 2 frames go.
  EXPECT_EQ(BoundaryRefiner::voicedRuns(loud(200, {{10, 20}, {24, 30}, {35, 40}, {100, 102}}), s),
            (Runs{{10, 30}, {35, 40}}));
  // At 44.1 kHz a frame is shorter, so a 5-frame gap still merges.
  EXPECT_EQ(BoundaryRefiner::voicedRuns(loud(200, {{10, 20}, {25, 30}}), 220.0 / 44100), (Runs{{10, 30}}));
}

// A run needs sound 8 dB above the floor; its edges then follow the sound
// down to 3 dB above it, across dips of up to 40 ms (8 frames), and sound
// only that loud starts no run.
// A percentile is the value between the two around its position in the
// sorted values (nearer one's own side), NaN counting as the largest,
// whatever order the values come in and however many repeat.
TEST(BoundaryRefiner, APercentileIsThatOfTheSortedValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> noisy;
  std::uint32_t seed = 7;
  for (int i = 0; i < 5001; ++i) {
    seed = seed * 1664525u + 1013904223u;
    noisy.push_back(static_cast<double>(seed >> 20) / 16.0 - 60);  // many repeats
  }
  std::vector<double> withNan = noisy;
  withNan[17] = nan;
  withNan[4000] = nan;
  const std::vector<std::vector<double>> sets = {noisy, withNan, {3.0}, {2.0, -1.0}, {5, 5, 5, 1}};
  for (const auto& values : sets) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end(), platform::NanLastLess{});
    const auto n = static_cast<std::int64_t>(sorted.size());
    for (const double p : {0.0, 10.0, 25.0, 50.0, 90.0, 97.0, 99.9, 100.0}) {
      SCOPED_TRACE(testing::Message() << values.size() << " values, percentile " << p);
      const double pos = p / 100 * static_cast<double>(n - 1);
      const auto i = static_cast<std::int64_t>(std::floor(pos));
      const double lo = sorted[i], hi = sorted[std::min(n - 1, i + 1)], f = pos - static_cast<double>(i);
      const double expected = f < 0.5 ? lo + f * (hi - lo) : hi - (1 - f) * (hi - lo);
      const double got = BoundaryRefiner::percentile(values, p);
      if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got));
      else
        EXPECT_EQ(got, expected);
    }
  }
}

TEST(BoundaryRefiner, RunsReachIntoTheQuietEdgesOfTheirSound) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, double>> spans;  // frames and their level
    Runs runs;
  };
  const Case cases[] = {
      {"quiet onset and tail", {{{44, 50}, -74}, {{50, 80}, -20}, {{80, 88}, -75}}, {{44, 88}}},
      {"too quiet to belong", {{{44, 50}, -77}, {{50, 80}, -20}, {{80, 88}, -77}}, {{50, 80}}},
      {"quiet sound alone", {{{44, 60}, -74}}, {}},
      {"a tail that reaches the next run", {{{50, 80}, -20}, {{80, 100}, -75}, {{100, 120}, -20}}, {{50, 120}}},
      {"a tail across a short dip", {{{50, 80}, -20}, {{80, 84}, -75}, {{84, 92}, -80}, {{92, 96}, -75}}, {{50, 96}}},
      {"a tail past a long dip", {{{50, 80}, -20}, {{80, 84}, -75}, {{84, 93}, -80}, {{93, 97}, -75}}, {{50, 84}}},
      {"an onset across a short dip", {{{40, 44}, -75}, {{44, 52}, -80}, {{52, 80}, -20}}, {{40, 80}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> e(300, -80.0);
    for (const auto& [span, level] : c.spans)
      for (std::int64_t i = span.first; i < span.second; ++i) e[static_cast<std::size_t>(i)] = level;
    EXPECT_EQ(BoundaryRefiner::voicedRuns(e, s), c.runs);
  }
}

TEST(BoundaryRefiner, SnapsPullsSettlesAndExtends) {
  // Early start within 30 frames is taken even across the previous word.
  {
    const auto e = loud(1000, {{10, 60}, {75, 200}});
    const std::vector<Word> words{at(20, 76), at(100, 200)};
    const auto out = BoundaryRefiner::refine(words, e, s);
    EXPECT_EQ(frames(out[1]).first, 75);
    EXPECT_EQ(out[1].speaker, 3);
    EXPECT_EQ(out[1].confidence, 0.5f);
  }
  // 40 frames early: taken only when not before the previous word's end.
  {
    const auto e = loud(1000, {{50, 150}, {160, 300}});
    EXPECT_EQ(frames(BoundaryRefiner::refine(std::vector<Word>{at(50, 150), at(200, 300)}, e, s)[1]).first, 160);
    const auto later = loud(1000, {{50, 150}, {165, 300}});
    EXPECT_EQ(frames(BoundaryRefiner::refine(std::vector<Word>{at(50, 166), at(200, 300)}, later, s)[1]).first, 200);
  }
  // A word touching no run moves forward to one within 120 frames, keeping its length.
  {
    const auto e = loud(1000, {{400, 500}});
    const auto out = BoundaryRefiner::refine(std::vector<Word>{at(300, 340)}, e, s);
    EXPECT_EQ(frames(out[0]), (std::pair<std::int64_t, std::int64_t>{400, 440}));
  }
  // Two words on one run meet at its quietest frame near their middle.
  {
    auto e = loud(1000, {{100, 300}});
    e[195] = -30;
    const auto out = BoundaryRefiner::refine(std::vector<Word>{at(100, 200), at(200, 300)}, e, s);
    EXPECT_EQ(frames(out[0]).second, 195);
    EXPECT_EQ(frames(out[1]).first, 195);
  }
  // A run of up to 50 frames starting up to 50 frames after a word's end
  // (a last plosive after its closure) is swallowed; a longer or later one
  // is not.
  {
    const auto words = std::vector<Word>{at(100, 200), at(600, 700)};
    struct Case {
      std::pair<std::int64_t, std::int64_t> run;
      std::int64_t end;
    };
    const Case cases[] = {{{210, 230}, 230}, {{250, 300}, 300}, {{210, 261}, 200}, {{251, 270}, 200}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.run.first);
      const auto e = loud(1000, {{100, 200}, c.run, {600, 700}});
      EXPECT_EQ(frames(BoundaryRefiner::refine(words, e, s)[0]).second, c.end);
    }
  }
  // Too little loudness leaves the words as they are.
  const std::vector<Word> one{Word("x", 0.0123, 0.0456, 1, false, 0)};
  EXPECT_EQ(BoundaryRefiner::refine(one, std::vector<double>{1, 2}, s)[0].start, 0.0123);
}

// A filler held on one sound ("Erm", 1.5 s) gets a short span from the
// aligner somewhere inside its run: alone on the run it takes all of it.
// Any other word alone on so long a run keeps its span (the run holds a
// filler the transcript left out), and so does a filler sharing its run
// with another word or alone on a run longer than a held filler lasts.
TEST(BoundaryRefiner, AFillerAloneOnItsRunTakesItWhole) {
  using Frames = std::pair<std::int64_t, std::int64_t>;
  struct Case {
    const char* name;
    Frames run;
    bool filler;
    Frames word;
    std::optional<Frames> next;  // a second word
    Frames refined;              // the first word's
  };
  const Case cases[] = {
      {"a held filler", {100, 400}, true, {220, 240}, std::nullopt, {100, 400}},
      {"a held filler spoken at its start", {100, 400}, true, {100, 130}, std::nullopt, {100, 400}},
      {"a word", {100, 400}, false, {220, 240}, std::nullopt, {220, 240}},
      {"a filler beside a word on its run", {100, 400}, true, {220, 240}, Frames{300, 390}, {220, 270}},
      {"a filler on a run too long to hold", {100, 800}, true, {400, 420}, std::nullopt, {400, 420}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = loud(2000, {c.run});
    std::vector<Word> words{Word("Erm", c.word.first * s, c.word.second * s, 0.5f, c.filler, 1)};
    if (c.next) words.push_back(at(c.next->first, c.next->second));
    EXPECT_EQ(frames(BoundaryRefiner::refine(words, e, s)[0]), c.refined);
  }
}

// Under a room's noise a word's last sound lies below the 3 dB a run's edge
// follows: a tail that stays above most of the noise's ups and downs, or a
// last plosive's release standing clear of them after its closure, is
// followed, and so is a soft onset; the noise alone, a lone frame of it, and
// sound that far under a quiet room's speech are not.
TEST(BoundaryRefiner, WordEdgesFollowTheirQuietSoundUnderNoise) {
  // The noise's ups and downs, 0.1 to 1.9 dB above nothing, the same every ten frames.
  const double noise[] = {0.2, 1.0, 0.5, 1.9, 0.8, 0.3, 1.4, 0.6, 1.1, 0.1};
  using Spans = std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, double>>;
  struct Case {
    const char* name;
    double speech;  // the words' level
    Spans after;    // what follows the first word's sound at frame 300
    std::int64_t next;  // the second word's sound starts here
    std::int64_t end;   // the first word's end
    std::int64_t start = -1;  // the second word's start, if not `next`
  };
  const Case cases[] = {
      {"a tail under the noise", 22, {{{300, 330}, 2.5}, {{330, 350}, 0.2}}, 900, 330},
      {"a release after its closure", 22, {{{320, 324}, 6}, {{324, 340}, 0.2}}, 900, 324},
      {"a release and the tail after it", 22, {{{320, 324}, 6}, {{324, 340}, 2.5}, {{340, 360}, 0.2}}, 900, 340},
      {"the noise alone", 22, {}, 900, 300},
      {"a lone frame of noise", 22, {{{320, 321}, 6}}, 900, 300},
      {"a release too late", 22, {{{360, 364}, 6}, {{364, 380}, 0.2}}, 900, 300},
      {"a tail up to the next word", 22, {{{300, 330}, 2.5}}, 320, 316},
      {"a tail under a quiet room's speech", 40, {{{300, 330}, 2.5}, {{330, 350}, 0.2}}, 900, 300},
      {"a soft onset under the noise", 22, {{{880, 900}, 2.5}}, 900, 300, 880},
      {"an onset under a quiet room's speech", 40, {{{880, 900}, 2.5}}, 900, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A minute of it: a release is a rare thing in the quiet of a recording.
    std::vector<double> e(12000);
    for (std::size_t i = 0; i < e.size(); ++i) e[i] = noise[i % 10];
    const auto set = [&](std::int64_t a, std::int64_t b, double level) {
      for (std::int64_t i = a; i < b; ++i) e[static_cast<std::size_t>(i)] = level;
    };
    set(200, 300, c.speech);
    for (std::int64_t at = 2000; at < 11000; at += 1000) set(at, at + 100, c.speech);
    for (const auto& [span, level] : c.after) set(span.first, span.second, level);
    set(c.next, c.next + 100, c.speech);
    const std::vector<Word> words{at(210, 290), at(c.next + 10, c.next + 90)};
    const auto out = BoundaryRefiner::refine(words, e, s);
    EXPECT_EQ(frames(out[0]).second, c.end);
    EXPECT_EQ(frames(out[1]).first, c.start >= 0 ? c.start : c.next);
  }
}

// Every word keeps a span of at least 20 ms, in order, on the sound the
// aligner gave it: a word with no length could not be crossed out.
TEST(BoundaryRefiner, NoWordIsSqueezedOut) {
  struct Case {
    const char* what;
    std::int64_t frames;
    std::vector<std::pair<std::int64_t, std::int64_t>> loudSpans;
    std::vector<std::int64_t> quiet;  // frames at -30 dB inside the loud spans
    std::vector<std::pair<std::int64_t, std::int64_t>> words;
    std::size_t shortWord;  // the word whose own frames must stay with it
  };
  const Case cases[] = {
      {"the quietest frame lies past a short word on its neighbours' run", 1000, {{100, 300}}, {205},
       {{100, 196}, {196, 200}, {210, 300}}, 1},
      {"the next word's snapped start lies before a short word's start", 1000, {{100, 148}, {150, 300}}, {},
       {{100, 157}, {157, 161}, {175, 300}}, 1},
      {"a one-frame word inside a longer neighbour", 1000, {{100, 300}}, {}, {{100, 250}, {199, 200}, {250, 300}}, 1},
      {"three short words on the same frames between long ones", 1000, {{100, 600}}, {},
       {{100, 300}, {300, 301}, {300, 302}, {301, 303}, {303, 600}}, 2},
      {"short words at the end of the audio", 400, {{100, 400}}, {}, {{100, 398}, {397, 399}, {398, 399}}, 2},
      {"no voiced run at all", 400, {}, {}, {{100, 200}, {150, 151}, {200, 300}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = loud(c.frames, c.loudSpans);
    for (std::int64_t f : c.quiet) e[static_cast<std::size_t>(f)] = -30;
    std::vector<Word> words;
    for (auto [a, b] : c.words) words.push_back(at(a, b));
    const auto out = BoundaryRefiner::refine(words, e, s);
    ASSERT_EQ(out.size(), words.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
      EXPECT_GE(out[k].end - out[k].start, BoundaryRefiner::shortestWordSeconds - 1e-9) << k;
      if (k + 1 < out.size()) {
        EXPECT_LE(out[k].end, out[k + 1].start + 1e-12) << k;
      }
      EXPECT_GE(out[k].start, 0);
      EXPECT_LE(out[k].end, static_cast<double>(c.frames) * s + 1e-12);
    }
    // The short word's span holds at least half of the frames it came with
    // (one frame for a one-frame word).
    const auto [a, b] = c.words[c.shortWord];
    const auto [x, y] = frames(out[c.shortWord]);
    EXPECT_GE(std::min(b, y) - std::max(a, x), (b - a + 1) / 2) << x << "-" << y;
  }
}

namespace {

// Pink noise (white noise through a sum of one-pole filters) and as much
// power again of 50 Hz hum with its odd harmonics, the same on every run.
std::vector<float> roomNoise(std::size_t count, double amplitude) {
  std::vector<double> pink(count);
  std::uint32_t state = 141;
  const auto uniform = [&] {
    state = state * 1664525u + 1013904223u;
    return (static_cast<double>(state) + 0.5) / 4294967296.0 - 0.5;
  };
  double b0 = 0, b1 = 0, b2 = 0, power = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double w = uniform();
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    pink[i] = b0 + b1 + b2 + w * 0.1848;
    power += pink[i] * pink[i];
  }
  const double hum = std::sqrt(power / static_cast<double>(count) / (0.5 * (1 + 0.25 + 0.0625)));
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    out[i] = static_cast<float>(amplitude * (pink[i] + hum * (std::sin(2 * M_PI * 50 * t) +
                                                             0.5 * std::sin(2 * M_PI * 150 * t + 0.3) +
                                                             0.25 * std::sin(2 * M_PI * 250 * t + 0.7))));
  }
  return out;
}

// A burst of `seconds` from `start` of sound with its power between two
// frequencies (a sum of sines whose phases keep its envelope flat), at a
// mean square of `power`.
void addSound(std::vector<float>& x, double start, double seconds, double low, double high, double power) {
  const int partials = 24;
  const double amplitude = std::sqrt(2 * power / partials);
  const auto first = static_cast<std::size_t>(start * 16000), count = static_cast<std::size_t>(seconds * 16000);
  for (int p = 0; p < partials; ++p) {
    const double f = low + (high - low) * (p + 0.5) / partials, phase = M_PI * p * p / partials;
    for (std::size_t i = 0; i < count; ++i)
      x[first + i] += static_cast<float>(amplitude * std::sin(2 * M_PI * f * static_cast<double>(i) / 16000 + phase));
  }
}

double meanSquare(const std::vector<float>& x, double start, double seconds) {
  double sum = 0;
  const auto first = static_cast<std::size_t>(start * 16000), count = static_cast<std::size_t>(seconds * 16000);
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(x[first + i]) * x[first + i];
  return sum / static_cast<double>(count);
}

}  // namespace

// Under a room's noise and hum, a quiet sound that fills only some bands
// (a fricative high up, a voiced tail low down) is found by its presence
// against the noise floor, where the broadband loudness of the noise hides
// it; in silence the presence keeps a sound's edges on its own frames.
TEST(BoundaryRefiner, PresenceFindsQuietSoundUnderNoise) {
  struct Case {
    const char* name;
    double low, high;  // Hz
    double belowNoise;  // the sound's power under the noise's, dB
  };
  const Case cases[] = {
      {"a fricative", 4000, 7000, 3},
      {"a voiced tail", 300, 900, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x = roomNoise(48000, 0.05);
    const double noise = meanSquare(x, 0, 3);
    addSound(x, 1.0, 0.5, c.low, c.high, noise * std::pow(10, -c.belowNoise / 10));
    const auto hop = *BoundaryRefiner::hop(16000);
    const auto runs = BoundaryRefiner::voicedRuns(BoundaryRefiner::smooth(BoundaryRefiner::presence(x, hop, 16000)), s);
    // One run, the sound's: nothing snapped onto the noise.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs[0].start, 200, 4);
    EXPECT_NEAR(runs[0].end, 300, 4);
    // The loudness finds less than half of it.
    std::int64_t covered = 0;
    for (const auto& r : BoundaryRefiner::voicedRuns(BoundaryRefiner::smooth(BoundaryRefiner::loudness(x, hop)), s))
      covered += std::max<std::int64_t>(0, std::min<std::int64_t>(r.end, 300) - std::max<std::int64_t>(r.start, 200));
    EXPECT_LT(covered, 50);
  }
  // In digital silence the edges stay on the sound's own frames.
  std::vector<float> quiet(48000, 0.0f);
  addSound(quiet, 1.0, 0.5, 300, 900, 0.01);
  const auto runs =
      BoundaryRefiner::voicedRuns(BoundaryRefiner::smooth(BoundaryRefiner::presence(quiet, 80, 16000)), s);
  EXPECT_EQ(runs, BoundaryRefiner::voicedRuns(BoundaryRefiner::smooth(BoundaryRefiner::loudness(quiet, 80)), s));
}

// The meter gives the same levels however the samples arrive, one per
// whole frame, at any rate.
TEST(BoundaryRefiner, PresenceIsTheSameInAnyBlocks) {
  for (const double rate : {16000.0, 44100.0, 8000.0}) {
    SCOPED_TRACE(rate);
    const auto hop = *BoundaryRefiner::hop(rate);
    std::vector<float> x = roomNoise(static_cast<std::size_t>(rate) * 2 + 37, 0.05);
    addSound(x, 0.5, 0.3, 300, 900, 0.01);
    const auto whole = BoundaryRefiner::presence(x, hop, rate);
    EXPECT_EQ(static_cast<std::int64_t>(whole.size()), static_cast<std::int64_t>(x.size()) / hop);
    BoundaryRefiner::PresenceMeter meter(hop, rate);
    std::size_t at = 0;
    for (std::size_t k = 1; at < x.size(); k = k * 3 + 1) {
      const std::size_t n = std::min(k % 5000, x.size() - at);
      meter.add(std::span<const float>(x).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(meter.levels(), whole);
  }
  EXPECT_TRUE(BoundaryRefiner::presence(std::vector<float>(79, 0.1f), 80, 16000).empty());
}

// The levels' floors are selected in linear time, as the adding grows: their
// share of the meter's time is the same on any length, as measured on 5 and
// 20 minutes.
TEST(BoundaryRefiner, TheAddingsShareOfTheMetersTimeHoldsWithTheFrames) {
  using Meter = BoundaryRefiner::PresenceMeter;
  for (const std::int64_t frames : {std::int64_t{0}, std::int64_t{60'000}, std::int64_t{240'000}}) {
    SCOPED_TRACE(frames);
    EXPECT_GT(Meter::addedShare(frames), 0.7);
    EXPECT_LT(Meter::addedShare(frames), 0.9);
    EXPECT_EQ(Meter::addedShare(frames), Meter::addedShare(240'000));
  }
  const double each = Meter::secondsPerFrame(240, 48000);
  EXPECT_GT(each, 0);
  EXPECT_TRUE(std::isfinite(each));
  EXPECT_EQ(Meter::secondsPerFrame(0, 48000), 0);
}
