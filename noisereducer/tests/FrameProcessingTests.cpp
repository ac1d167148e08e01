// Frame processing and the model step: the identity model gives the input
// back delayed by the library's latency; pass-through, silence counting,
// attenuation, the stage table, clipping reports and several channels.

#include "noisereducer/src/runtime/denoise_state.h"
#include "noisereducer/src/runtime/error.h"
#include "noisereducer/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace noisereducer {
namespace {

constexpr std::size_t hop = 480;
constexpr std::size_t latency = 1440;  // conv_lookahead hops plus fft_size - hop_size

std::vector<float> noise(std::size_t samples, std::uint32_t seed, float amplitude = 0.1f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> out(samples);
  for (float& v : out) v = uniform(random);
  return out;
}

std::unique_ptr<DenoiseState> build(ModelArchive archive, DenoiseParams params = {}) {
  try {
    return denoise_state_new(std::move(archive), params);
  } catch (const error& e) {
    ADD_FAILURE() << e.render();
    return nullptr;
  }
}

// Runs whole frames of `input` (channels interleaved by frame rows: each
// frame is channels x hop samples); returns the output and the local SNRs.
std::vector<float> run(DenoiseState& state, const std::vector<float>& input, std::vector<float>* lsnrs = nullptr) {
  const std::size_t frame = state.channels * state.hop_size;
  std::vector<float> output(input.size());
  for (std::size_t at = 0; at + frame <= input.size(); at += frame) {
    const float lsnr = state.process(input.data() + at, output.data() + at);
    if (lsnrs) lsnrs->push_back(lsnr);
  }
  return output;
}

double worst_delayed_error(const std::vector<float>& input, const std::vector<float>& output, std::size_t delay,
                           float scale = 1.0f) {
  double worst = 0;
  for (std::size_t i = 0; i < delay; ++i) worst = std::max(worst, std::fabs(double(output[i])));
  for (std::size_t i = delay; i < input.size(); ++i) {
    worst = std::max(worst, std::fabs(double(output[i]) - double(scale) * input[i - delay]));
  }
  return worst;
}

// The identity archive with an encoder whose local SNR is always `lsnr`.
ModelArchive constant_lsnr_archive(float lsnr) {
  return test::archive_with(test::example_config_text(), test::constant_lsnr_encoder(lsnr));
}

TEST(FrameProcessing, IdentityModelGivesTheInputDelayedByTheLatency) {
  for (const float limit : {100.0f, 40.0f, 6.0f}) {
    SCOPED_TRACE(limit);
    auto state = build(test::load("identity.tar.gz"), DenoiseParams{.attenuation_limit_db = limit});
    ASSERT_TRUE(state);
    const std::vector<float> input = noise(hop * 60, 1);
    std::vector<float> lsnrs;
    const std::vector<float> output = run(*state, input, &lsnrs);
    EXPECT_LT(worst_delayed_error(input, output, latency), 1e-5);
    for (float l : lsnrs) EXPECT_EQ(l, 10.0f);
    // The queues keep their lengths and never grow.
    EXPECT_EQ(state->erb_stage_spectra.size(), 7u);
    EXPECT_EQ(state->erb_stage_spectra.capacity(), 7u);
    EXPECT_EQ(state->df_stage_spectra.size(), 5u);
    EXPECT_EQ(state->df_stage_spectra.capacity(), 5u);
  }
}

TEST(FrameProcessing, PassThroughCopiesEachFrameFromTheFirstCallOn) {
  auto state = build(test::load("identity.tar.gz"), DenoiseParams{.attenuation_limit_db = 0.005f});
  ASSERT_TRUE(state);
  std::vector<float> input = noise(hop * 10, 2);
  std::fill(input.begin() + hop * 4, input.begin() + hop * 8, 0.0f);  // silence passes too
  std::vector<float> lsnrs;
  const std::vector<float> output = run(*state, input, &lsnrs);
  EXPECT_EQ(output, input);
  for (float l : lsnrs) EXPECT_EQ(l, 35.0f);
  EXPECT_EQ(state->encoder->session.runCount(), 0);
  EXPECT_EQ(state->silent_frames, 0u);  // the loud frames after the silence reset the count
}

TEST(FrameProcessing, LongSilenceSkipsTheGraphsAndSilencesTheOutput) {
  auto state = build(test::load("identity.tar.gz"), DenoiseParams{.attenuation_limit_db = 100});
  ASSERT_TRUE(state);
  std::vector<float> output(hop);
  const std::vector<float> loud = noise(hop * 10, 3);
  for (std::size_t f = 0; f < 10; ++f) state->process(loud.data() + f * hop, output.data());
  // Near silence: a mean square of about 1.3e-8.
  const std::vector<float> quiet = noise(hop, 4, 2e-4f);
  const std::int64_t runs_before = state->encoder->session.runCount();
  for (std::size_t f = 1; f <= 5; ++f) {
    EXPECT_EQ(state->process(quiet.data(), output.data()), 10.0f) << "quiet frame " << f;
  }
  EXPECT_EQ(state->encoder->session.runCount(), runs_before + 5);
  EXPECT_EQ(state->silent_frames, 5u);
  for (std::size_t f = 6; f <= 12; ++f) {
    EXPECT_EQ(state->process(quiet.data(), output.data()), -15.0f) << "quiet frame " << f;
    if (f >= 7) {
      for (float v : output) ASSERT_EQ(v, 0.0f) << "quiet frame " << f;
    }
  }
  EXPECT_EQ(state->encoder->session.runCount(), runs_before + 5);
  // A frame whose mean square reaches 1e-7 runs the graphs again.
  EXPECT_EQ(state->process(loud.data(), output.data()), 10.0f);
  EXPECT_EQ(state->silent_frames, 0u);
  EXPECT_EQ(state->encoder->session.runCount(), runs_before + 6);
}

TEST(FrameProcessing, NoiseOnlyFramesComeOutAttenuatedByTheLimit) {
  // lsnr below the floor: zero gains, no deep filter; the limit mixes the
  // noisy reference back in at 10^(-6/20).
  auto state = build(constant_lsnr_archive(-20.0f), DenoiseParams{.attenuation_limit_db = 6.0f});
  ASSERT_TRUE(state);
  const std::vector<float> input = noise(hop * 40, 5);
  const std::vector<float> output = run(*state, input);
  EXPECT_LT(worst_delayed_error(input, output, latency, std::pow(10.0f, -6.0f / 20.0f)), 1e-5);
  EXPECT_EQ(state->erb_decoder->session.runCount(), 0);
  EXPECT_EQ(state->df_decoder->session.runCount(), 0);
}

TEST(FrameProcessing, ClearFramesPassUnchangedWithoutThePostFilter) {
  // lsnr above the ERB ceiling: no gains and no coefficients; the post
  // filter, although on, does not run.
  auto state = build(constant_lsnr_archive(40.0f), DenoiseParams{.attenuation_limit_db = 100});
  ASSERT_TRUE(state);
  state->set_post_filter_beta(0.5f);
  const std::vector<float> input = noise(hop * 40, 6);
  const std::vector<float> output = run(*state, input);
  EXPECT_LT(worst_delayed_error(input, output, latency), 1e-5);
}

TEST(FrameProcessing, TheLocalSnrChoosesTheStages) {
  struct stage_case {
    float lsnr;
    float max_df;
    bool erb_runs, df_runs;
    enum { none, zeros, decoded } gains;
    bool coefficients;
  };
  const float nan = std::nanf("");
  const stage_case cases[] = {
      {-15.0f, 35.0f, true, true, stage_case::decoded, true},
      {-15.01f, 35.0f, false, false, stage_case::zeros, false},
      {35.0f, 35.0f, true, true, stage_case::decoded, true},
      {35.01f, 35.0f, false, false, stage_case::none, false},
      {25.0f, 20.0f, true, false, stage_case::decoded, false},
      {nan, 35.0f, true, true, stage_case::decoded, true},
  };
  for (const stage_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lsnr << " with ceiling " << c.max_df);
    test::log_capture log;
    auto state = build(constant_lsnr_archive(c.lsnr), DenoiseParams{.lsnr_max_df_db = c.max_df});
    ASSERT_TRUE(state);
    const model_step_result step = state->run_models();
    EXPECT_EQ(state->erb_decoder->session.runCount(), c.erb_runs ? 1 : 0);
    EXPECT_EQ(state->df_decoder->session.runCount(), c.df_runs ? 1 : 0);
    EXPECT_EQ(state->encoder->session.runCount(), 1);
    EXPECT_EQ(step.coefficients != nullptr, c.coefficients);
    if (c.gains == stage_case::none) {
      EXPECT_EQ(step.gains, nullptr);
    } else {
      ASSERT_NE(step.gains, nullptr);
      ASSERT_EQ(step.gain_rows, 1u);
      ASSERT_EQ(step.gain_row_length, 32u);
      for (std::size_t b = 0; b < 32; ++b) EXPECT_EQ(step.gains[b], c.gains == stage_case::zeros ? 0.0f : 1.0f);
    }
    if (std::isnan(c.lsnr)) {
      EXPECT_TRUE(std::isnan(step.lsnr));
    } else {
      EXPECT_EQ(step.lsnr, c.lsnr);
    }
    EXPECT_TRUE(log.has_prefix(logging::level::trace, "Enhancing frame with lsnr "));
  }
}

