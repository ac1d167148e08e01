// The LuxTts solver arithmetic and one synthesis pass on function models:
// the checks before any model runs, the bucket, the prompt level, the
// recorded inputs of every model, the noise, the output layouts and the
// stage names.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/LuxTts/LuxTtsMelExtractor.h"
#include "Dezerezizi/LuxTts/LuxTtsSolver.h"
#include "Dezerezizi/LuxTts/LuxTtsSynthesizer.h"
#include "Dezerezizi/tests/LuxTts/LuxTtsDoubles.h"
#include "Dezerezizi/tests/LuxTts/LuxTtsTestHelpers.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

using namespace luxtts_test;
using Kind = LuxTtsError::Kind;
using Ids = std::vector<std::int64_t>;

// The expected times follow t = 0.5u / (1 - 0.5u) at u = j/4: u = 1/4 gives 0.125/0.875 = 1/7 and
// u = 3/4 gives 0.375/0.625 = 3/5. Four steps need five times, because step k runs from times[k]
// to times[k + 1].
TEST(LuxTtsSolver, ScheduleDurationsAndStep) {
  const auto times = LuxTtsSolver::timeSchedule(4, 0.5);
  const std::vector<double> expected = {0.0, 1.0 / 7.0, 1.0 / 3.0, 3.0 / 5.0, 1.0};
  ASSERT_EQ(times.size(), expected.size());
  for (std::size_t j = 0; j < times.size(); ++j) EXPECT_NEAR(times[j], expected[j], 1e-15) << j;

  // Eleven frames over three tokens give floor(11/3) = 3 frames each, and the two left over take
  // index 3, one past the last token. With 2 over 2 nothing is left over, so that extra index does
  // not appear.
  EXPECT_EQ(LuxTtsSolver::uniformDurations(3, 11), (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3}));
  EXPECT_EQ(LuxTtsSolver::uniformDurations(2, 2), (std::vector<int>{0, 1}));
  // Fewer frames than tokens would leave some token without a frame, so the call throws. The error
  // factory takes the features length first and the token count second, the reverse of
  // uniformDurations.
  const LuxTtsError error = failure([] { LuxTtsSolver::uniformDurations(5, 4); });
  EXPECT_EQ(error.kind(), Kind::degenerateDuration);
  EXPECT_EQ(error.featuresLength(), 4);
  EXPECT_EQ(error.tokensCount(), 5);
  EXPECT_EQ(error.localizedDescription(), LuxTtsError::degenerateDuration(4, 5).localizedDescription());

  // The generated part is ceil(375 / 50 × 21) = ceil(157.5) = 158 frames, added to the 375 of the
  // prompt.
  EXPECT_DOUBLE_EQ(LuxTtsSolver::featuresLength(375, 50, 21, 1.0), 375 + 158);
  const std::vector<double> x = {1.0, -2.0}, v = {0.5, 4.0};
  // The last step returns the clean estimate x + (1 - t)·v, here -2 + 0.4 × 4 = -0.4.
  const auto last = LuxTtsSolver::eulerStep(x, v, true, 0.6, 1.0);
  EXPECT_DOUBLE_EQ(last[1], -2.0 + 0.4 * 4.0);
  // An earlier step blends two estimates made from one velocity: x - t·v = 0.875 and x + (1 - t)·v
  // = 1.375. Weighted by 1 - next and next, 0.5 each here, they give 1.125, which equals x + (next
  // - t)·v.
  const auto mid = LuxTtsSolver::eulerStep(x, v, false, 0.25, 0.5);
  EXPECT_DOUBLE_EQ(mid[0], 0.5 * (1.0 - 0.25 * 0.5) + 0.5 * (1.0 + 0.75 * 0.5));
}

TEST(LuxTtsNoise, SeedZeroStandsForTheFixedSeed) {
  EXPECT_EQ(LuxTtsSynthesizer::noise(0, 64), LuxTtsSynthesizer::noise(0xDEADBEEFCAFEBABEull, 64));
  EXPECT_NE(LuxTtsSynthesizer::noise(1, 64), LuxTtsSynthesizer::noise(2, 64));
  // The first noise value is recomputed with the Box-Muller transform. Shifting out 11 bits leaves
  // 53, which a double holds exactly, and the factor 2^-53 maps them into [0, 1). The draw order
  // matters: the first sets the radius, the second the angle.
  SplitMix64 rng(7);
  // The DBL_MIN floor replaces a draw of zero, whose logarithm would be infinite.
  const double u1 = std::max(static_cast<double>(rng.next() >> 11) * 0x1.0p-53, DBL_MIN);
  const double u2 = std::max(static_cast<double>(rng.next() >> 11) * 0x1.0p-53, DBL_MIN);
  EXPECT_EQ(LuxTtsSynthesizer::noise(7, 1)[0],
            static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2)));
}

