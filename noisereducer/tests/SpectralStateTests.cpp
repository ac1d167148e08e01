// The spectral front end: band layout, window, perfect reconstruction,
// features, band gains, post filter and the smoothing factor.

#include "noisereducer/src/lib/spectral_state.h"
#include "noisereducer/src/runtime/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace noisereducer {
namespace {

SpectralState example() { return SpectralState::create(48000, 960, 480, 32, 2); }

TEST(SpectralState, ExampleSizes) {
  const SpectralState s = example();
  EXPECT_EQ(s.nb_freqs, 481u);
  EXPECT_FLOAT_EQ(s.window_norm, 1.0f / 960.0f);
  EXPECT_EQ(s.window.size(), 960u);
  EXPECT_EQ(s.analysis_memory.size(), 480u);
  EXPECT_EQ(s.synthesis_memory.size(), 480u);
  EXPECT_TRUE(s.erb_mean_state.empty());
  // The window is symmetric and its overlapping squares add up to one.
  for (std::size_t n = 0; n < 480; ++n) {
    EXPECT_NEAR(s.window[n], s.window[959 - n], 1e-6);
    EXPECT_NEAR(s.window[n] * s.window[n] + s.window[n + 480] * s.window[n + 480], 1.0, 1e-6);
  }
}

TEST(SpectralState, ErbWidthsAddUpAndKeepTheMinimum) {
  struct layout {
    std::uint64_t sr, fft, bands, min;
  };
  for (const layout& l : {layout{48000, 960, 32, 2}, layout{48000, 960, 32, 1}, layout{16000, 320, 32, 2},
                          layout{44100, 882, 24, 3}, layout{48000, 1920, 48, 2}, layout{8000, 16, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << l.sr << " " << l.fft << " " << l.bands << " " << l.min);
    const std::vector<std::uint64_t> w = erb_band_widths(l.sr, l.fft, l.bands, l.min);
    ASSERT_EQ(w.size(), l.bands);
    EXPECT_EQ(std::accumulate(w.begin(), w.end(), std::uint64_t{0}), l.fft / 2 + 1);
    for (std::size_t i = 0; i + 1 < w.size(); ++i) EXPECT_GE(w[i], l.min);
  }
  // 50 Hz bins: the lowest bands are narrower than two bins by nature, so
  // with a minimum of two they take two each and the next ones shrink.
  const std::vector<std::uint64_t> natural = erb_band_widths(48000, 960, 32, 0);
  const std::vector<std::uint64_t> widened = erb_band_widths(48000, 960, 32, 2);
  EXPECT_LT(natural[0], 2u);
  EXPECT_EQ(widened[0], 2u);
  EXPECT_EQ(widened[1], 2u);
  EXPECT_GT(widened.back(), 0u);
}

TEST(SpectralState, ConstructionRefusesWhatItCannotLayOut) {
  try {
    SpectralState::create(48000, 960, 481, 32, 2);
    ADD_FAILURE();
  } catch (const error& e) {
    EXPECT_EQ(e.message(), "assertion failed: hop_size * 2 <= fft_size");
  }
  EXPECT_THROW(SpectralState::create(48000, 960, 0, 32, 2), error);        // no samples per hop
  EXPECT_THROW(SpectralState::create(0, 960, 480, 32, 2), error);          // no sample rate
  EXPECT_THROW(SpectralState::create(48000, 960, 480, 482, 0), error);     // more bands than bins
  EXPECT_THROW(SpectralState::create(48000, 960, 480, 32, 100), error);    // the minimum cannot fit
  EXPECT_THROW(SpectralState::create(48000, max_fft_size * 2, 480, 32, 2), error);
}

TEST(SpectralState, AnalysisThenSynthesisGivesTheInputOneHopLater) {
  for (const std::uint64_t hop : {480u, 160u, 256u}) {
    SCOPED_TRACE(hop);
    SpectralState s = SpectralState::create(48000, 2 * hop, hop, 16, 1);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1, 1);
    std::vector<float> input(hop * 20);
    for (float& v : input) v = uniform(random);
    std::vector<complex_value> spectrum(s.nb_freqs);
    std::vector<float> output(input.size());
    for (std::size_t at = 0; at < input.size(); at += hop) {
      s.analyse(std::span<const float>(input.data() + at, hop), spectrum);
      s.synthesise(spectrum, std::span<float>(output.data() + at, hop));
    }
    for (std::size_t i = 0; i < hop; ++i) EXPECT_NEAR(output[i], 0.0f, 1e-6);
    for (std::size_t i = hop; i < input.size(); ++i) ASSERT_NEAR(output[i], input[i - hop], 1e-5) << i;
  }
}

TEST(SpectralState, TheEdgeBinsSynthesiseAsReal) {
  SpectralState a = example();
  SpectralState b = example();
  std::vector<complex_value> with(481, complex_value(0.01f, 0.02f));
  std::vector<complex_value> without = with;
  with[0] = complex_value(0.5f, 0.3f);
  with[480] = complex_value(0.2f, -0.7f);
  without[0] = complex_value(0.5f, 0.0f);
  without[480] = complex_value(0.2f, 0.0f);
  std::vector<float> out_a(480), out_b(480);
  a.synthesise(with, out_a);
  b.synthesise(without, out_b);
  for (std::size_t i = 0; i < 480; ++i) EXPECT_FLOAT_EQ(out_a[i], out_b[i]);
}

TEST(SpectralState, ErbFeatureOfSilenceMovesTheMeanTowardMinus100) {
  SpectralState s = example();
  s.init_norm_states(96);
  ASSERT_EQ(s.erb_mean_state.size(), 32u);
  EXPECT_FLOAT_EQ(s.erb_mean_state.front(), -60.0f);
  EXPECT_FLOAT_EQ(s.erb_mean_state.back(), -90.0f);
  EXPECT_FLOAT_EQ(s.unit_norm_state.front(), 0.001f);
  EXPECT_NEAR(s.unit_norm_state.back(), 0.0001f, 1e-9);
  const std::vector<float> start = s.erb_mean_state;
  const std::vector<complex_value> zero(481);
  std::vector<float> feature(32);
  const float alpha = 0.99f;
  s.compute_erb_feature(zero, feature, alpha);
  for (std::size_t b = 0; b < 32; ++b) {
    const float state = -100.0f * (1 - alpha) + start[b] * alpha;
    EXPECT_FLOAT_EQ(s.erb_mean_state[b], state);
    EXPECT_FLOAT_EQ(feature[b], (-100.0f - state) / 40.0f);
    EXPECT_LT(s.erb_mean_state[b], start[b]);
  }
}

TEST(SpectralState, ErbFeatureAveragesEachBandsPower) {
  SpectralState s = example();
  s.init_norm_states(96);
  std::vector<complex_value> spectrum(481, complex_value(0.0f, 0.0f));
  // Band 0 holds bins 0 and 1.
  spectrum[0] = complex_value(3.0f, 4.0f);  // power 25
  std::vector<float> feature(32);
  s.compute_erb_feature(spectrum, feature, 0.0f);  // alpha 0: the state is the level
  EXPECT_FLOAT_EQ(s.erb_mean_state[0], 10.0f * std::log10(12.5f + 1e-10f));
  EXPECT_FLOAT_EQ(feature[0], 0.0f);
}

TEST(SpectralState, UnitNormDividesByTheRootOfTheRunningMagnitude) {
  SpectralState s = example();
  s.init_norm_states(4);
  std::vector<complex_value> bins = {{3, 4}, {0, 1}, {1, 0}, {0, 0}};
  std::vector<complex_value> feature(4);
  s.unit_norm_feature(bins, feature, 0.5f);
  const float state0 = 5.0f * 0.5f + 0.001f * 0.5f;
  EXPECT_FLOAT_EQ(s.unit_norm_state[0], state0);
  EXPECT_FLOAT_EQ(feature[0].real(), 3.0f / std::sqrt(state0));
  EXPECT_FLOAT_EQ(feature[0].imag(), 4.0f / std::sqrt(state0));
  EXPECT_EQ(feature[3], complex_value(0, 0));
  // In place, as the model step uses it.
  s.unit_norm_feature(bins, bins, 0.5f);
  EXPECT_NE(bins[0], complex_value(3, 4));
  std::vector<complex_value> shorter(3);
  EXPECT_THROW(s.unit_norm_feature(bins, shorter, 0.5f), error);
}

TEST(SpectralState, BandGainsScaleWholeBandsAndLeaveTheRest) {
  const std::vector<std::uint64_t> widths = {2, 3, 4};
  std::vector<complex_value> spectrum(9, complex_value(1.0f, -1.0f));
  apply_band_gains(widths, spectrum, std::vector<float>{0.5f, 2.0f});
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(spectrum[i], complex_value(0.5f, -0.5f));
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(spectrum[i], complex_value(2.0f, -2.0f));
  for (std::size_t i = 5; i < 9; ++i) EXPECT_EQ(spectrum[i], complex_value(1.0f, -1.0f));
}

TEST(SpectralState, PostFilterWorksInWholeGroupsOfFour) {
  std::vector<complex_value> noisy(481, complex_value(1.0f, 1.0f));
  std::vector<complex_value> enhanced(481, complex_value(0.5f, 0.25f));
  const std::vector<complex_value> before = enhanced;
  apply_post_filter(noisy, enhanced, 0.02f);
  const float g = std::abs(before[0]) / (std::abs(noisy[0]) + 1e-12f);
  const float g_sin = g * std::sin(g * 3.14159265f / 2);
  const float pf = ((1 + 0.02f) * g / (1 + 0.02f * (g / g_sin) * (g / g_sin))) / g;
  for (std::size_t i = 0; i < 480; ++i) {
    EXPECT_NEAR(enhanced[i].real(), before[i].real() * pf, 1e-6);
    EXPECT_NEAR(enhanced[i].imag(), before[i].imag() * pf, 1e-6);
  }
  EXPECT_EQ(enhanced[480], before[480]);

  // beta 0, and an enhanced value at least as large as the noisy one, leave
  // the values as they are.
  std::vector<complex_value> unchanged = before;
  apply_post_filter(noisy, unchanged, 0.0f);
  EXPECT_EQ(unchanged, before);
  std::vector<complex_value> louder(8, complex_value(2.0f, 0.0f));
  const std::vector<complex_value> louder_before = louder;
  apply_post_filter(std::vector<complex_value>(8, complex_value(1.0f, 0.0f)), louder, 0.5f);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(std::abs(louder[i]), std::abs(louder_before[i]));
  // Silence on both sides stays silent (no NaN).
  std::vector<complex_value> silent(4);
  apply_post_filter(std::vector<complex_value>(4), silent, 0.02f);
  for (const complex_value& v : silent) EXPECT_EQ(v, complex_value(0, 0));
}

TEST(SpectralState, SmoothingFactorFromATimeConstant) {
  EXPECT_FLOAT_EQ(alpha_from_tau(48000, 480, 1.0f), 0.99f);
  EXPECT_FLOAT_EQ(alpha_from_tau(48000, 480, 0.5f), 0.98f);
  // e^(-1e-5) is 1.000 to three decimals: more decimals are taken.
  const float slow = alpha_from_tau(48000, 480, 1000.0f);
  EXPECT_LT(slow, 1.0f);
  EXPECT_NEAR(slow, std::exp(-1e-5f), 1e-6);
}

}  // namespace
}  // namespace noisereducer
