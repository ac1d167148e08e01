// The diarizers' feature provider over a fixed map of prepared values, with
// the chaining of one model's output into the next model's input and the
// waveform-and-mask batches of the segmentation model.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

class ZeroCopyDiarizerFeatureProvider final : public platform::ml::FeatureProvider {
 public:
  using Features = platform::ml::DictionaryFeatureProvider::Dictionary;

  explicit ZeroCopyDiarizerFeatureProvider(Features features) : features(std::move(features)) {}

  std::set<std::string> featureNames() const override;
  std::optional<platform::ml::FeatureValue> featureValue(std::string_view name) const override;

  // `features` with `output`'s feature `outputName` stored under
  // `inputName` (replacing an entry of that name); none when the output
  // lacks it.
  static std::optional<ZeroCopyDiarizerFeatureProvider> chain(const platform::ml::FeatureProvider& output,
                                                              std::string_view outputName, std::string_view inputName,
                                                              Features features);
  // One provider per index below the smaller count, each with exactly
  // "waveform" and "mask".
  static std::vector<ZeroCopyDiarizerFeatureProvider> makeBatch(const std::vector<platform::ml::MultiArray>& waveforms,
                                                                const std::vector<platform::ml::MultiArray>& masks);

  const Features features;
};

}  // namespace dezerezizi
