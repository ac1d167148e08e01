#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "SignalFixtures.h"
#include "SoundChainSupport.h"
#include "TirlowEngine/SoundChain/NoiseReducer.h"

using namespace tirlow;
using tirlow::testing::FakeDenoise;
using tirlow::testing::FakeNoiseModel;
using tirlow::testing::Samples;

namespace {

template <class F>
NoiseReducerError reducerErrorOf(F&& body) {
  try {
    body();
  } catch (const NoiseReducerError& error) {
    return error;
  }
  ADD_FAILURE() << "no NoiseReducerError";
  return NoiseReducerError::resamplingFailed();
}

// Runs channels through a reducer in blocks and collects everything,
// checking that output frames come in order without gaps.
Samples reduce(NoiseReducer& reducer, const Samples& input, std::size_t block, std::int64_t start = 0) {
  Samples out(input.size());
  std::int64_t next = start;
  const auto collect = [&](const AudioBlock& got) {
    if (got.frames() == 0) return;
    EXPECT_EQ(got.start, next);
    next += got.frames();
    for (std::size_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), got.channels[c].begin(), got.channels[c].end());
  };
  for (std::size_t at = 0; at < input[0].size(); at += block) {
    Samples piece;
    for (const auto& channel : input) {
      piece.emplace_back(channel.begin() + std::ptrdiff_t(at),
                         channel.begin() + std::ptrdiff_t(std::min(at + block, channel.size())));
    }
    collect(reducer.process(start + std::int64_t(at), piece));
  }
  collect(reducer.finish());
  return out;
}

std::vector<float> tones(std::size_t frames, double rate) {
  std::vector<float> x(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    x[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * t) + 0.1 * std::sin(2 * std::numbers::pi * 3100 * t + 1));
  }
  return x;
}

}  // namespace

TEST(NoiseReducer, StrengthBecomesAnAttenuationLimit) {
  EXPECT_EQ(NoiseReducer::attenuationLimit(0), 6.0f);
  EXPECT_EQ(NoiseReducer::attenuationLimit(0.25), 14.5f);
  EXPECT_EQ(NoiseReducer::attenuationLimit(1), 40.0f);
  EXPECT_EQ(NoiseReducer::attenuationLimit(-3), 6.0f);
  EXPECT_TRUE(std::isnan(NoiseReducer::attenuationLimit(std::numeric_limits<double>::infinity())));

  FakeNoiseModel model;
  NoiseReducer reducer(model.archive(), {}, 0.25, 48000);
  EXPECT_EQ(reducer.attenuationLimitDB(), 14.5f);
  EXPECT_EQ(FakeDenoise::settings().lastLimit, 14.5f);
  EXPECT_NO_THROW(NoiseReducer(model.archive(), {}, -0.0, 48000));
}

TEST(NoiseReducer, RefusesStrengthsAndRatesOutsideTheirRange) {
  FakeNoiseModel model;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double strength : {1.5, -0.1, nan}) {
    const auto error = reducerErrorOf([&] { NoiseReducer(model.archive(), {}, strength, 48000); });
    EXPECT_EQ(error.kind(), NoiseReducerError::Kind::invalidStrength);
  }
  EXPECT_EQ(NoiseReducerError::invalidStrength(1.5).message(), "the noise strength must be a number from 0 to 1, not 1.5");
  for (double rate : {0.0, -44100.0, nan}) {
    EXPECT_EQ(reducerErrorOf([&] { NoiseReducer(model.archive(), {}, 0.5, rate); }).kind(),
              NoiseReducerError::Kind::invalidSampleRate);
  }
  EXPECT_EQ(NoiseReducerError::invalidSampleRate(0).message(),
            "the sample rate must be a positive number of hertz, not 0.0");
  EXPECT_EQ(reducerErrorOf([&] { NoiseReducer(model.archive(), {}, 2, 0); }), NoiseReducerError::invalidStrength(2));
  EXPECT_EQ(NoiseReducerError::resamplingFailed().message(), "the sample rate converter of the noise reducer failed");
  // The archive's problems surface at creation.
  EXPECT_THROW(NoiseReducer(model.folder() / "missing.tar.gz", {}, 0.5, 48000), DenoiserError);
}

TEST(NoiseReducer, RegionsAreSortedAndMerged) {
  FakeNoiseModel model;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  NoiseReducer reducer(model.archive(), {{2, 5}, {7, 8}, {1, 3}, {4, 4}, {9, 8}, {nan, 10}, {8, 8.5}}, 0.5, 1000);
  EXPECT_EQ(reducer.regions(), (std::vector<std::pair<double, double>>{{1000, 5000}, {7000, 8500}}));
}

