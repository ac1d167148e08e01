// One Paradee piece: rounding durations to frames, stretching features,
// the seeded noise, reading outputs of any layout, and the two passes
// through the probe models, whose audio carries back what the acoustic
// model was given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Dezerezizi/Paradee/ParadeeConstants.h"
#include "Dezerezizi/Paradee/ParadeeError.h"
#include "Dezerezizi/Paradee/ParadeeSynthesizer.h"
#include "Dezerezizi/Paradee/models/ParadeeToneModels.h"
#include "Dezerezizi/tests/Paradee/ParadeeSpeechSupport.h"

namespace dezerezizi {
namespace {

namespace S = ParadeeSynthesizer;
using paradee_test::paradeeErrorOf;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// A text model and an acoustic model from the same folder, handed together to synthesizeChunk.
struct Probe {
  Model text;
  Model acoustic;
};
const Probe& probe(bool voice) {
  // Both pairs load on the first call, whichever is asked for, and stay loaded for the later
  // tests. The returned reference therefore stays valid throughout a test.
  static const Probe withVoice{paradee_test::loadFrom(paradee_test::probeFolder(true), "ParadeeText"),
                               paradee_test::loadFrom(paradee_test::probeFolder(true), "ParadeeAcoustic")};
  static const Probe without{paradee_test::loadFrom(paradee_test::probeFolder(false), "ParadeeText"),
                             paradee_test::loadFrom(paradee_test::probeFolder(false), "ParadeeAcoustic")};
  return voice ? withVoice : without;
}

TEST(ParadeeFrameDurations, RoundHalfToEvenWithAtLeastOneFrame) {
  struct Case {
    float duration;
    float speed;
    std::int64_t frames;
  };
  // The duration is divided by the speed, rounded, then raised to at least 1. So 5.0 at speed 2 is
  // 2.5 and goes to the even 2, 3.5 goes to 4, 7.0 at speed 0.5 becomes 14, and 0.4 rounds to 0
  // but still gets one frame. A finite value too large for the integer, such as 1e30, stops at its
  // maximum.
  const Case cases[] = {{0.4f, 1, 1}, {2.5f, 1, 2},     {3.5f, 1, 4},
                        {5.0f, 2, 2}, {-3.0f, 1, 1},    {0.0f, 1, 1},
                        {1.5f, 1, 2}, {7.0f, 0.5f, 14}, {1e30f, 1, std::numeric_limits<std::int64_t>::max()}};
  for (const Case& c : cases) {
    const float one[] = {c.duration};
    EXPECT_EQ(S::frameDurations(one, c.speed), std::vector<std::int64_t>{c.frames}) << c.duration << " / " << c.speed;
  }
  // The sum stops at the maximum as well; wrapping round would give a negative total that slips
  // under an upper limit.
  const std::int64_t huge[] = {std::numeric_limits<std::int64_t>::max(), 5};
  EXPECT_EQ(S::totalFrames(huge), std::numeric_limits<std::int64_t>::max());
}

TEST(ParadeeFrameDurations, ANonFiniteDurationIsAPredictionFailure) {
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    // One bad value fails the whole call, even after a good one. Finite extremes are clamped, but
    // NaN and both infinities are refused.
    const float durations[] = {1.0f, bad};
    const ParadeeError error = paradeeErrorOf([&] { S::frameDurations(durations, 1.0f); });
    EXPECT_EQ(error.kind(), ParadeeError::Kind::predictionFailed);
    EXPECT_EQ(error.text(), "output 'duration' holds a value that is not a finite frame count");
  }
}

TEST(ParadeeExpandByDurations, EqualsANaiveFrameByFrameReference) {
  // A fixed seed makes the rounds repeatable, so the round number in a failure message leads back
  // to the same input.
  std::mt19937_64 random(103);
  for (int round = 0; round < 1000; ++round) {
    const std::size_t channels = 1 + random() % 6;
    const std::size_t tokens = 1 + random() % 9;
    std::vector<float> features(channels * tokens);
    for (float& value : features) value = static_cast<float>(random() % 2001) / 100.0f - 10.0f;
    std::vector<std::int64_t> durations(tokens);
    // Durations run from 1 to 7, since zero is outside what expandByDurations accepts.
    for (auto& d : durations) d = 1 + static_cast<std::int64_t>(random() % 7);
    // The token of every frame, found by walking the spans.
    std::vector<std::size_t> tokenOfFrame;
    // Durations 2, 1, 3 give the tokens 0, 0, 1, 2, 2, 2.
    for (std::size_t k = 0; k < tokens; ++k) tokenOfFrame.insert(tokenOfFrame.end(), durations[k], k);
    const std::size_t frames = tokenOfFrame.size();
    std::vector<float> reference(channels * frames);
    for (std::size_t c = 0; c < channels; ++c) {
      // Input and output are both channel-major, but the row length grows from tokens to frames.
      // One channel {1, 2} with durations {1, 2} becomes {1, 2, 2}.
      for (std::size_t t = 0; t < frames; ++t) reference[c * frames + t] = features[c * tokens + tokenOfFrame[t]];
    }
    ASSERT_EQ(S::expandByDurations(features, channels, durations), reference) << "round " << round;
  }
  const float two[] = {1, 2};
  // A zero duration is refused with std::invalid_argument, although frameDurations itself yields
  // at least 1.
  const std::int64_t zero[] = {1, 0};
  EXPECT_THROW(S::expandByDurations(two, 1, zero), std::invalid_argument);
  EXPECT_THROW(S::expandByDurations(two, 3, zero), std::invalid_argument);
}

TEST(ParadeeGaussianNoise, MatchesTheReferenceStreamAndIsStandardNormal) {
  // From this script, with Python's integers and math module:
  //   M = (1 << 64) - 1; G = 0x9E3779B97F4A7C15
  //   def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
  //   def uniform(s, k):
  //       z = (s + k * G) & M
  //       z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
  //       z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
  //       return ((z >> 40) + 1) * 2.0 ** -24
  //   a = struct.unpack('f', struct.pack('I', 0x40C90FDA))[0]
  //   for j in range(4):
  //       u1, u2 = uniform(s, 2 * j + 1), uniform(s, 2 * j + 2)
  //       r = math.sqrt(-2 * math.log(u1)); t = f32(u2 * a)
  //       print(r * math.cos(t), r * math.sin(t))
  const std::vector<float> seed1 = {-0.0282497747f, -1.06561764f, -0.227919501f, 0.0830941786f,
                                    0.103090509f,   -1.26966206f, -0.506203992f, -0.0738849826f};
  const std::vector<float> seedMax = {0.403898115f, -0.247169878f, -1.55781146f,    0.778584306f,
                                      0.377619532f, -0.744916167f, -0.00308654062f, 0.343782633f};
  const auto one = S::gaussianNoise(8, 1);
  // The largest seed checks that the state wraps modulo 2^64: adding the step once lands on the
  // step minus 1.
  const auto last = S::gaussianNoise(8, std::numeric_limits<std::uint64_t>::max());
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(one[i], seed1[i], 1e-6) << i;
    EXPECT_NEAR(last[i], seedMax[i], 1e-6) << i;
  }
  // Seed 0 has to act as the step constant itself. By the formula above alone the two would
  // differ, as seed 0 would draw first from G and seed G from 2G.
  EXPECT_EQ(S::gaussianNoise(1000, 0), S::gaussianNoise(1000, 0x9E3779B97F4A7C15ull));
  EXPECT_NE(S::gaussianNoise(1000, 0), S::gaussianNoise(1000, 1));

