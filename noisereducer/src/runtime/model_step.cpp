// The neural step of one frame: features, encoder, and the decoders that
// the local SNR selects.

#include "noisereducer/src/runtime/denoise_state.h"
#include "noisereducer/src/runtime/error.h"
#include "noisereducer/src/runtime/logging.h"
#include "noisereducer/src/runtime/number_text.h"

#include "platform/onnxrt/Core/OnnxError.h"

#include <algorithm>

namespace noisereducer {

namespace rt = platform::onnxrt;

namespace {

std::span<const rt::Tensor> run_graph(runnable_graph& graph, std::span<const rt::Tensor> inputs, const char* title) {
  try {
    return graph.session.run(inputs);
  } catch (const rt::OnnxError& e) {
    throw error(std::string("The ") + title + " graph failed to run", error(e.what()));
  }
}

const rt::Tensor& last_float_output(std::span<const rt::Tensor> outputs, const char* title) {
  if (outputs.empty()) throw error(std::string("The ") + title + " graph gave no output");
  const rt::Tensor& last = outputs.back();
  if (last.type() != rt::DataType::float32) {
    throw error(std::string("The ") + title + " graph's output holds " + std::string(rt::name(last.type())) +
                ", not float32");
  }
  return last;
}

}  // namespace
}  // namespace noisereducer

using namespace noisereducer;

void DenoiseState::set_spectrum(const float* bins) {
  if (spectrum.type() != rt::DataType::float32) throw error("The spectrum tensor does not hold float32");
  std::copy_n(bins, channels * nb_freqs * 2, spectrum.data<float>());
}

model_step_result DenoiseState::run_models() {
  if (spectrum.type() != rt::DataType::float32 || erb_features.type() != rt::DataType::float32 ||
      spec_features.type() != rt::DataType::float32) {
    throw error("A feature tensor does not hold float32");
  }
  // 1. Features, channel by channel.
  auto* bins = reinterpret_cast<complex_value*>(spectrum.data<float>());
  float* erb = erb_features.data<float>();
  auto* complex_features = reinterpret_cast<complex_value*>(spec_features.data<float>());
  float* reordered = feat_spec.data<float>();
  for (std::size_t ch = 0; ch < channels; ++ch) {
    SpectralState& front_end = spectral_states[ch];
    const std::span<const complex_value> row(bins + ch * nb_freqs, nb_freqs);
    front_end.compute_erb_feature(row, std::span<float>(erb + ch * nb_erb, nb_erb), norm_alpha);
    const std::span<complex_value> spec_row(complex_features + ch * nb_df, nb_df);
    std::copy_n(row.begin(), nb_df, spec_row.begin());
    front_end.unit_norm_feature(spec_row, spec_row, norm_alpha);
    // [channels, 1, nb_df, 2] -> [channels, 2, 1, nb_df]
    float* real_plane = reordered + ch * 2 * nb_df;
    float* imaginary_plane = real_plane + nb_df;
    for (std::size_t f = 0; f < nb_df; ++f) {
      real_plane[f] = spec_row[f].real();
      imaginary_plane[f] = spec_row[f].imag();
    }
  }

  // 2. Encoder: e0, e1, e2, e3, emb, c0, lsnr.
  const std::span<const rt::Tensor> encoded = run_graph(*encoder, encoder_inputs, "encoder");
  if (encoded.size() != 7) throw error("The encoder graph gave " + std::to_string(encoded.size()) + " outputs, not 7");

  // 3. Local SNR.
  const rt::Tensor& lsnr_output = encoded[6];
  if (lsnr_output.type() != rt::DataType::float32) throw error("The encoder's lsnr output does not hold float32");
  if (lsnr_output.elementCount() == 0) throw error("The encoder's lsnr output is empty");
  model_step_result result;
  result.lsnr = lsnr_output.data<float>()[0];
  const float lsnr = result.lsnr;

  // 4. Stages. Written as negated comparisons: an lsnr that is not a
  // number selects both stages.
  const bool stage_erb = !(lsnr < lsnr_min_db) && !(lsnr > lsnr_max_erb_db);
  const bool stage_df = stage_erb && !(lsnr > lsnr_max_df_db);

  // 5.
  NOISEREDUCER_LOG(logging::level::trace, logging::runtime_target,
                   "Enhancing frame with lsnr " + fixed_text(lsnr, 1, 5) + " dB. Applying stage 1: " +
                       (stage_erb ? "true" : "false") + " and stage 2: " + (stage_df ? "true" : "false") + ".");

  // 6. ERB gains.
  if (stage_erb) {
    erb_decoder_inputs = {encoded[4], encoded[3], encoded[2], encoded[1], encoded[0]};
    const rt::Tensor& mask = last_float_output(run_graph(*erb_decoder, erb_decoder_inputs, "ERB decoder"),
                                               "ERB decoder");
    const rt::Shape& shape = mask.shape();
    if (shape.size() < 3 || shape[1] != 1 || shape[2] != 1) {
      throw error("The ERB decoder's output has the shape [" + rt::toString(shape) +
                  "]; its axes 1 and 2 must have length 1");
    }
    if (shape[0] == 0) throw error("The ERB decoder's output holds no gains");
    result.gains = mask.data<float>();
    result.gain_rows = static_cast<std::size_t>(shape[0]);
    result.gain_row_length = static_cast<std::size_t>(mask.elementCount()) / result.gain_rows;
  } else if (lsnr < lsnr_min_db) {
    result.gains = zero_gains.data();
    result.gain_rows = 1;
    result.gain_row_length = zero_gains.size();
  }

  // 7. Deep-filter coefficients.
  if (stage_df) {
    df_decoder_inputs = {encoded[4], encoded[5]};
    const rt::Tensor& coefs = last_float_output(run_graph(*df_decoder, df_decoder_inputs, "DF decoder"), "DF decoder");
    const std::uint64_t expected = channels * nb_df * df_order * 2;
    if (static_cast<std::uint64_t>(coefs.elementCount()) != expected) {
      throw error("The DF decoder's output holds " + std::to_string(coefs.elementCount()) + " values, not the " +
                  std::to_string(expected) + " of [" + std::to_string(channels) + ", " + std::to_string(nb_df) +
                  ", " + std::to_string(df_order) + ", 2]");
    }
    result.coefficients = coefs.data<float>();
  }
  return result;
}
