// Construction of the state: configuration values and their failures, the
// attenuation factor, the model type, the queues and the channel count.

#include "noisereducer/src/runtime/denoise_state.h"
#include "noisereducer/src/runtime/error.h"
#include "noisereducer/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace noisereducer {
namespace {

using test::archive_with;
using test::example_config_text;

std::unique_ptr<DenoiseState> build(ModelArchive archive, DenoiseParams params = {}) {
  try {
    return denoise_state_new(std::move(archive), params);
  } catch (const error& e) {
    ADD_FAILURE() << e.render();
    return nullptr;
  }
}

// The rendered error of a construction that must fail.
std::string construction_error(ModelArchive archive, DenoiseParams params = {}) {
  try {
    denoise_state_new(std::move(archive), params);
  } catch (const error& e) {
    return e.render();
  }
  ADD_FAILURE() << "the state was built";
  return {};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DenoiseState, TheExampleConfiguration) {
  test::log_capture log;
  const auto state = build(test::load("identity.tar.gz"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->sr, 48000u);
  EXPECT_EQ(state->hop_size, 480u);
  EXPECT_EQ(state->fft_size, 960u);
  EXPECT_EQ(state->nb_freqs, 481u);
  EXPECT_EQ(state->nb_erb, 32u);
  EXPECT_EQ(state->nb_df, 96u);
  EXPECT_EQ(state->df_order, 5u);
  EXPECT_FLOAT_EQ(state->norm_alpha, 0.99f);  // from norm_tau 1
  EXPECT_EQ(state->lookahead, 2u);
  EXPECT_EQ(state->silent_frames, 0u);
  EXPECT_EQ(state->zero_gains, std::vector<float>(32, 0.0f));
  EXPECT_EQ(state->spectrum.shape(), (platform::onnxrt::Shape{1, 1, 1, 481, 2}));
  EXPECT_EQ(state->erb_features.shape(), (platform::onnxrt::Shape{1, 1, 1, 32}));
  EXPECT_EQ(state->spec_features.shape(), (platform::onnxrt::Shape{1, 1, 96, 2}));
  EXPECT_TRUE(log.has(logging::level::info, "Running with model type noisemodel3 lookahead 2"));
  EXPECT_TRUE(log.has(logging::level::debug, "Start init encoder."));
  EXPECT_TRUE(log.has(logging::level::info, "Init DF decoder"));
}

TEST(DenoiseState, AttenuationFactorFromTheLimit) {
  struct band {
    float limit;
    std::optional<float> factor;
    logging::level level;  // off: no record
    const char* record;
  };
  const float nan = std::nanf("");
  const band cases[] = {
      {100.0f, std::nullopt, logging::level::off, nullptr},
      {-100.0f, std::nullopt, logging::level::off, nullptr},
      {24.0f, std::pow(10.0f, -1.2f), logging::level::info, "Running with an attenuation limit of 24 dB"},
      {-24.0f, std::pow(10.0f, -1.2f), logging::level::info, "Running with an attenuation limit of 24 dB"},
      {99.99f, std::pow(10.0f, -99.99f / 20), logging::level::info, "Running with an attenuation limit of 99.99 dB"},
      {0.01f, std::pow(10.0f, -0.0005f), logging::level::info, "Running with an attenuation limit of 0.01 dB"},
      {0.005f, 1.0f, logging::level::warn, "Attenuation limit too strong. No noise reduction will be performed"},
      {0.0099f, 1.0f, logging::level::warn, "Attenuation limit too strong. No noise reduction will be performed"},
      {nan, std::nullopt, logging::level::warn,
       "Attenuation limit is not a finite number. The noise reduction will not be limited"},
      {INFINITY, std::nullopt, logging::level::warn,
       "Attenuation limit is not a finite number. The noise reduction will not be limited"},
  };
  const ModelArchive archive = test::load("identity.tar.gz");
  for (const band& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(attenuation_factor_of(c.limit).has_value(), c.factor.has_value());
    test::log_capture log;
    const auto state = build(archive, DenoiseParams{.attenuation_limit_db = c.limit});
    ASSERT_TRUE(state);
    ASSERT_EQ(state->attenuation_factor.has_value(), c.factor.has_value());
    if (c.factor) {
      EXPECT_FLOAT_EQ(*state->attenuation_factor, *c.factor);
    }
    if (c.record) {
      EXPECT_TRUE(log.has(c.level, c.record));
    } else {
      EXPECT_FALSE(log.has_prefix(logging::level::info, "Running with an attenuation"));
      EXPECT_FALSE(log.has_prefix(logging::level::warn, "Attenuation"));
    }
  }
}

TEST(DenoiseState, QueuesAreSizedByTheLookahead) {
  struct sizes {
    const char* df_lookahead;
    std::uint64_t lookahead, erb_frames, erb_capacity, df_frames, df_capacity;
  };
  for (const sizes& c : {sizes{"2", 2, 7, 7, 5, 5}, sizes{"3", 3, 7, 8, 5, 5}, sizes{"0", 2, 7, 7, 5, 5}}) {
    SCOPED_TRACE(c.df_lookahead);
    std::string config = example_config_text();
    config.replace(config.find("df_lookahead = 2"), 16, std::string("df_lookahead = ") + c.df_lookahead);
    const auto state = build(archive_with(config));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->lookahead, c.lookahead);
    EXPECT_EQ(state->erb_stage_spectra.size(), c.erb_frames);
    EXPECT_EQ(state->erb_stage_spectra.capacity(), c.erb_capacity);
    EXPECT_EQ(state->df_stage_spectra.size(), c.df_frames);
    EXPECT_EQ(state->df_stage_spectra.capacity(), c.df_capacity);
    for (std::size_t i = 0; i < state->erb_stage_spectra.size(); ++i) {
      const auto& t = state->erb_stage_spectra.at(i);
      EXPECT_EQ(t.shape(), (platform::onnxrt::Shape{1, 1, 1, 481, 2}));
      for (float v : t.values<float>()) ASSERT_EQ(v, 0.0f);
    }
  }
}

TEST(DenoiseState, TwoChannels) {
  const auto state = build(test::load("identity.tar.gz"), DenoiseParams{.channels = 2});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->spectral_states.size(), 2u);
  EXPECT_EQ(state->spectrum.shape(), (platform::onnxrt::Shape{2, 1, 1, 481, 2}));
  EXPECT_EQ(state->erb_features.shape(), (platform::onnxrt::Shape{2, 1, 1, 32}));
  EXPECT_EQ(state->spec_features.shape(), (platform::onnxrt::Shape{2, 1, 96, 2}));
  EXPECT_EQ(state->erb_stage_spectra.at(0).shape(), (platform::onnxrt::Shape{2, 1, 1, 481, 2}));
  for (const std::uint64_t bad : {0u, 65u}) {
    EXPECT_TRUE(contains(construction_error(test::load("identity.tar.gz"), DenoiseParams{.channels = bad}),
                         "channels"));
  }
}

