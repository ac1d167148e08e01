#include "noisereducer/src/lib/spectral_state.h"

#include "noisereducer/src/runtime/error.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>

#include <fftw3.h>

namespace noisereducer {

class fft_plan {
 public:
  enum class direction { forward, inverse };

  fft_plan(std::uint64_t size, direction way) : size_(size) {
    real_ = fftwf_alloc_real(size);
    complex_ = fftwf_alloc_complex(size / 2 + 1);
    if (real_ == nullptr || complex_ == nullptr) {
      release();
      throw std::bad_alloc();
    }
    std::lock_guard lock(planner_mutex());
    const int n = static_cast<int>(size);
    plan_ = way == direction::forward ? fftwf_plan_dft_r2c_1d(n, real_, complex_, FFTW_ESTIMATE)
                                      : fftwf_plan_dft_c2r_1d(n, complex_, real_, FFTW_ESTIMATE);
    if (plan_ == nullptr) {
      fftwf_free(real_);
      fftwf_free(complex_);
      throw error("cannot plan a transform of length " + std::to_string(size));
    }
  }
  ~fft_plan() { release(); }
  fft_plan(const fft_plan&) = delete;
  fft_plan& operator=(const fft_plan&) = delete;

  float* real() noexcept { return real_; }
  complex_value* bins() noexcept { return reinterpret_cast<complex_value*>(complex_); }
  void execute() noexcept { fftwf_execute(plan_); }

 private:
  // The planner is not thread-safe, and other code in the process may plan
  // at the same time; FFTW's own lock covers both, ours covers this library.
  static std::mutex& planner_mutex() {
    static std::mutex mutex;
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
    return mutex;
  }
  void release() noexcept {
    if (plan_ != nullptr) {
      std::lock_guard lock(planner_mutex());
      fftwf_destroy_plan(plan_);
      plan_ = nullptr;
    }
    fftwf_free(real_);
    fftwf_free(complex_);
    real_ = nullptr;
    complex_ = nullptr;
  }