  // The length is 4000 frames of 600 samples, the most one piece may have. At that size the
  // standard error of the mean is about 0.00065, so the bound of 0.005 leaves a wide margin.
  const auto values = S::gaussianNoise(2'400'000, 42);
  double sum = 0;
  double squares = 0;
  for (const float value : values) {
    // The uniform value is at least 2^-24, so the logarithm never sees zero and no sample exceeds
    // about 5.77 in size.
    ASSERT_TRUE(std::isfinite(value));
    sum += value;
    squares += static_cast<double>(value) * value;
  }
  const double mean = sum / static_cast<double>(values.size());
  EXPECT_NEAR(mean, 0.0, 0.005);
  // The variance is the mean of the squares less the square of the mean.
  EXPECT_NEAR(squares / static_cast<double>(values.size()) - mean * mean, 1.0, 0.01);
}

MultiArray floatArray(platform::ml::Shape shape, const std::vector<float>& values) {
  MultiArray array(std::move(shape), MultiArrayDataType::float32);
  // The index counts elements in logical order, last dimension fastest, so the values must not
  // outnumber the elements of the shape.
  for (std::size_t i = 0; i < values.size(); ++i) array.setValue(static_cast<std::int64_t>(i), values[i]);
  return array;
}

std::vector<float> counting(std::size_t count) {
  std::vector<float> values(count);
  // Each element holds its own index, so a read in the wrong order shows at once. The largest
  // array here has 50176 elements, well within the integers a float holds exactly.
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i);
  return values;
}

