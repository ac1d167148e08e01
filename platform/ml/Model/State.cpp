#include "platform/ml/Model/State.h"

#include "platform/ml/Errors/ModelError.h"

namespace platform::ml {

std::vector<std::string> State::stateNames() const {
  std::vector<std::string> names;
  for (const auto& entry : impl_->buffers) names.push_back(entry.first);
  return names;
}

const MultiArray& State::bufferLocked(std::string_view name) const {
  auto found = impl_->buffers.find(name);
  if (found == impl_->buffers.end()) {
    throw ModelError(ModelError::Code::invalidState, std::string(name), "the state has no buffer of that name");
  }
  return found->second;
}

MultiArray State::multiArray(std::string_view name) const {
  std::lock_guard lock(impl_->mutex);
  return bufferLocked(name);
}

}  // namespace platform::ml
