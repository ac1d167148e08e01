/*
 * Wraps one decode's calls to the decoder and joint models and checks what goes in and comes out.
 * runDecoder feeds one token and the recurrent state to the decoder and yields a projection, which
 * prepareDecoderStep lays out in the form of the joint model's decoder input. runJointDecision
 * then copies one encoder frame beside it and reads back a token, its probability and a duration.
 * The Buffers are shared by these steps, so buffers.decoderStep has to hold the current projection
 * before a joint call. predictionOptions is shared by both models, and its backings are rebuilt
 * for each prediction.
 */
#include "Dezerezizi/ASR/TdtModelInference.h"

#include <cblas.h>

#include <cstring>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/ANEMemoryUtils.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::shapeText;

namespace {

// The decoder state and the decoder projection share this width; prepareDecoderStep refuses a
// projection without an axis of this size.
constexpr std::int64_t projectionWidth = TdtDecoderState::hiddenWidth;

// BLAS lengths and strides are passed as int, so 64-bit values are tested before they are
// narrowed: 2147483647 passes, 2147483648 does not.
bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

std::string typeText(MultiArrayDataType type) { return std::string(platform::ml::name(type)); }

// A backing only for an output the model describes with the backing's own
// fixed shape: anything else is left to the model, so a missing or
// misshapen output is reported by the checks below rather than refused by
// the layer.
void backIfFits(platform::ml::PredictionOptions& options, const platform::ml::Model& model, const std::string& name,
                const MultiArray& backing) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  auto found = outputs.find(name);
  if (found == outputs.end()) return;
  const auto& constraint = found->second.multiArrayConstraint;
  // With a flexible constraint the listed shape need not be the one the model produces, so a match
  // with it would prove nothing.
  if (constraint.shapeConstraint.type != platform::ml::ShapeConstraintType::fixed) return;
  if (constraint.shape != backing.shape()) return;
  // Only the kind has to agree, not the width: a half-precision output may get a float32 backing,
  // an integer output may not.
  if (platform::ml::isFloating(constraint.dataType) != platform::ml::isFloating(backing.dataType())) return;
  // emplace keeps an entry that already has this name, so callers clear the map first.
  options.outputBackings.emplace(name, backing);
}

}  // namespace

// Finds the layout by looking for the axis of the expected hidden size. With 1024 expected, [1,
// 1024, 188] gives hidden axis 1 and time axis 2, and [1, 188, 1024] gives the reverse. If both
// axes have that size, axis 1 is taken as hidden.
EncoderFrameView::EncoderFrameView(const MultiArray& encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize)
    : array(encoderOutput) {
  const auto& shape = encoderOutput.shape();
  if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + shapeText(shape));
  if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
  if (shape[1] == expectedHiddenSize) {
    hiddenAxis = 1;
    timeAxis = 2;
  } else if (shape[2] == expectedHiddenSize) {
    hiddenAxis = 2;
    timeAxis = 1;
  } else {
    throw ASRError::processingFailed("Encoder hidden size mismatch: " + shapeText(shape) + ", expected " +
                                     std::to_string(expectedHiddenSize));
  }
  // The array may hold padding frames after the valid ones: 188 frames with a valid length of 150
  // give 150. A valid length beyond the array is cut to the array, and zero or less fails on the
  // next line.
  count = std::min(shape[static_cast<std::size_t>(timeAxis)], validLength);
  if (count < 1) throw ASRError::processingFailed("Encoder output has no frames");
  if (encoderOutput.dataType() != MultiArrayDataType::float32)
    throw ASRError::processingFailed("Unsupported encoder output type: " + typeText(encoderOutput.dataType()));
  // Strides come from the array instead of being worked out from its shape, since rows may be
  // padded in storage.
  timeStride = encoderOutput.strides()[static_cast<std::size_t>(timeAxis)];
  hiddenStride = encoderOutput.strides()[static_cast<std::size_t>(hiddenAxis)];
  timeBaseOffset = 0;  // our arrays never have negative strides
  hiddenSize = expectedHiddenSize;
  // Frames are read straight through this pointer, so encoderOutput's storage has to stay alive
  // until the last copyFrame. The type check above must come first, as the data is read as float
  // from here on.
  basePointer = encoderOutput.data<float>();
}

