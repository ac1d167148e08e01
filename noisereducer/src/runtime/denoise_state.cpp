#include "noisereducer/src/runtime/denoise_state.h"

#include "noisereducer/src/runtime/config_values.h"
#include "noisereducer/src/runtime/error.h"
#include "noisereducer/src/runtime/logging.h"
#include "noisereducer/src/runtime/number_text.h"

#include "platform/onnxrt/Core/OnnxError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace noisereducer {

namespace rt = platform::onnxrt;

namespace {

rt::Tensor zeros(rt::Shape shape) { return rt::Tensor(rt::DataType::float32, std::move(shape)); }

std::int64_t as_dim(std::uint64_t value) { return static_cast<std::int64_t>(value); }

runnable_graph make_runnable(const rt::TypedGraph& graph, const char* title) {
  try {
    return runnable_graph(graph);
  } catch (const rt::OnnxError& e) {
    throw error(std::string("Could not plan the ") + title + " graph", error(e.what()));
  }
}

void log_not_finite_limit() {
  NOISEREDUCER_LOG(logging::level::warn, logging::runtime_target,
                   std::string("Attenuation limit is not a finite number. The noise reduction will not be limited"));
}

}  // namespace

void spectrum_queue::reserve(std::size_t capacity) {
  if (count_ != 0) throw error("a spectrum queue is reserved while it holds spectra");
  slots_.assign(capacity, rt::Tensor());
  head_ = 0;
}

void spectrum_queue::clear() noexcept {
  for (std::size_t i = 0; i < count_; ++i) slots_[(head_ + i) % slots_.size()] = rt::Tensor();
  head_ = 0;
  count_ = 0;
  spare_.reset();
}

void spectrum_queue::push_back(rt::Tensor spectrum) {
  if (count_ == slots_.size()) throw error("a spectrum queue would grow past its capacity");
  slots_[(head_ + count_) % slots_.size()] = std::move(spectrum);
  ++count_;
}

void spectrum_queue::pop_front() {
  if (count_ == 0) throw error("a spectrum queue is empty");
  spare_ = std::move(slots_[head_]);
  slots_[head_] = rt::Tensor();
  head_ = (head_ + 1) % slots_.size();
  --count_;
}

void spectrum_queue::push_back_copy(const rt::Tensor& spectrum) {
  if (spare_ && spare_->shape() == spectrum.shape() && spare_->type() == spectrum.type() && !spare_->isView()) {
    std::memcpy(spare_->rawData(), spectrum.rawData(), spectrum.byteSize());
    push_back(std::move(*spare_));
    spare_.reset();
  } else {
    push_back(spectrum.clone());
  }
}

rt::Tensor& spectrum_queue::at(std::size_t index) {
  if (index >= count_) throw error("a spectrum queue has no position " + std::to_string(index));
  return slots_[(head_ + index) % slots_.size()];
}

const rt::Tensor& spectrum_queue::at(std::size_t index) const {
  return const_cast<spectrum_queue*>(this)->at(index);
}

std::optional<float> attenuation_factor_of(float limit_db) {
  const float limit = std::fabs(limit_db);
  if (!std::isfinite(limit) || limit >= 100.0f) return std::nullopt;
  if (limit < 0.01f) return 1.0f;
  return std::pow(10.0f, -limit / 20.0f);
}

