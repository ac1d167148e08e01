/*
 * Runs whole syntheses through the scripted rig and checks refusals, frame counts, samples, log
 * lines and seeding, then checks the post-processing filter without any model. The fixture builds
 * a new rig for each test; a test changes the rig's fields or failure counter first, then calls an
 * entry with the rig's source. The models' answers come back as samples, and the seam keeps the
 * list of calls, so a test can also show which models ran, or that none did. That list grows over
 * the whole test, so a test that runs several syntheses must allow for the earlier calls.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsPostProcessing.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"
#include "Dezerezizi/TtsFrontEnd/AudioPostProcessor.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsSynthesisSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using S = PocketTtsSynthesizer;
using namespace pockettts_test;
using L = PocketTtsLanguage;

// Joins the frames of a stream into one run of samples. The count is added to, not set, so the
// caller starts it at zero. An error in the stream passes through to the caller.
std::vector<float> drain(S::FrameStream stream, std::int64_t* frames = nullptr) {
  std::vector<float> samples;
  while (auto frame = stream.receive()) {
    samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
    if (frames) ++*frames;
  }
  return samples;
}

class PocketTtsSynthesis : public testing::LogCapture {
 protected:
  // Goes through the entry that takes a voice name, so "alba" is looked up in the rig's table and
  // gives two prompt rows. The fixed default seed lets two calls in one test be compared sample by
  // sample.
  S::SynthesisResult offline(std::optional<std::uint64_t> seed = 7, bool postProcess = false,
                             std::optional<float> temperature = std::nullopt, const std::string& text = fiveWords) {
    return S::synthesize(&rig.source, text, "alba", temperature, seed, postProcess, 50, L::english);
  }
  SynthesisRig rig;
};

TEST_F(PocketTtsSynthesis, EveryEntryNeedsASourceAndLogsNothingWithout) {
  const std::vector<std::function<void()>> entries = {
      [] { S::synthesizeStream(nullptr, "a", promptVoice(1), {}, 1, 50, L::english); },
      [] { S::synthesize(nullptr, "a", "alba", {}, 1, true, 50, L::english); },
      [] { S::synthesizeWithVoiceData(nullptr, "a", promptVoice(1), {}, 1, true, 50, L::english); },
  };
  for (const auto& entry : entries)
    EXPECT_EQ(processingMessage(entry), "PocketTtsSynthesizer requires a model store context.");
  EXPECT_TRUE(loggedMessages().empty());
  EXPECT_TRUE(rig.seam.calls().empty());
}

TEST_F(PocketTtsSynthesis, ReadinessChecksRunInOrderBeforeAnyModelCall) {
  using F = PocketTtsModelContents;
  // Listed in the order in which the checks must run; the loop below relies on that order.
  const std::vector<std::pair<std::function<void(F&)>, std::string>> items = {
      {[](F& f) { f.constants.reset(); }, "PocketTTS constants not loaded"},
      {[](F& f) { f.condStepModel.reset(); }, "PocketTTS cond_step model not loaded"},
      {[](F& f) { f.flowlmStepModel.reset(); }, "PocketTTS flowlm_step model not loaded"},
      {[](F& f) { f.flowDecoderModel.reset(); }, "PocketTTS flow_decoder model not loaded"},
      {[](F& f) { f.mimiDecoderModel.reset(); }, "PocketTTS mimi_decoder model not loaded"},
      {[](F& f) { f.condLayerKeys.reset(); }, "PocketTTS cond_step layer keys not discovered"},
      {[](F& f) { f.flowlmLayerKeys.reset(); }, "PocketTTS flowlm_step layer keys not discovered"},
      {[](F& f) { f.mimiDecoderKeys.reset(); }, "PocketTTS mimi_decoder keys not discovered"},
      {[](F& f) { f.languageRootDirectory.reset(); }, "PocketTTS repository not loaded"},
  };
  const F complete = rig.source.fields;
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].second);
    rig.source.fields = complete;
    // Starting again from the complete pack leaves exactly one item missing, so the message can
    // come from that item alone.
    items[i].first(rig.source.fields);
    EXPECT_EQ(errorMessage(PocketTTSError::Case::modelNotFound, [&] { offline(); }), items[i].second);
    // With a later item missing too, the earlier still wins.
    if (i + 1 < items.size()) {
      items.back().first(rig.source.fields);
      // Now item i, the one after it and the last are missing. For i = 0 these are the constants,
      // cond_step and the repository folder, and the constants must be the one named.
      items[i + 1].first(rig.source.fields);
      EXPECT_EQ(errorMessage(PocketTTSError::Case::modelNotFound, [&] { offline(); }), items[i].second);
    }
  }
  EXPECT_TRUE(rig.seam.calls().empty());
}

TEST_F(PocketTtsSynthesis, WithoutTheBatchedModelOrItsKeysConditioningGoesRowByRow) {
  const std::vector<std::function<void(PocketTtsModelContents&)>> cases = {
      [](PocketTtsModelContents& f) { f.condPrefillModel.reset(); },
      [](PocketTtsModelContents& f) { f.condPrefillLayerKeys.reset(); },
  };
  const PocketTtsModelContents complete = rig.source.fields;
  for (const auto& withoutBatching : cases) {
    rig.source.fields = complete;
    withoutBatching(rig.source.fields);
    // The seam still holds the calls of the earlier case, so this case's calls start here.
    const std::size_t before = rig.seam.calls().size();
    const auto result = offline();
    EXPECT_EQ(result.frameCount, 3);
    const auto calls = rig.seam.calls();
    std::size_t rows = 0;
    for (std::size_t i = before; i < calls.size(); ++i) {
      EXPECT_NE(calls[i].model, "cond_prefill");
      if (calls[i].model != "cond_step") continue;
      ++rows;
      EXPECT_FALSE(calls[i].inputs.count("valid_len"));
    }
    // Two prompt rows, the row before the voice and the text's tokens.
    EXPECT_GT(rows, 3u);
  }
  // Batched: the prefill model takes the rows with their count.
  rig.source.fields = complete;
  offline();
  // The loop has shown that the earlier runs made no cond_prefill call, so the calls found here
  // belong to the batched run.
  const auto batched = rig.seam.calls("cond_prefill");
  ASSERT_FALSE(batched.empty());
  EXPECT_TRUE(batched.front().inputs.count("valid_len"));
}

TEST_F(PocketTtsSynthesis, SamplesAreTheFramesAndPostProcessingScalesTheFirstByTheShelfGain) {
  // The stream gets the same two-row voice, seed and text that offline() uses, so its samples must
  // equal the whole result exactly.
  std::int64_t frames = 0;
  const auto streamed =
      drain(S::synthesizeStream(&rig.source, fiveWords, promptVoice(2), {}, 7, 50, L::english), &frames);
  const auto raw = offline(7, false);
  EXPECT_EQ(raw.frameCount, frames);
  EXPECT_EQ(raw.samples, streamed);
  EXPECT_EQ(raw.samples.size(), 1920u * static_cast<std::size_t>(raw.frameCount));
  // A 44-byte WAV header and two bytes a sample: three frames are 5760 samples, so 11564 bytes.
  EXPECT_EQ(raw.audio.size(), 44 + 2 * raw.samples.size());
  EXPECT_FALSE(raw.eosStep);

  const auto cleaned = offline(7, true);
  ASSERT_EQ(cleaned.samples.size(), raw.samples.size());
  // The ratio below divides by this sample.
  ASSERT_NE(raw.samples[0], 0.0f);
  // The filters start with empty state, so no earlier sample adds to the first output: the
  // high-pass leaves it as it is and the shelf multiplies it by b0.
  EXPECT_EQ(cleaned.samples[0], raw.samples[0] * 0.84139514f);
  EXPECT_NEAR(cleaned.samples[0] / raw.samples[0], 0.8413951, 1e-7);
  EXPECT_NE(cleaned.samples, raw.samples);
}

TEST_F(PocketTtsSynthesis, LogsTheFramesAndTheDuration) {
  offline();
  const auto lines = loggedMessages();
  const auto has = [&](const std::string& pattern) {
    const std::regex expression(pattern);
    // A pattern has to match a whole line, but other lines may stand around it.
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return std::regex_match(l, expression); });
  };
  EXPECT_TRUE(
      has("PocketTTS synthesizing with custom voice: 'Alpha bravo "
          "charlie delta echo\\.'"));
  EXPECT_TRUE(
      has("PocketTTS streaming synthesis with custom voice: 'Alpha "
          "bravo charlie delta echo\\.'"));
  EXPECT_TRUE(has("Generated 3 frames in [0-9]+\\.[0-9]{2}s"));
  // Three frames of 1920 samples at 24 kHz: 5760 / 24000 = 0.24 s. The time taken differs from run
  // to run, so the line above fixes just its format.
  EXPECT_TRUE(has("Audio duration: 0\\.24s"));
}

TEST_F(PocketTtsSynthesis, AnErrorMidStreamIsRethrownWithoutAPartialResult) {
  // The first Mimi call sees a count of 0 and answers; the second sees 1 and throws. One frame is
  // therefore done when the error comes, and there must be no third call.
  rig.failMimiAfter = 1;
  std::optional<S::SynthesisResult> result;
  EXPECT_EQ(processingMessage([&] { result = offline(); }), "scripted Mimi failure");
  EXPECT_FALSE(result);
  EXPECT_EQ(rig.seam.calls("mimi_decoder").size(), 2u);
}

TEST_F(PocketTtsSynthesis, OneSeedGivesTheSameSamples) {
  const auto first = offline(11);
  EXPECT_EQ(offline(11).samples, first.samples);
  // The scripted Mimi adds the latent's first value to its ramp, so other noise gives other
  // samples.
  EXPECT_NE(offline(12).samples, first.samples);
  // Without a seed the system draws one.
  SeededRNG::ScopedSystemSeedOverride seed([] { return 11; });
  EXPECT_EQ(offline(std::nullopt).samples, first.samples);
}

TEST_F(PocketTtsSynthesis, TemperaturesThatWouldTurnAudioToNoiseAreRefused) {
  const auto voice = promptVoice(2);
  // NaN is not below zero and infinity is not negative, so a test for the sign alone would let
  // both through.
  for (const float t : {-0.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(t);
    const std::string message = "PocketTTS temperature must be finite and not negative";
    EXPECT_EQ(processingMessage([&] { offline(7, true, t); }), message);
    EXPECT_EQ(processingMessage([&] { S::synthesizeStream(&rig.source, "a", voice, t, 1, 50, L::english); }), message);
    EXPECT_EQ(
        processingMessage([&] { S::synthesizeWithVoiceData(&rig.source, "a", voice, t, 1, true, 50, L::english); }),
        message);
  }
  EXPECT_TRUE(rig.seam.calls().empty());
  // Zero is the lowest temperature allowed and must still give a full result.
  const auto calm = offline(7, false, 0.0f);
  EXPECT_EQ(calm.frameCount, 3);
  for (const float value : calm.samples) EXPECT_TRUE(std::isfinite(value));
}

TEST(PocketTtsPostProcessing, ShelfCoefficientsAndTheChain) {
  const auto c = AudioPostProcessor::highShelfCoefficients(24000.0f, 6000.0f, -3.0f);
  const AudioPostProcessor::ShelfCoefficients literals{0.84139514f, 0.085031606f, 0.14581876f, -0.10106043f,
                                                       0.17330593f};
  EXPECT_EQ(c, literals);
  // The seven-digit literals name the same filter to within a few ulp.
  const float seven[] = {0.8413951f, 0.0850316f, 0.1458188f, -0.1010604f, 0.1733059f};
  const float got[] = {c.b0, c.b1, c.b2, c.a1, c.a2};
  for (int i = 0; i < 5; ++i) {
    // For floats of one sign, neighbouring values have bit patterns that differ by one, so the
    // difference counts ulps. The subtraction is done in 64 bits so that it cannot overflow.
    const auto ulps = std::abs(static_cast<std::int64_t>(std::bit_cast<std::int32_t>(got[i])) -
                               std::bit_cast<std::int32_t>(seven[i]));
    EXPECT_LE(ulps, 4) << i;
  }

  std::vector<float> samples(100);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.3f * static_cast<float>(i)) + 0.2f;
  auto expected = samples;
  AudioPostProcessor::highPassFilter(expected, 24000.0f, 80.0f);
  // The shelf written out by hand, with two state values that start at zero. The order matters: z1
  // needs the old z2, and both need the input x before y replaces it.
  float z1 = 0, z2 = 0;
  for (auto& x : expected) {
    const float y = literals.b0 * x + z1;
    z1 = z2 + literals.b1 * x - literals.a1 * y;
    z2 = literals.b2 * x - literals.a2 * y;
    x = y;
  }
  PocketTtsPostProcessing::apply(samples);
  // Compared exactly, so a change in the order of the float operations on either side can break
  // this.
  EXPECT_EQ(samples, expected);

  // Two samples: the high-pass only.
  std::vector<float> two = {0.5f, 0.25f}, highPassed = two;
  AudioPostProcessor::highPassFilter(highPassed, 24000.0f, 80.0f);
  PocketTtsPostProcessing::apply(two);
  EXPECT_EQ(two, highPassed);
}

}  // namespace
}  // namespace dezerezizi
