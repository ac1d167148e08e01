// The process-wide cache of idle model input arrays by shape and data type,
// so that windows of the same size reuse aligned arrays instead of
// allocating and clearing new ones. Its operations run one at a time. An
// array handed out belongs to the caller until it comes back; the cache
// never holds one array twice, so it is never handed out twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

class MLArrayCache {
 public:
  struct CacheKey {
    std::vector<std::int64_t> shape;
    platform::ml::MultiArrayDataType dataType = platform::ml::MultiArrayDataType::float32;
    bool operator==(const CacheKey&) const = default;
  };
  // The number of extents, each extent in order, then the data type.
  struct CacheKeyHash {
    std::size_t operator()(const CacheKey& key) const noexcept;
  };
  using Request = std::pair<std::vector<std::int64_t>, platform::ml::MultiArrayDataType>;

  // The budget of idle arrays the keys share.
  static constexpr std::size_t maxCacheSize = 100;

  static MLArrayCache& shared();

  MLArrayCache() = default;
  virtual ~MLArrayCache() = default;
  MLArrayCache(const MLArrayCache&) = delete;
  MLArrayCache& operator=(const MLArrayCache&) = delete;

  // The most recently returned idle array of the key, as its last user left
  // it; else a new zero-filled aligned array (the cache is not changed).
  // Throws what ANEMemoryUtils::createAlignedArray throws.
  virtual platform::ml::MultiArray getArray(const std::vector<std::int64_t>& shape,
                                            platform::ml::MultiArrayDataType dataType);
  // Keeps the array while its key holds fewer than the budget divided by
  // the number of keys; otherwise drops it.
  virtual void returnArray(const platform::ml::MultiArray& array);
  // Replaces each requested key's idle arrays with min(5, 100 / requests)
  // new zero-filled ones.
  virtual void prewarm(const std::vector<Request>& requests);
  // Drops every idle array of every key.
  void clear();

  // What the cache holds, for diagnostics.
  std::size_t keyCount() const;
  std::size_t idleCount(const CacheKey& key) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<CacheKey, std::vector<platform::ml::MultiArray>, CacheKeyHash> cache_;
};

}  // namespace dezerezizi