TEST(LuxTtsReadRows, RefusesUnusableLayoutsAndReadsPaddedRows) {
  const auto text = [](const ml::MultiArray& array) {
    return failure([&] { LuxTtsSynthesizer::readRows(array, 3, 4, "Stage"); });
  };
  struct Case {
    const char* name;
    ml::MultiArray array;
  };
  // The rank 1 array has twelve values but no rows, so a matching element count is not enough. In
  // the strided array the farthest element is 2 × 8 + 3 × 2 = 22, inside the 24 floats allocated,
  // and its deleter uses delete[] to match new[].
  const Case cases[] = {
      {"rank 1", ml::MultiArray({12}, Type::float32)},
      {"int32", ml::MultiArray({3, 4}, Type::int32)},
      {"last stride 2", ml::MultiArray(new float[24], {3, 4}, Type::float32, {8, 2}, [](void* p) { delete[] static_cast<float*>(p); })},
      {"short rows", ml::MultiArray({2, 4}, Type::float32)},
      {"short columns", ml::MultiArray({3, 3}, Type::float32)},
      {"empty batch", ml::MultiArray({0, 3, 4}, Type::float32)},
  };
  for (const Case& c : cases) {
    const LuxTtsError error = text(c.array);
    EXPECT_EQ(error.kind(), Kind::inferenceFailed) << c.name;
    EXPECT_EQ(error.text(), "Stage") << c.name;
    EXPECT_EQ(error.underlying(), "unexpected output layout: shape " + ml::shapeText(c.array.shape()) + " strides " +
                                      ml::shapeText(c.array.strides()) + " dtype " +
                                      std::to_string(ml::code(c.array.dataType())) + " for 3\u00D74 read")
        << c.name;
  }
  // Rows start 7 floats apart but hold 4 values, so row 1 begins at element 7, not 4. A leading
  // batch of 1 is accepted, and of the five rows the first three are read.
  const auto padded = paddedArray({1, 5, 4}, 7, [](std::int64_t r, std::int64_t c) { return static_cast<float>(10 * r + c); });
  EXPECT_EQ(LuxTtsSynthesizer::readRows(padded, 3, 4, "Stage"),
            (std::vector<float>{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}));
}

// A sine of the given RMS at 24 kHz.
std::vector<float> tone(std::size_t count, float rms) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The peak of a sine is its RMS times √2, so an RMS of 0.3 peaks near 0.424 and stays inside
    // ±1.
    samples[i] = rms * std::sqrt(2.0f) * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / 24000.0f);
  }
  return samples;
}

// The ids cycle through 40 values, 14 to 53 by default, so longer lists repeat them.
Ids tokens(std::size_t count, std::int64_t first = 14) {
  Ids ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = first + static_cast<std::int64_t>(i % 40);
  return ids;
}

// Runs passes against a store whose models are doubles that record their inputs. The recordings
// pile up over the runs of a test until doubles_.clear(). Members are destroyed in reverse order,
// so the store goes before the doubles that gave it its loader, and the temporary folder goes
// last.
class LuxTtsPass : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // The cache must be in the folder before the store loads from it.
    LuxTtsDoubles::makeCache(temp_.path());
    store_ = std::make_shared<LuxTtsModelStore>(temp_.path(), "gpu", std::nullopt, doubles_.loader());
    store_->loadIfNeeded();
    // Drops what loading logged, so that later log checks see the messages of the passes.
    sink_->clear();
  }
  // Each call builds a new synthesizer, so repeated runs have the store and the doubles in common
  // but no synthesizer state.
  LuxTtsSynthesisResult run(const Ids& prompt, const Ids& text, const std::vector<float>& samples,
                            std::uint64_t seed = 5, float speed = 1.0f) {
    return LuxTtsSynthesizer(store_).synthesize(prompt, text, samples, seed, speed);
  }
  LuxTtsError refused(const Ids& prompt, const Ids& text, const std::vector<float>& samples, float speed = 1.0f) {
    return failure([&] { run(prompt, text, samples, 5, speed); });
  }

  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("luxtts-pass-");
  LuxTtsDoubles doubles_;
  std::shared_ptr<LuxTtsModelStore> store_;
};

