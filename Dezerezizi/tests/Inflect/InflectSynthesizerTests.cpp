// The Inflect synthesizer on function models (InflectDoubles.h): the token
// range, durations and buckets, the latent noise, the audio's cut, fades
// and clamp, output reading and every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Dezerezizi/Inflect/InflectError.h"
#include "Dezerezizi/Inflect/InflectSynthesizer.h"
#include "Dezerezizi/tests/Inflect/InflectDoubles.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi::testing::inflect_synthesis {
namespace {

using namespace inflecttest;
using Kind = InflectError::Kind;

// The latent noise as the rule states it: SplitMix64 uniforms of the top
// 24 bits plus one over 2^24, and r·cos, r·sin pairs.
std::vector<float> referenceNormals(std::uint64_t seed, std::size_t count) {
  // Zero and the SplitMix64 increment start the same stream, because zero is swapped for that
  // increment before the first draw. The noise test compares the two seeds directly.
  std::uint64_t s = seed == 0 ? 0x9e3779b97f4a7c15ull : seed;
  const auto uniform = [&] {
    s += 0x9e3779b97f4a7c15ull;
    std::uint64_t x = s;
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    // The shift leaves 24 bits, 0 to 16777215, and the added one moves them to 1 to 16777216. All
    // of these are exact in a float, so the uniform lies in (0, 1]: the logarithm below never sees
    // zero, and a draw of exactly 1 gives a radius of 0.
    return static_cast<float>((x >> 40) + 1) / 16777216.0f;
  };
  std::vector<float> out;
  while (out.size() < count) {
    // The order of the draws is part of the rule: the first sets the radius, the second the angle.
    // Swapping them would give other, equally normal numbers and break the exact comparison.
    const float u1 = uniform(), u2 = uniform();
    const float r = std::sqrt(-2.0f * std::log(u1));
    const float theta = 6.283185f * u2;
    out.push_back(r * std::cos(theta));
    out.push_back(r * std::sin(theta));
  }
  // Values are added in pairs, so an odd count overshoots by one; for 3 the loop makes 4 and the
  // last sine is dropped.
  out.resize(count);
  return out;
}

// Ids run 1 to 170 and then start again, so none is 0: index 169 gives 170, index 170 gives 1 and
// index 511 gives 2.
std::vector<std::int32_t> idsOf(std::int64_t count) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) ids[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(1 + i % 170);
  return ids;
}

// The log duration that the synthesizer's exponential turns back into about this many frames. The
// tests pick values well away from whole numbers, such as 2.75 and not 3.0, so single-precision
// error cannot push the rounding up to the next frame.
float logOf(double frames) { return static_cast<float>(std::log(frames)); }

// Joins one set of function models to one store at a time. A test sets up doubles_, calls
// synthesizer() and then reads the recorded calls from the same doubles_; for other settings it
// replaces doubles_ and builds a new synthesizer.
class InflectSynthesis : public LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    InflectDoubles::makeCache(root_);
  }

  // Builds a new store from the loader of the current doubles_, so doubles_ must be in place
  // before this call. The store is loaded here and kept in store_, where a test can look at its
  // buckets after the synthesis.
  InflectSynthesizer synthesizer() {
    store_ = std::make_shared<InflectModelStore>(InflectVariant::micro, root_, ComputeUnits::cpuOnly, doubles_->loader());
    store_->loadIfNeeded();
    return InflectSynthesizer{store_, InflectVariant::micro};
  }
  // Counts the places that are exactly 1 in the mask given to the synthesizer model, which is the
  // number of frames in use rather than the padded bucket length.
  std::int64_t framesOf(const InflectDoubles::Call& call) const {
    std::int64_t frames = 0;
    for (const float m : call.frameMask) frames += m == 1.0f;
    return frames;
  }
  // Runs one synthesis that must be refused and returns its error. It leaves the new doubles_ and
  // store_ in the fixture, so the caller can check how far the run got. If nothing is thrown the
  // test is marked failed, and the error returned at the end only gives the caller a value to go
  // on with.
  InflectError failure(const std::function<void(InflectDoubles&)>& configure, std::vector<std::int32_t> ids,
                       float speed = 1.0f) {
    doubles_ = std::make_unique<InflectDoubles>();
    configure(*doubles_);
    try {
      synthesizer().synthesize(ids, 1, 0.667f, speed);
    } catch (const InflectError& error) {
      return error;
    }
    ADD_FAILURE() << "no InflectError";
    return InflectError::notInitialized();
  }

  // Members are initialised in the order they are declared, so temp_ must stay ahead of root_,
  // which takes its path. Destruction runs the other way: the store and the doubles go before the
  // temporary folder's owner.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("inflect-synthesis-");
  fs::path root_ = temp_.path();
  std::unique_ptr<InflectDoubles> doubles_ = std::make_unique<InflectDoubles>();
  std::shared_ptr<InflectModelStore> store_;
};

