// Model outputs of the Sortformer diarizers as plain float lists.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi::sortformer {

// Every value of an array in index order, read through its strides and
// converted from its element type.
inline std::vector<float> floatValues(const platform::ml::MultiArray& array) {
  const auto n = array.count();
  std::vector<float> out(static_cast<std::size_t>(n));
  if (array.dataType() == platform::ml::MultiArrayDataType::float32 && array.isContiguous()) {
    if (n > 0) std::memcpy(out.data(), array.data<float>(), static_cast<std::size_t>(n) * sizeof(float));
    return out;
  }
  for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  return out;
}

}  // namespace dezerezizi::sortformer
