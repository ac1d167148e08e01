// Speech segments and streaming events over known probabilities: the probe
// model gives each chunk the probability of its last sample.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Dezerezizi/tests/Vad/VadTestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;

namespace {

// Runs of (probability, chunks).
using Runs = std::vector<std::pair<float, int>>;

// Makes results without running a model. The voice flag uses the same inclusive comparison as the
// detector, with 0.85; the time is zero and the state is left at its default.
std::vector<VadResult> resultsOf(const Runs& runs) {
  std::vector<VadResult> results;
  for (const auto& [p, n] : runs) {
    for (int i = 0; i < n; ++i) results.push_back({p, p >= 0.85f, 0, {}});
  }
  return results;
}

std::vector<float> audioOf(const Runs& runs) {
  std::vector<float> audio;
  // A chunk filled with one value ends in that value, so the probe gives p for each of the n
  // chunks. This makes the audio match resultsOf for the same runs.
  for (const auto& [p, n] : runs) audio.insert(audio.end(), static_cast<std::size_t>(n) * 4096, p);
  return audio;
}

using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

Spans spansOf(const std::vector<VadSegment>& segments) {
  Spans spans;
  for (const auto& s : segments) spans.emplace_back(s.startSample(), s.endSample());
  return spans;
}

// Infinity turns the maximum off, so long speech is not split.
VadSegmentationConfig withMaxSpeech(double seconds) {
  auto config = VadSegmentationConfig::detectorDefaults();
  config.maxSpeechDuration = seconds;
  return config;
}

TEST(VadSegmentation, SegmentsOfKnownProbabilities) {
  struct Case {
    const char* name;
    Runs runs;
    VadSegmentationConfig config;
    Spans expected;
  };
  auto noSplitByProbability = VadSegmentationConfig::detectorDefaults();
  // With this off, a split takes the latest pause instead of the longest one, as the two cases
  // without a qualifying pause show.
  noSplitByProbability.useMaxPossibleSilenceAtMaxSpeech = false;
  auto longMinimum = VadSegmentationConfig::detectorDefaults();
  // 0.3 s is 4800 samples, more than one chunk of 4096, so a single chunk of speech is too short.
  longMinimum.minSpeechDuration = 0.3;
  const auto defaults = VadSegmentationConfig::detectorDefaults();
  // Edges are chunk boundaries moved out by 1600 samples of padding and held within the audio. In
  // the second case speech ends at 20480 and resumes at 36864, giving 22080 and 35264, while the
  // last end stays at 57344, the end of the audio. In the split case the pause from 81920 to 90112
  // gives 83520 and 88512.
  const std::vector<Case> cases = {
      {"speech then silence", {{0.9f, 5}, {0.1f, 4}}, defaults, {{0, 22080}}},
      {"two stretches", {{0.9f, 5}, {0.1f, 4}, {0.9f, 5}}, defaults, {{0, 22080}, {35264, 57344}}},
      {"a pause too short to end speech", {{0.9f, 5}, {0.1f, 3}, {0.9f, 5}}, defaults, {{0, 53248}}},
      {"split at the pause past the maximum", {{0.9f, 20}, {0.1f, 2}, {0.9f, 40}}, defaults,
       {{0, 83520}, {88512, 253952}}},
      {"no maximum, no split", {{0.9f, 20}, {0.1f, 2}, {0.9f, 40}}, withMaxSpeech(INFINITY), {{0, 253952}}},
      {"no qualifying pause: the longest", {{0.9f, 10}, {0.5f, 2}, {0.9f, 10}, {0.5f, 1}, {0.9f, 40}}, defaults,
       {{0, 42560}, {47552, 258048}}},
      {"no qualifying pause: the latest", {{0.9f, 10}, {0.5f, 2}, {0.9f, 10}, {0.5f, 1}, {0.9f, 40}},
       noSplitByProbability, {{0, 91712}, {92608, 258048}}},
      {"short speech ending in silence is dropped", {{0.1f, 2}, {0.9f, 1}, {0.1f, 4}}, longMinimum, {}},
      {"short speech at the end is dropped", {{0.1f, 4}, {0.9f, 1}}, longMinimum, {}},
      {"near gaps share their padding", {{0.9f, 5}, {0.1f, 3}, {0.9f, 5}},
       [] {
         auto config = VadSegmentationConfig(0.1);
         // 0.4 s is 6400 samples on each side, 12800 together, but the gap from 20480 to 32768 has
         // only 12288. The segments therefore meet in its middle, at 26624, and do not overlap.
         config.speechPadding = 0.4;
         return config;
       }(),
       {{0, 26624}, {26624, 53248}}},
  };
  VadManager vad = probeManager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto results = resultsOf(c.runs);
    const auto total = static_cast<std::int64_t>(results.size()) * 4096;
    // The same spans are expected from given results and from audio run through the probe.
    EXPECT_EQ(spansOf(vad.segmentSpeech(results, total, c.config)), c.expected);
    // Through the model, from samples.
    EXPECT_EQ(spansOf(vad.segmentSpeech(audioOf(c.runs), c.config)), c.expected);
  }
}

