// Reading model outputs without trusting them: the type must be a floating
// one (float16 and float64 are converted), values are read through the
// array's strides, and an output holding fewer values than needed is a
// processing failure naming the output and its shape, never an over-read.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/FeatureProvider.h"

namespace dezerezizi::diarization {

// The first `needed` values in index order (all of them when needed < 0).
std::vector<float> readFloats(const platform::ml::MultiArray& array, std::int64_t needed, std::string_view name);

// The multi-array output of that name, if the provider has one.
std::optional<platform::ml::MultiArray> outputArray(const platform::ml::FeatureProvider& output, std::string_view name);

}  // namespace dezerezizi::diarization
