/*
 * Decodes encoder frames greedily into tokens, one model step at a time. For each frame, decode
 * copies the features into a small array and calls step, which runs either the fused model or the
 * decoder followed by the joint, and gets back a token with a proposed new state. The step
 * functions leave the members alone; decode stores the proposed state only when it accepts a
 * token. That state then feeds the next step, in this call or a later one, until reset.
 */
#include "Dezerezizi/Streaming/RnntDecoder.h"

#include <algorithm>

#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

MultiArray zeroState() { return MultiArray({RnntDecoder::layersValue, 1, RnntDecoder::hiddenSizeValue}, MultiArrayDataType::float32); }

// Turns an absent output into an exception, so a step either returns a complete result or throws
// before decode has changed the state for it.
MultiArray required(const DictionaryFeatureProvider& output, std::string_view name) {
  auto array = output.multiArray(name);
  if (!array) throw RnntDecoderError::missingOutput(std::string(name));
  return *array;
}

// Element 0 as a 32-bit integer.
std::int32_t firstElement(const MultiArray& array) {
  if (array.count() < 1) throw std::invalid_argument("the token output holds no element");
  return static_cast<std::int32_t>(array.value(std::int64_t{0}));
}

}  // namespace

RnntDecoderError RnntDecoderError::missingOutput(std::string name) {
  return RnntDecoderError("RNNT decoder missing expected output: " + name, name);
}

RnntDecoder::RnntDecoder(platform::ml::Model decoderModel, platform::ml::Model jointModel,
                         std::optional<platform::ml::Model> fusedModel)
    : decoderModel_(std::move(decoderModel)),
      jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)),
      hState_(zeroState()),
      cState_(zeroState()) {}

// Allocates new arrays instead of zeroing the old ones, since a copy of the decoder may still
// refer to those. The blank serves as the previous token when nothing has been emitted yet.
void RnntDecoder::reset() {
  hState_ = zeroState();
  cState_ = zeroState();
  lastToken_ = blankId_;
}

// Runs before the prediction, so a hook that throws stops the step while the recurrent state is
// still that of the last accepted token.
void RnntDecoder::announce(std::string_view model, const platform::ml::FeatureProvider& inputs) const {
  if (predictionHook_) predictionHook_(model, inputs);
}

MultiArray RnntDecoder::targets() const {
  MultiArray targets({1, 1}, MultiArrayDataType::int32);
  targets.data<std::int32_t>()[0] = lastToken_;
  return targets;
}

RnntDecoder::Step RnntDecoder::fusedStep(const MultiArray& frame) {
  const DictionaryFeatureProvider input({{"targets", targets()}, {"h_in", hState_}, {"c_in", cState_},
                                         {"encoder_step", frame}});
  announce("decoder_joint_decision_fused", input);
  const DictionaryFeatureProvider output = fusedModel_->prediction(input);
  const MultiArray token = required(output, "token_id");
  MultiArray h = required(output, "h_out");
  MultiArray c = required(output, "c_out");
  return {firstElement(token), std::move(h), std::move(c)};
}

