// The buffers a stateful model keeps between predictions, one per state
// description, made zero-filled by `Model::makeState`. A state is a handle:
// copies share the buffers. Every function of one model folder whose state
// descriptions match (name, data type, shape) can use the same state.
// Predictions that use one state run one at a time.
#pragma once

#include "platform/ml/Arrays/MultiArray.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::ml {

class State {
 public:
  std::vector<std::string> stateNames() const;
  // The buffer of one state; writes through it change the state. Throws
  // ModelError(invalidState) for an unknown name. From then on predictions
  // keep that buffer current, which costs a copy of the state each time.
  MultiArray multiArray(std::string_view name) const;
  // Calls `body` with the buffer of one state, while no prediction uses it.
  // The buffer is current while `body` runs.
  template <class F>
  decltype(auto) withMultiArray(std::string_view name, F&& body) const {
    std::lock_guard lock(impl_->mutex);
    return std::forward<F>(body)(bufferLocked(name));
  }

  // As withMultiArray, for a body that writes every element of the buffer:
  // what the state held is not brought into the buffer first. A body that
  // throws before it writes leaves the state as it was.
  template <class F>
  decltype(auto) overwritingMultiArray(std::string_view name, F&& body) const {
    std::lock_guard lock(impl_->mutex);
    const MultiArray& buffer = unsettledBufferLocked(name);
    if constexpr (std::is_void_v<std::invoke_result_t<F, const MultiArray&>>) {
      std::forward<F>(body)(buffer);
      impl_->dropWorking(name);
    } else {
      decltype(auto) result = std::forward<F>(body)(buffer);
      impl_->dropWorking(name);
      return result;
    }
  }

  bool isSameState(const State& other) const noexcept { return impl_ == other.impl_; }

 private:
  friend class Model;
  struct Impl {
    std::map<std::string, MultiArray, std::less<>> buffers;
    // Half-precision states kept between predictions in the single
    // precision the runtime computes in; while `current`, the floats, not
    // the buffer, hold the state.
    struct Working {
      MultiArray floats;
      bool current = false;
    };
    std::map<std::string, Working, std::less<>> working;
    std::set<std::string, std::less<>> handedOut;  // buffers kept current
    std::mutex mutex;
    // Brings a buffer (or all) up to date; the next prediction reads it.
    void settle(std::string_view name);
    void settleAll();
    // The buffer holds the state now, written whole; the next prediction reads it.
    void dropWorking(std::string_view name);
  };
  explicit State(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const MultiArray& bufferLocked(std::string_view name) const;
  const MultiArray& unsettledBufferLocked(std::string_view name) const;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::ml
