// A list of feature providers for batch predictions, and the array-backed
// batch that batch predictions return.
#pragma once

#include "platform/ml/Features/DictionaryFeatureProvider.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace platform::ml {

class BatchProvider {
 public:
  virtual ~BatchProvider() = default;
  virtual std::size_t count() const = 0;
  // Precondition: index < count().
  virtual const FeatureProvider& features(std::size_t index) const = 0;
};

class ArrayBatchProvider final : public BatchProvider {
 public:
  ArrayBatchProvider() = default;
  explicit ArrayBatchProvider(std::vector<std::shared_ptr<const FeatureProvider>> providers);
  explicit ArrayBatchProvider(std::vector<DictionaryFeatureProvider> providers);

  std::size_t count() const override { return providers_.size(); }
  const FeatureProvider& features(std::size_t index) const override { return *providers_.at(index); }

 private:
  std::vector<std::shared_ptr<const FeatureProvider>> providers_;
};

}  // namespace platform::ml