TEST(VadSegmentation, SecondsAndSampleAudio) {
  VadManager vad = probeManager();
  const Runs runs = {{0.9f, 5}, {0.1f, 4}};
  // 36864 is the length of the nine chunks.
  const auto segments = vad.segmentSpeech(resultsOf(runs), 36864, VadSegmentationConfig::detectorDefaults());
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].startTime, 0.0);
  // 22080 / 16000, the five chunks of speech and the padding after them.
  EXPECT_DOUBLE_EQ(segments[0].endTime, 1.38);
  EXPECT_EQ(segments[0].sampleCount(), 22080);

  std::vector<float> audio = audioOf(runs);
  audio[100] = 0.95f;  // still speech, and shows where the copy came from
  const auto pieces = vad.segmentSpeechAudio(audio, VadSegmentationConfig::detectorDefaults());
  ASSERT_EQ(pieces.size(), 1u);
  // The piece includes the padding, so it reaches 1600 samples into the silence.
  EXPECT_EQ(pieces[0], std::vector<float>(audio.begin(), audio.begin() + 22080));
}

TEST(VadSegmentation, NothingToSegment) {
  VadManager vad = probeManager();
  const auto config = VadSegmentationConfig::detectorDefaults();
  EXPECT_TRUE(vad.segmentSpeech(std::vector<VadResult>{}, 4096, config).empty());
  // A total length of zero leaves nothing, even when the results say speech.
  EXPECT_TRUE(vad.segmentSpeech(resultsOf({{0.9f, 3}}), 0, config).empty());
  EXPECT_TRUE(vad.segmentSpeech(std::vector<float>{}, config).empty());
  // The total length bounds the last segment.
  EXPECT_EQ(spansOf(vad.segmentSpeech(resultsOf({{0.9f, 3}}), 10000, config)), (Spans{{0, 10000}}));
}

TEST(VadSegmentation, Thresholds) {
  auto config = VadSegmentationConfig::detectorDefaults();
  EXPECT_EQ(config.speechThreshold(0.85f), 0.85f);
  // With no negative threshold set, it lies 0.15 below the speech threshold.
  EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.85f), 0.70f);
  // 0.1 less 0.15 would be negative, so the result is held at 0.01.
  EXPECT_EQ(config.effectiveNegativeThreshold(0.1f), 0.01f);
  config.negativeThreshold = 0.4f;
  // A negative threshold that is set takes over: the speech threshold becomes 0.4 + 0.15, and the
  // base of 0.85 no longer counts.
  EXPECT_FLOAT_EQ(config.speechThreshold(0.85f), 0.55f);
  EXPECT_EQ(config.effectiveNegativeThreshold(0.55f), 0.4f);
  config.negativeThreshold = 0.9f;
  // 0.9 + 0.15 would be 1.05, above any probability, so it is capped at 1.
  EXPECT_EQ(config.speechThreshold(0.85f), 1.0f);
}

TEST(VadSegmentation, ASettingOutOfItsBoundsIsRefusedByName) {
  struct Case {
    const char* field;
    // A plain function pointer is enough because the lambdas capture nothing. Each one spoils a
    // single field, so the error can be tied to that name.
    void (*change)(VadSegmentationConfig&);
  };
  const std::vector<Case> cases = {
      {"minSpeechDuration", [](VadSegmentationConfig& c) { c.minSpeechDuration = -0.1; }},
      {"minSilenceDuration", [](VadSegmentationConfig& c) { c.minSilenceDuration = NAN; }},
      {"maxSpeechDuration", [](VadSegmentationConfig& c) { c.maxSpeechDuration = 0; }},
      {"speechPadding", [](VadSegmentationConfig& c) { c.speechPadding = -1; }},
      {"silenceThresholdForSplit", [](VadSegmentationConfig& c) { c.silenceThresholdForSplit = 1.5f; }},
      {"negativeThresholdOffset", [](VadSegmentationConfig& c) { c.negativeThresholdOffset = -0.01f; }},
      {"minSilenceAtMaxSpeech", [](VadSegmentationConfig& c) { c.minSilenceAtMaxSpeech = -1; }},
      {"negativeThreshold", [](VadSegmentationConfig& c) { c.negativeThreshold = 1.2f; }},
  };
  VadManager vad = probeManager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto config = VadSegmentationConfig::detectorDefaults();
    c.change(config);
    try {
      vad.segmentSpeech(resultsOf({{0.9f, 3}}), 12288, config);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      // Only the name of the field is looked for, so the rest of the message may change freely.
      EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
    }
    // Streaming has to refuse the same settings, not just whole-buffer segmentation.
    EXPECT_THROW(vad.processStreamingChunk(std::vector<float>(4096, 0.9f), VadManager::makeStreamState(), config),
                 std::invalid_argument);
  }
  // The constructor refuses a negative value by itself, without a call of validate; zero is still
  // within bounds.
  EXPECT_THROW(VadSegmentationConfig(-1), std::invalid_argument);
  EXPECT_NO_THROW(VadSegmentationConfig(0).validate());
}

