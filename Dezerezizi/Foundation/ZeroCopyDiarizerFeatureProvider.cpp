#include "Dezerezizi/Foundation/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>

namespace dezerezizi {

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& entry : features) names.insert(entry.first);
  return names;
}

std::optional<platform::ml::FeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(std::string_view name) const {
  auto found = features.find(name);
  if (found == features.end()) return std::nullopt;
  return found->second;
}

std::optional<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::ml::FeatureProvider& output, std::string_view outputName, std::string_view inputName,
    Features features) {
  std::optional<platform::ml::FeatureValue> value = output.featureValue(outputName);
  if (!value) return std::nullopt;
  features.insert_or_assign(std::string(inputName), std::move(*value));
  return ZeroCopyDiarizerFeatureProvider(std::move(features));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::makeBatch(
    const std::vector<platform::ml::MultiArray>& waveforms, const std::vector<platform::ml::MultiArray>& masks) {
  std::vector<ZeroCopyDiarizerFeatureProvider> batch;
  const std::size_t count = std::min(waveforms.size(), masks.size());
  batch.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    batch.emplace_back(Features{{"waveform", waveforms[i]}, {"mask", masks[i]}});
  }
  return batch;
}

}  // namespace dezerezizi