std::unique_ptr<DenoiseState> denoise_state_new(ModelArchive archive, const DenoiseParams& params) {
  if (params.channels == 0 || params.channels > max_channels) {
    throw error("channels must lie between 1 and " + std::to_string(max_channels) + ", not " +
                std::to_string(params.channels));
  }
  auto state = std::make_unique<DenoiseState>();
  DenoiseState& s = *state;
  const ini_document& config = archive.config;

  // 1. Sections.
  const ini_section& noisemodel = require_section(config, "noisemodel");
  const ini_section& df = require_section(config, "df");

  // 2. and 3. The graphs, each made runnable.
  forward_runtime_log();
  const rt::TypedGraph encoder = prepare_encoder(archive.enc_bytes, df, noisemodel, params.channels);
  const rt::TypedGraph erb_decoder =
      prepare_erb_decoder(archive.erb_dec_bytes, df, noisemodel, params.channels, params.mask_reduction);
  const rt::TypedGraph df_decoder = prepare_df_decoder(archive.df_dec_bytes, df, noisemodel, params.channels);
  s.encoder.emplace(make_runnable(encoder, "encoder"));
  s.erb_decoder.emplace(make_runnable(erb_decoder, "ERB decoder"));
  s.df_decoder.emplace(make_runnable(df_decoder, "DF decoder"));

  // 4. Signal parameters.
  s.sr = read_unsigned(df, "df", "sr");
  s.hop_size = read_unsigned(df, "df", "hop_size");
  s.fft_size = read_unsigned(df, "df", "fft_size");
  s.min_nb_erb_freqs = read_unsigned(df, "df", "min_nb_erb_freqs");
  s.nb_erb = read_unsigned(df, "df", "nb_erb");
  s.nb_df = read_unsigned(df, "df", "nb_df");
  s.df_order = read_unsigned_with_fallback(df, noisemodel, "df_order");
  s.conv_lookahead = read_unsigned(noisemodel, "noisemodel", "conv_lookahead");
  s.df_lookahead = read_unsigned_with_fallback(df, noisemodel, "df_lookahead");
  if (df.get("norm_alpha")) {
    s.norm_alpha = read_float(df, "df", "norm_alpha");
  } else {
    const float tau = read_float(df, "df", "norm_tau");
    if (!(tau > 0.0f) || !std::isfinite(tau)) {
      throw error("norm_tau must be a number of seconds greater than 0, not " + float_text(tau));
    }
    if (s.sr == 0) throw error("the sample rate must be at least 1 Hz");
    s.norm_alpha = alpha_from_tau(s.sr, s.hop_size, tau);
  }
  // Sizes are checked before anything is sized by them. The normalisation's
  // start values divide by nb_erb - 1 and nb_df - 1.
  if (s.fft_size > max_fft_size) {
    throw error("fft_size " + std::to_string(s.fft_size) + " is larger than the " + std::to_string(max_fft_size) +
                " the front end accepts");
  }
  s.nb_freqs = s.fft_size / 2 + 1;
  if (s.nb_erb < 2 || s.nb_erb > s.nb_freqs) {
    throw error("nb_erb must lie between 2 and the " + std::to_string(s.nb_freqs) + " frequency bins, not " +
                std::to_string(s.nb_erb));
  }
  if (s.nb_df < 2 || s.nb_df > s.nb_freqs) {
    throw error("nb_df must lie between 2 and the " + std::to_string(s.nb_freqs) + " frequency bins, not " +
                std::to_string(s.nb_df));
  }
  if (s.df_order > max_frames_of_history || s.conv_lookahead > max_frames_of_history ||
      s.df_lookahead > max_frames_of_history) {
    throw error("df_order, conv_lookahead and df_lookahead must each be at most " +
                std::to_string(max_frames_of_history) + " frames");
  }

  // 5. Attenuation factor.
  const float limit = std::fabs(params.attenuation_limit_db);
  if (!std::isfinite(limit)) {
    log_not_finite_limit();
  } else if (limit < 0.01f) {
    NOISEREDUCER_LOG(logging::level::warn, logging::runtime_target,
                     std::string("Attenuation limit too strong. No noise reduction will be performed"));
  } else if (limit < 100.0f) {
    NOISEREDUCER_LOG(logging::level::info, logging::runtime_target,
                     "Running with an attenuation limit of " + float_text(limit) + " dB");
  }
  s.attenuation_factor = attenuation_factor_of(params.attenuation_limit_db);

  // 6. Single-channel tensors, replaced by the initialisation.
  s.spectrum = zeros({1, 1, 1, as_dim(s.nb_freqs), 2});
  s.erb_features = zeros({1, 1, 1, as_dim(s.nb_erb)});
  s.spec_features = zeros({1, 1, as_dim(s.nb_df), 2});
  s.zero_gains.assign(s.nb_erb, 0.0f);

  // 7. Model type.
  const ini_section& train = require_section(config, "train");
  const std::string_view model_type = require_value(train, "train", "model");
  if (model_type == "noisemodel2") {
    throw error("Version 2 noise models are deprecated; this build reads version 3 models only.");
  }
  if (model_type != "noisemodel3") throw error("Unsupported model type " + std::string(model_type));

  // 8. Look-ahead. The reference spectrum lies lookahead frames back in a
  // queue of max(df_order, lookahead): it exists only below df_order.
  s.lookahead = std::max(s.df_lookahead, s.conv_lookahead);
  NOISEREDUCER_LOG(logging::level::info, logging::runtime_target,
                   "Running with model type " + std::string(model_type) + " lookahead " +
                       std::to_string(s.lookahead));
  if (s.lookahead >= s.df_order) {
    throw error("The look-ahead of " + std::to_string(s.lookahead) + " frames must be smaller than df_order " +
                std::to_string(s.df_order));
  }

  // 9. Queues.
  s.erb_stage_spectra.reserve(s.lookahead + s.df_order);
  s.df_stage_spectra.reserve(std::max(s.df_order, s.lookahead));

  // 10. The first channel's front end.
  s.spectral_states.push_back(SpectralState::create(s.sr, s.fft_size, s.hop_size, s.nb_erb, s.min_nb_erb_freqs));
  s.spectral_states.back().init_norm_states(s.nb_df);

  // 11. Parameters.
  s.channels = params.channels;
  s.post_filter_beta = params.post_filter_beta;
  s.post_filter = params.post_filter;
  s.lsnr_min_db = params.lsnr_min_db;
  s.lsnr_max_erb_db = params.lsnr_max_erb_db;
  s.lsnr_max_df_db = params.lsnr_max_df_db;
  s.mask_reduction = params.mask_reduction;
  s.silent_frames = 0;

  // 12.
  denoise_state_init(s);
  return state;
}

