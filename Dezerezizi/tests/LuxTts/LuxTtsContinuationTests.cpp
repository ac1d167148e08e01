// LuxTts continuation: the span plan, pause counting, re-draws and joining,
// on a scripted pass whose audio holds the speech runs a test asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stop_token>

#include "Dezerezizi/LuxTts/LuxTtsContinuation.h"
#include "Dezerezizi/tests/LuxTts/LuxTtsTestHelpers.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {
namespace {

using namespace luxtts_test;
using LC = LuxTtsContinuation;
using Ids = LC::Ids;
using Kind = LuxTtsError::Kind;

// Checks how a long target is cut into spans, spoken pass by pass and joined into one result. The
// first tests call the static steps on small literal inputs: cutting, pause counting, crossfading
// and prompt fitting. The LuxTtsPlan fixture then runs the whole synthesis with a scripted pass
// that records its arguments and returns audio chosen by seed. A test sets the fixture's audio,
// sample rate or call hook before it synthesizes, and reads the recorded calls and log afterwards.
// Calls and messages pile up within a test until they are cleared.
std::vector<std::size_t> lengthsOf(const std::vector<Ids>& spans) {
  std::vector<std::size_t> out;
  for (const Ids& span : spans) out.push_back(span.size());
  return out;
}

// Ids run upward from 100, so break id 103 names the token at index 3 and a cut after it gives a
// span of 4.
Ids iota(std::size_t n) {
  Ids ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = 100 + static_cast<std::int64_t>(i);
  return ids;
}

TEST(LuxTtsSpans, CutsEvenlyAndAfterABreakNearTheEvenCut) {
  // Ten tokens at most 4 to a span need 3 spans. The first cut is round(10 / 3) = 3, the next is 3
  // + round(7 / 2) = 7, which leaves 3.
  EXPECT_EQ(lengthsOf(LC::balancedSpans(iota(10), 4, {})), (std::vector<std::size_t>{3, 4, 3}));
  EXPECT_TRUE(LC::balancedSpans({}, 4, {}).empty());
  EXPECT_EQ(lengthsOf(LC::balancedSpans(iota(4), 4, {})), (std::vector<std::size_t>{4}));
  // A break after token 3 pulls the first cut to 4; two breaks as near
  // as each other keep the earlier.
  EXPECT_EQ(lengthsOf(LC::balancedSpans(iota(10), 4, {103})), (std::vector<std::size_t>{4, 3, 3}));
  // Cuts at 2 and 4 both lie 1 from the even cut at 3, so 2 wins. The later cut is then planned
  // afresh from there: 2 + 8 / 2 = 6.
  EXPECT_EQ(lengthsOf(LC::balancedSpans(iota(10), 4, {101, 103})), (std::vector<std::size_t>{2, 4, 4}));
  // A break outside the window is not taken.
  EXPECT_EQ(lengthsOf(LC::balancedSpans(iota(10), 4, {100})), (std::vector<std::size_t>{3, 4, 3}));
}

// The fixed seed makes a failure repeatable. Lengths run from 0 to 299 and maxima from 1 to 120,
// so empty input and spans of a single token come up too.
TEST(LuxTtsSpans, CoverTheTokensWithinTheMaximumOverRandomCases) {
  std::mt19937_64 rng(12345);
  for (int trial = 0; trial < 2000; ++trial) {
    const auto n = static_cast<std::int64_t>(rng() % 300);
    const auto a = static_cast<std::int64_t>(1 + rng() % 120);
    Ids tokens(static_cast<std::size_t>(n));
    for (auto& t : tokens) t = static_cast<std::int64_t>(rng() % 12);
    const LC::IdSet breaks = {0, 1};
    const auto spans = LC::balancedSpans(tokens, static_cast<int>(a), breaks);
    // The span count is the smallest that fits, n / a rounded up; a break may move a cut but never
    // add a span.
    const std::int64_t count = n == 0 ? 0 : (n + a - 1) / a;
    ASSERT_EQ(static_cast<std::int64_t>(spans.size()), count) << n << " " << a;
    Ids joined;
    std::int64_t e = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      ASSERT_FALSE(spans[i].empty());
      ASSERT_LE(static_cast<std::int64_t>(spans[i].size()), a);
      if (i + 1 < spans.size()) {
        // The window around the even cut: when it holds a cut after a
        // break, the cut taken is one.
        const std::int64_t d = count, r = d - static_cast<std::int64_t>(i) - 1;
        // The even cut is taken from the previous real cut e, not from the start, so a shift
        // towards a break spreads over the spans that remain.
        const auto g = e + static_cast<std::int64_t>(std::round(static_cast<double>(n - e) / static_cast<double>(d - static_cast<std::int64_t>(i))));
        // The cut must leave the r later spans no more than a tokens each (lo) and at least one
        // each (hi). The search reaches m to either side, a quarter of the maximum and at least 1.
        const std::int64_t lo = std::max(n - a * r, e + 1), hi = std::min(n - r, e + a), m = std::max<std::int64_t>(a, 4) / 4;
        bool windowHasBreak = false;
        for (std::int64_t j = std::max(lo, g - m); j <= std::min(g + m, hi); ++j) {
          windowHasBreak = windowHasBreak || breaks.count(tokens[static_cast<std::size_t>(j - 1)]) != 0;
        }
        const std::int64_t cut = e + static_cast<std::int64_t>(spans[i].size());
        if (windowHasBreak) {
          // This asks only that the cut follows some break; which of several wins is settled by
          // the literal cases above.
          ASSERT_TRUE(breaks.count(tokens[static_cast<std::size_t>(cut - 1)]) != 0) << n << " " << a;
        }
        // The next window is measured from this cut, so e may move only after the checks have used
        // its old value.
        e = cut;
      }
      joined.insert(joined.end(), spans[i].begin(), spans[i].end());
    }
    // Equality with the input shows that no token is lost, repeated or reordered, break tokens
    // included.
    ASSERT_EQ(joined, tokens);
  }
}

