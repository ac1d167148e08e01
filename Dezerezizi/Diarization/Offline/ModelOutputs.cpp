/*
 * Copies model output into plain float vectors after checking its element type and size, and looks
 * outputs up by name. outputArray() finds the array and readFloats() extracts its values.
 */
#include "Dezerezizi/Diarization/Offline/ModelOutputs.h"

#include <cstring>

#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"

namespace dezerezizi::diarization {

using platform::ml::MultiArrayDataType;

// Both checks come before the allocation, so a wrong type or short array throws without a partial
// result.
std::vector<float> readFloats(const platform::ml::MultiArray& array, std::int64_t needed, std::string_view name) {
  const auto type = array.dataType();
  if (type != MultiArrayDataType::float32 && type != MultiArrayDataType::float16 && type != MultiArrayDataType::float64)
    throw OfflineDiarizationError::processingFailed(std::string(name) + " output " + platform::ml::shapeText(array.shape()) +
                                                    " does not hold floating-point values");
  const std::int64_t count = array.count();
  // Must precede the size test: −1 on an array of 6 values becomes 6.
  if (needed < 0) needed = count;
  if (count < needed)
    throw OfflineDiarizationError::processingFailed(std::string(name) + " output " + platform::ml::shapeText(array.shape()) +
                                                    " holds " + std::to_string(count) + " values, " +
                                                    std::to_string(needed) + " needed");
  std::vector<float> out(static_cast<std::size_t>(needed));
  // A block copy is right only for float32 without gaps between elements; other layouts and types
  // go value by value, float64 losing precision.
  if (type == MultiArrayDataType::float32 && array.isContiguous()) {
    // An empty vector's data() may be null, which memcpy does not accept even for zero bytes.
    if (needed > 0) std::memcpy(out.data(), array.data<float>(), static_cast<std::size_t>(needed) * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < needed; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  }
  return out;
}

std::optional<platform::ml::MultiArray> outputArray(const platform::ml::FeatureProvider& output, std::string_view name) {
  auto value = output.featureValue(name);
  if (!value) return std::nullopt;
  return value->multiArrayValue();
}

}  // namespace dezerezizi::diarization
