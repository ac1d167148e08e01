#include "Dezerezizi/LocalVqe/LocalVqeStream.h"

#include <algorithm>
#include <cstring>

#include "Dezerezizi/LocalVqe/LocalVqeError.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/ml/Arrays/ElementCopy.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureType;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::Shape;

namespace {

constexpr std::string_view statePrefix = "in_";
constexpr std::string_view stateOutputPrefix = "out_";

// The "mic" shape after checking both signal inputs against the chunk.
Shape signalShape(const Model& model, std::int64_t samplesPerCall) {
  const auto& inputs = model.modelDescription().inputDescriptionsByName;
  const auto mic = inputs.find("mic");
  const auto ref = inputs.find("ref");
  if (mic == inputs.end() || ref == inputs.end() || mic->second.type != FeatureType::multiArray ||
      ref->second.type != FeatureType::multiArray) {
    throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
  }
  const Shape& micShape = mic->second.multiArrayConstraint.shape;
  std::int64_t product = 1;
  for (const auto extent : micShape) product *= extent;
  if (product != samplesPerCall || ref->second.multiArrayConstraint.shape != micShape) {
    const std::int64_t consumed = product != samplesPerCall ? product : samplesPerCall;
    throw LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(consumed) +
                                            " samples per call, expected " + std::to_string(samplesPerCall));
  }
  return micShape;
}

// The first `take` values of an array in index order, through its strides,
// as 32-bit floats.
void appendValues(const MultiArray& array, std::int64_t take, std::vector<float>& output) {
  if (array.dataType() == MultiArrayDataType::float32 && array.isContiguous()) {
    const float* values = array.data<float>();
    output.insert(output.end(), values, values + take);
    return;
  }
  std::vector<float> dense(static_cast<std::size_t>(array.count()));
  const Shape strides = MultiArray::denseStrides(array.shape());
  platform::ml::copyElements(array.shape(),
                             {array.dataPointer(), platform::ml::elementTypeOf(array.dataType()), array.strides()},
                             {dense.data(), platform::ml::ElementType::float32, strides});
  output.insert(output.end(), dense.begin(), dense.begin() + take);
}

}  // namespace

LocalVqeStream::LocalVqeStream(Model model, std::int64_t samplesPerCall)
    : model_(std::move(model)),
      samplesPerCall_(samplesPerCall),
      micInput_(signalShape(model_, samplesPerCall), MultiArrayDataType::float32),
      refInput_(micInput_.shape(), MultiArrayDataType::float32) {
  const auto& description = model_.modelDescription();
  for (const auto& [name, input] : description.inputDescriptionsByName) {
    if (name.rfind(statePrefix, 0) != 0 || input.type != FeatureType::multiArray) continue;
    std::string state = name.substr(statePrefix.size());
    if (!description.outputDescriptionsByName.contains(std::string(stateOutputPrefix) + state)) {
      throw LocalVqeError::modelLoadingFailed("state '" + state + "' has no matching output");
    }
    stateShapes_[state] = input.multiArrayConstraint.shape;
    stateNames_.push_back(std::move(state));
  }
  if (stateNames_.empty()) throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
  std::sort(stateNames_.begin(), stateNames_.end());
  pendingMic_.reserve(static_cast<std::size_t>(2 * samplesPerCall_));
  pendingRef_.reserve(static_cast<std::size_t>(2 * samplesPerCall_));
  fillZeroStates();
}

void LocalVqeStream::setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

void LocalVqeStream::fillZeroStates() {
  for (const auto& name : stateNames_) {
    const auto shape = stateShapes_.find(name);
    if (shape != stateShapes_.end()) states_.insert_or_assign(name, MultiArray(shape->second, MultiArrayDataType::float32));
  }
}

void LocalVqeStream::resetState() {
  states_.clear();
  pendingMic_.clear();
  pendingRef_.clear();
  samplesIn_ = 0;
  samplesOut_ = 0;
  leadingSamplesToDrop_ = latencySamples;
}

// --- The operation lock -------------------------------------------------------

void LocalVqeStream::acquireOperation(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) throw platform::Cancelled();
  if (!operationInProgress_) {
    operationInProgress_ = true;
    return;
  }
  auto waiter = std::make_shared<Waiter>();
  operationWaiters_.push_back(waiter);
  if (hooks_.waiterQueued) {
    const std::size_t waiting = operationWaiters_.size();
    lock.unlock();
    hooks_.waiterQueued(waiting);
    lock.lock();
  }
  waiter->wake.wait(lock, stop, [&] { return waiter->granted; });
  // Handed the lock and cancelled at once: the owner notices the stop
  // before it runs anything and passes the lock on.
  if (waiter->granted) return;
  operationWaiters_.remove(waiter);
  throw platform::Cancelled();
}

void LocalVqeStream::releaseOperation() {
  std::lock_guard lock(mutex_);
  if (operationWaiters_.empty()) {
    operationInProgress_ = false;
    return;
  }
  // Straight to the oldest waiter, so no newcomer takes it in between.
  auto next = std::move(operationWaiters_.front());
  operationWaiters_.pop_front();
  next->granted = true;
  next->wake.notify_one();
}