TEST(LuxTtsPauses, AllowedPausesAndSpanEnds) {
  const LC::IdSet pauses = LC::pauseIds(scriptedTokenizer());
  const LC::IdSet breaks = LC::breakIds(scriptedTokenizer());
  EXPECT_EQ(pauses.size(), 7u);
  EXPECT_EQ(breaks.size(), 8u);
  const std::int64_t comma = idOf(","), dot = idOf("."), space = idOf(" "), a = idOf("a");
  const struct {
    Ids span;
    int allowed;
    bool endsOnPause;
  } cases[] = {
      {{a, comma, a, dot}, 1, true},
      {{a, comma, a, dot, space}, 1, true},
      {{a, comma, a, space, space}, 1, false},
      {{a, comma, dot}, 0, true},
      {{a, a}, 0, false},
      {{space}, 0, false},
      {{}, 0, false},
  };
  // Punctuation at the end belongs to the span's end and allows no pause inside it: a comma right
  // before the final dot counts 0, while one between letters counts 1. Trailing spaces are looked
  // past, so a dot before a space still ends the span on a pause, but spaces alone do not.
  for (const auto& c : cases) {
    EXPECT_EQ(LC::allowedPauses(c.span, pauses, breaks), c.allowed) << c.span.size();
    EXPECT_EQ(LC::endsOnPause(c.span, pauses, breaks), c.endsOnPause) << c.span.size();
  }
}

