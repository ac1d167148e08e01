// The spectral front end of one audio channel: short-time Fourier analysis
// and overlap-add synthesis with a shared window, the layout of the ERB
// bands, the two normalised feature sets the encoder reads, and the two
// spectral operations applied to its results (band gains, post filter).
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace noisereducer {

using complex_value = std::complex<float>;

// An FFTW plan with the arrays it was planned on.
class fft_plan;

struct SpectralState {
  std::uint64_t sr = 0;
  std::uint64_t hop_size = 0;
  std::uint64_t fft_size = 0;
  std::uint64_t nb_freqs = 0;
  std::shared_ptr<fft_plan> forward_fft;  // real to complex, fft_size
  std::shared_ptr<fft_plan> inverse_fft;  // complex to real, fft_size
  std::vector<float> window;
  float window_norm = 0;
  std::vector<std::uint64_t> erb_widths;
  std::vector<float> analysis_memory;
  std::vector<float> synthesis_memory;
  std::vector<float> erb_mean_state;   // empty until init_norm_states
  std::vector<float> unit_norm_state;  // empty until init_norm_states

  // Requires hop_size * 2 <= fft_size; throws noisereducer::error for that
  // and for sizes the bands or the transform cannot take. Norm states are
  // left empty.
  static SpectralState create(std::uint64_t sr, std::uint64_t fft_size, std::uint64_t hop_size, std::uint64_t nb_erb,
                              std::uint64_t min_nb_erb_freqs);

  void init_norm_states(std::uint64_t nb_df);

  // hop_size samples in, nb_freqs bins out.
  void analyse(std::span<const float> input, std::span<complex_value> spectrum);
  // nb_freqs bins in (used as working space), hop_size samples out.
  void synthesise(std::span<complex_value> spectrum, std::span<float> output);

  // Band levels in dB, mean-normalised with `alpha`.
  void compute_erb_feature(std::span<const complex_value> spectrum, std::span<float> feature, float alpha);
  // The bins divided by the square root of their running mean magnitude.
  // `bins` and `feature` must be equally long (they may be the same list).
  void unit_norm_feature(std::span<const complex_value> bins, std::span<complex_value> feature, float alpha);
};

// Multiplies every bin of ERB band b by gains[b], over the first
// min(band count, gains.size()) bands.
void apply_band_gains(std::span<const std::uint64_t> erb_widths, std::span<complex_value> spectrum,
                      std::span<const float> gains);

// Sharpens the enhanced spectrum against the noisy one, in whole groups of
// four values; the last (at most three) values are left as they are.
void apply_post_filter(std::span<const complex_value> noisy, std::span<complex_value> enhanced, float beta);

// The smoothing factor of a time constant in seconds, rounded to three
// decimals (more when three would give 1).
float alpha_from_tau(std::uint64_t sr, std::uint64_t hop_size, float tau);

// The ERB band widths, low band first; they add up to fft_size / 2 + 1.
// Throws noisereducer::error when the bands cannot be laid out.
std::vector<std::uint64_t> erb_band_widths(std::uint64_t sr, std::uint64_t fft_size, std::uint64_t nb_erb,
                                           std::uint64_t min_nb_erb_freqs);

// The largest transform the front end accepts.
inline constexpr std::uint64_t max_fft_size = std::uint64_t{1} << 16;

}  // namespace noisereducer
