#include "platform/ml/Features/BatchProvider.h"

#include <stdexcept>

namespace platform::ml {

ArrayBatchProvider::ArrayBatchProvider(std::vector<std::shared_ptr<const FeatureProvider>> providers)
    : providers_(std::move(providers)) {
  for (const auto& provider : providers_) {
    if (!provider) throw std::invalid_argument("a batch holds no empty providers");
  }
}

ArrayBatchProvider::ArrayBatchProvider(std::vector<DictionaryFeatureProvider> providers) {
  providers_.reserve(providers.size());
  for (auto& provider : providers) {
    providers_.push_back(std::make_shared<DictionaryFeatureProvider>(std::move(provider)));
  }
}

}  // namespace platform::ml