TEST(ParadeeReadFloatOutput, AcceptsTheChannelMajorShapesAndNamesEveryMismatch) {
  struct Case {
    platform::ml::Shape shape;
    std::int64_t n;
    std::string error;  // empty: accepted
  };
  // A shape passes when its last extent is n and the others multiply to 224, so [2, 112, 5] is
  // accepted. [1, 5, 224] holds the same 1120 values but ends in 224 and is refused. With n = 224
  // the shape cannot reveal a transposition, and the array is read as channel-major.
  const std::vector<Case> cases = {
      {{1, 224, 5}, 5, ""},
      {{224, 5}, 5, ""},
      {{1, 5, 224}, 5, "output 'd' has shape [1, 5, 224], expected 224\u00D75"},
      {{1, 224, 224}, 224, ""},
      {{1, 224, 6}, 5, "output 'd' has shape [1, 224, 6], expected 224\u00D75"},
      {{1, 1, 224, 5}, 5, ""},
      {{2, 112, 5}, 5, ""},
  };
  for (const Case& c : cases) {
    std::int64_t count = 1;
    for (const std::int64_t extent : c.shape) count *= extent;
    const auto values = counting(static_cast<std::size_t>(count));
    DictionaryFeatureProvider output({{"d", floatArray(c.shape, values)}});
    if (c.error.empty()) {
      // Channel-major: the logical order of the array.
      EXPECT_EQ(S::readFloatOutput(output, "d", 224, c.n), values) << platform::ml::shapeText(c.shape);
    } else {
      const ParadeeError error = paradeeErrorOf([&] { S::readFloatOutput(output, "d", 224, c.n); });
      EXPECT_EQ(error.kind(), ParadeeError::Kind::predictionFailed);
      EXPECT_EQ(error.text(), c.error);
      EXPECT_EQ(error.localizedDescription(), "Paradee CoreML prediction failed: " + c.error);
    }
  }
  DictionaryFeatureProvider none;
  EXPECT_EQ(paradeeErrorOf([&] { S::readFloatOutput(none, "d", 224, 5); }).text(), "missing output 'd'");
  // The shape fits here, so the element type alone causes the refusal; half precision is not
  // converted.
  DictionaryFeatureProvider half({{"d", MultiArray({1, 224, 5}, MultiArrayDataType::float16)}});
  EXPECT_EQ(paradeeErrorOf([&] { S::readFloatOutput(half, "d", 224, 5); }).text(), "output 'd' is not float32");
}

TEST(ParadeeReadFloatOutput, ReadsThroughTheStridesOfAView) {
  // [1, 2, 3] stored time-major: element (c, t) at t * 2 + c.
  std::vector<float> storage = {0, 10, 1, 11, 2, 12};
  DictionaryFeatureProvider output(
      {{"d", MultiArray(storage.data(), {1, 2, 3}, MultiArrayDataType::float32, {6, 1, 2})}});
  // Strides {6, 1, 2} put channel 0 at offsets 0, 2, 4 and channel 1 at 1, 3, 5. Copying the
  // storage straight through would give 0, 10, 1, 11, 2, 12 instead.
  EXPECT_EQ(S::readFloatOutput(output, "d", 2, 3), (std::vector<float>{0, 1, 2, 10, 11, 12}));
}

