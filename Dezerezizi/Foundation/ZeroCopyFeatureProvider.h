// A feature provider over a fixed map of prepared values, handed to a
// prediction without copying any array. Its construction and accessors may
// be overridden.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

class ZeroCopyFeatureProvider : public platform::ml::FeatureProvider {
 public:
  using Features = platform::ml::DictionaryFeatureProvider::Dictionary;

  explicit ZeroCopyFeatureProvider(Features features) : features(std::move(features)) {}

  std::set<std::string> featureNames() const override;
  std::optional<platform::ml::FeatureValue> featureValue(std::string_view name) const override;

  // A provider holding only `output`'s feature `outputName`, under
  // `inputName`: one model's output passed to the next. None when the
  // output lacks it.
  static std::shared_ptr<ZeroCopyFeatureProvider> chain(const platform::ml::FeatureProvider& output,
                                                        std::string_view outputName, std::string_view inputName);

  const Features features;
};

}  // namespace dezerezizi
