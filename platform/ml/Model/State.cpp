#include "platform/ml/Model/State.h"

#include "platform/ml/Arrays/ElementCopy.h"
#include "platform/ml/Errors/ModelError.h"

namespace platform::ml {

std::vector<std::string> State::stateNames() const {
  std::vector<std::string> names;
  for (const auto& entry : impl_->buffers) names.push_back(entry.first);
  return names;
}

void State::Impl::settle(std::string_view name) {
  auto at = working.find(name);
  if (at == working.end() || !at->second.current) return;
  const MultiArray& target = buffers.find(name)->second;
  const MultiArray& source = at->second.floats;
  copyElements(source.shape(), {source.dataPointer(), ElementType::float32, source.strides()},
               {target.dataPointer(), elementTypeOf(target.dataType()), target.strides()});
  at->second.current = false;
}

void State::Impl::settleAll() {
  for (const auto& entry : working) settle(entry.first);
}

void State::Impl::dropWorking(std::string_view name) {
  auto at = working.find(name);
  if (at != working.end()) at->second.current = false;
}

const MultiArray& State::bufferLocked(std::string_view name) const {
  const MultiArray& buffer = unsettledBufferLocked(name);
  impl_->settle(name);
  return buffer;
}

const MultiArray& State::unsettledBufferLocked(std::string_view name) const {
  auto found = impl_->buffers.find(name);
  if (found == impl_->buffers.end()) {
    throw ModelError(ModelError::Code::invalidState, std::string(name), "the state has no buffer of that name");
  }
  return found->second;
}

MultiArray State::multiArray(std::string_view name) const {
  std::lock_guard lock(impl_->mutex);
  const MultiArray& buffer = bufferLocked(name);
  // The caller may read or write it at any time from now on.
  impl_->working.erase(std::string(name));
  impl_->handedOut.emplace(name);
  return buffer;
}

}  // namespace platform::ml