void denoise_state_init(DenoiseState& s) {
  try {
    const rt::Shape shape = {as_dim(s.channels), 1, 1, as_dim(s.nb_freqs), 2};
    s.silent_frames = 0;
    s.erb_stage_spectra.clear();
    for (std::uint64_t i = 0; i < s.df_order + s.conv_lookahead; ++i) s.erb_stage_spectra.push_back(zeros(shape));
    s.df_stage_spectra.clear();
    for (std::uint64_t i = 0; i < std::max(s.df_order, s.lookahead); ++i) s.df_stage_spectra.push_back(zeros(shape));
    while (s.spectral_states.size() < s.channels) {
      s.spectral_states.push_back(
          SpectralState::create(s.sr, s.fft_size, s.hop_size, s.nb_erb, s.min_nb_erb_freqs));
      s.spectral_states.back().init_norm_states(s.nb_df);
    }
    s.spectrum = zeros(shape);
    s.erb_features = zeros({as_dim(s.channels), 1, 1, as_dim(s.nb_erb)});
    s.spec_features = zeros({as_dim(s.channels), 1, as_dim(s.nb_df), 2});
    s.feat_spec = zeros({as_dim(s.channels), 2, 1, as_dim(s.nb_df)});
    s.encoder_inputs = {s.erb_features, s.feat_spec};
  } catch (const rt::OnnxError& e) {
    throw error(e.what());
  }
}

}  // namespace noisereducer

using namespace noisereducer;

void DenoiseState::set_attenuation_limit(float limit_db) {
  const float limit = std::fabs(limit_db);
  if (!std::isfinite(limit)) {
    log_not_finite_limit();
  } else if (limit < 0.01f) {
    NOISEREDUCER_LOG(logging::level::warn, logging::runtime_target,
                     std::string("Attenuation limit too strong. No noise reduction will be performed"));
  } else if (limit < 100.0f) {
    NOISEREDUCER_LOG(logging::level::debug, logging::runtime_target,
                     "Setting attenuation limit to " + fixed_text(limit, 1) + " dB");
  }
  attenuation_factor = attenuation_factor_of(limit_db);
}

void DenoiseState::set_post_filter_beta(float beta) {
  NOISEREDUCER_LOG(logging::level::debug, logging::runtime_target, "Setting post-filter beta to " + float_text(beta));
  if (beta > 0.0f && std::isfinite(beta)) {
    post_filter_beta = beta;
    post_filter = true;
    return;
  }
  if (beta != 0.0f) {
    // Negative, not a number, or infinite (which would turn the output into NaN).
    NOISEREDUCER_LOG(logging::level::warn, logging::runtime_target,
                     std::string("Post-filter beta cannot be smaller than 0."));
  }
  post_filter_beta = 0.0f;
  post_filter = false;
}

DenoiseState::~DenoiseState() {
  encoder.reset();
  erb_decoder.reset();
  df_decoder.reset();
  spectral_states.clear();
  spectrum = platform::onnxrt::Tensor();
  erb_features = platform::onnxrt::Tensor();
  spec_features = platform::onnxrt::Tensor();
  zero_gains.clear();
  erb_stage_spectra.clear();
  df_stage_spectra.clear();
}