TEST(ParadeeSynthesizeChunk, RefusesTokenCountsAndSpeedsOutsideTheRange) {
  const Probe& models = probe(true);
  // Three ids is the smallest accepted count, so in the speed cases only the speed is wrong.
  const std::vector<std::int32_t> three = {0, 1, 0};
  struct Case {
    float speed;
    std::string text;
  };
  // NaN compares false with everything, so a test for speed <= 0 would let it through; the speed
  // has to be shown to be greater than 0. Negative zero is refused too and keeps its sign in the
  // message.
  const Case cases[] = {{0.0f, "speed must be > 0, got 0.0"},
                        {-1.5f, "speed must be > 0, got -1.5"},
                        {std::numeric_limits<float>::quiet_NaN(), "speed must be > 0, got nan"},
                        {-0.0f, "speed must be > 0, got -0.0"}};
  for (const Case& c : cases) {
    const ParadeeError error =
        paradeeErrorOf([&] { S::synthesizeChunk(three, 0, 1, models.text, models.acoustic, c.speed); });
    EXPECT_EQ(error.kind(), ParadeeError::Kind::inputProcessingFailed);
    EXPECT_EQ(error.localizedDescription(), "Paradee input processing failed: " + c.text);
  }
  const std::vector<std::int32_t> two = {0, 0};
  // 513 and the 2 above lie one step outside each end of the range, and the speed is valid, so
  // only the count can be at fault.
  const std::vector<std::int32_t> many(513, 1);
  EXPECT_EQ(paradeeErrorOf([&] { S::synthesizeChunk(two, 0, 1, models.text, models.acoustic, 1); }).text(),
            "token count 2 out of range (3...512)");
  EXPECT_EQ(paradeeErrorOf([&] { S::synthesizeChunk(many, 0, 1, models.text, models.acoustic, 1); }).text(),
            "token count 513 out of range (3...512)");
}

TEST(ParadeeSynthesizeChunk, AudioCarriesTheExpansionTheNoiseAndTheVoice) {
  namespace pm = paradee_models;
  // Planted durations 0.4, 2.5, 3.5 for ids 0, 1, 2: 1, 2 and 4 frames.
  const std::vector<std::int32_t> ids = {0, 1, 2, 0};
  // 0.4 is raised to 1 frame, 2.5 rounds to 2 and 3.5 to 4, which makes 1 + 2 + 4 + 1 = 8 frames
  // or 4800 samples.
  const std::vector<std::size_t> frames = {1, 2, 4, 1};
  for (const bool voice : {true, false}) {
    const Probe& models = probe(voice);
    // The voice id must match the models: the pair without a voice gets nullopt, and its audio
    // then reports -1.
    const std::optional<std::int32_t> voiceId = voice ? std::optional<std::int32_t>(5) : std::nullopt;
    const auto audio = S::synthesizeChunk(ids, voiceId, 77, models.text, models.acoustic, 1.0f);
    ASSERT_EQ(audio.size(), 8u * 600u);
    // The noise is one stream over the whole piece and does not restart at each frame, so it is
    // indexed by the absolute sample.
    const auto noise = S::gaussianNoise(audio.size(), 77);
    // The frame count runs on across tokens: frame 0 is id 0, frames 1 and 2 are id 1, frames 3 to
    // 6 are id 2 and frame 7 is id 0 again.
    std::size_t frame = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      for (std::size_t i = 0; i < frames[k]; ++i, ++frame) {
        const float* at = audio.data() + frame * 600;
        // The first samples of a frame carry data in place of noise: the id, its negative, then
        // the voice twice. Frame 3 with a voice starts 2, -2, 5, 5, and an expansion shifted by
        // one frame would show at a token's edge.
        EXPECT_EQ(at[0], static_cast<float>(ids[k])) << "frame " << frame;
        EXPECT_EQ(at[1], -static_cast<float>(ids[k])) << "frame " << frame;
        EXPECT_EQ(at[2], voice ? 5.0f : -1.0f);
        EXPECT_EQ(at[3], voice ? 5.0f : -1.0f);
        // From the header on, the samples must be the noise itself, bit for bit, which shows that
        // the seed and the length reached the generator unchanged.
        for (std::size_t s = pm::probeHeader; s < 600; ++s) ASSERT_EQ(at[s], noise[frame * 600 + s]) << frame;
      }
    }
    EXPECT_EQ(S::synthesizeChunk(ids, voiceId, 77, models.text, models.acoustic, 1.0f), audio);
    EXPECT_NE(S::synthesizeChunk(ids, voiceId, 78, models.text, models.acoustic, 1.0f), audio);
  }
}

