/*
 * Decodes encoder frames greedily with two models. decode first reruns the prediction network on
 * the stored token and states to regain its output, then asks the joint network for tokens on each
 * frame. A token is emitted and fed back through runDecoder; a blank, or the symbol limit, moves
 * on to the next frame. The loop works on local state and stores it only at the end, so an
 * exception on the way leaves the members ready for another call.
 */
#include "Dezerezizi/Unified/UnifiedRnntDecoder.h"

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/TdtModelInference.h"
#include "Dezerezizi/Unified/UnifiedFeatureProviders.h"
#include "Dezerezizi/Unified/UnifiedModelOutputs.h"

namespace dezerezizi {

using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

constexpr std::string_view decoderFailed = "Unified decoder failed";

}  // namespace

// zeroState and the blank index read config_, so config_ must stay declared before hState_,
// cState_ and lastToken_: members are initialised in declaration order, not in the order written
// here.
UnifiedRnntDecoder::UnifiedRnntDecoder(Model decoderModel, Model jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(std::move(config)),
      hState_(zeroState()),
      cState_(zeroState()),
      lastToken_(static_cast<std::int32_t>(config_.blankIdx)),
      targets_({1, 1}, MultiArrayDataType::int32),
      targetLength_({1}, MultiArrayDataType::int32) {
  // Each step feeds exactly one token, so this is never written again.
  targetLength_.data<std::int32_t>()[0] = 1;
}

MultiArray UnifiedRnntDecoder::zeroState() const {
  return MultiArray({config_.decoderLayers, 1, config_.decoderHidden}, MultiArrayDataType::float32);
}

// Both arrays are made before either is stored, so a failed allocation cannot leave one state
// cleared and the other old.
void UnifiedRnntDecoder::reset() {
  MultiArray h = zeroState();
  MultiArray c = zeroState();
  hState_ = std::move(h);
  cState_ = std::move(c);
  lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const MultiArray& h,
                                                               const MultiArray& c) {
  // One targets array serves every step: a prediction has read its inputs
  // when it returns.
  targets_.data<std::int32_t>()[0] = token;
  // Takes the states as arguments and leaves hState_ and cState_ alone; keeping or dropping the
  // returned ones is up to decode.
  const UnifiedDecoderFeatureProvider input(h, c, targets_, targetLength_);
  if (predictionHook_) predictionHook_("decoder");
  const auto output = decoderModel_.prediction(input);
  return {TdtModelInference::requireMultiArray(output, "decoder", decoderFailed),
          TdtModelInference::requireMultiArray(output, "h_out", decoderFailed),
          TdtModelInference::requireMultiArray(output, "c_out", decoderFailed)};
}

// Does not check its input: the array must already have the shape [1, D, T], with t from 0 to T -
// 1.
MultiArray UnifiedRnntDecoder::encoderFrame(const MultiArray& encoderOutput, std::int64_t t) {
  const auto& shape = encoderOutput.shape();
  const EncoderFrameView view(encoderOutput, shape[2], shape[1]);
  MultiArray frame({1, shape[1], 1}, MultiArrayDataType::float32);
  view.copyFrame(t, frame.data<float>(), 1);
  return frame;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MultiArray& encoderOutput,
                                                                     std::int64_t startFrame, std::int64_t endFrame,
                                                                     std::int64_t frameOffset) {
  const auto& shape = encoderOutput.shape();
  if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || encoderOutput.dataType() != MultiArrayDataType::float32)
    throw ASRError::processingFailed("Unified encoder output \"encoder\" has shape " + platform::ml::shapeText(shape) +
                                     ", expected float32 [1, D, T]");
  // An empty range such as 5 to 5 passes, as does an end equal to T, since the end is exclusive.
  if (startFrame < 0 || endFrame < startFrame || endFrame > shape[2])
    throw ASRError::processingFailed("Unified encoder output \"encoder\" has " + std::to_string(shape[2]) +
                                     " frames, frames " + std::to_string(startFrame) + " to " +
                                     std::to_string(endFrame) + " asked for");

  MultiArray h = hState_;
  MultiArray c = cState_;
  std::int32_t last = lastToken_;
  DecoderStep step = runDecoder(last, h, c);
  std::vector<Emission> emissions;
  // Nothing was consumed, so the stored state still fits and needs no update.
  if (startFrame == endFrame) return emissions;

  const auto blank = static_cast<std::int32_t>(config_.blankIdx);
  const EncoderFrameView view(encoderOutput, endFrame, shape[1]);
  MultiArray frame({1, shape[1], 1}, MultiArrayDataType::float32);
  for (std::int64_t t = startFrame; t < endFrame; ++t) {
    view.copyFrame(t, frame.data<float>(), 1);
    // Without the limit, a frame for which the joint network never chose blank would loop forever.
    // At the limit the next frame continues from the latest decoder output.
    for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
      const UnifiedJointDecisionFeatureProvider input(frame, step.output);
      if (predictionHook_) predictionHook_("joint decision");
      const auto output = jointDecisionModel_.prediction(input);
      const MultiArray tokenArray =
          TdtModelInference::requireMultiArray(output, "token_id", "Unified joint decision missing token_id");
      const auto k = static_cast<std::int32_t>(unified::readInt32Scalar(tokenArray, "joint decision", "token_id"));
      // A blank leaves step as it is, so the next frame is joined with the same decoder output and
      // no prediction is spent on it.
      if (k == blank) break;
      // The probability is optional: a model without "token_prob" still decodes, with 0 in its
      // emissions.
      float p = 0;
      if (const auto probability = output.multiArray("token_prob"))
        p = unified::readFloatScalar(*probability, "joint decision", "token_prob");
      // The offset turns a position in this array into the caller's own count: frame 3 with offset
      // 100 is reported as 103.
      emissions.push_back({k, frameOffset + t, p});
      // Must run before step is replaced, since h and c have to be the states that go in together
      // with k. Starting from S0, the first run returns S1; token 7 then keeps S1 and runs on it,
      // giving S2. The call stores 7 with S1, and the next one repeats that run to get the same
      // output. Storing S2 would feed token 7 twice.
      h = step.h;
      c = step.c;
      step = runDecoder(k, step.h, step.c);
      last = k;
    }
  }
  // Reached only when every frame has decoded. The three values belong together and are replaced
  // together.
  hState_ = std::move(h);
  cState_ = std::move(c);
  lastToken_ = last;
  return emissions;
}

}  // namespace dezerezizi