TEST(FrameProcessing, TheStepsTraceRecord) {
  auto state = build(test::load("identity.tar.gz"));
  ASSERT_TRUE(state);
  test::log_capture log;
  state->run_models();
  EXPECT_TRUE(log.has(logging::level::trace,
                      "Enhancing frame with lsnr  10.0 dB. Applying stage 1: true and stage 2: true."));
}

TEST(FrameProcessing, TheNormalisationMovesBetweenCallsOnOneSpectrum) {
  auto state = build(test::load("identity.tar.gz"));
  ASSERT_TRUE(state);
  const std::vector<float> bins = noise(481 * 2, 7, 0.01f);
  state->set_spectrum(bins.data());
  state->run_models();
  const std::vector<float> first(state->erb_features.values<float>().begin(), state->erb_features.values<float>().end());
  const std::vector<float> bins_before(state->feat_spec.values<float>().begin(), state->feat_spec.values<float>().end());
  state->set_spectrum(bins.data());
  state->run_models();
  const std::vector<float> second(state->erb_features.values<float>().begin(),
                                  state->erb_features.values<float>().end());
  EXPECT_NE(first, second);
  EXPECT_NE(bins_before, std::vector<float>(state->feat_spec.values<float>().begin(), state->feat_spec.values<float>().end()));
}

