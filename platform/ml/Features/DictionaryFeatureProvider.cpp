#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace platform::ml {

std::set<std::string> DictionaryFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& entry : dictionary_) names.insert(entry.first);
  return names;
}

std::optional<FeatureValue> DictionaryFeatureProvider::featureValue(std::string_view name) const {
  auto found = dictionary_.find(name);
  if (found == dictionary_.end()) return std::nullopt;
  return found->second;
}

std::optional<MultiArray> DictionaryFeatureProvider::multiArray(std::string_view name) const {
  auto found = dictionary_.find(name);
  if (found == dictionary_.end()) return std::nullopt;
  return found->second.multiArrayValue();
}

void DictionaryFeatureProvider::set(std::string name, FeatureValue value) {
  dictionary_.insert_or_assign(std::move(name), std::move(value));
}

}  // namespace platform::ml