TEST(NoiseReducer, CleanedFramesLineUpWithTheirInput) {
  FakeNoiseModel model;
  // At 48 kHz nothing is converted: the stand-in's pass-through comes out
  // sample for sample, latency removed.
  {
    const Samples input = {tirlow::testing::noise(30000, 0.1, 1), tirlow::testing::noise(30000, 0.1, 2)};
    NoiseReducer reducer(model.archive(), {}, 0.5, 48000);
    EXPECT_EQ(reduce(reducer, input, 4096, 1000), input);
    EXPECT_EQ(FakeDenoise::settings().creates, 2);  // one state per channel, the first one reused
  }
  // At 44.1 kHz the round trip through 48 kHz keeps the timing.
  for (const double rate : {44100.0, 16000.0}) {
    const Samples input = {tones(std::size_t(rate), rate)};
    NoiseReducer reducer(model.archive(), {}, 0.5, rate);
    const auto out = reduce(reducer, input, 3000);
    ASSERT_EQ(out[0].size(), input[0].size());
    double worst = 0;
    for (std::size_t i = 2000; i + 2000 < input[0].size(); ++i) worst = std::max(worst, double(std::abs(out[0][i] - input[0][i])));
    EXPECT_LT(worst, 1e-4) << rate;
  }
}

TEST(NoiseReducer, MusicPassesDryWithRaisedCosineFades) {
  FakeNoiseModel model;
  FakeDenoise::settings().gain = 0;  // the cleaned sound is silence
  const Samples input = {std::vector<float>(96000, 0.5f)};
  NoiseReducer reducer(model.archive(), {{1.0, 1.5}}, 0.5, 48000);
  const auto out = reduce(reducer, input, 8192)[0];
  ASSERT_EQ(out.size(), 96000u);
  EXPECT_EQ(out[48000], 0.5f);
  EXPECT_EQ(out[60000], 0.5f);
  EXPECT_EQ(out[72000], 0.5f);
  EXPECT_FLOAT_EQ(out[48000 - 1200], 0.25f);  // 25 ms out: weight 0.5
  EXPECT_FLOAT_EQ(out[72000 + 1200], 0.25f);
  EXPECT_NEAR(out[48000 - 600], 0.5 * (0.5 + 0.5 * std::cos(std::numbers::pi * 600 / 2400)), 1e-6);
  EXPECT_EQ(out[48000 - 2400], 0.0f);  // 50 ms out: cleaned alone
  EXPECT_EQ(out[72000 + 2400], 0.0f);
  EXPECT_EQ(out[10000], 0.0f);
}

TEST(NoiseReducer, EveryInputFrameComesOutOnce) {
  FakeNoiseModel model;
  for (const double rate : {48000.0, 44100.0, 22050.0, 8000.0}) {
    NoiseReducer reducer(model.archive(), {}, 0.5, rate);
    const Samples block = {tirlow::testing::noise(8192, 0.1, 3)};
    std::int64_t next = 500;
    std::int64_t total = 0;
    for (const AudioBlock& got : {reducer.process(500, block), reducer.process(500 + 8192, block), reducer.finish()}) {
      if (got.frames() == 0) continue;
      EXPECT_EQ(got.start, next) << rate;
      next += got.frames();
      total += got.frames();
    }
    EXPECT_EQ(total, 16384) << rate;
  }
  NoiseReducer unused(model.archive(), {}, 0.5, 48000);
  const AudioBlock nothing = unused.finish();
  EXPECT_EQ(nothing.start, 0);
  EXPECT_TRUE(nothing.channels.empty());
}

TEST(NoiseReducerDeathTest, MisuseStopsTheProcess) {
  FakeNoiseModel model;
  const Samples block = {std::vector<float>(100, 0.1f)};
  EXPECT_DEATH(
      {
        NoiseReducer reducer(model.archive(), {}, 0.5, 48000);
        reducer.finish();
        reducer.finish();
      },
      "finish once");
  EXPECT_DEATH(
      {
        NoiseReducer reducer(model.archive(), {}, 0.5, 48000);
        reducer.process(0, block);
        reducer.process(200, block);
      },
      "continues the input");
  EXPECT_DEATH(
      {
        NoiseReducer reducer(model.archive(), {}, 0.5, 48000);
        reducer.process(0, block);
        reducer.process(100, {block[0], block[0]});
      },
      "channel count");
  EXPECT_DEATH(
      {
        NoiseReducer reducer(model.archive(), {}, 0.5, 48000);
        reducer.process(0, {{0.1f, 0.2f}, {0.1f}});
      },
      "one length");
  EXPECT_DEATH(
      {
        NoiseReducer reducer(model.archive(), {}, 0.5, 48000);
        reducer.process(0, {});
      },
      "at least one channel");
}