TEST(FrameProcessing, ClippingIsReportedAboveThePeakLimit) {
  auto state = build(test::load("identity.tar.gz"));
  ASSERT_TRUE(state);
  std::vector<float> input(hop, 0.1f), output(hop);
  test::log_capture log;
  input[7] = 0.9999f;
  state->process(input.data(), output.data());
  EXPECT_FALSE(log.has_prefix(logging::level::warn, "Possible clipping"));
  input[7] = -0.99991f;
  state->process(input.data(), output.data());
  EXPECT_TRUE(log.has(logging::level::warn, "Possible clipping detected (1.000)."));
  input[7] = 1.5f;
  state->process(input.data(), output.data());
  EXPECT_TRUE(log.has(logging::level::warn, "Possible clipping detected (1.500)."));
}

TEST(FrameProcessing, TwoChannelsShareOneRowOfGains) {
  // The mean merge gives one row of gains for both channels; each channel
  // comes back as its own input, delayed.
  auto state = build(test::load("identity.tar.gz"), DenoiseParams{.channels = 2, .attenuation_limit_db = 100});
  ASSERT_TRUE(state);
  const std::vector<float> left = noise(hop * 30, 8), right = noise(hop * 30, 9, 0.3f);
  std::vector<float> frames;
  for (std::size_t f = 0; f < 30; ++f) {
    frames.insert(frames.end(), left.begin() + f * hop, left.begin() + (f + 1) * hop);
    frames.insert(frames.end(), right.begin() + f * hop, right.begin() + (f + 1) * hop);
  }
  const std::vector<float> output = run(*state, frames);
  std::vector<float> out_left, out_right;
  for (std::size_t f = 0; f < 30; ++f) {
    out_left.insert(out_left.end(), output.begin() + f * 2 * hop, output.begin() + (f * 2 + 1) * hop);
    out_right.insert(out_right.end(), output.begin() + (f * 2 + 1) * hop, output.begin() + (f + 1) * 2 * hop);
  }
  EXPECT_LT(worst_delayed_error(left, out_left, latency), 1e-5);
  EXPECT_LT(worst_delayed_error(right, out_right, latency), 1e-5);
}

