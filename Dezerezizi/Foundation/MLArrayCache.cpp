#include "Dezerezizi/Foundation/MLArrayCache.h"

#include <algorithm>

#include "Dezerezizi/Foundation/ANEMemoryUtils.h"
#include "platform/foundation/Ordering/Hashing.h"

namespace dezerezizi {

using platform::ml::MultiArray;

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
  std::size_t seed = 0;
  platform::hashCombine(seed, key.shape.size());
  for (std::int64_t extent : key.shape) platform::hashCombine(seed, std::hash<std::int64_t>{}(extent));
  platform::hashCombine(seed, std::hash<std::int32_t>{}(platform::ml::code(key.dataType)));
  return seed;
}

MLArrayCache& MLArrayCache::shared() {
  static MLArrayCache cache;
  return cache;
}

MultiArray MLArrayCache::getArray(const std::vector<std::int64_t>& shape, platform::ml::MultiArrayDataType dataType) {
  {
    std::lock_guard lock(mutex_);
    auto found = cache_.find(CacheKey{shape, dataType});
    if (found != cache_.end() && !found->second.empty()) {
      MultiArray array = std::move(found->second.back());
      found->second.pop_back();
      return array;
    }
  }
  return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(const MultiArray& array) {
  std::lock_guard lock(mutex_);
  CacheKey key{array.shape(), array.dataType()};
  const std::size_t limit = maxCacheSize / std::max<std::size_t>(1, cache_.size());
  auto found = cache_.find(key);
  const std::size_t held = found == cache_.end() ? 0 : found->second.size();
  if (held >= limit) return;
  if (found == cache_.end()) found = cache_.emplace(std::move(key), std::vector<MultiArray>{}).first;
  std::vector<MultiArray>& idle = found->second;
  // Given back twice, an array would be handed out to two callers.
  if (std::any_of(idle.begin(), idle.end(), [&](const MultiArray& a) { return a.isSameArray(array); })) return;
  idle.push_back(array);
}

void MLArrayCache::clear() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

void MLArrayCache::prewarm(const std::vector<Request>& requests) {
  if (requests.empty()) return;
  const std::size_t perRequest = std::min<std::size_t>(5, maxCacheSize / requests.size());
  for (const auto& [shape, dataType] : requests) {
    std::vector<MultiArray> arrays;
    arrays.reserve(perRequest);
    for (std::size_t i = 0; i < perRequest; ++i) arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
    std::lock_guard lock(mutex_);
    cache_.insert_or_assign(CacheKey{shape, dataType}, std::move(arrays));
  }
}

std::size_t MLArrayCache::keyCount() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

std::size_t MLArrayCache::idleCount(const CacheKey& key) const {
  std::lock_guard lock(mutex_);
  auto found = cache_.find(key);
  return found == cache_.end() ? 0 : found->second.size();
}

}  // namespace dezerezizi