struct StreamStep {
  std::optional<VadStreamEvent> event;
  // The state after the chunk, with any event of that chunk already applied.
  VadStreamState state;
};

// Feeds one chunk for each probability and carries the state along, keeping every step so that
// tests can look at the middle of a stream.
std::vector<StreamStep> stream(VadManager& vad, const std::vector<float>& probabilities,
                               const VadSegmentationConfig& config, bool seconds, int digits) {
  std::vector<StreamStep> steps;
  VadStreamState state = VadManager::makeStreamState();
  for (float p : probabilities) {
    const auto result = vad.processStreamingChunk(std::vector<float>(4096, p), state, config, seconds, digits);
    EXPECT_EQ(result.probability, p);
    state = result.state;
    steps.push_back({result.event, state});
  }
  return steps;
}

TEST(VadStreaming, StartAndEndEventsWithPadding) {
  VadManager vad = probeManager();
  const auto steps = stream(vad, {0.1f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
                            VadSegmentationConfig::detectorDefaults(), true, 2);
  ASSERT_EQ(steps.size(), 9u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i == 1) {
      // Speech begins with chunk 1 at 4096; less the padding that is 2496, or 0.156 s, which two
      // digits round to 0.16.
      EXPECT_EQ(steps[i].event, (VadStreamEvent{VadStreamEvent::Kind::speechStart, 2496, 0.16}));
    } else if (i == 8) {
      // Silence begins at 20480 and the padding moves the end to 22080. The event comes only with
      // the fourth silent chunk, when the pause has lasted long enough.
      EXPECT_EQ(steps[i].event, (VadStreamEvent{VadStreamEvent::Kind::speechEnd, 22080, 1.38}));
    } else {
      EXPECT_FALSE(steps[i].event) << i;
    }
  }
  // Silent chunks count as processed too.
  EXPECT_EQ(steps.back().state.processedSamples, 9 * 4096);
  EXPECT_FALSE(steps.back().state.triggered);
}

TEST(VadStreaming, AFirstChunkOfSpeechStartsAtZeroAndSecondsAreOptional) {
  VadManager vad = probeManager();
  const auto steps = stream(vad, {0.9f}, VadSegmentationConfig::detectorDefaults(), false, 2);
  // The padding would put the start at -1600, so it is held at zero. No time is given when seconds
  // are not asked for, whatever the number of digits.
  EXPECT_EQ(steps[0].event, (VadStreamEvent{VadStreamEvent::Kind::speechStart, 0, std::nullopt}));
  EXPECT_TRUE(steps[0].state.triggered);
}

TEST(VadStreaming, BetweenTheThresholdsAPauseNeitherEndsNorResets) {
  VadManager vad = probeManager();
  const auto config = VadSegmentationConfig::detectorDefaults();
  const auto steps = stream(vad, {0.9f, 0.1f, 0.8f, 0.1f, 0.9f, 0.1f}, config, false, 2);
  // The pause is noted at the end of its first silent chunk, 8192, not at the start of that chunk,
  // 4096.
  EXPECT_EQ(steps[1].state.tempEndSample, 8192);
  // 0.8 lies between 0.70 and 0.85.
  EXPECT_EQ(steps[2].state.tempEndSample, 8192);  // 0.8 keeps the pause
  // Further silence does not move the mark, so the pause is measured from where it first began.
  EXPECT_EQ(steps[3].state.tempEndSample, 8192);
  EXPECT_FALSE(steps[4].state.tempEndSample);     // 0.9 ends it
  // A new pause gets a new mark: chunk 5 ends at 24576.
  EXPECT_EQ(steps[5].state.tempEndSample, 24576);
  for (const auto& step : steps) EXPECT_TRUE(step.state.triggered);

  // The pause that reaches the minimum silence ends speech at its start.
  const auto ended = stream(vad, {0.9f, 0.1f, 0.8f, 0.1f, 0.1f}, config, false, 2);
  // The mark is one chunk late, so 4096 is taken off and the padding added: 5696. At chunk 3 only
  // 8192 samples have passed since the mark, which is too few; at chunk 4 it is 12288, with the
  // 0.8 chunk counted in the pause.
  EXPECT_EQ(ended[4].event, (VadStreamEvent{VadStreamEvent::Kind::speechEnd, 8192 + 1600 - 4096, std::nullopt}));
}

TEST(VadStreaming, AFailedChunkRaisesTheDetectorsError) {
  VadManager vad = probeManager("no-vad-output");
  // The error reaches the caller of the streaming method; a failed chunk is not passed off as one
  // without an event.
  EXPECT_THROW(vad.processStreamingChunk(std::vector<float>(4096, 0.9f), VadManager::makeStreamState(),
                                         VadSegmentationConfig::detectorDefaults()),
               VadError);
}

}  // namespace