TEST(LuxTtsPauses, ExtraPositionsFromTheTextAndTheirSpans) {
  // Positions are character index over character count. The text has 13 characters: the three dots
  // count once, at their start 4, and the brackets stand at 8 and 12.
  EXPECT_EQ(LC::extraPausePositions("Wait... (yes)"), (std::vector<double>{4.0 / 13, 8.0 / 13, 12.0 / 13}));
  EXPECT_TRUE(LC::extraPausePositions("a..b").empty());
  EXPECT_EQ(LC::extraPausePositions("\u00ABo\u00BB \u2026 [\"]"),
            (std::vector<double>{0.0 / 9, 2.0 / 9, 4.0 / 9, 6.0 / 9, 7.0 / 9, 8.0 / 9}));
  // Grapheme clusters count as one character each.
  EXPECT_EQ(LC::extraPausePositions("e\u0301(x"), (std::vector<double>{1.0 / 3}));

  // The spans hold 10 tokens, so 0.35 falls at 3.5, inside the second span, which covers 3 to 7. A
  // position past the end, such as 1.5, goes to the last span.
  const std::vector<std::size_t> lengths = {3, 4, 3};
  EXPECT_EQ(LC::distributePauses(lengths, std::vector<double>{0.0, 0.35, 0.95, 0.999, 1.5}),
            (std::vector<int>{1, 1, 3}));
  // With no tokens at all there is no span to charge, so the pause is dropped.
  EXPECT_EQ(LC::distributePauses(std::vector<std::size_t>{0, 0}, std::vector<double>{0.5}), (std::vector<int>{0, 0}));
}

// 48 kHz audio of 10 ms windows: each entry is a window count, voiced at
// 0.5 on even entries and at `quiet` on odd ones.
std::vector<float> windows(const std::vector<int>& pattern, float quiet = 0.0f) {
  // Ten milliseconds at 48 kHz are 480 samples. A leading 0 makes the audio start with quiet,
  // since even entries are the voiced ones.
  std::vector<float> samples;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    samples.insert(samples.end(), static_cast<std::size_t>(pattern[i]) * 480, i % 2 == 0 ? 0.5f : quiet);
  }
  return samples;
}

TEST(LuxTtsPauses, SpeechRunsAndPauseCounts) {
  using Run = LC::SpeechRuns::Run;
  // Runs are half-open ranges of window indices. In the first case the burst covers windows 20 to
  // 24; dropping it leaves one gap from 10 to 30, hence one pause and not two. A 70 ms gap still
  // separates two runs but is too short to count.
  const struct {
    const char* name;
    std::vector<float> samples;
    std::vector<Run> runs;
    int pauses;
  } cases[] = {
      {"a 40 ms burst is no run", windows({10, 10, 4, 6, 10}), {{0, 10}, {30, 40}}, 1},
      {"a 70 ms gap is no pause", windows({10, 7, 10}), {{0, 10}, {17, 27}}, 0},
      {"an 80 ms gap is one", windows({10, 8, 10}), {{0, 10}, {18, 28}}, 1},
      {"-50 dB is silence", windows({10, 10, 10}, 0.5f * 0.00316f), {{0, 10}, {20, 30}}, 1},
      {"-40 dB is speech", windows({10, 10, 10}, 0.5f * 0.01f), {{0, 30}}, 0},
      {"silence", std::vector<float>(4800, 0.0f), {}, 0},
      {"under one window", std::vector<float>(479, 0.5f), {}, 0},
  };
  for (const auto& c : cases) {
    const auto runs = LC::speechRuns(c.samples, 48000);
    EXPECT_EQ(runs.runs, c.runs) << c.name;
    EXPECT_EQ(LC::pauseCount(runs, 48000), c.pauses) << c.name;
  }
  EXPECT_EQ(LC::speechRuns(windows({10}), 48000).windowSize, 480);
  // A sample rate of 0 gives no runs.
  EXPECT_TRUE(LC::speechRuns(windows({10}), 0).runs.empty());
}

