// Which outputs of a PocketTts transformer model (the conditioning prefill
// and the flow language model step) carry each layer's cache and position,
// and the flow model's transformer output and end-of-speech logit, found
// from the model's output descriptions alone.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/Model/ModelDescription.h"

namespace platform::ml {
class Model;
}

namespace dezerezizi {

struct PocketTtsLayerKeys {
  std::vector<std::string> cacheKeys;                  // layer i at index i
  std::optional<std::vector<std::string>> vCacheKeys;  // split key and value caches only
  std::vector<std::string> positionKeys;
  std::optional<std::string> transformerOut;  // [1, 1, 1024], flow model only
  std::optional<std::string> eosLogit;        // [1, 1, 1], flow model only
  bool operator==(const PocketTtsLayerKeys&) const = default;

  class DiscoveryError : public std::runtime_error {
   public:
    enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };
    static DiscoveryError shapeMismatch(std::string modelName, std::int64_t expectedLayers, std::int64_t actualCaches);
    static DiscoveryError positionMismatch(std::string modelName, std::int64_t cacheCount, std::int64_t positionCount);
    static DiscoveryError missingFlowLMOutputs(std::string modelName, bool hasTransformer, bool hasEos);
    Kind kind() const noexcept { return kind_; }
    const std::string& modelName() const noexcept { return modelName_; }
    // expectedLayers and actualCaches, or cacheCount and positionCount.
    std::int64_t first() const noexcept { return first_; }
    std::int64_t second() const noexcept { return second_; }
    bool hasTransformer() const noexcept { return hasTransformer_; }
    bool hasEos() const noexcept { return hasEos_; }
    const std::string& localizedDescription() const noexcept { return description_; }

   private:
    DiscoveryError(Kind kind, std::string modelName, std::int64_t first, std::int64_t second, bool hasTransformer,
                   bool hasEos, std::string description);
    Kind kind_;
    std::string modelName_;
    std::int64_t first_, second_;
    bool hasTransformer_, hasEos_;
    std::string description_;
  };

  // `modelName` is only for the error texts.
  static PocketTtsLayerKeys discover(const platform::ml::ModelDescription& description, bool requiresFlowLMOutputs,
                                     std::int64_t expectedLayers, const std::string& modelName);
  static PocketTtsLayerKeys discover(const platform::ml::Model& model, bool requiresFlowLMOutputs,
                                     std::int64_t expectedLayers, const std::string& modelName);
  // Models whose outputs carry fixed names: "new_k_cache<i>", "new_v_cache<i>",
  // "new_position<i>", and "transformer_out" and "is_eos" when asked.
  static PocketTtsLayerKeys fixed(std::int64_t layers, bool includesFlowLMOutputs);

  // The trailing run of numeric characters as a decimal number ("var_123"
  // gives 123); none when there is no run, or it is not ASCII decimal, or it
  // overflows.
  static std::optional<std::int64_t> layerNumber(std::string_view name);
  // (n - 1) / 2 for "new_cache_<n>_..."; none without the prefix, without a
  // "_" after the number, or when the number does not parse.
  static std::optional<std::int64_t> cacheLayerIndex(std::string_view name);
  // Ascending by key, a name without one after all that have one; equal keys
  // by the names.
  static void sortByKey(std::vector<std::string>& names, std::optional<std::int64_t> (*key)(std::string_view));
};

}  // namespace dezerezizi
