// The Supertonic-3 synthesis pipeline on function models: tensors and their
// shapes, durations and speed, the noise latent and its padding to a Neural
// Engine bucket, the flow's passes, output conformance, the vocoder's
// length, and the refusals of unusable steps and durations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "Dezerezizi/Supertonic3/Supertonic3MultiArray.h"
#include "Dezerezizi/Supertonic3/Supertonic3Noise.h"
#include "Dezerezizi/Supertonic3/Supertonic3Synthesizer.h"
#include "Dezerezizi/tests/Supertonic3/Supertonic3TestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using namespace supertonic3test;
using Kind = Supertonic3Error::Kind;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;

// Runs the whole synthesis on scripted stage models and checks both what the stages were given and
// what comes out. A test sets fields of script_, builds a synthesizer over a temporary cache,
// synthesizes a short text and reads the recorded inputs back from seen_. The predicted durations
// fix the number of latent frames, seeded noise of that length goes through the estimator once per
// step, and the vocoder's samples are cut to the duration. Synthesizers built in one test share
// script_ and seen_, so a setting stays in force until it is changed. The later tests call the
// array builders and noise functions directly, without this fixture.
class Supertonic3Pipeline : public testing::LogCapture {
 protected:
  // A store of doubles for the family, loaded from a placeholder cache.
  Supertonic3Synthesizer synthesizer(VE option = VE::dynamic(Q::int8), std::uint64_t seed = 7,
                                     std::vector<std::int64_t> indexer = asciiIndexer()) {
    // The indexer goes to the cache before it is moved into the text processor below. In the other
    // order the cache would be given a moved-from vector.
    placeholderCache(temp_.path(), option, indexer);
    auto store =
        std::make_shared<Supertonic3ModelStore>(temp_.path(), ComputeUnits::cpuOnly, option, doubles_.loader());
    // The store's accessors throw notInitialized until a load has run, so the synthesizer is
    // handed a store that is already loaded.
    store->loadIfNeeded();
    return Supertonic3Synthesizer(AppLogger("com.zoviva", "Supertonic3Synthesizer"), store,
                                  Supertonic3UnicodeProcessor(std::move(indexer)), seededSource(seed));
  }