TEST_F(LuxTtsPass, RefusesRequestsThatDoNotFitBeforeAnyModelRuns) {
  // 96000 samples make (96000 + 128) / 256 = 375 mel frames, the prompt length behind most of the
  // numbers below.
  const auto loud = tone(96000, 0.3f);
  Ids wide = tokens(100);
  // 2^32 is the first value past 32 bits. The list is otherwise valid: 100 + 5 tokens and 375 + 19
  // frames pass the length checks, so the id itself is what gets refused.
  wide[3] = 1ll << 32;
  // Several rows break two limits at once and so fix the order of the checks. One prompt token and
  // three text tokens give 375 + 1125 = 1500 frames, past both 1024 and the 555 bucket, and the
  // features length is reported. With 278 prompt frames and two text tokens the total is 834,
  // which fits, so the 556 generated frames reach the bucket check.
  const struct {
    const char* name;
    Ids prompt;
    Ids text;
    std::vector<float> samples;
    // NaN compares false with everything, so the check has to ask whether speed > 0 holds; asking
    // whether speed <= 0 would let NaN through. At 1e-30 the estimate exceeds 64 bits and the
    // message shows the largest signed value instead of a wrapped one.
    float speed;
    Kind kind;
    std::string message;
  } cases[] = {
      {"no prompt tokens", {}, tokens(5), loud, 1.0f, Kind::tokenizerFailed, "prompt produced no tokens"},
      {"no target tokens", tokens(5), {}, loud, 1.0f, Kind::tokenizerFailed, "text produced no tokens"},
      {"no samples", tokens(5), tokens(5), {}, 1.0f, Kind::invalidPromptAudio, "no samples"},
      {"zero speed", tokens(5), tokens(5), loud, 0.0f, Kind::invalidPromptAudio, "speed must be > 0 (got 0.0)"},
      {"nan speed", tokens(5), tokens(5), loud, NAN, Kind::invalidPromptAudio, "speed must be > 0 (got nan)"},
      {"silence", tokens(5), tokens(5), std::vector<float>(96000, 0.0f), 1.0f, Kind::invalidPromptAudio,
       "prompt audio is silent"},
      {"too short", tokens(5), tokens(5), tone(127, 0.3f), 1.0f, Kind::invalidPromptAudio,
       "prompt too short for one mel frame"},
      {"256 slots", tokens(200), tokens(56), loud, 1.0f, Kind::inputTooLong, "prompt + text tokens 256 + pad slot > 256"},
      {"slots before frames", tokens(1), tokens(255), loud, 1.0f, Kind::inputTooLong,
       "prompt + text tokens 256 + pad slot > 256"},
      {"frames before the bucket", tokens(1), tokens(3), loud, 1.0f, Kind::inputTooLong,
       "features length 1500 > 1024 frames (shorter text or shorter prompt required)"},
      {"too many frames", tokens(1), tokens(10), loud, 1.0f, Kind::inputTooLong,
       "features length 4125 > 1024 frames (shorter text or shorter prompt required)"},
      {"past 64 bits", tokens(1), tokens(10), loud, 1e-30f, Kind::inputTooLong,
       "features length 9223372036854775807 > 1024 frames (shorter text or shorter prompt required)"},
      {"one frame", tokens(10), tokens(1), tone(512, 0.3f), 1.0f, Kind::tokenizerFailed,
       "estimated only 1 generated frames \u2014 text too short"},
      {"556 frames", tokens(1), tokens(2), tone(278 * 256, 0.3f), 1.0f, Kind::inputTooLong,
       "generated frames 556 exceed the largest vocoder bucket (555)"},
      {"wide token id", wide, tokens(5), loud, 1.0f, Kind::tokenizerFailed,
       "token id 4294967296 does not fit a 32-bit integer"},
  };
  for (const auto& c : cases) {
    const LuxTtsError error = refused(c.prompt, c.text, c.samples, c.speed);
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    EXPECT_EQ(error.text(), c.message) << c.name;
  }
  // The recordings are not cleared between cases, so this one check covers the whole table.
  EXPECT_TRUE(doubles_.stages().empty());
}

