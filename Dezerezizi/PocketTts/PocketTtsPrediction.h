// The one road of every PocketTts model call: `pocketTtsPredict` runs the
// model's prediction (with the state, when one is given) unless a test has
// put a hook in its place, so tests see each call's inputs and can make a
// call fail or an output go missing.
#pragma once

#include <functional>

#include "platform/ml/Model/Model.h"

namespace dezerezizi {

// A synchronous prediction; null `state` for a model without one.
platform::ml::DictionaryFeatureProvider pocketTtsPredict(const platform::ml::Model& model,
                                                         const platform::ml::FeatureProvider& input,
                                                         const platform::ml::State* state = nullptr);

using PocketTtsPredictHook = std::function<platform::ml::DictionaryFeatureProvider(
    const platform::ml::Model&, const platform::ml::FeatureProvider&, const platform::ml::State*)>;
// Test hook: replaces the prediction until removed with an empty hook;
// returns the hook it replaced.
PocketTtsPredictHook setPocketTtsPredictHookForTesting(PocketTtsPredictHook hook);

}  // namespace dezerezizi