TEST(ParadeeSynthesizeChunk, TheFrameLimitIsInclusive) {
  const Probe& models = probe(true);
  // Ids 3 and 4 are planted at 1999 and 2000 frames, the boundaries at 1.
  const std::vector<std::int32_t> limit = {0, 3, 3, 0};
  // 1 + 1999 + 1999 + 1 is exactly 4000 frames, and 4000 * 600 gives the sample count. Swapping
  // one 1999 for 2000 below makes 4001, the first total refused.
  EXPECT_EQ(S::synthesizeChunk(limit, 0, 1, models.text, models.acoustic, 1.0f).size(), 2'400'000u);
  const std::vector<std::int32_t> over = {0, 3, 4, 0};
  const ParadeeError error = paradeeErrorOf([&] { S::synthesizeChunk(over, 0, 1, models.text, models.acoustic, 1); });
  EXPECT_EQ(error.kind(), ParadeeError::Kind::durationOverflow);
  EXPECT_EQ(error.frames(), 4001);
  EXPECT_EQ(error.maxFrames(), 4000);
  EXPECT_EQ(error.localizedDescription(),
            "Predicted duration 4001 frames exceeds the model limit (4000); shorten the input.");
}

TEST(ParadeeSynthesizeChunk, BrokenTextModelsAreNamedPredictionFailures) {
  // Four ids make the expected shape 224 by 4, the numbers quoted in the transposed case.
  const std::vector<std::int32_t> ids = {0, 20, 30, 0};
  const std::pair<std::string, std::string> cases[] = {
      {"no-duration", "missing output 'duration'"},
      {"d-float16", "output 'd' is not float32"},
      {"d-transposed", "output 'd' has shape [1, 4, 224], expected 224\u00D74"},
  };
  for (const auto& [folder, text] : cases) {
    const Model textModel = paradee_test::loadFrom(paradee_test::brokenSynthesis(folder), "ParadeeText");
    const Model acoustic = paradee_test::loadFrom(paradee_test::brokenSynthesis(folder), "ParadeeAcoustic");
    const ParadeeError error = paradeeErrorOf([&] { S::synthesizeChunk(ids, 1, 1, textModel, acoustic, 1.0f); });
    EXPECT_EQ(error.kind(), ParadeeError::Kind::predictionFailed) << folder;
    EXPECT_EQ(error.text(), text) << folder;
  }
  // A prediction the runtime refuses: the text model without its voice.
  const Probe& models = probe(true);
  // This pair expects a voice, so leaving it out makes the prediction itself fail, and that
  // failure must come out as a ParadeeError. The wording is not fixed here, so the text only has
  // to be non-empty.
  const ParadeeError refused =
      paradeeErrorOf([&] { S::synthesizeChunk(ids, std::nullopt, 1, models.text, models.acoustic, 1.0f); });
  EXPECT_EQ(refused.kind(), ParadeeError::Kind::predictionFailed);
  EXPECT_FALSE(refused.text().empty());
}

}  // namespace
}  // namespace dezerezizi