TEST_F(LuxTtsPass, PicksTheSmallestBucketThatHoldsTheFrames) {
  // With one prompt token and one text token the estimate equals the prompt's frame count, so the
  // sample count sets the generated length directly: 282 × 256 samples give 282 frames, and one
  // hop more moves to the next bucket.
  const struct {
    std::size_t promptSamples;
    std::int64_t generated;
    int bucket;
  } cases[] = {{282 * 256, 282, 282}, {283 * 256, 283, 555}};
  for (const auto& c : cases) {
    doubles_.clear();
    const auto result = run(tokens(1), tokens(1), tone(c.promptSamples, 0.3f));
    EXPECT_EQ(result.generatedFrames, c.generated);
    EXPECT_EQ(result.promptFrames, c.generated);
    EXPECT_EQ(result.featuresLength, 2 * c.generated);
    EXPECT_EQ(result.sampleRate, 48000);
    // The output is one hop short of the frame count: 282 frames give 281 × 512 = 143872 samples.
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>((c.generated - 1) * 512));
    EXPECT_EQ(doubles_.stages().back(), "Vocoder" + std::to_string(c.bucket));
  }
  // B = 255 fits.
  EXPECT_NO_THROW(run(tokens(200), tokens(55), tone(96000, 0.3f)));
}

TEST_F(LuxTtsPass, QuietPromptsAreRaisedAndTheOutputBroughtBack) {
  LuxTtsMelExtractor extractor;
  const struct {
    const char* name;
    float rms;
    float outputScale;
  } cases[] = {{"quiet", 0.01f, 0.1f}, {"loud", 0.3f, 1.0f}};
  for (const auto& c : cases) {
    doubles_.clear();
    std::vector<float> prompt = tone(24000, c.rms);
    double sum = 0;
    for (const float s : prompt) sum += static_cast<double>(s) * s;
    // The gain depends on the measured RMS, so the test measures it too instead of trusting the
    // nominal value. The sum is kept in double and narrowed before the root.
    const float rms = std::sqrt(static_cast<float>(sum / static_cast<double>(prompt.size())));
    const auto result = run(tokens(10), tokens(20), prompt);
    // Prompts below an RMS of 0.1 are raised to it before the mel is taken: 0.01 is multiplied by
    // 10. Louder ones are left as they are.
    if (rms < 0.1f) {
      for (float& s : prompt) s *= 0.1f / rms;
    }
    const auto mel = extractor.extract(prompt);
    const auto speech = doubles_.calls("FmDecoder").at(0).at("speech_condition").values;
    for (std::size_t f = 0; f < mel.size(); ++f) {
      for (std::size_t b = 0; b < 100; ++b) ASSERT_FLOAT_EQ(speech[f * 100 + b], 0.1f * mel[f][b]) << c.name;
    }
    // The vocoder double answers 0.5 throughout. A raised prompt has its gain undone on the
    // output, so an RMS of 0.01 gives about 0.05, while the loud prompt keeps 0.5.
    const float expected = c.rms < 0.1f ? 0.5f * (rms / 0.1f) : 0.5f;
    for (const float s : result.samples) ASSERT_FLOAT_EQ(s, expected) << c.name;
    EXPECT_NEAR(expected, 0.5f * c.outputScale, 1e-3) << c.name;
  }
  // Loud output is clipped.
  doubles_.sample = 1.7f;
  for (const float s : run(tokens(10), tokens(20), tone(24000, 0.3f)).samples) ASSERT_EQ(s, 1.0f);
}

TEST_F(LuxTtsPass, OnlyTheFirstFiveSecondsCondition) {
  // At 24 kHz five seconds are 120000 samples, so the two runs differ in the last 10000 samples,
  // which must have no effect.
  const auto whole = tone(130000, 0.3f);
  run(tokens(50), tokens(5), whole);
  run(tokens(50), tokens(5), std::vector<float>(whole.begin(), whole.begin() + 120000));
  const auto calls = doubles_.calls("FmDecoder");
  ASSERT_EQ(calls.size(), 8u);
  // Each run makes four decoder calls, so index 4 is the first step of the second run. Comparing x
  // as well checks the length: 120000 samples make 469 frames and 130000 would make 508, filling
  // more of x with noise.
  EXPECT_EQ(calls[0].at("speech_condition").values, calls[4].at("speech_condition").values);
  EXPECT_EQ(calls[0].at("x").values, calls[4].at("x").values);
}