TEST(LuxTtsJoin, CrossfadeAndPromptFitting) {
  // An overlap of 3 weighs the new slice 0, 0.5 and 1, so ones fade to zeros as 1, 0.5, 0 and the
  // joined length is 4 + 4 - 3 = 5. An overlap of 1 takes the mean: 2 and 4 give 3. When either
  // side is empty the overlap shrinks to nothing and the other side is kept whole.
  const struct {
    std::vector<float> output;
    std::vector<float> slice;
    std::int64_t overlap;
    std::vector<float> joined;
  } cases[] = {
      {{1, 1, 1, 1}, {0, 0, 0, 5}, 3, {1, 1, 0.5f, 0, 5}},
      {{2}, {4, 6}, 1, {3, 6}},
      {{}, {4, 6}, 3, {4, 6}},
      {{1, 2}, {}, 3, {1, 2}},
      {{1, 2}, {3}, 0, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    std::vector<float> output = c.output;
    LC::appendCrossfaded(c.slice, output, c.overlap);
    EXPECT_EQ(output, c.joined);
  }
  std::vector<float> prompt(300, 0.5f);
  // A frame is 256 samples. Two frames pad the 300 samples with zeros to 512; the calls after it
  // shorten the same vector, and a negative count empties it.
  LC::fitPrompt(prompt, 2);
  ASSERT_EQ(prompt.size(), 512u);
  EXPECT_EQ(prompt[299], 0.5f);
  EXPECT_EQ(prompt[300], 0.0f);
  LC::fitPrompt(prompt, 1);
  EXPECT_EQ(prompt.size(), 256u);
  LC::fitPrompt(prompt, -1);
  EXPECT_TRUE(prompt.empty());

  // Longer speech per prompt token means fewer tokens in a span: 200 / 10 = 20 frames each allow
  // 23, and 375 / 50 = 7.5 allow 62. Prompt tokens set a limit as well: 250 + 5 and 254 + 1 both
  // make 255. Zero frames or a huge speed end at the cap of 102 instead of overflowing.
  EXPECT_EQ(LC::maxSpanTokens(200, 10, 1.0f), 23);
  EXPECT_EQ(LC::maxSpanTokens(375, 50, 1.0f), 62);
  EXPECT_EQ(LC::maxSpanTokens(0, 50, 1.0f), 102);
  EXPECT_EQ(LC::maxSpanTokens(375, 250, 1.0f), 5);
  EXPECT_EQ(LC::maxSpanTokens(375, 254, 1.0f), 1);
  EXPECT_EQ(LC::maxSpanTokens(375, 50, 1e30f), 102);
}

// The arguments of one pass as it received them; of the prompt audio only the length and up to
// four leading samples are kept.
struct PassCall {
  Ids prompt;
  Ids text;
  std::size_t promptSamples;
  std::vector<float> promptHead;
  std::uint64_t seed;
  float speed;
};

class LuxTtsPlan : public LogTest {
 protected:
  // Audio of each call from its seed; 40 generated frames by default.
  std::function<std::vector<float>(std::uint64_t seed)> audio = [](std::uint64_t) { return windows({50}); };
  std::stop_source stopSource;
  // Runs inside the pass, after the call is recorded, so the first call is number 1.
  std::function<void(std::size_t call)> onCall = [](std::size_t) {};
  int sampleRate = 48000;
  std::vector<PassCall> calls;

  // The lambda captures the fixture and reads audio, onCall and sampleRate at call time, so a test
  // may change them between syntheses. Each pass reports the same frame counts, 375 + 40 = 415,
  // whatever audio it returns.
  LC::Pass pass() {
    return [this](const Ids& prompt, const Ids& text, const std::vector<float>& samples, std::uint64_t seed, float speed) {
      calls.push_back({prompt, text, samples.size(), std::vector<float>(samples.begin(), samples.begin() + std::min<std::size_t>(samples.size(), 4)), seed, speed});
      onCall(calls.size());
      LuxTtsSynthesisResult result;
      result.samples = audio(seed);
      result.sampleRate = sampleRate;
      result.promptFrames = 375;
      result.generatedFrames = 40;
      result.featuresLength = 415;
      return result;
    };
  }
  LuxTtsSynthesisResult synthesize(const Ids& target, std::size_t promptTokens, std::size_t promptSamples,
                                   int maxRedraws = 0, float speed = 1.0f, std::uint64_t seed = 1000) {
    LC::Request request;
    request.targetTokens = target;
    request.promptTokens = Ids(promptTokens, idOf("a"));
    request.promptSamples = std::vector<float>(promptSamples, 0.25f);
    request.seed = seed;
    request.maxRedraws = maxRedraws;
    request.speed = speed;
    return LC::synthesize(request, scriptedTokenizer(), pass(), converter_, stopSource.get_token());
  }
  bool planned() const {
    // rfind from position 0 matches only at the start, so this is a prefix test.
    for (const auto& m : loggedMessages()) {
      if (m.rfind("LuxTTS continuation synthesis: ", 0) == 0) return true;
    }
    return false;
  }
  // Turns a pass's audio into the next prompt's 24 kHz mono format.
  const AudioConverter converter_{AudioFormat{AudioCommonFormat::float32, 24000, 1, false}};
};

// A letter is neither a pause nor a break, so these targets allow 0 pauses and are cut evenly.
Ids letters(std::size_t n) { return Ids(n, idOf("a")); }

TEST_F(LuxTtsPlan, ShortTargetsTakeOnePassWithoutAPlan) {
  // The prompt of 96000 samples is 375 frames, which with 50 tokens allows spans of 62; 60 letters
  // fit in one.
  const auto result = synthesize(letters(60), 50, 96000);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text.size(), 60u);
  EXPECT_EQ(calls[0].seed, 1000u);
  EXPECT_FALSE(planned());
  // One span is returned as the pass made it.
  EXPECT_EQ(result.samples, windows({50}));
  EXPECT_EQ(result.featuresLength, 415);
}

