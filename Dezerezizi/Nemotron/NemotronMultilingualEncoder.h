// The multilingual recogniser's cache-aware encoder in its two forms: one
// model, or three pieces run in turn (frontend, conformer layers 0-11,
// layers 12-23 with the prompt), whose per-layer caches are cut into halves
// before the body pieces and joined again afterwards. Both take "mel",
// "mel_length", "cache_channel", "cache_time", "cache_len" and "prompt_id"
// and give "encoded", "encoded_length" and the three cache outputs. A run
// never writes into its inputs. Loaded once, shared read-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "Dezerezizi/Nemotron/NemotronStreamingConfig.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

class NemotronSplitEncoder {
 public:
  static constexpr std::string_view frontendFile = "encoder_frontend.mlmodelc";
  static constexpr std::string_view lowerFile = "encoder_body_0_11.mlmodelc";
  static constexpr std::string_view upperFile = "encoder_body_12_23.mlmodelc";

  NemotronSplitEncoder(platform::ml::Model frontend, platform::ml::Model lowerLayers, platform::ml::Model upperLayers);

  // The three pieces in turn; ASRError::processingFailed "Split encoder
  // piece <file> not found in <directory>" for a missing one, the runtime's
  // errors for one that does not load.
  static NemotronSplitEncoder load(const std::filesystem::path& directory,
                                   const platform::ml::ModelConfiguration& configuration);
  static platform::ml::Model loadPiece(std::string_view fileName, const std::filesystem::path& directory,
                                       const platform::ml::ModelConfiguration& configuration);
  // No piece missing or incomplete (a compiled folder that fails its checks
  // or still holds a ".partial" file counts as missing).
  static bool isComplete(const std::filesystem::path& directory);
  // "encoder-split/2240ms".
  static const std::string& repositorySubpath();

  // Throws ASRError::processingFailed: "Split encoder: missing <name>",
  // "Split encoder: unexpected cache layout <shape>" (also for an odd layer
  // count), "Split encoder: cannot stack caches <lower> and <upper>"; and
  // the runtime's prediction errors.
  platform::ml::DictionaryFeatureProvider prediction(const platform::ml::FeatureProvider& input) const;
  // The pieces' declared shapes against the metadata.
  void validate(const NemotronMultilingualStreamingConfig& config) const;

  // Layers [start, end) of batch 0 as a new [1, end - start, s2, s3] array.
  static platform::ml::MultiArray sliceLayers(const platform::ml::MultiArray& cache, std::int64_t start,
                                              std::int64_t end);
  // [lower; upper] along the layer axis.
  static platform::ml::MultiArray stackCaches(const platform::ml::MultiArray& lower,
                                              const platform::ml::MultiArray& upper);
  // A rank-4 shape with dimension 1 halved; any other shape unchanged.
  static platform::ml::Shape perHalfCacheShape(const platform::ml::Shape& shape);
  // The declared shape of an input, empty when there is none.
  static platform::ml::Shape inputShape(const platform::ml::Model& model, std::string_view name);

  const platform::ml::Model& frontend() const noexcept { return frontend_; }
  const platform::ml::Model& lowerLayers() const noexcept { return lowerLayers_; }
  const platform::ml::Model& upperLayers() const noexcept { return upperLayers_; }

 private:
  platform::ml::Model frontend_;
  platform::ml::Model lowerLayers_;
  platform::ml::Model upperLayers_;
};

class NemotronMultilingualEncoder {
 public:
  static NemotronMultilingualEncoder single(platform::ml::Model model) { return NemotronMultilingualEncoder(model); }
  static NemotronMultilingualEncoder split(std::shared_ptr<const NemotronSplitEncoder> encoder) {
    return NemotronMultilingualEncoder(std::move(encoder));
  }

  platform::ml::DictionaryFeatureProvider prediction(const platform::ml::FeatureProvider& input) const;
  bool isSplit() const noexcept { return std::holds_alternative<std::shared_ptr<const NemotronSplitEncoder>>(form_); }
  // The one model of the single form; null for the split form.
  const platform::ml::Model* singleModel() const noexcept { return std::get_if<platform::ml::Model>(&form_); }

 private:
  explicit NemotronMultilingualEncoder(platform::ml::Model model) : form_(std::move(model)) {}
  explicit NemotronMultilingualEncoder(std::shared_ptr<const NemotronSplitEncoder> encoder)
      : form_(std::move(encoder)) {}
  std::variant<platform::ml::Model, std::shared_ptr<const NemotronSplitEncoder>> form_;
};

}  // namespace dezerezizi