TEST_F(LuxTtsPass, FeedsEveryModelWhatTheRequestMakes) {
  const Ids prompt = {20, 21, 22};
  const Ids text = {30, 31};
  const auto samples = tone(2560, 0.3f);  // F = 10, D = ceil(10 / 3 × 2) = 7
  const auto result = run(prompt, text, samples, 9);
  const std::int64_t F = 10, D = 7, E = 17, B = 5;
  EXPECT_EQ(result.generatedFrames, D);
  EXPECT_EQ(doubles_.stages(), (std::vector<std::string>{"TextEncoder", "FmDecoder", "FmDecoder", "FmDecoder",
                                                          "FmDecoder", "Vocoder282"}));
  EXPECT_TRUE(logged("LuxTTS synth: prompt 10 frames, generated 7 frames (bucket 282), 3072 samples @48kHz"));

  const Call encoder = doubles_.calls("TextEncoder").at(0);
  // The encoder takes 256 slots whatever the request. The mask is 1 on padding and 0 on the five
  // real tokens.
  std::vector<float> slots(256, 0.0f), slotMask(256, 1.0f);
  for (std::size_t i = 0; i < 5; ++i) slots[i] = static_cast<float>(i < 3 ? prompt[i] : text[i - 3]), slotMask[i] = 0;
  EXPECT_EQ(encoder.at("tokens").values, slots);
  EXPECT_EQ(encoder.at("padding_mask").values, slotMask);

  // Durations of 5 tokens over 17 frames: 3 each, then the pad slot (id 0).
  const auto durations = LuxTtsSolver::uniformDurations(5, 17);
  // The encoder double repeats a slot's token id over its 100 columns, so each frame's text
  // condition shows which token it was given. Frames 15 and 16 get index 5, equal to B, and
  // therefore zeros.
  std::vector<float> textCondition(1024 * 100, 0.0f), frameMask(1024, 1.0f);
  for (std::int64_t f = 0; f < E; ++f) {
    const int token = durations[static_cast<std::size_t>(f)];
    for (int c = 0; c < 100; ++c) textCondition[static_cast<std::size_t>(f * 100 + c)] = token < B ? slots[static_cast<std::size_t>(token)] : 0.0f;
    frameMask[static_cast<std::size_t>(f)] = 0;
  }
  LuxTtsMelExtractor extractor;
  const auto mel = extractor.extract(samples);
  std::vector<float> speech(1024 * 100, 0.0f);
  for (std::int64_t f = 0; f < F; ++f) {
    for (int c = 0; c < 100; ++c) speech[static_cast<std::size_t>(f * 100 + c)] = 0.1f * mel[static_cast<std::size_t>(f)][static_cast<std::size_t>(c)];
  }
  // Noise covers the 17 frames in use, 1700 values, and the rest of the 1024-frame input stays
  // zero.
  std::vector<float> state = LuxTtsSynthesizer::noise(9, static_cast<std::size_t>(E * 100));
  const auto times = LuxTtsSolver::timeSchedule(4, 0.5);
  const auto calls = doubles_.calls("FmDecoder");
  ASSERT_EQ(calls.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    const Call& call = calls[static_cast<std::size_t>(k)];
    const auto t = static_cast<float>(times[static_cast<std::size_t>(k)]);
    const auto next = static_cast<float>(times[static_cast<std::size_t>(k) + 1]);
    EXPECT_EQ(call.at("t").values, std::vector<float>{t}) << k;
    std::vector<float> x(1024 * 100, 0.0f);
    std::copy(state.begin(), state.end(), x.begin());
    EXPECT_EQ(call.at("x").values, x) << k;
    EXPECT_EQ(call.at("text_condition").values, textCondition) << k;
    EXPECT_EQ(call.at("speech_condition").values, speech) << k;
    EXPECT_EQ(call.at("padding_mask").values, frameMask) << k;
    EXPECT_EQ(call.at("guidance_scale").values, std::vector<float>{3.0f}) << k;
    // Replays the solver with the decoder double's constant velocity of 0.5. Each step adds (next
    // - t) × 0.5 up to rounding, the first one 1/14. The states are compared exactly, so this
    // arithmetic stays in float and keeps its order of operations.
    for (float& value : state) {
      const float clean = value + (1.0f - t) * 0.5f;
      value = k < 3 ? (1.0f - next) * (value - t * 0.5f) + next * clean : clean;
    }
  }
  const auto vocoderMel = doubles_.calls("Vocoder282").at(0).at("mel");
  EXPECT_EQ(vocoderMel.shape, (ml::Shape{1, 100, 282}));
  // The decoder state is stored frame by frame and the vocoder input band by band, hence the
  // swapped indices. The prompt's F frames are skipped, the factor 10 undoes the 0.1 applied to
  // the mel, and columns past D hold ln(1e-7), the value of silence.
  for (int c = 0; c < 100; ++c) {
    for (int j = 0; j < 282; ++j) {
      const float expected = j < D ? 10.0f * state[static_cast<std::size_t>((F + j) * 100 + c)] : -16.118095f;
      ASSERT_EQ(vocoderMel.values[static_cast<std::size_t>(c * 282 + j)], expected) << c << " " << j;
    }
  }
  // The same request gives the same samples; the seed changes the state.
  doubles_.clear();
  EXPECT_EQ(run(prompt, text, samples, 9), result);
  run(prompt, text, samples, 10);
  // After the clear, calls 0 to 3 belong to seed 9 and call 4 opens the run with seed 10. The
  // older calls were copied out before the clear.
  EXPECT_NE(doubles_.calls("FmDecoder").at(4).at("x").values, calls[0].at("x").values);
}

