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
using tirlow::testing::NoiseModel;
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

// The largest difference between out[i] and in[i - shift] away from the
// ends, where the converters settle.
double worstDifference(const std::vector<float>& out, const std::vector<float>& in, std::ptrdiff_t shift,
                       std::size_t margin) {
  double worst = 0;
  for (std::size_t i = margin; i + margin < in.size(); ++i) {
    worst = std::max(worst, double(std::abs(out[i] - in[std::size_t(std::ptrdiff_t(i) - shift)])));
  }
  return worst;
}

double levelDB(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return 10 * std::log10(sum / double(to - from));
}

}  // namespace

TEST(NoiseReducer, StrengthBecomesAnAttenuationLimit) {
  EXPECT_EQ(NoiseReducer::attenuationLimit(0), 6.0f);
  EXPECT_EQ(NoiseReducer::attenuationLimit(0.25), 14.5f);
  EXPECT_EQ(NoiseReducer::attenuationLimit(1), 40.0f);
  EXPECT_EQ(NoiseReducer::attenuationLimit(-3), 6.0f);
  EXPECT_TRUE(std::isnan(NoiseReducer::attenuationLimit(std::numeric_limits<double>::infinity())));

  NoiseModel model(NoiseModel::identity);
  NoiseReducer reducer(model.archive(), {}, 0.25, 48000);
  EXPECT_EQ(reducer.attenuationLimitDB(), 14.5f);
  EXPECT_NO_THROW(NoiseReducer(model.archive(), {}, -0.0, 48000));
}

TEST(NoiseReducer, RefusesStrengthsAndRatesOutsideTheirRange) {
  NoiseModel model(NoiseModel::identity);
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
  NoiseModel model(NoiseModel::identity);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  NoiseReducer reducer(model.archive(), {{2, 5}, {7, 8}, {1, 3}, {4, 4}, {9, 8}, {nan, 10}, {8, 8.5}}, 0.5, 1000);
  EXPECT_EQ(reducer.regions(), (std::vector<std::pair<double, double>>{{1000, 5000}, {7000, 8500}}));
}

TEST(NoiseReducer, CleanedFramesLineUpWithTheirInput) {
  // The identity model gives its input back three hops late: with the
  // latency removed, cleaned frame k is input frame k, not one frame off.
  NoiseModel model(NoiseModel::identity);
  {
    // At 48 kHz nothing is converted.
    const Samples input = {tirlow::testing::noise(30000, 0.1, 1), tirlow::testing::noise(30000, 0.1, 2)};
    NoiseReducer reducer(model.archive(), {}, 0.5, 48000);
    const auto out = reduce(reducer, input, 4096, 1000);
    for (std::size_t c = 0; c < 2; ++c) {
      ASSERT_EQ(out[c].size(), input[c].size());
      EXPECT_LT(worstDifference(out[c], input[c], 0, 0), 1e-5) << c;
      EXPECT_GT(worstDifference(out[c], input[c], 1, 1), 1e-2) << c;
      EXPECT_GT(worstDifference(out[c], input[c], -1, 1), 1e-2) << c;
    }
  }
  // Through 48 kHz and back, in blocks of another size.
  for (const double rate : {44100.0, 16000.0, 96000.0}) {
    const Samples input = {tones(std::size_t(rate), rate)};
    NoiseReducer reducer(model.archive(), {}, 0.5, rate);
    const auto out = reduce(reducer, input, 3000);
    ASSERT_EQ(out[0].size(), input[0].size());
    EXPECT_LT(worstDifference(out[0], input[0], 0, 2000), 1e-4) << rate;
    EXPECT_GT(worstDifference(out[0], input[0], 1, 2000), 1e-2) << rate;
    EXPECT_GT(worstDifference(out[0], input[0], -1, 2000), 1e-2) << rate;
  }
}

TEST(NoiseReducer, TheShippedGateQuietsSteadyNoiseWithinItsLimit) {
  // Steady noise at 44.1 kHz, lowered by no more than the attenuation limit
  // that the strength gives (6 dB at 0, 40 dB at 1). The earlier level gate
  // learns the floor in a second or so and lets the first half second pass
  // nearly whole; the shipped estimator knows the floor within a few frames
  // and lowers the noise from the start. Its reduction may pass the limit by
  // a fraction of a decibel: the round trip through 48 kHz drops the
  // noise's top above 20 kHz.
  const double rate = 44100;
  const Samples input = {tirlow::testing::noise(std::size_t(5 * rate), 0.05, 4)};
  const auto settled = [&](const std::vector<float>& x) { return levelDB(x, std::size_t(2.5 * rate), x.size()); };
  const double before = settled(input[0]);
  const struct {
    const char* archive;
    double strength;
    double least, most;  // dB of reduction
    bool learns;         // whether the first half second passes
  } cases[] = {
      {NoiseModel::levelGate, 0, 3, 6.5, true},   {NoiseModel::levelGate, 0.25, 8, 14.5, true},
      {NoiseModel::levelGate, 1, 15, 40, true},   {NoiseModel::gate, 0, 5, 6.5, false},
      {NoiseModel::gate, 0.25, 13.5, 15, false}, {NoiseModel::gate, 1, 30, 40.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " at " + std::to_string(c.strength));
    NoiseModel model(c.archive);
    NoiseReducer reducer(model.archive(), {}, c.strength, rate);
    const auto out = reduce(reducer, input, 8192)[0];
    ASSERT_EQ(out.size(), input[0].size());
    const double reduction = before - settled(out);
    EXPECT_GT(reduction, c.least);
    EXPECT_LT(reduction, c.most);
    const double firstHalfSecond = levelDB(input[0], 0, std::size_t(rate / 2));
    if (c.learns) {
      EXPECT_NEAR(levelDB(out, 0, std::size_t(rate / 2)), firstHalfSecond, 1);
    } else {
      EXPECT_LT(levelDB(out, 0, std::size_t(rate / 2)), firstHalfSecond - c.least + 1);
    }
  }
}

TEST(NoiseReducer, MusicPassesDryWithRaisedCosineFades) {
  // A stand-in whose cleaned sound is silence shows the dry weights exactly.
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
  EXPECT_EQ(FakeDenoise::settings().creates, 1);  // the state made at creation serves channel 0
}

TEST(NoiseReducer, EveryInputFrameComesOutOnce) {
  NoiseModel model(NoiseModel::identity);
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
  NoiseModel model(NoiseModel::identity);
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