TEST_F(InflectSynthesis, TakesOneTo512Ids) {
  auto synth = synthesizer();
  EXPECT_FALSE(synth.synthesize(idsOf(512), 1, 0.667f, 1.0f).empty());
  const auto call = doubles_->encoderCalls().back();
  EXPECT_EQ(std::count(call.mask.begin(), call.mask.end(), 1.0f), 512);
  EXPECT_EQ(call.tokens[511], static_cast<float>(idsOf(512)[511]));

  // The first counts outside the range on either side. Clearing the calls first matters, since the
  // 512-id run was recorded: the empty list then shows that the count is refused before the
  // encoder runs.
  for (const std::int64_t count : {0, 513}) {
    doubles_->clear();
    try {
      synth.synthesize(idsOf(count), 1, 0.667f, 1.0f);
      ADD_FAILURE() << count;
    } catch (const InflectError& error) {
      EXPECT_EQ(error.kind(), Kind::inputProcessingFailed);
      EXPECT_EQ(error.localizedDescription(),
                "Inflect input processing failed: token count " + std::to_string(count) + " out of range (1...512)");
    }
    EXPECT_TRUE(doubles_->encoderCalls().empty());
  }

  // Ids go in the first places, ones in the mask, zeros after them.
  doubles_->clear();
  // The 0 in the middle is a real id and keeps a mask of 1, while the 0 in the fourth place is
  // padding with a mask of 0. The mask, not the id, tells them apart.
  synth.synthesize(std::vector<std::int32_t>{7, 0, 9}, 1, 0.667f, 1.0f);
  const auto three = doubles_->encoderCalls().back();
  EXPECT_EQ(std::vector<float>(three.tokens.begin(), three.tokens.begin() + 4), (std::vector<float>{7, 0, 9, 0}));
  EXPECT_EQ(std::vector<float>(three.mask.begin(), three.mask.begin() + 4), (std::vector<float>{1, 1, 1, 0}));
}

TEST_F(InflectSynthesis, DurationsRoundUpAfterTheSpeedAndPickTheBucket) {
  const struct {
    std::vector<float> logw;
    float speed;
    std::int64_t frames;
    std::int64_t bucket;
  } cases[] = {
      {{logOf(2.75)}, 1.0f, 3, 256},
      {{logOf(2.9)}, 2.0f, 2, 256},           // 1.45 rounds up: halved first
      {{logOf(2.2), logOf(2.2)}, 2.0f, 4, 256},  // 1.1 each, not ceil(2.2) / 2
      {{logOf(0.1)}, 1.0f, 1, 256},           // any positive value gets a frame
      {{logOf(0.2)}, 2.0f, 1, 256},
      {{logOf(255.5)}, 1.0f, 256, 256},
      {{logOf(256.5)}, 1.0f, 257, 384},
      {{logOf(1023.5), logOf(1023.5)}, 1.0f, 2048, 2048},
      {{logOf(1024.5), -200.0f}, 1.0f, 1025, 2048},  // e^-200 is 0 in single precision
  };
  for (const auto& c : cases) {
    doubles_ = std::make_unique<InflectDoubles>();
    doubles_->logw = c.logw;
    const auto samples = synthesizer().synthesize(idsOf(static_cast<std::int64_t>(c.logw.size())), 1, 0.667f, c.speed);
    const auto call = doubles_->synthesizerCalls().back();
    EXPECT_EQ(framesOf(call), c.frames) << c.logw[0] << " speed " << c.speed;
    EXPECT_EQ(call.shape, (ml::Shape{1, 192, c.bucket})) << c.logw[0];
    // One frame is 256 samples, so 3 frames give 768, whatever the length of the bucket they ran
    // in.
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(256 * c.frames)) << c.logw[0];
  }

  // A duration of 0 stays 0 when rounded up, so two such tokens leave no frame at all. That is
  // refused with an error instead of giving empty audio.
  const auto zero = failure([](auto& d) { d.logw = std::vector<float>{-200.0f, -200.0f}; }, idsOf(2));
  EXPECT_EQ(zero.localizedDescription(), "Inflect input processing failed: predicted zero total duration");
  // The tokens round up to 1024 + 1024 + 1 = 2049, one frame more than the largest bucket holds.
  const auto overflow = failure([](auto& d) { d.logw = std::vector<float>{logOf(1023.5), logOf(1023.5), logOf(0.5)}; },
                                idsOf(3));
  EXPECT_EQ(overflow.kind(), Kind::durationOverflow);
  EXPECT_EQ(overflow.frames(), 2049);
  EXPECT_EQ(overflow.maxFrames(), 2048);
  // doubles_ and store_ still belong to the overflow run, so these show that the total is checked
  // before a bucket is loaded or the synthesizer model runs.
  EXPECT_TRUE(doubles_->synthesizerCalls().empty());
  EXPECT_TRUE(store_->loadedBuckets().empty());
}

