#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ml/Errors/ModelError.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

bool isDense(const MultiArray& array) {
  return static_cast<std::size_t>(array.count()) * platform::ml::elementSize(array.dataType()) == array.byteLength();
}

// As the element accessor converts: toward zero, clamped, NaN as 0.
std::int32_t toInt32(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (t >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(t);
}

}  // namespace

void fill(const MultiArray& array, double value) {
  if (isDense(array)) {
    const auto count = static_cast<std::size_t>(array.count());
    if (value == 0) {
      std::memset(array.dataPointer(), 0, array.byteLength());
      return;
    }
    switch (array.dataType()) {
      case MultiArrayDataType::int32: {
        auto* p = static_cast<std::int32_t*>(array.dataPointer());
        std::fill(p, p + count, toInt32(value));
        return;
      }
      case MultiArrayDataType::float64: {
        auto* p = static_cast<double*>(array.dataPointer());
        std::fill(p, p + count, value);
        return;
      }
      case MultiArrayDataType::float32: {
        auto* p = static_cast<float*>(array.dataPointer());
        std::fill(p, p + count, static_cast<float>(value));
        return;
      }
      case MultiArrayDataType::float16: break;
    }
  }
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
}

void copyValues(const MultiArray& destination, const MultiArray& source) {
  if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
      source.strides() == destination.strides() && isDense(destination)) {
    if (destination.byteLength() > 0 && source.dataPointer() != destination.dataPointer()) {
      std::memmove(destination.dataPointer(), source.dataPointer(), destination.byteLength());
    }
    return;
  }
  if (source.count() > destination.count()) {
    throw platform::ml::ModelError(platform::ml::ModelError::Code::invalidArray,
                                   platform::ml::shapeText(destination.shape()),
                                   std::to_string(source.count()) + " values do not fit");
  }
  std::vector<double> values(static_cast<std::size_t>(source.count()));
  for (std::int64_t i = 0; i < source.count(); ++i) values[static_cast<std::size_t>(i)] = source[i];
  for (std::int64_t i = 0; i < source.count(); ++i) destination.setValue(i, values[static_cast<std::size_t>(i)]);
}

}  // namespace dezerezizi
