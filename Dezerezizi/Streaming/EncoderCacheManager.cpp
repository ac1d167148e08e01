/*
 * Builds the zero-filled arrays that open a stream and picks the updated ones out of a prediction.
 * A caller begins with createInitialCache, feeds the arrays to the model and hands the model's
 * output to extractCaches; carrying them from step to step is the caller's job.
 */
#include "Dezerezizi/Streaming/EncoderCacheManager.h"

#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

MultiArray EncoderCacheManager::createZeroArray(const platform::ml::Shape& shape, MultiArrayDataType dataType) {
  MultiArray array(shape, dataType);
  fill(array, 0);
  return array;
}

// With the shapes of eouCacheConfig, the channel cache holds 17 * 1 * 70 * 512 = 609,280 floats
// and the time cache 17 * 1 * 512 * 8 = 69,632.
EncoderCacheManager::InitialCache EncoderCacheManager::createInitialCache(const CacheConfig& config) {
  MultiArray channel = createZeroArray(config.channelShape, MultiArrayDataType::float32);
  MultiArray time = createZeroArray(config.timeShape, MultiArrayDataType::float32);
  MultiArray length = createZeroArray(config.lenShape, MultiArrayDataType::int32);
  return {std::move(channel), std::move(time), std::move(length)};
}

EncoderCacheManager::ExtractedCaches EncoderCacheManager::extractCaches(const platform::ml::FeatureProvider& output,
                                                                        std::string_view channelName,
                                                                        std::string_view timeName,
                                                                        std::string_view lengthName) {
  const auto array = [&](std::string_view name) -> std::optional<MultiArray> {
    auto value = output.featureValue(name);
    // The type test has to precede multiArrayValue. Names are looked up independently, so one
    // absent cache does not hide the other two.
    if (!value || value->type() != platform::ml::FeatureType::multiArray) return std::nullopt;
    return value->multiArrayValue();
  };
  return {array(channelName), array(timeName), array(lengthName)};
}

}  // namespace dezerezizi