TEST_F(InflectSynthesis, LatentFramesDrawTheNoiseFrameByFrameThenChannelByChannel) {
  // Durations 1, 2, 1: frames 0 to 3 of tokens 5, 7, 7, 9.
  doubles_->logw = std::vector<float>{logOf(0.75), logOf(1.75), logOf(0.75)};
  auto synth = synthesizer();
  const std::vector<std::int32_t> ids{5, 7, 9};
  // The middle token lasts two frames, so its means appear twice, yet each of the two frames draws
  // its own noise.
  const std::int32_t frameToken[] = {5, 7, 7, 9};
  const std::int64_t C = 192, F = 256;
  const auto latent = [&](std::uint64_t seed, float scale) {
    doubles_->clear();
    synth.synthesize(ids, seed, scale, 1.0f);
    return doubles_->synthesizerCalls().back();
  };
  const auto expected = [&](std::uint64_t seed, float scale) {
    // Noise is needed for the four frames in use only, 4 x 192 values; the padded frames of the
    // bucket stay at the zeros that z starts with.
    const auto noise = referenceNormals(seed, 4 * C);
    std::vector<float> z(static_cast<std::size_t>(C * F), 0.0f);
    for (std::int64_t f = 0; f < 4; ++f) {
      for (std::int64_t c = 0; c < C; ++c) {
        // The two index orders differ. Noise is drawn a whole frame at a time, while z is stored a
        // whole channel at a time: frame 1 of channel 0 takes noise 192 and lands at z[1], and
        // frame 0 of channel 1 takes noise 1 and lands at z[256].
        z[static_cast<std::size_t>(c * F + f)] = scriptedMean(frameToken[f], c) +
                                                 scale * noise[static_cast<std::size_t>(f * C + c)] *
                                                     std::exp(scriptedLogDeviation(c));
      }
    }
    return z;
  };
  const auto seeded = latent(11, 0.667f);
  // The comparison is exact, bit rounding included, so the reference has to do the same
  // single-precision steps in the same order as the synthesizer.
  EXPECT_EQ(seeded.z, expected(11, 0.667f));
  EXPECT_EQ(std::vector<float>(seeded.frameMask.begin(), seeded.frameMask.begin() + 5), (std::vector<float>{1, 1, 1, 1, 0}));
  EXPECT_EQ(latent(0, 0.667f).z, latent(0x9e3779b97f4a7c15ull, 0.667f).z);
  EXPECT_EQ(latent(0, 0.667f).z, expected(0, 0.667f));
  EXPECT_NE(latent(12, 0.667f).z, seeded.z);
  // Without noise the frames are the expanded means.
  EXPECT_EQ(latent(11, 0.0f).z, expected(11, 0.0f));
  // The same call gives the same samples.
  EXPECT_EQ(synth.synthesize(ids, 11, 0.667f, 1.0f), synth.synthesize(ids, 11, 0.667f, 1.0f));
}