  std::uint64_t size_;
  float* real_ = nullptr;
  fftwf_complex* complex_ = nullptr;
  fftwf_plan plan_ = nullptr;
};

std::vector<std::uint64_t> erb_band_widths(std::uint64_t sr, std::uint64_t fft_size, std::uint64_t nb_erb,
                                           std::uint64_t min_nb_erb_freqs) {
  const std::uint64_t nb_freqs = fft_size / 2 + 1;
  if (sr == 0) throw error("the sample rate must be at least 1 Hz");
  if (nb_erb == 0 || nb_erb > nb_freqs) {
    throw error("nb_erb must lie between 1 and fft_size / 2 + 1 = " + std::to_string(nb_freqs) + ", not " +
                std::to_string(nb_erb));
  }
  if (min_nb_erb_freqs > nb_freqs) throw error("min_nb_erb_freqs is larger than fft_size / 2 + 1");
  constexpr float erb_scale = 9.265f;
  constexpr float erb_offset = 228.84552f;  // 24.7 * 9.265
  const auto nyquist = static_cast<float>(sr / 2);
  const float erb_high = erb_scale * std::log(1.0f + nyquist / erb_offset);
  const float step = erb_high / static_cast<float>(nb_erb);
  const float freq_width = static_cast<float>(sr) / static_cast<float>(fft_size);
  const auto min_width = static_cast<std::int64_t>(min_nb_erb_freqs);

  std::vector<std::int64_t> widths(nb_erb);
  std::int64_t prev = 0;
  std::int64_t over = 0;
  for (std::uint64_t i = 1; i <= nb_erb; ++i) {
    const float f = (std::exp(static_cast<float>(i) * step / erb_scale) - 1.0f) * erb_offset;
    const float bin = std::round(f / freq_width);
    // Edges lie within the spectrum for any accepted size; the clamp keeps
    // the conversion defined whatever the float arithmetic gives.
    const std::int64_t edge = bin > 0.0f ? static_cast<std::int64_t>(std::min(bin, 4.0e9f)) : 0;
    const std::int64_t w = edge - prev - over;
    widths[i - 1] = std::max(w, min_width);
    over = w < min_width ? min_width - w : 0;
    prev = edge;
  }
  widths.back() += 1;
  std::int64_t sum = 0;
  for (std::int64_t w : widths) sum += w;
  widths.back() += static_cast<std::int64_t>(nb_freqs) - sum;
  if (widths.back() < 0) {
    throw error("the ERB bands do not fit into " + std::to_string(nb_freqs) + " frequency bins (nb_erb " +
                std::to_string(nb_erb) + ", min_nb_erb_freqs " + std::to_string(min_nb_erb_freqs) + ")");
  }
  return {widths.begin(), widths.end()};
}

SpectralState SpectralState::create(std::uint64_t sr, std::uint64_t fft_size, std::uint64_t hop_size,
                                    std::uint64_t nb_erb, std::uint64_t min_nb_erb_freqs) {
  if (!(hop_size <= fft_size / 2)) throw error("assertion failed: hop_size * 2 <= fft_size");
  if (hop_size == 0) throw error("hop_size must be at least 1");
  if (fft_size > max_fft_size) {
    throw error("fft_size " + std::to_string(fft_size) + " is larger than the " + std::to_string(max_fft_size) +
                " the front end accepts");
  }
  SpectralState state;
  state.sr = sr;
  state.hop_size = hop_size;
  state.fft_size = fft_size;
  state.nb_freqs = fft_size / 2 + 1;
  state.erb_widths = erb_band_widths(sr, fft_size, nb_erb, min_nb_erb_freqs);
  state.forward_fft = std::make_shared<fft_plan>(fft_size, fft_plan::direction::forward);
  state.inverse_fft = std::make_shared<fft_plan>(fft_size, fft_plan::direction::inverse);

  state.window.resize(fft_size);
  const double half = static_cast<double>(fft_size / 2);
  for (std::uint64_t n = 0; n < fft_size; ++n) {
    const double inner = std::sin(0.5 * std::numbers::pi * (static_cast<double>(n) + 0.5) / half);
    state.window[n] = static_cast<float>(std::sin(0.5 * std::numbers::pi * inner * inner));
  }
  state.window_norm = 1.0f / (static_cast<float>(fft_size * fft_size) / static_cast<float>(2 * hop_size));
  state.analysis_memory.assign(fft_size - hop_size, 0.0f);
  state.synthesis_memory.assign(fft_size - hop_size, 0.0f);
  return state;
}

void SpectralState::init_norm_states(std::uint64_t nb_df) {
  const std::size_t nb_erb = erb_widths.size();
  erb_mean_state.resize(nb_erb);
  for (std::size_t i = 0; i < nb_erb; ++i) {
    erb_mean_state[i] = -60.0f - (30.0f / static_cast<float>(nb_erb - 1)) * static_cast<float>(i);
  }
  unit_norm_state.resize(nb_df);
  for (std::size_t j = 0; j < nb_df; ++j) {
    unit_norm_state[j] = 0.001f - (0.0009f / static_cast<float>(nb_df - 1)) * static_cast<float>(j);
  }
}

void SpectralState::analyse(std::span<const float> input, std::span<complex_value> spectrum) {
  const std::size_t hop = hop_size;
  const std::size_t m = fft_size - hop_size;
  float* buffer = forward_fft->real();
  for (std::size_t k = 0; k < m; ++k) buffer[k] = analysis_memory[k] * window[k];
  for (std::size_t k = 0; k < hop; ++k) buffer[m + k] = input[k] * window[m + k];
  if (m > hop) std::rotate(analysis_memory.begin(), analysis_memory.begin() + static_cast<std::ptrdiff_t>(hop),
                           analysis_memory.end());
  std::copy_n(input.begin(), hop, analysis_memory.end() - static_cast<std::ptrdiff_t>(hop));
  forward_fft->execute();
  const complex_value* bins = forward_fft->bins();
  for (std::size_t k = 0; k < nb_freqs; ++k) spectrum[k] = bins[k] * window_norm;
}

void SpectralState::synthesise(std::span<complex_value> spectrum, std::span<float> output) {
  const std::size_t hop = hop_size;
  std::copy_n(spectrum.begin(), nb_freqs, inverse_fft->bins());
  // The transform reads bin 0 and the last bin as real.
  inverse_fft->execute();
  float* x = inverse_fft->real();
  for (std::size_t k = 0; k < fft_size; ++k) x[k] *= window[k];
  for (std::size_t k = 0; k < hop; ++k) output[k] = x[k] + synthesis_memory[k];
  if (synthesis_memory.size() != hop) {
    std::rotate(synthesis_memory.begin(), synthesis_memory.begin() + static_cast<std::ptrdiff_t>(hop),
                synthesis_memory.end());
  }
  const std::size_t s = fft_size - 2 * hop;
  for (std::size_t k = 0; k < s; ++k) synthesis_memory[k] += x[hop + k];
  for (std::size_t k = 0; k < hop; ++k) synthesis_memory[s + k] = x[hop + s + k];
}

void SpectralState::compute_erb_feature(std::span<const complex_value> spectrum, std::span<float> feature,
                                        float alpha) {
  std::fill(feature.begin(), feature.end(), 0.0f);
  const std::size_t bands = std::min(erb_widths.size(), feature.size());
  std::size_t bin = 0;
  for (std::size_t b = 0; b < bands; ++b) {
    const std::size_t width = erb_widths[b];
    const float k = 1.0f / static_cast<float>(width);
    float sum = 0.0f;
    for (std::size_t i = 0; i < width && bin < spectrum.size(); ++i, ++bin) {
      const complex_value v = spectrum[bin];
      sum += (v.real() * v.real() + v.imag() * v.imag()) * k;
    }
    feature[b] = sum;
  }
  for (std::size_t b = 0; b < bands; ++b) feature[b] = 10.0f * std::log10(feature[b] + 1e-10f);
  const std::size_t normed = std::min(erb_mean_state.size(), feature.size());
  for (std::size_t b = 0; b < normed; ++b) {
    float& state = erb_mean_state[b];
    state = feature[b] * (1.0f - alpha) + state * alpha;
    feature[b] = (feature[b] - state) / 40.0f;
  }
}

void SpectralState::unit_norm_feature(std::span<const complex_value> bins, std::span<complex_value> feature,
                                      float alpha) {
  if (bins.size() != feature.size()) {
    throw error("unit_norm_feature: " + std::to_string(bins.size()) + " bins for a feature of " +
                std::to_string(feature.size()));
  }
  if (bins.data() != feature.data()) std::copy(bins.begin(), bins.end(), feature.begin());
  const std::size_t normed = std::min(unit_norm_state.size(), feature.size());
  for (std::size_t j = 0; j < normed; ++j) {
    float& state = unit_norm_state[j];
    state = std::abs(feature[j]) * (1.0f - alpha) + state * alpha;
    feature[j] /= std::sqrt(state);
  }
}

void apply_band_gains(std::span<const std::uint64_t> erb_widths, std::span<complex_value> spectrum,
                      std::span<const float> gains) {
  const std::size_t bands = std::min(erb_widths.size(), gains.size());
  std::size_t bin = 0;
  for (std::size_t b = 0; b < bands; ++b) {
    for (std::size_t i = 0; i < erb_widths[b] && bin < spectrum.size(); ++i, ++bin) spectrum[bin] *= gains[b];
  }
}

void apply_post_filter(std::span<const complex_value> noisy, std::span<complex_value> enhanced, float beta) {
  constexpr float eps = 1e-12f;
  constexpr float pi = std::numbers::pi_v<float>;
  const std::size_t count = std::min(noisy.size(), enhanced.size()) / 4 * 4;
  for (std::size_t i = 0; i < count; ++i) {
    const float g = std::clamp(std::abs(enhanced[i]) / (std::abs(noisy[i]) + eps), eps, 1.0f);
    const float g_sin = g * std::sin(g * pi / 2.0f);
    const float ratio = g / g_sin;
    const float pf = ((1.0f + beta) * g / (1.0f + beta * ratio * ratio)) / g;
    enhanced[i] *= pf;
  }
}

float alpha_from_tau(std::uint64_t sr, std::uint64_t hop_size, float tau) {
  const float c = std::exp((-static_cast<float>(hop_size) / static_cast<float>(sr)) / tau);
  float a = c;
  // 10^d stays a 32-bit integer up to d = 9; a float below 1 is below 1
  // at eight decimals already.
  std::int32_t power = 100;
  for (int d = 3; d <= 9; ++d) {
    power *= 10;
    const auto p = static_cast<float>(power);
    a = std::round(c * p) / p;
    if (a < 1.0f) break;
  }
  return a;
}

}  // namespace noisereducer
