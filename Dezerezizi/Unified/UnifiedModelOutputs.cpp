/*
 * Validates model outputs before their elements are read and hands them on in the types the
 * decoder expects. The scalar readers check type and then size; readEncoderOutput fetches both
 * encoder features, checks the shape, reads the length through readInt32Scalar and widens the
 * frames if needed. Mismatches end in outputMismatch, which throws, so code after a check can rely
 * on it.
 */
#include "Dezerezizi/Unified/UnifiedModelOutputs.h"

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/TdtModelInference.h"
#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"

namespace dezerezizi::unified {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

[[noreturn]] void outputMismatch(std::string_view model, std::string_view output, const std::string& why) {
  throw ASRError::processingFailed("Unified " + std::string(model) + " output \"" + std::string(output) + "\" " + why);
}

std::string typeName(MultiArrayDataType type) { return std::string(platform::ml::name(type)); }

}  // namespace

std::int64_t readInt32Scalar(const MultiArray& array, std::string_view model, std::string_view output) {
  if (array.dataType() != MultiArrayDataType::int32)
    outputMismatch(model, output, "has type " + typeName(array.dataType()) + ", expected int32");
  if (array.count() < 1) outputMismatch(model, output, "is empty");
  return array.data<std::int32_t>()[array.storageOffset(0)];
}

float readFloatScalar(const MultiArray& array, std::string_view model, std::string_view output) {
  const MultiArrayDataType type = array.dataType();
  if (type != MultiArrayDataType::float32 && type != MultiArrayDataType::float16)
    outputMismatch(model, output, "has type " + typeName(type) + ", expected float32");
  if (array.count() < 1) outputMismatch(model, output, "is empty");
  // Read through value() and not a typed pointer, because two element types are accepted; widening
  // float16 to float loses nothing.
  return static_cast<float>(array.value(0));
}

UnifiedEncoderOutput readEncoderOutput(const platform::ml::FeatureProvider& outputs) {
  constexpr std::string_view missing = "Unified encoder failed to produce output";
  const MultiArray encoder = TdtModelInference::requireMultiArray(outputs, "encoder", missing);
  const MultiArray length = TdtModelInference::requireMultiArray(outputs, "encoder_length", missing);
  const auto& shape = encoder.shape();
  // The rank is tested first so that the indexing stays in bounds. T may be 0: [1, 512, 0] passes,
  // while [2, 512, 10] does not.
  if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1)
    outputMismatch("encoder", "encoder", "has shape " + platform::ml::shapeText(shape) + ", expected [1, D, T]");
  // The length is passed on as reported, not compared with T. A caller using it as an end frame
  // meets that check in UnifiedRnntDecoder::decode.
  UnifiedEncoderOutput result{encoder, readInt32Scalar(length, "encoder", "encoder_length")};
  if (encoder.dataType() == MultiArrayDataType::float16) {
    result.encoder = MultiArray(shape, MultiArrayDataType::float32);
    copyValues(result.encoder, encoder);
  } else if (encoder.dataType() != MultiArrayDataType::float32) {
    outputMismatch("encoder", "encoder", "has type " + typeName(encoder.dataType()) + ", expected float32");
  }
  return result;
}

}  // namespace dezerezizi::unified