TEST_F(InflectSynthesis, AudioIsCutToItsFramesFadedAndClamped) {
  const auto constant = [](std::size_t count, float value) {
    return [count, value](std::int64_t, std::int64_t) { return std::vector<float>(count, value); };
  };
  // Builds the expected audio for a constant signal. The gain is applied before the clamp: for 2.0
  // with a fade of 120, sample 60 is 2.0 x 0.5 = 1.0, so the signal is at full level from there
  // on, where clamping first would give 0.5. The middle is limited from above only, which is
  // enough for the positive values passed here.
  const auto fadedOver = [](std::size_t count, std::size_t fade, float value, float limit) {
    std::vector<float> out(count, std::min(value, limit));
    for (std::size_t k = 0; k < fade; ++k) {
      const float gain = static_cast<float>(k) / static_cast<float>(fade);
      out[k] = out[count - 1 - k] = std::clamp(value * gain, -limit, limit);
    }
    return out;
  };
  // The fade is 120 samples or half the audio, whichever is less: 700 samples fade over 120, 100
  // over 50, 2 over 1 and a single sample not at all. The gain starts at 0, which is why two
  // samples both become 0.
  const struct {
    const char* what;
    std::function<std::vector<float>(std::int64_t, std::int64_t)> audio;
    std::vector<float> expected;
  } cases[] = {
      {"100 samples fade over 50", constant(100, 0.5f), fadedOver(100, 50, 0.5f, 1.0f)},
      {"one sample stays", constant(1, 0.7f), {0.7f}},
      {"two samples", constant(2, 0.7f), {0.0f, 0.0f}},
      {"above 1 comes back as 1", constant(700, 2.0f), fadedOver(700, 120, 2.0f, 1.0f)},
      {"below -1 comes back as -1", constant(1, -3.0f), {-1.0f}},
      // 3 frames of scripted ids: 768 samples kept of 900.
      {"cut to D x 256", constant(900, 0.5f), fadedOver(768, 120, 0.5f, 1.0f)},
  };
  for (const auto& c : cases) {
    doubles_ = std::make_unique<InflectDoubles>();
    // 2.75 rounds up to 3 frames, which allows 768 samples. Shorter model audio keeps its own
    // length; it is not padded to 768.
    doubles_->logw = std::vector<float>{logOf(2.75)};
    doubles_->audio = c.audio;
    EXPECT_EQ(synthesizer().synthesize(idsOf(1), 1, 0.667f, 1.0f), c.expected) << c.what;
  }
  // Half of three is one, so only the two end samples are silenced and the middle one is left
  // alone. The vector is changed in place.
  std::vector<float> odd{0.0f, 1.0f, 1.0f};
  InflectSynthesizer::applyFades(odd);
  EXPECT_EQ(odd, (std::vector<float>{0.0f, 1.0f, 0.0f}));
}