// Gathers one frame's channels, which need not lie next to each other. In an unpadded [1, 1024,
// 188] array the time stride is 1 and the hidden stride 188, so frame 5 is read from offsets 5,
// 193, 381 and so on. The destination needs room for hiddenSize values spaced destinationStride
// apart.
void EncoderFrameView::copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const {
  if (index < 0 || index >= count)
    throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
  const float* source = basePointer + index * timeStride + timeBaseOffset;
  // A zero stride would fill the whole frame with copies of its first value.
  if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
  if (!fitsInt32(hiddenSize)) throw ASRError::processingFailed("Hidden size exceeds supported range");
  if (!fitsInt32(hiddenStride)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
  if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
  // When both sides are contiguous the frame is a single block. memmove also allows the two ranges
  // to overlap, and a frame already in place is left alone.
  if (hiddenStride == 1 && destinationStride == 1) {
    if (destination != source) std::memmove(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
    return;
  }
  cblas_scopy(static_cast<int>(hiddenSize), source, static_cast<int>(hiddenStride), destination,
              static_cast<int>(destinationStride));
}

std::optional<platform::ml::FeatureValue> ReusableJointInputProvider::featureValue(std::string_view name) const {
  if (name == "encoder_step") return platform::ml::FeatureValue(encoderStep_);
  if (name == "decoder_step") return platform::ml::FeatureValue(decoderStep_);
  return std::nullopt;
}

// encoderStepStride and jointInput are built from the step arrays, so those must stay declared
// before them in the struct: members are initialised in declaration order.
TdtModelInference::Buffers::Buffers(std::int64_t encoderHiddenSize)
    : targets({1, 1}, MultiArrayDataType::int32),
      targetLength({1}, MultiArrayDataType::int32),
      encoderStep(ANEMemoryUtils::createAlignedArray({1, encoderHiddenSize, 1}, MultiArrayDataType::float32, true)),
      decoderStep(ANEMemoryUtils::createAlignedArray({1, projectionWidth, 1}, MultiArrayDataType::float32, true)),
      tokenIdOutput({1, 1, 1}, MultiArrayDataType::int32),
      tokenProbabilityOutput({1, 1, 1}, MultiArrayDataType::float32),
      durationOutput({1, 1, 1}, MultiArrayDataType::int32),
      encoderStepStride(encoderStep.strides()[1]),
      jointInput(encoderStep, decoderStep) {
  // runDecoder passes one token per call, so the length is written once here and not touched
  // again.
  targetLength.data<std::int32_t>()[0] = 1;
}

MultiArray TdtModelInference::requireMultiArray(const platform::ml::FeatureProvider& provider, std::string_view name,
                                                std::string_view message) {
  auto value = provider.featureValue(name);
  if (!value) throw ASRError::processingFailed(std::string(message));
  return value->multiArrayValue();
}

// Advances the state by one token. The state arrays are the inputs and, where the shapes fit, also
// the backings for the new state, so the previous state cannot be relied on after the call.
TdtModelInference::DecoderStep TdtModelInference::runDecoder(std::int64_t token, TdtDecoderState& state,
                                                             const platform::ml::Model& decoderModel,
                                                             Buffers& buffers) {
  buffers.targets.data<std::int32_t>()[0] = static_cast<std::int32_t>(token);
  platform::ml::DictionaryFeatureProvider input({{"targets", buffers.targets},
                                                 {"target_length", buffers.targetLength},
                                                 {"h_in", state.hiddenState},
                                                 {"c_in", state.cellState}});
  // The last prediction may have been a joint one; its backings name outputs that belong to the
  // other model.
  predictionOptions.outputBackings.clear();
  backIfFits(predictionOptions, decoderModel, "h_out", state.hiddenState);
  backIfFits(predictionOptions, decoderModel, "c_out", state.cellState);
  auto output = decoderModel.prediction(input, predictionOptions);
  state.update(output);
  // The state has already been updated here, so a missing projection throws with the state one
  // token ahead.
  MultiArray projection = requireMultiArray(output, "decoder", "Invalid decoder output");
  // The projection was taken out as its own value first, because output is moved from here.
  return {std::move(output), std::move(projection)};
}

MultiArray TdtModelInference::prepareDecoderStep(const MultiArray& projection,
                                                 const std::optional<MultiArray>& destination) {
  const auto& shape = projection.shape();
  if (shape.size() != 3) throw ASRError::processingFailed("Invalid decoder projection rank: " + shapeText(shape));
  if (shape[0] != 1)
    throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
  if (projection.dataType() != MultiArrayDataType::float32)
    throw ASRError::processingFailed("Unsupported decoder projection type: " + typeText(projection.dataType()));
  int hiddenAxis = 0;
  // The last axis is tried first. A [1, 640, 640] projection therefore counts as hidden axis 2 and
  // is then refused, because its time axis is 640 and not 1.
  if (shape[2] == projectionWidth) {
    hiddenAxis = 2;
  } else if (shape[1] == projectionWidth) {
    hiddenAxis = 1;
  } else {
    throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + shapeText(shape));
  }
  const int timeAxis = hiddenAxis == 2 ? 1 : 2;
  if (shape[static_cast<std::size_t>(timeAxis)] != 1)
    throw ASRError::processingFailed("Decoder projection time axis must be 1: " + shapeText(shape));
  MultiArray target = destination ? *destination
                                  : ANEMemoryUtils::createAlignedArray({1, projectionWidth, 1},
                                                                       MultiArrayDataType::float32, true);
  // The copy below writes projectionWidth values without any bounds check, so a destination of
  // another type or shape has to be stopped here. A [1, 512, 1] array is reported as "1x512x1".
  if (destination) {
    const auto& d = destination->shape();
    const bool fits = destination->dataType() == MultiArrayDataType::float32 && d.size() == 3 && d[0] == 1 &&
                      d[1] == projectionWidth && d[2] == 1;
    if (!fits) {
      std::string dims;
      for (std::size_t i = 0; i < d.size(); ++i) dims += (i ? "x" : "") + std::to_string(d[i]);
      throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + dims);
    }
  }
  // Source and target may be laid out differently, and an aligned array may pad its last axis, so
  // each side steps by its own stride.
  const std::int64_t sourceStride = projection.strides()[static_cast<std::size_t>(hiddenAxis)];
  const std::int64_t destinationStride = target.strides()[1];
  if (!fitsInt32(destinationStride))
    throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
  if (!fitsInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
  cblas_scopy(static_cast<int>(projectionWidth), projection.data<float>(), static_cast<int>(sourceStride),
              target.data<float>(), static_cast<int>(destinationStride));
  return target;
}

// An absent output gives nullopt, which lets the caller treat it as optional; an output that is
// present with another type throws.
std::optional<std::vector<std::int64_t>> TdtModelInference::readInt32Array(
    const platform::ml::FeatureProvider& provider, std::string_view name) {
  auto value = provider.featureValue(name);
  if (!value) return std::nullopt;
  const MultiArray& array = value->multiArrayValue();
  if (array.dataType() != MultiArrayDataType::int32)
    throw ASRError::processingFailed("Expected Int32 for " + std::string(name) + ", got " +
                                     std::to_string(platform::ml::code(array.dataType())));
  std::vector<std::int64_t> values(static_cast<std::size_t>(array.count()));
  const auto* data = array.data<std::int32_t>();
  // storageOffset turns the logical index into a storage position, so padding is skipped and the
  // result is dense.
  for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = data[array.storageOffset(i)];
  return values;
}

std::optional<std::vector<float>> TdtModelInference::readFloat32Array(const platform::ml::FeatureProvider& provider,
                                                                      std::string_view name) {
  auto value = provider.featureValue(name);
  if (!value) return std::nullopt;
  const MultiArray& array = value->multiArrayValue();
  if (array.dataType() != MultiArrayDataType::float32)
    throw ASRError::processingFailed("Expected Float32 for " + std::string(name) + ", got " +
                                     std::to_string(platform::ml::code(array.dataType())));
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  const auto* data = array.data<float>();
  for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = data[array.storageOffset(i)];
  return values;
}

// Scores one encoder frame against the projection now in buffers.decoderStep. That buffer is not
// filled here: after a new token, prepareDecoderStep has to write to it first, or the joint model
// sees the old projection.
TdtModelInference::JointDecision TdtModelInference::runJointDecision(const EncoderFrameView& view,
                                                                     std::int64_t frameIndex,
                                                                     const platform::ml::Model& jointModel,
                                                                     Buffers& buffers, bool includeTopK) {
  // jointInput was built over this same step buffer, so writing the frame here is what changes the
  // model's input.
  view.copyFrame(frameIndex, buffers.encoderStep.data<float>(), buffers.encoderStepStride);
  predictionOptions.outputBackings.clear();
  backIfFits(predictionOptions, jointModel, "token_id", buffers.tokenIdOutput);
  backIfFits(predictionOptions, jointModel, "token_prob", buffers.tokenProbabilityOutput);
  backIfFits(predictionOptions, jointModel, "duration", buffers.durationOutput);
  auto output = jointModel.prediction(buffers.jointInput, predictionOptions);
  MultiArray token = requireMultiArray(output, "token_id", "Joint decision output missing token_id");
  MultiArray probability = requireMultiArray(output, "token_prob", "Joint decision output missing token_prob");
  MultiArray duration = requireMultiArray(output, "duration", "Joint decision output missing duration");
  // Only the element count matters, so [1] and [1, 1, 1] both pass. An empty output is caught
  // before value(0) reads it.
  if (token.count() != 1 || probability.count() != 1 || duration.count() != 1)
    throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
  JointDecision decision;
  decision.token = static_cast<std::int64_t>(token.value(0));
  decision.probability = static_cast<float>(probability.value(0));
  // The raw model output is handed on as an index; turning it into a number of frames is left to
  // the caller.
  decision.durationBinIndex = static_cast<std::int64_t>(duration.value(0));
  if (includeTopK) {
    auto ids = readInt32Array(output, "top_k_ids");
    auto logits = readFloat32Array(output, "top_k_logits");
    // A model with neither output is accepted and leaves both fields empty. One without the other
    // throws, since ids and logits are matched by position.
    if (ids.has_value() != logits.has_value())
      throw ASRError::processingFailed(
          "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    if (ids && ids->size() != logits->size())
      throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) +
                                       " vs " + std::to_string(logits->size()));
    decision.topKIds = std::move(ids);
    decision.topKLogits = std::move(logits);
  }
  return decision;
}

}  // namespace dezerezizi
