// One frame of time-domain audio through analysis, the queues, the model
// step, band gains, deep filter, post filter, attenuation limit and
// synthesis.

#include "noisereducer/src/runtime/denoise_state.h"
#include "noisereducer/src/runtime/error.h"
#include "noisereducer/src/runtime/logging.h"
#include "noisereducer/src/runtime/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace noisereducer {

namespace rt = platform::onnxrt;

namespace {

complex_value* complex_data(rt::Tensor& tensor) {
  if (tensor.type() != rt::DataType::float32) throw error("A spectrum tensor does not hold float32");
  return reinterpret_cast<complex_value*>(tensor.data<float>());
}

}  // namespace
}  // namespace noisereducer

using namespace noisereducer;

float DenoiseState::process(const float* input, float* output) {
  const std::size_t samples = channels * hop_size;

  // 1. Level check.
  float peak = 0.0f;
  double sum_of_squares = 0.0;
  for (std::size_t i = 0; i < samples; ++i) {
    peak = std::max(peak, std::fabs(input[i]));
    sum_of_squares += static_cast<double>(input[i]) * input[i];
  }
  const float mean_square = static_cast<float>(sum_of_squares / static_cast<double>(samples));
  if (mean_square < 1e-7f) {
    ++silent_frames;
  } else {
    silent_frames = 0;  // also when the mean square is not a number
  }

  // 2. Clipping is reported, not corrected.
  if (peak > 0.9999f) {
    NOISEREDUCER_LOG(logging::level::warn, logging::runtime_target,
                     "Possible clipping detected (" + fixed_text(peak, 3) + ").");
  }

  // 3. Rotate the queues.
  erb_stage_spectra.pop_front();
  df_stage_spectra.pop_front();

  // 4. Analysis.
  complex_value* current = complex_data(spectrum);
  for (std::size_t ch = 0; ch < channels; ++ch) {
    spectral_states[ch].analyse(std::span<const float>(input + ch * hop_size, hop_size),
                                std::span<complex_value>(current + ch * nb_freqs, nb_freqs));
  }

  // 5.
  erb_stage_spectra.push_back_copy(spectrum);
  df_stage_spectra.push_back_copy(spectrum);

  // 6. Pass-through.
  if (attenuation_factor && *attenuation_factor == 1.0f) {
    if (output != input) std::memmove(output, input, samples * sizeof(float));
    return 35.0f;
  }

  // 7. Model step, or silence.
  model_step_result step;
  bool stage_flag = false;
  if (silent_frames > df_order) {
    step.lsnr = -15.0f;
    step.gains = zero_gains.data();
    step.gain_rows = 1;
    step.gain_row_length = zero_gains.size();
  } else {
    step = run_models();
    stage_flag = !(step.lsnr < lsnr_min_db) && !(step.lsnr > lsnr_max_erb_db);
  }

  // 8. ERB stage on the spectrum appended conv_lookahead calls ago.
  rt::Tensor& delayed = erb_stage_spectra.at(df_order - 1);
  complex_value* delayed_bins = complex_data(delayed);
  if (step.gains != nullptr) {
    for (std::size_t ch = 0; ch < channels; ++ch) {
      const std::size_t row = step.gain_rows < channels ? 0 : ch;
      apply_band_gains(spectral_states[ch].erb_widths, std::span<complex_value>(delayed_bins + ch * nb_freqs, nb_freqs),
                       std::span<const float>(step.gains + row * step.gain_row_length, step.gain_row_length));
    }
  }

  // 9. From here on `spectrum` is the enhanced frame.
  std::memcpy(spectrum.rawData(), delayed.rawData(), spectrum.byteSize());
  complex_value* enhanced = complex_data(spectrum);

  // 10. Deep filter over the unprocessed spectra, oldest first.
  if (step.coefficients != nullptr) {
    const std::size_t taps = std::min<std::size_t>(df_order, df_stage_spectra.size());
    for (std::size_t ch = 0; ch < channels; ++ch) {
      complex_value* y = enhanced + ch * nb_freqs;
      std::fill_n(y, nb_df, complex_value(0.0f, 0.0f));
      const auto* c = reinterpret_cast<const complex_value*>(step.coefficients) + ch * nb_df * df_order;
      for (std::size_t i = 0; i < taps; ++i) {
        const complex_value* x = complex_data(df_stage_spectra.at(i)) + ch * nb_freqs;
        for (std::size_t f = 0; f < nb_df; ++f) y[f] += x[f] * c[f * df_order + i];
      }
    }
  }

  // 11. The noisy reference, appended lookahead calls ago.
  const complex_value* noisy = complex_data(df_stage_spectra.at(std::max(df_order, lookahead) - lookahead - 1));
  const std::size_t values = channels * nb_freqs;

  // 12. Post filter.
  if (stage_flag && post_filter) {
    apply_post_filter(std::span<const complex_value>(noisy, values), std::span<complex_value>(enhanced, values),
                      post_filter_beta);
  }

  // 13. Attenuation limit.
  if (attenuation_factor) {
    const float a = *attenuation_factor;
    for (std::size_t i = 0; i < values; ++i) enhanced[i] = enhanced[i] * (1.0f - a) + noisy[i] * a;
  }

  // 14. Synthesis.
  for (std::size_t ch = 0; ch < channels; ++ch) {
    spectral_states[ch].synthesise(std::span<complex_value>(enhanced + ch * nb_freqs, nb_freqs),
                                   std::span<float>(output + ch * hop_size, hop_size));
  }
  return step.lsnr;
}
