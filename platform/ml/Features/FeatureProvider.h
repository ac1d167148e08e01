// What a prediction reads its inputs from: named feature values. A model
// asks only for the names its description lists, so a provider may hold
// more.
#pragma once

#include "platform/ml/Features/FeatureValue.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform::ml {

class FeatureProvider {
 public:
  virtual ~FeatureProvider() = default;
  virtual std::set<std::string> featureNames() const = 0;
  // The value under `name`, or none.
  virtual std::optional<FeatureValue> featureValue(std::string_view name) const = 0;
};

}  // namespace platform::ml