TEST(DenoiseState, ConfigurationValuesAndTheirFallbacks) {
  {
    const auto state = build(test::load("broken/df_order_in_noisemodel.tar.gz"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->df_order, 6u);
  }
  {
    const auto state = build(test::load("broken/df_order_in_both.tar.gz"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->df_order, 5u);
  }
  {
    const auto state = build(test::load("broken/nb_erb_plus.tar.gz"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->nb_erb, 32u);
  }
  {
    const auto state = build(test::load("broken/norm_alpha.tar.gz"));
    ASSERT_TRUE(state);
    EXPECT_FLOAT_EQ(state->norm_alpha, 0.5f);
  }
}

TEST(DenoiseState, ConstructionFailures) {
  struct failure {
    const char* archive;
    std::vector<const char*> parts;
  };
  const failure cases[] = {
      {"broken/model_v2.tar.gz", {"Version 2 noise models are deprecated; this build reads version 3 models only."}},
      {"broken/model_capitals.tar.gz", {"Unsupported model type NoiseModel3"}},
      {"broken/no_train.tar.gz", {"[train]"}},
      {"broken/no_config.tar.gz", {"Missing section [noisemodel]"}},
      {"broken/in_folder.tar.gz", {"Missing section [noisemodel]"}},
      {"broken/no_sr.tar.gz", {"\"sr\"", "[df]"}},
      {"broken/nb_erb_fraction.tar.gz", {"enc.onnx", "\"nb_erb\"", "32.0"}},
      {"broken/nb_erb_negative.tar.gz", {"\"nb_erb\"", "-32"}},
      {"broken/nb_erb_empty.tar.gz", {"\"nb_erb\"", "empty"}},
      {"broken/norm_tau_zero.tar.gz", {"norm_tau"}},
      {"broken/lookahead_too_long.tar.gz", {"look-ahead of 5 frames must be smaller than df_order 5"}},
      {"broken/hop_too_long.tar.gz", {"assertion failed: hop_size * 2 <= fft_size"}},
      {"broken/nb_df_too_large.tar.gz", {"nb_df must lie between 2 and the 481 frequency bins, not 500"}},
      {"broken/no_df_dec.tar.gz", {"Could not prepare the DF decoder graph (df_dec.onnx)"}},
      {"broken/enc_not_onnx.tar.gz", {"Could not prepare the encoder graph (enc.onnx)"}},
      {"broken/shape_mismatch.tar.gz", {"Could not prepare the encoder graph (enc.onnx)"}},
      {"broken/not_streamable.tar.gz", {"Could not prepare the encoder graph (enc.onnx)", "streaming"}},
  };
  for (const failure& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string text = construction_error(test::load(c.archive));
    for (const char* part : c.parts) EXPECT_TRUE(contains(text, part)) << text;
  }
}

TEST(DenoiseState, AMissingDeepFilterGraphFailsAtTheThirdPreparation) {
  test::log_capture log;
  const std::string text = construction_error(test::load("broken/no_df_dec.tar.gz"));
  EXPECT_TRUE(log.has(logging::level::info, "Init encoder"));
  EXPECT_TRUE(log.has(logging::level::info, "Init ERB decoder"));
  EXPECT_FALSE(log.has(logging::level::info, "Init DF decoder"));
  EXPECT_TRUE(contains(text, "df_dec.onnx"));
}

TEST(DenoiseState, SettersChangeOnlyTheLimitAndThePostFilter) {
  auto state = build(test::load("identity.tar.gz"));
  ASSERT_TRUE(state);
  test::log_capture log;
  state->set_attenuation_limit(-12.0f);
  EXPECT_FLOAT_EQ(*state->attenuation_factor, std::pow(10.0f, -0.6f));
  EXPECT_TRUE(log.has(logging::level::debug, "Setting attenuation limit to 12.0 dB"));
  state->set_attenuation_limit(100.0f);
  EXPECT_FALSE(state->attenuation_factor.has_value());
  state->set_attenuation_limit(0.0099f);
  EXPECT_EQ(state->attenuation_factor, 1.0f);
  EXPECT_TRUE(log.has(logging::level::warn, "Attenuation limit too strong. No noise reduction will be performed"));

  struct beta_case {
    float beta;
    bool on;
    float stored;
    bool warning;
  };
  for (const beta_case& c : {beta_case{0.05f, true, 0.05f, false}, beta_case{0.0f, false, 0.0f, false},
                             beta_case{-0.5f, false, 0.0f, true}, beta_case{std::nanf(""), false, 0.0f, true},
                             beta_case{INFINITY, false, 0.0f, true}}) {
    SCOPED_TRACE(c.beta);
    log.clear();
    state->set_post_filter_beta(c.beta);
    EXPECT_EQ(state->post_filter, c.on);
    EXPECT_EQ(state->post_filter_beta, c.stored);
    EXPECT_EQ(log.has(logging::level::warn, "Post-filter beta cannot be smaller than 0."), c.warning);
    EXPECT_TRUE(log.has_prefix(logging::level::debug, "Setting post-filter beta to "));
  }
  log.clear();
  state->set_post_filter_beta(0.05f);
  EXPECT_TRUE(log.has(logging::level::debug, "Setting post-filter beta to 0.05"));
  EXPECT_EQ(state->silent_frames, 0u);
  EXPECT_EQ(state->erb_stage_spectra.size(), 7u);
}

}  // namespace
}  // namespace noisereducer