std::vector<float> LocalVqeStream::locked(const std::stop_token& stop,
                                          const std::function<std::vector<float>()>& work) {
  acquireOperation(stop);
  if (stop.stop_requested()) {
    releaseOperation();
    throw platform::Cancelled();
  }
  std::vector<float> result;
  try {
    result = work();
  } catch (...) {
    resetState();
    releaseOperation();
    throw;
  }
  releaseOperation();
  return result;
}

// --- Operations ---------------------------------------------------------------

void LocalVqeStream::reset(std::stop_token stop) {
  (void)locked(stop, [this] {
    resetState();
    return std::vector<float>{};
  });
}

std::vector<float> LocalVqeStream::process(std::span<const float> mic, std::span<const float> reference,
                                           std::stop_token stop) {
  if (mic.size() != reference.size()) {
    throw LocalVqeError::lengthMismatch(static_cast<std::int64_t>(mic.size()),
                                        static_cast<std::int64_t>(reference.size()));
  }
  return locked(stop, [&] { return processLocked(mic, reference, stop); });
}

std::vector<float> LocalVqeStream::flush(std::stop_token stop) {
  return locked(stop, [&] { return flushLocked(stop); });
}

std::vector<float> LocalVqeStream::processLocked(std::span<const float> mic, std::span<const float> reference,
                                                 const std::stop_token& stop) {
  pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
  pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
  samplesIn_ += static_cast<std::int64_t>(mic.size());
  const auto n = static_cast<std::size_t>(samplesPerCall_);
  std::vector<float> output;
  if (pendingMic_.size() < n) return trimLeading(std::move(output));
  output.reserve(pendingMic_.size() / n * n);
  std::size_t offset = 0;
  for (; pendingMic_.size() - offset >= n; offset += n) {
    runChunk(pendingMic_.data() + offset, pendingRef_.data() + offset, output, stop);
  }
  pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + static_cast<std::ptrdiff_t>(offset));
  pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + static_cast<std::ptrdiff_t>(offset));
  return trimLeading(std::move(output));
}

std::vector<float> LocalVqeStream::flushLocked(const std::stop_token& stop) {
  const std::int64_t owed = samplesIn_ - samplesOut_;
  if (owed < 1) {
    resetState();
    return {};
  }
  const std::int64_t buffered = static_cast<std::int64_t>(pendingMic_.size());
  const std::int64_t total = (buffered + latencySamples + samplesPerCall_ - 1) / samplesPerCall_ * samplesPerCall_;
  pendingMic_.resize(static_cast<std::size_t>(total), 0.0f);
  pendingRef_.resize(static_cast<std::size_t>(total), 0.0f);
  std::vector<float> output;
  output.reserve(static_cast<std::size_t>(total));
  for (std::int64_t offset = 0; offset < total; offset += samplesPerCall_) {
    runChunk(pendingMic_.data() + offset, pendingRef_.data() + offset, output, stop);
  }
  std::vector<float> result = trimLeading(std::move(output));
  result.resize(static_cast<std::size_t>(std::min<std::int64_t>(owed, static_cast<std::int64_t>(result.size()))));
  resetState();
  return result;
}

std::vector<float> LocalVqeStream::trimLeading(std::vector<float> output) {
  const std::int64_t drop = std::min<std::int64_t>(leadingSamplesToDrop_, static_cast<std::int64_t>(output.size()));
  output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(drop));
  leadingSamplesToDrop_ -= drop;
  samplesOut_ += static_cast<std::int64_t>(output.size());
  return output;
}

void LocalVqeStream::runChunk(const float* mic, const float* reference, std::vector<float>& output,
                              const std::stop_token& stop) {
  platform::throwIfCancelled(stop);
  if (states_.empty()) fillZeroStates();
  const auto bytes = static_cast<std::size_t>(samplesPerCall_) * sizeof(float);
  std::memcpy(micInput_.data<float>(), mic, bytes);
  std::memcpy(refInput_.data<float>(), reference, bytes);

  DictionaryFeatureProvider::Dictionary features;
  features.emplace("mic", micInput_);
  features.emplace("ref", refInput_);
  for (const auto& name : stateNames_) {
    const auto state = states_.find(name);
    if (state != states_.end()) features.emplace(std::string(statePrefix) + name, state->second);
  }
  const DictionaryFeatureProvider inputs(std::move(features));
  if (hooks_.beforePrediction) hooks_.beforePrediction(inputs);

  DictionaryFeatureProvider outputs;
  try {
    outputs = model_.prediction(inputs);
  } catch (const platform::Cancelled&) {
    throw;
  } catch (const std::exception& error) {
    if (stop.stop_requested()) throw platform::Cancelled();
    throw LocalVqeError::modelProcessingFailed(error.what());
  }
  platform::throwIfCancelled(stop);

  for (const auto& name : stateNames_) {
    auto next = outputs.multiArray(std::string(stateOutputPrefix) + name);
    if (!next) throw LocalVqeError::modelProcessingFailed("missing state output '" + name + "'");
    // Fed back as it is: the next call reads the model's own array.
    states_.insert_or_assign(name, std::move(*next));
  }
  const auto enhanced = outputs.multiArray("enhanced");
  if (!enhanced) throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
  const std::int64_t take = std::min(enhanced->count(), samplesPerCall_);
  appendValues(*enhanced, take, output);
  output.resize(output.size() + static_cast<std::size_t>(samplesPerCall_ - take), 0.0f);
}

}  // namespace dezerezizi