TEST_F(LuxTtsPlan, LongTargetsTakeSpansThatContinueOneAnother) {
  audio = [](std::uint64_t) { return windows({0, 10, 10, 10, 30, 10}); };
  const auto result = synthesize(letters(150), 50, 96000, 0, 1.5f, 7);
  // Speed 1.5 raises the limit from 62 to 93 tokens, so 150 need 2 spans; at 1.0 they would need
  // 3.
  EXPECT_TRUE(logged("LuxTTS continuation synthesis: 150 target tokens in 2 balanced spans (\u2264 93 tokens each)"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text.size(), 75u);
  EXPECT_EQ(calls[1].text.size(), 75u);
  EXPECT_EQ(calls[0].speed, 1.5f);
  // Only the first pass gets the requested speed; the second is prompted with audio already made
  // at it.
  EXPECT_EQ(calls[1].speed, 1.0f);
  EXPECT_EQ(calls[0].seed, 7u);
  // Spans start 64 seeds apart and re-draws add 1 each, so up to 63 re-draws keep clear of the
  // next span's seeds.
  EXPECT_EQ(calls[1].seed, 7u + 64);
  // The next prompt: the last span's tokens and its audio at 24 kHz, fitted
  // to its 40 generated frames.
  EXPECT_EQ(calls[1].prompt, calls[0].text);
  // The pass gives 70 windows, 16800 samples at 24 kHz, which are cut to 10240.
  EXPECT_EQ(calls[1].promptSamples, 40u * 256);
  // The first span keeps its head and ends 1440 samples after its last
  // speech (it does not end on a pause); the second starts 1440 before its
  // first speech and keeps its tail, crossfaded over 1440 samples.
  const std::size_t first = 60 * 480 + 1440;
  const std::size_t second = 70 * 480 - (10 * 480 - 1440);
  // Both parts come to 30240 samples, so the result is 30240 + 30240 - 1440 = 59040.
  EXPECT_EQ(result.samples.size(), first + second - 1440);
  EXPECT_EQ(result.residualPauses, 2);
  EXPECT_EQ(result.redraws, 0);
  EXPECT_EQ(result.generatedFrames, 80);
  EXPECT_EQ(result.promptFrames, 375);
  // The prompt is counted once: 375 + 40 + 40.
  EXPECT_EQ(result.featuresLength, 455);
  EXPECT_EQ(result.sampleRate, 48000);
}

TEST_F(LuxTtsPlan, AnImplausiblePromptFailsBeforeAnyPass) {
  // The prompt has 200 frames for 10 tokens. The resulting 23-token spans are above the minimum of
  // 8, so it is the 20 frames per token that make it fail.
  const LuxTtsError error = failure([&] { synthesize(letters(150), 10, 200 * 256); });
  EXPECT_EQ(error.kind(), Kind::inputTooLong);
  EXPECT_EQ(error.text(),
            "prompt yields 20.0 mel frames per token (plausible \u2264 12) at speed 1.0, leaving spans of 23 tokens "
            "(minimum 8); trim prompt silence or check that the transcript matches the clip");
  EXPECT_TRUE(calls.empty());
}

TEST_F(LuxTtsPlan, SpuriousPausesAreCountedOrDrawnAgain) {
  // Seed 1000 has two gaps, 1001 one, 1002 two, 1003 one again.
  audio = [](std::uint64_t seed) {
    const bool two = seed % 2 == 0;
    auto samples = two ? windows({10, 10, 10, 10, 10}) : windows({10, 10, 10});
    // One more sample marks the pass with its seed, so the test can tell which was kept. It fills
    // no window and leaves the pause count alone.
    samples.push_back(static_cast<float>(seed - 1000) * 1e-3f);
    return samples;
  };
  const auto counted = synthesize(letters(20), 50, 96000, 0);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(counted.redraws, 0);
  EXPECT_EQ(counted.residualPauses, 2);

  calls.clear();
  // The error list below is compared as a whole, so messages of the first synthesis must not
  // remain.
  sink_->clear();
  const auto redrawn = synthesize(letters(20), 50, 96000, 3);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].seed, 1001u);
  EXPECT_EQ(calls[2].seed, 1002u);
  EXPECT_EQ(calls[3].seed, 1003u);
  EXPECT_EQ(redrawn.redraws, 3);
  // Only a pass with strictly fewer pauses replaces the kept one.
  EXPECT_EQ(redrawn.residualPauses, 1);
  // The tie of 1003 keeps 1001.
  EXPECT_FLOAT_EQ(redrawn.samples.back(), 1e-3f);
  EXPECT_TRUE(logged("LuxTTS span 1/1: 2 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 1)"));
  // The count is the best so far, not the last: seed 1002 had 2 pauses, but 1001 with 1 is still
  // kept.
  EXPECT_TRUE(logged("LuxTTS span 1/1: 1 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 3)"));
  EXPECT_EQ(messagesAt(platform::log::LogType::error),
            (std::vector<std::string>{"LuxTTS span 1/1: 1 spurious pause(s) remain after 3 re-draws; keeping the cleanest pass"}));

  // A clean re-draw ends the search; the text's own pauses are allowed.
  calls.clear();
  audio = [](std::uint64_t seed) { return seed == 1000 ? windows({10, 10, 10}) : windows({30}); };
  EXPECT_EQ(synthesize(letters(20), 50, 96000, 3).redraws, 1);
  EXPECT_EQ(calls.size(), 2u);
  calls.clear();
  Ids withComma = letters(20);
  // The comma between letters allows one pause, so the single gap of seed 1000 needs no re-draw.
  withComma[10] = idOf(",");
  LC::Request request;
  EXPECT_EQ(synthesize(withComma, 50, 96000, 3).redraws, 0);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(LuxTtsPlan, AStopBetweenPassesAndAResampleFailureEndTheSynthesis) {
  audio = [](std::uint64_t) { return windows({10, 10, 10}); };
  // The stop arrives during the first pass, which still returns. Its gap would call for a re-draw,
  // and the stop is noticed before that second pass.
  onCall = [this](std::size_t) { stopSource.request_stop(); };
  EXPECT_THROW(synthesize(letters(20), 50, 96000, 3), platform::Cancelled);
  EXPECT_EQ(calls.size(), 1u);

  // A requested stop cannot be withdrawn, so the second half needs a new source.
  stopSource = std::stop_source();
  onCall = [](std::size_t) {};
  calls.clear();
  sampleRate = 0;
  // The target needs several spans, so the first pass's audio must be resampled into a prompt; its
  // rate of 0 makes that fail before a second pass.
  const LuxTtsError error = failure([&] { synthesize(letters(150), 50, 96000); });
  EXPECT_EQ(error.kind(), Kind::inferenceFailed);
  EXPECT_EQ(error.text(), "continuation prompt resample");
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace dezerezizi
