// One Paradee piece from token ids to samples: the text model predicts a
// duration and two feature matrices per token, the features are stretched
// to whole frames, and the acoustic model turns them and seeded noise into
// 600 samples per frame. Stateless; the models are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/Model/Model.h"

namespace dezerezizi::ParadeeSynthesizer {

using Inputs = std::map<std::string, platform::ml::MultiArray, std::less<>>;

// The samples of one piece of 3 to 512 ids. Throws ParadeeError
// (inputProcessingFailed, predictionFailed, durationOverflow) and the
// runtime's error when an array cannot be made.
std::vector<float> synthesizeChunk(std::span<const std::int32_t> ids, std::optional<std::int32_t> voiceId,
                                   std::uint64_t seed, const platform::ml::Model& textModel,
                                   const platform::ml::Model& acousticModel, float speed);

// The model's outputs; any failure becomes predictionFailed with its text.
platform::ml::DictionaryFeatureProvider predict(const platform::ml::Model& model, const Inputs& inputs);

// C x L float32 values of an output whose last dimension is L and whose
// element count is C x L, channel-major. Throws predictionFailed.
std::vector<float> readFloatOutput(const platform::ml::FeatureProvider& output, std::string_view name,
                                   std::int64_t channels, std::int64_t length);

// Whole frames per token: duration / speed rounded half to even, at least
// 1; values past the 64-bit range saturate. Throws predictionFailed for a
// duration that is not finite.
std::vector<std::int64_t> frameDurations(std::span<const float> durations, float speed);
// The sum of the frames, saturating at the 64-bit maximum.
std::int64_t totalFrames(std::span<const std::int64_t> durations) noexcept;

// C rows of N token values to C rows of F frame values, token k's value
// repeated durations[k] times. Throws std::invalid_argument when the sizes
// disagree or a duration is below 1.
std::vector<float> expandByDurations(std::span<const float> features, std::size_t channels,
                                     std::span<const std::int64_t> durations);

// `count` standard-normal values: SplitMix64 uniforms through Box-Muller in
// single precision; seed 0 stands for 0x9E3779B97F4A7C15.
std::vector<float> gaussianNoise(std::size_t count, std::uint64_t seed);

}  // namespace dezerezizi::ParadeeSynthesizer
