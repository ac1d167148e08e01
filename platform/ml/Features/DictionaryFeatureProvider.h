// A feature provider over a map from names to values; also what every
// prediction returns.
#pragma once

#include "platform/ml/Features/FeatureProvider.h"

#include <functional>
#include <map>

namespace platform::ml {

class DictionaryFeatureProvider final : public FeatureProvider {
 public:
  using Dictionary = std::map<std::string, FeatureValue, std::less<>>;

  DictionaryFeatureProvider() = default;
  explicit DictionaryFeatureProvider(Dictionary dictionary) : dictionary_(std::move(dictionary)) {}

  std::set<std::string> featureNames() const override;
  std::optional<FeatureValue> featureValue(std::string_view name) const override;

  // The array under `name`, or none.
  std::optional<MultiArray> multiArray(std::string_view name) const;
  const Dictionary& dictionary() const noexcept { return dictionary_; }
  // Adds or replaces one value.
  void set(std::string name, FeatureValue value);

 private:
  Dictionary dictionary_;
};

}  // namespace platform::ml
