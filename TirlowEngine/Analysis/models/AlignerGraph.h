// The word aligner's CTC acoustic model as one graph definition, shared by
// the generator of the bench aligner (random weights) and the converter of
// published checkpoints (their own weights): a wav2vec 2.0 encoder with a
// CTC head.
//
//   audio [1, N] -> zero mean, unit variance (when the model asks for it)
//   -> strided 1-D convolutions with GELU (the first with a per-channel
//      group norm) -> layer norm and a projection to the model's width
//   -> plus a grouped positional convolution (GELU; an even kernel drops
//      the last frame) -> layer norm
//   -> transformer layers with the norm after each residual (self-attention,
//      then a GELU feed-forward) -> linear head -> log_probs [1, T, classes]
//
// Weights are asked for by their published names and shapes (a linear
// layer's weight is [out, in]), in a fixed order, so a deterministic source
// gives the same bytes on every run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/Model/ModelDescription.h"

namespace tirlow::aligner {

struct Architecture {
  std::vector<std::int64_t> convWidths;
  std::vector<std::int64_t> convKernels;
  std::vector<std::int64_t> convStrides;
  bool convBias = false;
  bool normalizeInput = true;
  std::int64_t width = 0;
  std::int64_t heads = 0;
  std::int64_t feedForward = 0;
  std::int64_t layers = 0;
  std::int64_t positionKernel = 0;
  std::int64_t positionGroups = 0;
  double layerNormEpsilon = 1e-5;
  std::int64_t classes = 0;

  // The base model's widths: seven convolutions of 512 (one frame per 320
  // samples), twelve layers of 768 with 12 heads and a feed-forward of
  // 3072, a positional kernel of 128 in 16 groups.
  static Architecture base(std::int64_t classes);

  // Samples per output frame, and the samples the first frame needs.
  std::int64_t hopSamples() const;
  std::int64_t receptiveSamples() const;
  // Output frames for `samples` samples (0 below the receptive field).
  std::int64_t frames(std::int64_t samples) const;
};

struct ExpectedTensor {
  std::string name;
  std::vector<std::int64_t> shape;
};

// Every tensor the graph reads, in the order it reads them.
std::vector<ExpectedTensor> expectedTensors(const Architecture& architecture);

// The values of one tensor, row-major in its published shape.
using Weights = std::function<std::vector<float>(const ExpectedTensor&)>;

// Names of the graph's values at layer boundaries, for checks of one layer.
namespace values {
inline constexpr const char* input = "audio";
inline constexpr const char* normalizedInput = "normalized_audio";
std::string conv(std::int64_t layer);  // [1, channels, frames], after GELU
inline constexpr const char* projected = "projected";      // [1, T, width]
inline constexpr const char* encoderInput = "encoder_input";  // after the positional convolution and norm
std::string layer(std::int64_t layer);  // [1, T, width]
inline constexpr const char* logits = "logits";
inline constexpr const char* output = "log_probs";
}  // namespace values

// The graph's ONNX bytes. Throws std::invalid_argument for an architecture
// it cannot build (a width that does not split into its heads or groups).
std::string buildGraph(const Architecture& architecture, const Weights& weights);

// The contract "vocab.json" of a pack whose model is `architecture`.
nlohmann::ordered_json contract(const nlohmann::ordered_json& vocabulary, std::int64_t blank,
                                std::optional<std::int64_t> wordDelimiter, const std::string& letterCase,
                                const Architecture& architecture, std::int64_t maxSamples,
                                const nlohmann::ordered_json& replacements = nlohmann::ordered_json::object());

// The most samples one call takes: 30 s.
inline constexpr std::int64_t maxSamples = 480000;

// Writes "<folder>/Aligner.mlmodelc" (replacing one that is there) for the
// graph, its input taking [1, minSamples … maxSamples] samples. The graph's
// bytes are dropped as soon as they are written.
void writeModel(const std::filesystem::path& folder, std::string onnx, std::int64_t minSamples,
                const platform::ml::ModelMetadata& metadata = {});

}  // namespace tirlow::aligner
