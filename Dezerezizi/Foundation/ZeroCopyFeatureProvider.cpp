#include "Dezerezizi/Foundation/ZeroCopyFeatureProvider.h"

namespace dezerezizi {

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& entry : features) names.insert(entry.first);
  return names;
}

std::optional<platform::ml::FeatureValue> ZeroCopyFeatureProvider::featureValue(std::string_view name) const {
  auto found = features.find(name);
  if (found == features.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::ml::FeatureProvider& output,
                                                                        std::string_view outputName,
                                                                        std::string_view inputName) {
  std::optional<platform::ml::FeatureValue> value = output.featureValue(outputName);
  if (!value) return nullptr;
  Features features;
  features.emplace(std::string(inputName), std::move(*value));
  return std::make_shared<ZeroCopyFeatureProvider>(std::move(features));
}

}  // namespace dezerezizi
