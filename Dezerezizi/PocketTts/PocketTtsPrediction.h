// The one road of every PocketTts model call: `pocketTtsPredict` runs the
// model's prediction (with the state, when one is given) unless a test has
// put a hook in its place, so tests see each call's inputs and can make a
// call fail or an output go missing.
#pragma once

#include <functional>

#include "platform/ml/Model/Model.h"

namespace dezerezizi {

// A synchronous prediction; null `state` for a model without one. Output
// backings are a request, not a promise: a test hook answers with arrays of
// its own, so callers take the outputs from what is returned.
platform::ml::DictionaryFeatureProvider pocketTtsPredict(const platform::ml::Model& model,
                                                         const platform::ml::FeatureProvider& input,
                                                         const platform::ml::State* state = nullptr,
                                                         const platform::ml::PredictionOptions& options = {});

// Whether model calls go to the models themselves, with no test hook in
// place. Only then may a caller hand a call arrays it will write into
// later (a model keeps no handle past its call; a hook may).
bool pocketTtsPredictionsAreDirect();

using PocketTtsPredictHook = std::function<platform::ml::DictionaryFeatureProvider(
    const platform::ml::Model&, const platform::ml::FeatureProvider&, const platform::ml::State*)>;
// Test hook: replaces the prediction until removed with an empty hook;
// returns the hook it replaced.
PocketTtsPredictHook setPocketTtsPredictHookForTesting(PocketTtsPredictHook hook);

}  // namespace dezerezizi
