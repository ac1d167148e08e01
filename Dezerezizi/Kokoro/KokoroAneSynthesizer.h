// The seven-stage Kokoro acoustic model: token ids, the voice's two style
// vectors, the pause spans and a speed factor to 24 kHz audio. Each stage
// takes its model from the store under the store's lock and predicts
// outside it, on the calling thread, one after another. No state.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAnePauses.h"
#include "Dezerezizi/Kokoro/KokoroAneStage.h"
#include "Dezerezizi/Kokoro/KokoroAneSynthesisResult.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class KokoroAneModelStore;

namespace KokoroAneSynthesizer {

inline constexpr std::int32_t maxFrames = 2000;

// Throws KokoroAneError (invalidVoicePack, modelNotLoaded,
// predictionFailed, unexpectedOutputShape, nonFiniteModelOutput,
// acousticFramesExceedCap) or platform::Cancelled at the checks between
// the first six stages; a stop during the tail still gives the result.
KokoroAneSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                    std::span<const float> styleTimbre, std::span<const KokoroAnePauses::Span> pauses,
                                    KokoroAneModelStore& store, float speed, std::stop_token stop = {});

// The store's predictor on the inputs, timed into `timing` (milliseconds).
// Cancellation passes through; any other error becomes predictionFailed.
platform::ml::DictionaryFeatureProvider predict(const KokoroAneModelStore& store, const platform::ml::Model& model,
                                                KokoroAneStage stage,
                                                const platform::ml::DictionaryFeatureProvider& inputs, double& timing);

// The named output; unexpectedOutputShape(stage, "MLMultiArray for '<name>'",
// "nil") when it is missing.
platform::ml::MultiArray output(const platform::ml::DictionaryFeatureProvider& outputs, std::string_view name,
                                KokoroAneStage stage);

// Rounded half away from zero and kept within 1 ... 2000; a NaN or infinite
// value is nonFiniteModelOutput("postAlbert", "duration").
std::vector<std::int32_t> durations(std::span<const float> values);

}  // namespace KokoroAneSynthesizer

}  // namespace dezerezizi
