/*
 * Stands between the engine code and the models by installing predict() as the PocketTts predict
 * hook for the object's lifetime. A call is first copied into calls_, then either thrown as a
 * failure or run, with its output filtered by the drop and shorten settings. One mutex guards the
 * record and the settings; predict() copies the settings so that the model runs unlocked.
 */
#include "Dezerezizi/tests/support/PocketTtsPredictionRecorder.h"

#include <algorithm>

#include "platform/ml/Errors/ModelError.h"

namespace dezerezizi::testing {

// The hook captures `this`, so the object must stay at one address while installed. The hook found
// here is kept for predict() to call and for the destructor to put back, so nested recorders must
// end in reverse order.
PocketTtsPredictionRecorder::PocketTtsPredictionRecorder() {
  previous_ = setPocketTtsPredictHookForTesting(
      [this](const platform::ml::Model& model, const platform::ml::FeatureProvider& input,
             const platform::ml::State* state) { return predict(model, input, state); });
}

PocketTtsPredictionRecorder::~PocketTtsPredictionRecorder() { setPocketTtsPredictHookForTesting(previous_); }

void PocketTtsPredictionRecorder::failCall(std::size_t index) {
  std::lock_guard lock(mutex_);
  failing_.insert(index);
}

void PocketTtsPredictionRecorder::dropOutput(std::string name) {
  std::lock_guard lock(mutex_);
  dropped_.push_back(std::move(name));
}

void PocketTtsPredictionRecorder::shortenOutput(std::string name, std::int64_t count) {
  std::lock_guard lock(mutex_);
  shortened_[std::move(name)] = count;
}

std::vector<PocketTtsPredictionRecorder::Call> PocketTtsPredictionRecorder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

platform::ml::DictionaryFeatureProvider PocketTtsPredictionRecorder::predict(const platform::ml::Model& model,
                                                                             const platform::ml::FeatureProvider& input,
                                                                             const platform::ml::State* state) {
  Call call{model.functionName(), state != nullptr, {}};
  for (const auto& name : input.featureNames()) {
    // The value is returned by copy: keep it while its array is read.
    const auto value = input.featureValue(name);
    const auto& array = value->multiArrayValue();
    Input recorded{array.dataType(), array.shape(), std::vector<float>(static_cast<std::size_t>(array.count()))};
    for (std::int64_t i = 0; i < array.count(); ++i) {
      // Kept as float32 whatever the array's type; whole numbers stay exact up to 2^24.
      recorded.values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    call.inputs.emplace(name, std::move(recorded));
  }
  bool fail = false;
  std::vector<std::string> dropped;
  std::map<std::string, std::int64_t> shortened;
  {
    std::lock_guard lock(mutex_);
    // The size before the push is this call's index, so a call about to fail is recorded too:
    // after failCall(1) the second call throws and calls() holds two entries.
    fail = failing_.count(calls_.size()) != 0;
    calls_.push_back(std::move(call));
    dropped = dropped_;
    shortened = shortened_;
  }
  if (fail)
    throw platform::ml::ModelError(platform::ml::ModelError::Code::predictionFailed, model.functionName(),
                                   "a failure the test asked for");
  auto output =
      previous_ ? previous_(model, input, state) : (state ? model.prediction(input, *state) : model.prediction(input));
  platform::ml::DictionaryFeatureProvider::Dictionary kept;
  for (const auto& [name, value] : output.dictionary()) {
    // Dropping is tested first, so a name both dropped and shortened is absent.
    if (std::find(dropped.begin(), dropped.end(), name) != dropped.end()) continue;
    if (const auto it = shortened.find(name); it != shortened.end()) {
      const auto& array = value.multiArrayValue();
      // A count beyond the array's own keeps all its values. The copy is flat, whatever the rank
      // was.
      const std::int64_t count = std::min(it->second, array.count());
      platform::ml::MultiArray shorter({count}, platform::ml::MultiArrayDataType::float32);
      for (std::int64_t i = 0; i < count; ++i) shorter.setValue(i, array.value(i));
      kept.emplace(name, shorter);
      continue;
    }
    kept.emplace(name, value);
  }
  return platform::ml::DictionaryFeatureProvider(std::move(kept));
}

}  // namespace dezerezizi::testing
