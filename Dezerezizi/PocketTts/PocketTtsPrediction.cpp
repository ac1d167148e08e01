/*
 * Sends a model call either to the model or to one process-wide hook. The mutex guards the hook
 * pointer and is held just long enough to read or swap it, so predictions themselves run outside
 * the lock.
 */
#include "Dezerezizi/PocketTts/PocketTtsPrediction.h"

#include <memory>
#include <mutex>
#include <utility>

namespace dezerezizi {

namespace {

std::mutex hookMutex;
std::shared_ptr<const PocketTtsPredictHook> installedHook;

}  // namespace

platform::ml::DictionaryFeatureProvider pocketTtsPredict(const platform::ml::Model& model,
                                                         const platform::ml::FeatureProvider& input,
                                                         const platform::ml::State* state,
                                                         const platform::ml::PredictionOptions& options) {
  std::shared_ptr<const PocketTtsPredictHook> hook;
  {
    std::lock_guard lock(hookMutex);
    // The copied pointer keeps the hook alive for this call even if another thread replaces it
    // meanwhile.
    hook = installedHook;
  }
  if (hook) return (*hook)(model, input, state);
  return state ? model.prediction(input, *state, options) : model.prediction(input, options);
}

bool pocketTtsPredictionsAreDirect() {
  std::lock_guard lock(hookMutex);
  return !installedHook;
}

PocketTtsPredictHook setPocketTtsPredictHookForTesting(PocketTtsPredictHook hook) {
  std::lock_guard lock(hookMutex);
  auto previous = installedHook ? *installedHook : PocketTtsPredictHook{};
  // An empty function is stored as null, so the null tests above also mean "no hook".
  installedHook = hook ? std::make_shared<const PocketTtsPredictHook>(std::move(hook)) : nullptr;
  return previous;
}

}  // namespace dezerezizi