TEST_F(LuxTtsPass, SpeedShortensTheEstimate) {
  const auto samples = tone(96000, 0.3f);  // F = 375
  // The estimate is divided by the speed before it is rounded up: 157.5 becomes 158, and 157.5 / 2
  // = 78.75 becomes 79.
  EXPECT_EQ(run(tokens(50), tokens(21), samples, 1, 1.0f).generatedFrames, 158);
  EXPECT_EQ(run(tokens(50), tokens(21), samples, 1, 2.0f).generatedFrames, 79);
}

TEST_F(LuxTtsPass, ReadsPaddedOutputsAndNamesTheStageThatFails) {
  const auto samples = tone(24000, 0.3f);
  const auto dense = run(tokens(10), tokens(20), samples);
  doubles_.answers["TextEncoder"] = [](const ml::FeatureProvider& in) {
    const auto ids = arrayIn(in, "tokens");
    // Same values as the default answer, but with rows 128 floats apart. Reading them as if they
    // were dense would shift every row after the first and change the result.
    return paddedArray({1, 256, 100}, 128, [ids](std::int64_t r, std::int64_t) { return static_cast<float>(ids.value(r)); });
  };
  doubles_.answers["FmDecoder"] = [](const ml::FeatureProvider&) {
    return paddedArray({1, 1024, 100}, 101, [](std::int64_t, std::int64_t) { return 0.5f; });
  };
  EXPECT_EQ(run(tokens(10), tokens(20), samples), dense);

  // The encoder goes back to its default answer, so the decoder's int32 output is the one thing
  // wrong in this run.
  doubles_.answers.erase("TextEncoder");
  doubles_.answers["FmDecoder"] = [](const ml::FeatureProvider&) { return ml::MultiArray({1, 1024, 100}, Type::int32); };
  const LuxTtsError wrongType = failure([&] { run(tokens(10), tokens(20), samples); });
  EXPECT_EQ(wrongType.text(), "FmDecoder step 0");
  EXPECT_EQ(wrongType.underlying().rfind("unexpected output layout: shape [1, 1024, 100]", 0), 0u) << wrongType.underlying();
  doubles_.answers.clear();

  // The pairs hold the recorded stage name and the name in the error, which differ for the decoder
  // because the error adds the step. The request makes 94 × 2 = 188 frames, so the vocoder in play
  // is the 282 one.
  for (const auto& [stage, name] : std::vector<std::pair<std::string, std::string>>{
           {"TextEncoder", "TextEncoder"}, {"FmDecoder", "FmDecoder step 0"}, {"Vocoder282", "Vocoder282"}}) {
    // The assignment replaces the whole map, so one stage fails at a time.
    doubles_.failing = {{stage, "no compute"}};
    const LuxTtsError error = failure([&] { run(tokens(10), tokens(20), samples); });
    EXPECT_EQ(error.kind(), Kind::inferenceFailed) << stage;
    EXPECT_EQ(error.text(), name);
    EXPECT_NE(error.underlying().find("no compute"), std::string::npos) << error.underlying();
  }
}

}  // namespace
}  // namespace dezerezizi
