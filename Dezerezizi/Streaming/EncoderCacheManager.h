// The state of a cache-aware streaming encoder, which the model takes as
// inputs and gives back as outputs: zero-filled arrays for the start of a
// stream and the updated arrays read out of a prediction. No state of its
// own.
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/FeatureProvider.h"

namespace dezerezizi {

struct EncoderCacheManager {
  EncoderCacheManager() = delete;

  struct CacheConfig {
    platform::ml::Shape channelShape;  // "cache_last_channel", the attention cache
    platform::ml::Shape timeShape;     // "cache_last_time", the convolution cache
    platform::ml::Shape lenShape;      // "cache_last_channel_len"
    bool operator==(const CacheConfig&) const = default;
  };

  // The end-of-utterance encoder's shapes.
  static CacheConfig eouCacheConfig() { return {{17, 1, 70, 512}, {17, 1, 512, 8}, {1}}; }

  struct InitialCache {
    platform::ml::MultiArray cacheLastChannel;
    platform::ml::MultiArray cacheLastTime;
    platform::ml::MultiArray cacheLastChannelLen;
  };

  struct ExtractedCaches {
    std::optional<platform::ml::MultiArray> channel;
    std::optional<platform::ml::MultiArray> time;
    std::optional<platform::ml::MultiArray> length;
  };

  // Every element 0. Throws platform::ml::ModelError (invalidArray,
  // allocationFailed) as the array's creation does.
  static platform::ml::MultiArray createZeroArray(const platform::ml::Shape& shape,
                                                  platform::ml::MultiArrayDataType dataType);
  // Float32 zeros of the channel and time shapes, an Int32 zero length; all
  // three or a thrown error.
  static InitialCache createInitialCache(const CacheConfig& config);
  // The named outputs in the order channel, time, length; a missing one
  // (or one that is not an array) is none. Never fails.
  static ExtractedCaches extractCaches(const platform::ml::FeatureProvider& output, std::string_view channelName,
                                       std::string_view timeName, std::string_view lengthName);
};

}  // namespace dezerezizi
