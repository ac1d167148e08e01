// Everything the noise reducer keeps for one stream of audio: the three
// graphs prepared for frame-by-frame runs, one spectral front end per
// channel, the current spectrum and the encoder's feature inputs, the two
// queues of past spectra that line the signal up with the graphs'
// look-ahead, and the sizes and parameters that fix all of it. Built once
// from a model archive, used for one continuous signal, released once; it
// has no lock, so callers serialise every call on one state.
#pragma once

#include "noisereducer/src/lib/spectral_state.h"
#include "noisereducer/src/runtime/graph_preparation.h"
#include "noisereducer/src/runtime/model_archive.h"

#include "platform/onnxrt/Core/Tensor.h"
#include "platform/onnxrt/Exec/Plan.h"
#include "platform/onnxrt/Exec/Session.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace noisereducer {

struct DenoiseParams {
  std::uint64_t channels = 1;
  float post_filter_beta = 0.02f;
  float attenuation_limit_db = 100.0f;  // only its absolute value counts
  float lsnr_min_db = -15.0f;
  float lsnr_max_erb_db = 35.0f;
  float lsnr_max_df_db = 35.0f;
  MaskReduction mask_reduction = MaskReduction::mean;
  bool post_filter = false;
};

// A streaming graph with its execution plan and the one execution state
// that carries the graph's memories from run to run.
struct runnable_graph {
  explicit runnable_graph(const platform::onnxrt::TypedGraph& graph) : plan(graph), session(plan) {}
  platform::onnxrt::Plan plan;
  platform::onnxrt::Session session;
};

// A queue of spectra with a capacity fixed when it is reserved. Taking
// the front and appending a copy reuses the storage of the one taken, so a
// frame allocates nothing.
class spectrum_queue {
 public:
  void reserve(std::size_t capacity);
  std::size_t capacity() const noexcept { return slots_.size(); }
  std::size_t size() const noexcept { return count_; }
  void clear() noexcept;
  // Throws noisereducer::error when the queue is full.
  void push_back(platform::onnxrt::Tensor spectrum);
  void pop_front();
  // Appends a copy of `spectrum` (storage of the last one taken is reused).
  void push_back_copy(const platform::onnxrt::Tensor& spectrum);
  // Position `index` counted from the front (the oldest).
  platform::onnxrt::Tensor& at(std::size_t index);
  const platform::onnxrt::Tensor& at(std::size_t index) const;

 private:
  std::vector<platform::onnxrt::Tensor> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::optional<platform::onnxrt::Tensor> spare_;
};

// What one model step yields; the gains and coefficients point into the
// graphs' outputs (valid until the next step) or into `zero_gains`.
struct model_step_result {
  float lsnr = 0;
  const float* gains = nullptr;  // gain_rows x gain_row_length, or none
  std::size_t gain_rows = 0;
  std::size_t gain_row_length = 0;
  const float* coefficients = nullptr;  // channels x nb_df x df_order x 2, or none
};

// The attenuation factor of a limit in dB: none at 100 dB and above (and
// for a limit that is not a finite number), 1.0 (pass-through) below
// 0.01 dB, else 10^(-limit/20). The sign is ignored.
std::optional<float> attenuation_factor_of(float limit_db);

}  // namespace noisereducer

// The state behind the C interface's opaque handle, hence at global scope.
struct DenoiseState {
  DenoiseState() = default;
  // Releases the owned parts in their order, graphs first.
  ~DenoiseState();
  DenoiseState(const DenoiseState&) = delete;
  DenoiseState& operator=(const DenoiseState&) = delete;

  using MaskReduction = noisereducer::MaskReduction;
  using SpectralState = noisereducer::SpectralState;
  using runnable_graph = noisereducer::runnable_graph;
  using spectrum_queue = noisereducer::spectrum_queue;
  using model_step_result = noisereducer::model_step_result;

  // Owned parts, in the order they are released.
  std::optional<runnable_graph> encoder;
  std::optional<runnable_graph> erb_decoder;
  std::optional<runnable_graph> df_decoder;
  std::vector<SpectralState> spectral_states;
  platform::onnxrt::Tensor spectrum;       // [channels, 1, 1, nb_freqs, 2]
  platform::onnxrt::Tensor erb_features;   // [channels, 1, 1, nb_erb], shared with the encoder's input
  platform::onnxrt::Tensor spec_features;  // [channels, 1, nb_df, 2]
  std::vector<float> zero_gains;
  spectrum_queue erb_stage_spectra;
  spectrum_queue df_stage_spectra;

  std::uint64_t sr = 0;
  std::uint64_t fft_size = 0;
  std::uint64_t hop_size = 0;
  std::uint64_t nb_erb = 0;
  std::uint64_t min_nb_erb_freqs = 0;
  std::uint64_t nb_df = 0;
  std::uint64_t nb_freqs = 0;
  std::uint64_t df_order = 0;
  std::uint64_t conv_lookahead = 0;
  std::uint64_t df_lookahead = 0;
  std::uint64_t lookahead = 0;
  float norm_alpha = 0;
  std::uint64_t channels = 1;
  std::optional<float> attenuation_factor;
  float post_filter_beta = 0;
  bool post_filter = false;
  float lsnr_min_db = 0;
  float lsnr_max_erb_db = 0;
  float lsnr_max_df_db = 0;
  MaskReduction mask_reduction = MaskReduction::mean;
  std::uint64_t silent_frames = 0;

  // Frame scratch, sized by denoise_state_init.
  platform::onnxrt::Tensor feat_spec;  // [channels, 2, 1, nb_df], spec_features reordered
  std::array<platform::onnxrt::Tensor, 2> encoder_inputs;
  std::array<platform::onnxrt::Tensor, 5> erb_decoder_inputs;
  std::array<platform::onnxrt::Tensor, 2> df_decoder_inputs;

  // Cleans one frame: channels x hop_size samples in `input` (row by row),
  // as many written to `output`. Returns the local SNR in dB. Throws
  // noisereducer::error when a graph does not fit its configuration.
  float process(const float* input, float* output);
  // The neural step on the current `spectrum`.
  model_step_result run_models();
  // Copies channels x nb_freqs complex bins, as (real, imaginary) pairs,
  // into `spectrum`.
  void set_spectrum(const float* bins);

  // The two setters of the C interface.
  void set_attenuation_limit(float limit_db);
  void set_post_filter_beta(float beta);
};

namespace noisereducer {

using ::DenoiseState;

// Builds the state from an archive and the parameters, then initialises it.
// Throws noisereducer::error; nothing of a failed construction survives.
std::unique_ptr<DenoiseState> denoise_state_new(ModelArchive archive, const DenoiseParams& params);
// Primes the queues and sizes the per-channel parts for `channels`.
void denoise_state_init(DenoiseState& state);

// The deep-filter order, look-ahead and other sizes the state accepts.
inline constexpr std::uint64_t max_frames_of_history = 256;
inline constexpr std::uint64_t max_channels = 64;

}  // namespace noisereducer