TEST_F(InflectSynthesis, OutOfRangeNumbersAreRefused) {
  for (const float speed : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    const auto error = failure([](auto&) {}, idsOf(3), speed);
    EXPECT_EQ(error.localizedDescription(), "Inflect input processing failed: speed must be a positive finite number")
        << speed;
    // The speed is checked before any model runs, so a bad one costs no encoder call.
    EXPECT_TRUE(doubles_->encoderCalls().empty()) << speed;
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::vector<float> logw;
    const char* description;
  } durations[] = {
      {{0.0f, inf}, "Inflect input processing failed: non-finite duration at token 1"},
      {{nan, 0.0f}, "Inflect input processing failed: non-finite duration at token 0"},
      {{0.0f, 0.0f, 89.0f}, "Inflect input processing failed: non-finite duration at token 2"},  // e^89 is inf
  };
  // The check is made on the duration after the exponential, and the message counts tokens from 0.
  // A finite log duration such as 89 is therefore refused too.
  for (const auto& c : durations) {
    const auto error = failure([&](auto& d) { d.logw = c.logw; }, idsOf(static_cast<std::int64_t>(c.logw.size())));
    EXPECT_EQ(error.localizedDescription(), c.description);
  }
  // Huge finite durations report a frame count; two of them saturate.
  const auto one = failure([](auto& d) { d.logw = std::vector<float>{80.0f}; }, idsOf(1));
  EXPECT_EQ(one.kind(), Kind::durationOverflow);
  // e^80 is about 5.5e34, finite as a float but far beyond a 64-bit integer, so the count of one
  // token is capped at 2^62 before it is converted.
  EXPECT_EQ(one.frames(), std::int64_t{1} << 62);
  const auto two = failure([](auto& d) { d.logw = std::vector<float>{80.0f, 80.0f, 0.0f}; }, idsOf(3));
  // Two capped tokens add up to 2^63, one more than the type can hold, so the sum stops at 2^63 -
  // 1. The third token's single frame must leave it there and not wrap to a negative total, which
  // would pass for a short one.
  EXPECT_EQ(two.frames(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(two.localizedDescription(),
            "Predicted duration 9223372036854775807 frames exceeds the largest bucket (2048); shorten the input chunk.");
  // A speed that makes a duration infinite.
  const auto slow = failure([](auto& d) { d.logw = std::vector<float>{80.0f}; }, idsOf(1), 1e-10f);
  // The speed is itself positive and finite, so it passes its own check; 5.5e34 / 1e-10 then
  // leaves the range of a float, and the error names the token.
  EXPECT_EQ(slow.localizedDescription(), "Inflect input processing failed: non-finite duration at token 0");
}

TEST_F(InflectSynthesis, OutputsAreReadByNameAndChecked) {
  // Makes an edit that swaps one named output for an array of the given shape filled with 0.5. It
  // captures by value, because the edit is called long after the arguments are gone.
  const auto replace = [](const char* name, ml::Shape shape, Type type = Type::float32) {
    return [=](Outputs& out) {
      std::int64_t count = 1;
      for (const auto d : shape) count *= d;
      out.insert_or_assign(name, arrayOf(shape, std::vector<float>(static_cast<std::size_t>(count), 0.5f), type));
    };
  };
  // The needed sizes follow from the run: logw needs a value for each of the 5 ids, while the
  // means and deviations need the full 192 x 512 = 98304 whatever the id count. One channel less
  // gives 191 x 512 = 97792.
  const struct {
    const char* what;
    std::function<void(InflectDoubles&)> configure;
    const char* description;
  } cases[] = {
      {"logw short", [&](auto& d) { d.editEncoder = replace("logw", {1, 1, 4}); },
       "Inflect CoreML prediction failed: 'logw' holds 4 values; at least 5 needed"},
      {"m_p short", [&](auto& d) { d.editEncoder = replace("m_p", {1, 100}); },
       "Inflect CoreML prediction failed: 'm_p' holds 100 values; at least 98304 needed"},
      {"logs_p short", [&](auto& d) { d.editEncoder = replace("logs_p", {1, 191, 512}); },
       "Inflect CoreML prediction failed: 'logs_p' holds 97792 values; at least 98304 needed"},
      {"logw missing", [](auto& d) { d.editEncoder = [](Outputs& out) { out.erase("logw"); }; },
       "Inflect CoreML prediction failed: missing output 'logw'"},
      {"m_p of integers", [&](auto& d) { d.editEncoder = replace("m_p", {1, 192, 512}, Type::int32); },
       "Inflect CoreML prediction failed: unsupported dtype for 'm_p'"},
      {"no audio", [](auto& d) { d.audio = [](std::int64_t, std::int64_t) { return std::vector<float>{}; }; },
       "Inflect CoreML prediction failed: 'audio' holds 0 values; at least 1 needed"},
      {"encoder fails", [](auto& d) { d.failing.insert("encoder"); }, "Inflect CoreML prediction failed: encoder exploded"},
      {"synthesizer fails", [](auto& d) { d.failing.insert("synthesizer"); },
       "Inflect CoreML prediction failed: synthesizer exploded"},
  };
  for (const auto& c : cases) {
    const auto error = failure(c.configure, idsOf(5));
    EXPECT_EQ(error.kind(), Kind::predictionFailed) << c.what;
    EXPECT_EQ(error.localizedDescription(), c.description) << c.what;
  }

  // Half and double precision are read as floats.
  doubles_ = std::make_unique<InflectDoubles>();
  // Mixed types in one run show that each output is converted by its own type. Half precision
  // rounds the values, hence the tolerances below in place of exact comparisons.
  doubles_->outputTypes = {{"m_p", Type::float16}, {"logw", Type::float64}, {"audio", Type::float16}};
  const auto samples = synthesizer().synthesize(std::vector<std::int32_t>{50}, 1, 0.0f, 1.0f);
  const auto call = doubles_->synthesizerCalls().back();
  EXPECT_EQ(framesOf(call), 3);  // 1 + 50 mod 3
  // The noise scale was 0, so the latent is the bare mean of the token.
  EXPECT_NEAR(call.z[0], scriptedMean(50, 0), 1e-3);
  ASSERT_EQ(samples.size(), 768u);
  // Sample 400 lies between the fades, which cover the first 120 and the last 120 of 768 samples,
  // so it shows the model's value unscaled.
  EXPECT_NEAR(samples[400], 0.25f + 0.001f, 1e-3);

  // No encoder: the store was never loaded.
  InflectSynthesizer unloaded{std::make_shared<InflectModelStore>(InflectVariant::micro, root_, ComputeUnits::cpuOnly,
                                                                   doubles_->loader()),
                              InflectVariant::micro};
  try {
    unloaded.synthesize(idsOf(3), 1, 0.667f, 1.0f);
    ADD_FAILURE() << "no error";
  } catch (const InflectError& error) {
    EXPECT_EQ(error.kind(), Kind::notInitialized);
  }
}

}  // namespace
}  // namespace dezerezizi::testing::inflect_synthesis
