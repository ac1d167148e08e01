// Checked reads of the unified models' outputs: the encoder's frames and
// valid length, and the joint network's token and probability. An output
// of the wrong rank, type or size is ASRError::processingFailed naming the
// model and the output; nothing is read past what an array holds.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/FeatureProvider.h"

namespace dezerezizi {

struct UnifiedEncoderOutput {
  platform::ml::MultiArray encoder;  // float32 [1, D, T] (float16 widened)
  std::int64_t length = 0;           // element 0 of "encoder_length"
  std::int64_t frames() const { return encoder.shape()[2]; }
};

namespace unified {

// "encoder" and "encoder_length", or "Unified encoder failed to produce
// output" when either is missing.
UnifiedEncoderOutput readEncoderOutput(const platform::ml::FeatureProvider& outputs);
// Element 0 of an int32 output with at least one element.
std::int64_t readInt32Scalar(const platform::ml::MultiArray& array, std::string_view model, std::string_view output);
// Element 0 of a float32 or float16 output with at least one element.
float readFloatScalar(const platform::ml::MultiArray& array, std::string_view model, std::string_view output);

}  // namespace unified
}  // namespace dezerezizi