  // The error of one synthesis of "Hi".
  Supertonic3Error failure(const Supertonic3Synthesizer& s, int steps = 2,
                           const Supertonic3VoiceStyle& voice = flatVoice()) {
    // Only Supertonic3Error is caught. An exception of another type leaves the helper and fails
    // the test by itself.
    try {
      s.synthesize("Hi", "en", voice, steps, 1.0f);
    } catch (const Supertonic3Error& error) {
      return error;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a value must still be
    // returned. Its kind is a filler, since the test has failed by then.
    ADD_FAILURE() << "synthesized";
    return Supertonic3Error::notInitialized();
  }

  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("supertonic3-pipeline-");
  StageDoubles doubles_;
  // References into doubles_, which must stay declared above them: members are initialized in
  // declaration order, and both are bound through its pointers.
  Script& script_ = *doubles_.script;
  Recording& seen_ = *doubles_.recording;
};

TEST_F(Supertonic3Pipeline, TwoSecondsMakeTwentyNineFramesAndAtMost88200Samples) {
  script_.durations = std::vector<float>{2.0f};
  const auto result = synthesizer().synthesize("Hello world", "en", flatVoice(), 1, 1.0f);
  EXPECT_EQ(seen_.textIdsShape, (ml::Shape{1, 128}));
  EXPECT_EQ(seen_.textMaskShape, (ml::Shape{1, 1, 128}));
  EXPECT_EQ(seen_.styleTtlShape, (ml::Shape{1, 50, 256}));
  EXPECT_EQ(seen_.styleDpShape, (ml::Shape{1, 8, 16}));
  ASSERT_EQ(seen_.estimatorLatentShapes.size(), 1u);
  // 2.0 s × 44100 is 88,200 samples. A frame covers 512 × 6 = 3072 samples, and 88,200 / 3072 =
  // 28.7 rounds up to 29 frames. The 144 channels are 24 × 6.
  EXPECT_EQ(seen_.estimatorLatentShapes[0], (ml::Shape{1, 144, 29}));
  EXPECT_EQ(seen_.vocoderShape, (ml::Shape{1, 144, 29}));
  EXPECT_TRUE(seen_.textEmbPassedOn);
  EXPECT_EQ(result.duration, 2.0f);
  // Rounding up to whole frames gives 888 samples too many, and these are dropped from the end.
  // The last sample kept is therefore number 88199 of the vocoder's ramp.
  ASSERT_EQ(result.samples.size(), 88200u);  // of 29 × 3072 = 89,088
  EXPECT_EQ(result.samples.back(), rampSample(88199));
}

TEST_F(Supertonic3Pipeline, SpeedDividesDurationsWithFloors) {
  // Two floors are at work. Speeds below 0.05, zero and negative ones included, count as 0.05, so
  // 0.01 s becomes 0.2 s. The result is then held to at least 0.05 s: 0.1 / 4 = 0.025 is raised to
  // 0.05.
  const struct {
    float speed, predicted, seconds;
  } cases[] = {
      {1.0f, 2.0f, 2.0f},   {2.0f, 2.0f, 1.0f},   {0.0f, 0.01f, 0.2f}, {0.05f, 0.01f, 0.2f},
      {-3.0f, 0.01f, 0.2f}, {1.0f, 0.01f, 0.05f}, {4.0f, 0.1f, 0.05f},
  };
  for (const auto& c : cases) {
    const auto scaled = Supertonic3Synthesizer::scaledDurations(std::vector<float>{c.predicted}, c.speed);
    EXPECT_FLOAT_EQ(scaled[0], c.seconds) << c.speed << " " << c.predicted;
  }
  script_.durations = std::vector<float>{0.01f};
  const auto s = synthesizer();
  // Zero steps skip the estimator, which has no part in the length, and speed 0 must not divide by
  // zero.
  EXPECT_FLOAT_EQ(s.synthesize("Hi", "en", flatVoice(), 0, 0.0f).duration, 0.2f);
  // 0.01 / 0.05 in float is just under 0.2, so the floor takes 8819.
  const float floored = Supertonic3Synthesizer::scaledDurations(std::vector<float>{0.01f}, 0.05f)[0];
  EXPECT_EQ(Supertonic3Synthesizer::sampleCount(floored, 44100), 8819);
  EXPECT_EQ(s.synthesize("Hi", "en", flatVoice(), 0, 0.05f).samples.size(), 8819u);
  // At speed 1 the 0.01 s prediction is lifted to 0.05 s, and 0.05 × 44100 = 2205 samples.
  EXPECT_EQ(s.synthesize("Hi", "en", flatVoice(), 0, 1.0f).samples.size(), 2205u);
}

TEST_F(Supertonic3Pipeline, NeuralEngineBucketsPadTheLatentAndTheVocoderGetsItsFrames) {
  script_.durations = std::vector<float>{2.0f};
  const auto s = synthesizer(VE::aneBucketed(Q::int8));
  s.synthesize("Hi", "en", flatVoice(), 2, 1.0f);
  ASSERT_EQ(seen_.estimatorLatentShapes.size(), 2u);
  for (std::size_t pass = 0; pass < 2; ++pass) {
    // The 29 frames fit the smallest bucket, so each pass sees 128 frames, 99 of them padding.
    EXPECT_EQ(seen_.estimatorLatentShapes[pass], (ml::Shape{1, 144, 128}));
    const auto& latent = seen_.estimatorLatents[pass];
    const auto& mask = seen_.estimatorMasks[pass];
    // The mask marks the real frames and not the bucket: ones up to frame 28, zeros from there on.
    for (std::size_t t = 0; t < 128; ++t) EXPECT_EQ(mask[t], t < 29 ? 1.0f : 0.0f) << t;
    for (std::size_t c = 0; c < 144; ++c) {
      // Values are stored channel by channel, so frame t of channel c is at c × 128 + t. The
      // padding has to be zero on the second pass too, where the latent is the estimator's own
      // output and no longer the padded noise.
      for (std::size_t t = 29; t < 128; ++t) ASSERT_EQ(latent[c * 128 + t], 0.0f) << c << " " << t;
    }
  }
  EXPECT_EQ(seen_.loadedNames.back(), "VectorEstimatorVariants/VectorEstimator_v2_L128_int8.mlmodelc");
  // The vocoder gets the first 29 frames of every channel of the last pass.
  ASSERT_EQ(seen_.vocoderShape, (ml::Shape{1, 144, 29}));
  const auto& last = seen_.estimatorLatents[1];
  for (std::size_t c = 0; c < 144; ++c) {
    for (std::size_t t = 0; t < 29; ++t) {
      // The scripted estimator moves a value halfway to 1 on each pass, so 0.2 becomes 0.6. The
      // recorded latents are inputs, hence the formula is applied once more to the last one to get
      // what the vocoder receives.
      const float expected = last[c * 128 + t] + 0.5f * (1.0f - last[c * 128 + t]);
      // The row stride changes from 128 to 29 here. Copying the first 144 × 29 values in one block
      // would mix padding of the early channels into the vocoder's input.
      ASSERT_FLOAT_EQ(seen_.vocoderLatent[c * 29 + t], expected) << c << " " << t;
    }
  }
}

TEST_F(Supertonic3Pipeline, StepsRunTheEstimatorWithTheirIndexAndCount) {
  script_.durations = std::vector<float>{0.5f};
  synthesizer().synthesize("Hi", "en", flatVoice(), 3, 1.0f);
  // The step index counts from 0 and the total stays the same, so the last pass gets 2 of 3, not 3
  // of 3.
  EXPECT_EQ(seen_.currentSteps, (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(seen_.totalSteps, (std::vector<float>{3, 3, 3}));
  // Each pass takes the last one's output.
  for (std::size_t i = 0; i < seen_.estimatorLatents[1].size(); ++i) {
    const float before = seen_.estimatorLatents[0][i];
    ASSERT_FLOAT_EQ(seen_.estimatorLatents[1][i], before + 0.5f * (1.0f - before));
  }
}

TEST_F(Supertonic3Pipeline, NoStepsSendTheNoiseStraightToTheVocoder) {
  script_.durations = std::vector<float>{1.0f};
  synthesizer(VE::dynamic(Q::int8), 99).synthesize("Hi", "en", flatVoice(), 0, 1.0f);
  EXPECT_EQ(seen_.estimatorCalls, 0);
  // A fresh source with the same seed draws the same bytes, which makes the noise comparable value
  // by value. The synthesizer must draw nothing from its source before the latent for this to
  // hold.
  const auto expected = Supertonic3Synthesizer::sampleInitialLatent(std::vector<float>{1.0f},
                                                                    Supertonic3Config::defaults(), seededSource(99));
  // 44,100 / 3072 = 14.36, rounded up to 15 frames.
  EXPECT_EQ(expected.length, 15);
  EXPECT_EQ(seen_.vocoderShape, (ml::Shape{1, 144, 15}));
  EXPECT_EQ(seen_.vocoderLatent, expected.values);
}

TEST_F(Supertonic3Pipeline, EstimatorOutputsAreConformedOrRefused) {
  script_.durations = std::vector<float>{1.0f};
  const auto reference = synthesizer().synthesize("Hi", "en", flatVoice(), 2, 1.0f);
  const auto refVocoder = seen_.vocoderLatent;

  // A float16 output of the right count is widened; so is a flat one.
  script_.float16Latent = true;
  synthesizer().synthesize("Hi", "en", flatVoice(), 2, 1.0f);
  ASSERT_EQ(seen_.vocoderLatent.size(), refVocoder.size());
  // Half precision cannot match exactly. The noise reaches at most about 4.29, and from 4 to 8
  // neighbouring float16 values lie 2^-8, about 0.0039, apart.
  for (std::size_t i = 0; i < refVocoder.size(); ++i) ASSERT_NEAR(seen_.vocoderLatent[i], refVocoder[i], 4e-3);
  script_.float16Latent = false;
  script_.flatLatentShape = true;
  EXPECT_EQ(synthesizer().synthesize("Hi", "en", flatVoice(), 2, 1.0f), reference);
  // The recorded shape is the second pass's input, so the flat output of the first pass was given
  // its three dimensions again before it was fed back.
  EXPECT_EQ(seen_.estimatorLatentShapes.back(), (ml::Shape{1, 144, 15}));
  EXPECT_EQ(seen_.vocoderLatent, refVocoder);

  script_.flatLatentShape = false;
  // One value less than 144 × 15 = 2160 cannot be reshaped, so the count of 2159 is reported in
  // place of a shape.
  script_.estimatorCountChange = -1;
  const auto error = failure(synthesizer());
  EXPECT_EQ(error.kind(), Kind::invalidTensorShape);
  EXPECT_EQ(error.localizedDescription(),
            "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 15], got count=2159");

  // An output already right goes to the next pass as it is.
  const ml::MultiArray right({1, 144, 15}, ml::MultiArrayDataType::float32);
  EXPECT_TRUE(Supertonic3Synthesizer::conformLatent(right, {1, 144, 15}).isSameArray(right));
  // The count agrees but the shape does not, so a different array comes back instead of the one
  // passed in.
  EXPECT_FALSE(Supertonic3Synthesizer::conformLatent(right, {144, 15}).isSameArray(right));
}

TEST_F(Supertonic3Pipeline, TheVocoderOutputIsCutToTheFirstDuration) {
  // The duration sets an upper limit of 44,100 samples and no lower one: 50,000 are cut, while
  // 1000 stay 1000 without padding. The reported duration remains 1.0 in either case.
  const struct {
    std::int64_t wavSamples;
    std::size_t expected;
  } cases[] = {{1000, 1000}, {50000, 44100}, {44100, 44100}, {1, 1}};
  script_.durations = std::vector<float>{1.0f};
  for (const auto& c : cases) {
    script_.wavSamples = c.wavSamples;
    const auto result = synthesizer().synthesize("Hi", "en", flatVoice(), 1, 1.0f);
    EXPECT_EQ(result.samples.size(), c.expected) << c.wavSamples;
    EXPECT_EQ(result.duration, 1.0f);
  }
  // No duration: no frames, and every sample the vocoder gives.
  script_.durations = std::vector<float>{};
  script_.wavSamples = 300;
  const auto empty = synthesizer().synthesize("Hi", "en", flatVoice(), 1, 1.0f);
  EXPECT_EQ(seen_.estimatorLatentShapes.back(), (ml::Shape{1, 144, 0}));
  EXPECT_EQ(empty.samples.size(), 300u);
  EXPECT_EQ(empty.duration, 0.0f);
  // Two durations are two batch items, which the [1, C, B] latent cannot hold.
  script_.durations = std::vector<float>{0.5f, 2.0f};
  EXPECT_EQ(failure(synthesizer()).message(), "tensor");
}

TEST_F(Supertonic3Pipeline, MissingOutputsNameTheirStage) {
  const struct {
    std::string output;
    std::string description;
  } cases[] = {
      {"duration", "Supertonic3 duration_predictor inference failed: missing 'duration' output"},
      {"text_emb", "Supertonic3 text_encoder inference failed: missing 'text_emb' output"},
      {"denoised_latent", "Supertonic3 vector_estimator inference failed: missing 'denoised_latent' output"},
      {"wav", "Supertonic3 vocoder inference failed: missing 'wav' output"},
  };
  for (const auto& c : cases) {
    // Assigning a new list restores the output dropped in the round before, so one stage fails at
    // a time.
    script_.dropOutputs = {c.output};
    EXPECT_EQ(failure(synthesizer()).localizedDescription(), c.description);
  }
}

TEST_F(Supertonic3Pipeline, UnusableStepsAndDurationsAreRefusedBeforeTheLatent) {
  EXPECT_EQ(failure(synthesizer(), -1).localizedDescription(),
            "Supertonic3 vector_estimator inference failed: steps must not be negative (got -1)");
  // The step count is checked before the first model runs, so a bad call costs no inference.
  EXPECT_EQ(seen_.durationCalls, 0);
  // Infinity and NaN have no sample count, and 1e30 × 44100 is far beyond a 64-bit integer, whose
  // limit is about 9.22e18. Converting such a value would be undefined behaviour, so the check
  // must precede the conversion.
  const struct {
    float duration;
    std::string text;
  } cases[] = {
      {std::numeric_limits<float>::infinity(), "inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {1e30f, "1e+30"},
  };
  for (const auto& c : cases) {
    script_.durations = std::vector<float>{c.duration};
    EXPECT_EQ(failure(synthesizer()).localizedDescription(),
              "Supertonic3 duration_predictor inference failed: duration " + c.text + " s is not a usable length");
  }
  EXPECT_EQ(seen_.estimatorCalls, 0);
  EXPECT_EQ(seen_.vocoderCalls, 0);
  // The largest duration whose sample count fits still gets through the check.
  EXPECT_EQ(Supertonic3Synthesizer::sampleCount(2.0e14f, 44100),
            static_cast<std::int64_t>(static_cast<double>(2.0e14f) * 44100));
}

TEST_F(Supertonic3Pipeline, InputsOfTheWrongSize) {
  // Short "data": the style's tensor cannot be made.
  Supertonic3VoiceStyle voice = flatVoice();
  // The shape [1, 50, 256] needs 12,800 values, so this is 100 short while the style's dims still
  // claim the full shape.
  voice.ttlValues.resize(12700);
  const auto error = failure(synthesizer(), 2, voice);
  EXPECT_EQ(error.kind(), Kind::invalidTensorShape);
  EXPECT_EQ(error.message(), "tensor");
  EXPECT_EQ(error.expected(), "[1, 50, 256]");
  EXPECT_EQ(
      error.got(),
      "len=12700 (Supertonic3 makeFloat32 tensor shape mismatch: expected 12800 (shape [1, 50, 256]), got 12700)");
  // The style tensors are built before the duration predictor runs, so the mismatch shows up with
  // no inference done.
  EXPECT_EQ(seen_.durationCalls, 0);

  // Ids are clamped to 32 bits on their way into "text_ids".
  std::vector<std::int64_t> wide(128, std::int64_t{1} << 40);
  wide['<'] = -(std::int64_t{1} << 40);
  script_.durations = std::vector<float>{0.1f};
  synthesizer(VE::dynamic(Q::int8), 7, wide).synthesize("Hi", "en", flatVoice(), 0, 1.0f);
  // '<' alone has the negative entry, so the smallest id in front shows that the processed text
  // starts with that character and not with the "H" that was passed.
  EXPECT_EQ(seen_.textIds[0], std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(seen_.textIds[1], std::numeric_limits<std::int32_t>::max());
  // The table holds no zero, so a 0 here is padding after the end of the text.
  EXPECT_EQ(seen_.textIds[12], 0);
}

TEST(Supertonic3MultiArray, BuildersCheckTheCountAgainstTheShape) {
  const std::vector<float> three{1, 2, 3};
  try {
    Supertonic3MultiArray::makeFloat32(three, {2, 2});
    FAIL() << "made";
  } catch (const Supertonic3Error& error) {
    EXPECT_EQ(error.message(), "makeFloat32");
    EXPECT_EQ(error.expected(), "4 (shape [2, 2])");
    EXPECT_EQ(error.got(), "3");
  }
  const std::vector<std::int32_t> two{1, 2};
  try {
    Supertonic3MultiArray::makeInt32(two, {});
    FAIL() << "made";
  } catch (const Supertonic3Error& error) {
    EXPECT_EQ(error.message(), "makeInt32");
    // The product over an empty shape is 1, so a scalar takes exactly one value and two are
    // refused.
    EXPECT_EQ(error.expected(), "1 (shape [])");
  }
  const auto scalar = Supertonic3MultiArray::makeInt32(std::vector<std::int32_t>{5}, {});
  EXPECT_EQ(scalar.count(), 1);
  EXPECT_EQ(scalar.data<std::int32_t>()[0], 5);
  const auto array = Supertonic3MultiArray::makeFloat32(three, {1, 3});
  EXPECT_EQ(Supertonic3MultiArray::floatValues(array), three);
  EXPECT_EQ(Supertonic3MultiArray::floatValues(floats({1, -2}, {2}, ml::MultiArrayDataType::float64)),
            (std::vector<float>{1, -2}));
  EXPECT_EQ(Supertonic3MultiArray::floatValues(floats({0.5f, 3}, {2}, ml::MultiArrayDataType::float16)),
            (std::vector<float>{0.5f, 3}));
  EXPECT_EQ(Supertonic3MultiArray::floatValues(floats({7, -8}, {2}, ml::MultiArrayDataType::int32)),
            (std::vector<float>{7, -8}));
  // A strided view is read in index order, not storage order.
  std::vector<float> storage{1, 2, 3, 4};
  // A stride of 2 picks storage positions 0 and 2. Copying the first two stored values would give
  // 1, 2 instead.
  const ml::MultiArray column(storage.data(), {2}, ml::MultiArrayDataType::float32, {2});
  EXPECT_EQ(Supertonic3MultiArray::floatValues(column), (std::vector<float>{1, 3}));
}

TEST(Supertonic3Noise, BoxMullerOver24BitUniforms) {
  // Zero bytes: u1 floored at 0.0001, u2 = 0.
  std::vector<std::uint8_t> zeros(6, 0);
  std::vector<float> one(1);
  Supertonic3Noise::standardNormalFromBytes(zeros, one);
  EXPECT_FLOAT_EQ(one[0], static_cast<float>(std::sqrt(-2.0 * std::log(0.0001))));
  // u1 = 0.5, u2 = 0.25, 0.5, 0.75.
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t k : {0x400000u, 0x800000u, 0xC00000u}) {
    // The low byte comes first: 00 00 80 is 0x800000, and over 2^24 that is 0.5.
    bytes.insert(bytes.end(), {0x00, 0x00, 0x80, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                               static_cast<std::uint8_t>(k >> 16)});
  }
  std::vector<float> three(3);
  Supertonic3Noise::standardNormalFromBytes(bytes, three);
  const double radius = std::sqrt(-2.0 * std::log(0.5));
  EXPECT_NEAR(three[0], 0.0, 1e-6);
  // u2 = 0.5 is half a turn, where the cosine is -1, so the value is minus the radius, about
  // -1.177. The quarter turns give 0, which tells the cosine form from the sine form.
  EXPECT_NEAR(three[1], -radius, 1e-6);
  EXPECT_NEAR(three[2], 0.0, 1e-6);

  // The fast fill keeps to the formula, and the values are standard normal.
  const auto source = seededSource(5);
  std::vector<std::uint8_t> drawn(6 * 100000);
  source(drawn);
  std::vector<float> values(100000);
  Supertonic3Noise::standardNormalFromBytes(drawn, values);
  double sum = 0, squares = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float reference = Supertonic3Noise::boxMuller(Supertonic3Noise::uniformOf(&drawn[6 * i]),
                                                        Supertonic3Noise::uniformOf(&drawn[6 * i + 3]));
    // The tolerance grows with the value, as the rounding error of a float does.
    ASSERT_NEAR(values[i], reference, 2e-6 * (1.0 + std::fabs(reference))) << i;
    sum += values[i];
    squares += values[i] * values[i];
  }
  // The mean of 100,000 values strays by about 0.003 and the mean square by about 0.0045, so 0.02
  // leaves room. The fixed seed makes the outcome repeatable.
  EXPECT_NEAR(sum / 1e5, 0.0, 0.02);
  EXPECT_NEAR(squares / 1e5, 1.0, 0.02);

  // The system's source gives a different latent each time.
  std::vector<float> a(64), b(64);
  Supertonic3Noise::fillStandardNormal(a, Supertonic3Noise::systemRandomSource());
  Supertonic3Noise::fillStandardNormal(b, Supertonic3Noise::systemRandomSource());
  EXPECT_NE(a, b);
}

TEST(Supertonic3Noise, InitialLatentMasksEachItemPastItsOwnLength) {
  const auto latent = Supertonic3Synthesizer::sampleInitialLatent(std::vector<float>{2.0f, 1.0f},
                                                                  Supertonic3Config::defaults(), seededSource(3));
  EXPECT_EQ(latent.batch, 2);
  EXPECT_EQ(latent.channels, 144);
  // The batch shares one length, that of its longest item: 29 frames for 2 s, although 1 s needs
  // 15.
  EXPECT_EQ(latent.length, 29);
  ASSERT_EQ(latent.values.size(), 2u * 144 * 29);
  for (std::size_t t = 0; t < 29; ++t) {
    EXPECT_EQ(latent.mask[t], 1.0f);
    EXPECT_EQ(latent.mask[29 + t], t < 15 ? 1.0f : 0.0f) << t;
  }
  for (std::size_t c = 0; c < 144; ++c) {
    for (std::size_t t = 0; t < 29; ++t) {
      // Items follow one another, each with 144 rows of 29 values, so the second item starts at
      // row 144. Its tail is zeroed while the first item has noise in all its frames.
      const float value = latent.values[(144 + c) * 29 + t];
      if (t >= 15)
        ASSERT_EQ(value, 0.0f);
      else
        ASSERT_NE(value, 0.0f);
      ASSERT_NE(latent.values[c * 29 + t], 0.0f);
    }
  }
  // No durations: no frames.
  const auto none = Supertonic3Synthesizer::sampleInitialLatent({}, Supertonic3Config::defaults(), seededSource(3));
  EXPECT_EQ(none.length, 0);
  EXPECT_TRUE(none.values.empty());
}

}  // namespace
}  // namespace dezerezizi
