// One named input or output of a model. Our models take and give
// multi-arrays only; the value holds its array by handle, so wrapping and
// unwrapping copies nothing.
#pragma once

#include "platform/ml/Arrays/MultiArray.h"

namespace platform::ml {

enum class FeatureType { multiArray, state };

class FeatureValue {
 public:
  FeatureValue(MultiArray array) : array_(std::move(array)) {}  // NOLINT: arrays are feature values

  FeatureType type() const noexcept { return FeatureType::multiArray; }
  const MultiArray& multiArrayValue() const noexcept { return array_; }

 private:
  MultiArray array_;
};

}  // namespace platform::ml