double level_db(const std::vector<float>& signal, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(signal[i]) * signal[i];
  return 10 * std::log10(sum / double(to - from) + 1e-20);
}

TEST(FrameProcessing, OurHandDesignedArchivesQuietSteadyNoiseAndKeepALoudTone) {
  // Three seconds of white noise, then a second of a 440 Hz tone 20 dB
  // above it, then noise again; no limit. The shipped estimator and the
  // earlier level gate.
  for (const char* archive : {"NoiseModel3_onnx.tar.gz", "level_gate.tar.gz"}) {
    SCOPED_TRACE(archive);
    auto state = build(test::load(archive), DenoiseParams{.attenuation_limit_db = 100});
    ASSERT_TRUE(state);
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 0.01f);
    std::vector<float> input(48000 * 5);
    for (std::size_t i = 0; i < input.size(); ++i) {
      input[i] = normal(random);
      if (i >= 48000 * 3 && i < 48000 * 4) input[i] += 0.1414f * std::sin(2 * 3.14159265f * 440.0f * float(i) / 48000);
    }
    std::vector<float> lsnrs;
    const std::vector<float> output = run(*state, input, &lsnrs);
    for (float l : lsnrs) {
      ASSERT_GE(l, -15.0f);
      ASSERT_LE(l, 35.0f);
    }
    for (float v : output) ASSERT_TRUE(std::isfinite(v));
    // Noise after the floor has formed (2 to 3 s), against the input.
    const std::size_t second = 48000;
    EXPECT_LT(level_db(output, 2 * second + latency, 3 * second), level_db(input, 2 * second, 3 * second) - 15);
    // The tone's second, in the middle, keeps its level within 1 dB.
    EXPECT_NEAR(level_db(output, 3 * second + latency + 4800, 4 * second - 4800),
                level_db(input, 3 * second + 4800, 4 * second - 4800 - latency), 1.0);
  }
}

TEST(FrameProcessing, TheTemporalArchiveRunsFrameByFrame) {
  auto state = build(test::load("temporal.tar.gz"));
  ASSERT_TRUE(state);
  std::vector<float> lsnrs;
  const std::vector<float> output = run(*state, noise(hop * 50, 12), &lsnrs);
  for (float v : output) ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(state->encoder->session.runCount(), 50);
}

TEST(FrameProcessing, GraphsThatDoNotFitTheirConfigurationFailTheFrame) {
  const std::pair<const char*, const char*> cases[] = {
      {"broken/empty_lsnr.tar.gz", "lsnr output is empty"},
      {"broken/wide_mask.tar.gz", "axes 1 and 2 must have length 1"},
      {"broken/short_coefs.tar.gz", "not the 960 of [1, 96, 5, 2]"},
  };
  for (const auto& [archive, part] : cases) {
    SCOPED_TRACE(archive);
    auto state = build(test::load(archive));
    ASSERT_TRUE(state);
    std::vector<float> input = noise(hop, 10), output(hop);
    try {
      state->process(input.data(), output.data());
      ADD_FAILURE() << "processed";
    } catch (const error& e) {
      EXPECT_NE(e.render().find(part), std::string::npos) << e.render();
    }
  }
}

}  // namespace
}  // namespace noisereducer