RnntDecoder::Step RnntDecoder::separateStep(const MultiArray& frame) {
  MultiArray length({1}, MultiArrayDataType::int32);
  // One token is fed per step, matching the [1, 1] targets array.
  length.data<std::int32_t>()[0] = 1;
  const DictionaryFeatureProvider input({{"targets", targets()}, {"target_length", length}, {"h_in", hState_},
                                         {"c_in", cState_}});
  announce("decoder", input);
  const DictionaryFeatureProvider prediction = decoderModel_.prediction(input);
  MultiArray projection = required(prediction, "decoder");
  // Several time steps: the joint takes the last.
  if (projection.rank() == 3 && projection.shape()[2] >= 2) {
    const std::int64_t hidden = projection.shape()[1];
    // For a projection of shape [1, 640, 2], last is 1 and the elements (0, i, 1) are copied into
    // a [1, 640, 1] array. With a single time step the projection goes to the joint unchanged.
    const std::int64_t last = projection.shape()[2] - 1;
    MultiArray step({1, hidden, 1}, MultiArrayDataType::float32);
    float* out = step.data<float>();
    for (std::int64_t i = 0; i < hidden; ++i) {
      const std::int64_t index[3] = {0, i, last};
      out[i] = static_cast<float>(projection.value(std::span<const std::int64_t>(index, 3)));
    }
    projection = std::move(step);
  }
  const DictionaryFeatureProvider jointInput({{"encoder_step", frame}, {"decoder_step", projection}});
  announce("joint_decision", jointInput);
  const DictionaryFeatureProvider decision = jointModel_.prediction(jointInput);
  const MultiArray token = required(decision, "token_id");
  // The new state comes from the decoder's prediction; the joint supplies only the token.
  MultiArray h = required(prediction, "h_out");
  MultiArray c = required(prediction, "c_out");
  return {firstElement(token), std::move(h), std::move(c)};
}

RnntDecoder::Step RnntDecoder::step(const MultiArray& frame) {
  return fusedModel_ ? fusedStep(frame) : separateStep(frame);
}

DecodeResult RnntDecoder::decode(const MultiArray& encoderOutput, std::int64_t startFrame,
                                 std::optional<std::int64_t> endFrame) {
  if (startFrame < 0) throw std::invalid_argument("the first frame to decode is negative");
  if (encoderOutput.rank() != 3 || encoderOutput.dataType() != MultiArrayDataType::float32)
    throw std::invalid_argument("the encoder output is not a Float32 array [1, D, T]");
  const std::int64_t features = encoderOutput.shape()[1];
  const std::int64_t frames = encoderOutput.shape()[2];
  // An end beyond the output is cut to T: with T = 10, a start of 4 and an end of 20, frames 4 to
  // 9 are decoded. An end at or before the start gives an empty result.
  const std::int64_t end = endFrame ? std::min(frames, *endFrame) : frames;
  DecodeResult result;
  if (end <= startFrame) return result;

  const float* source = encoderOutput.data<float>();
  const std::int64_t featureStride = encoderOutput.strides()[1];
  const std::int64_t timeStride = encoderOutput.strides()[2];
  for (std::int64_t t = startFrame; t < end; ++t) {
    // One copy of the frame serves every symbol attempt on it.
    MultiArray frame({1, features, 1}, MultiArrayDataType::float32);
    float* out = frame.data<float>();
    // Going through the strides keeps this right for padded layouts. In a packed [1, D, 4] array
    // the feature stride is 4 and the time stride 1, so feature 2 of frame 3 is at 3 * 1 + 2 * 4 =
    // 11.
    for (std::int64_t i = 0; i < features; ++i) out[i] = source[t * timeStride + i * featureStride];
    // The limit forces progress when the model keeps emitting: after two tokens, decoding goes on
    // to the next frame even without a blank.
    for (std::int64_t symbol = 0; symbol < maxSymbolsPerStep_; ++symbol) {
      Step next = step(frame);
      // Returns before the token or its state is stored, so the end token is not in tokenIds and
      // later frames are left undecoded. The state is not cleared here; that takes a call to
      // reset.
      if (next.token == eouId_) {
        result.eouDetected = true;
        return result;
      }
      // A blank drops the step's h and c, because in RNN-T the prediction network advances only on
      // emitted tokens.
      if (next.token == blankId_) break;
      result.tokenIds.push_back(next.token);
      // The index counts from the start of encoderOutput, not from startFrame.
      result.tokenFrames.push_back(t);
      // Token and state move together; the next step on this frame is conditioned on all three.
      lastToken_ = next.token;
      hState_ = std::move(next.h);
      cState_ = std::move(next.c);
    }
  }
  return result;
}

}  // namespace dezerezizi
