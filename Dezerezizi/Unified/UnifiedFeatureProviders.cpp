#include "Dezerezizi/Unified/UnifiedFeatureProviders.h"

namespace dezerezizi {

using platform::ml::FeatureValue;
using platform::ml::MultiArray;

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(MultiArray mel, MultiArray melLength,
                                                             std::optional<MultiArray> promptId)
    : featureNames_{"mel", "mel_length"}, mel_(std::move(mel)), melLength_(std::move(melLength)) {
  if (promptId) {
    featureNames_.insert("prompt_id");
    promptId_.emplace(std::move(*promptId));
  }
}

std::optional<FeatureValue> UnifiedEncoderFeatureProvider::featureValue(std::string_view name) const {
  if (name == "mel") return mel_;
  if (name == "mel_length") return melLength_;
  if (name == "prompt_id") return promptId_;
  return std::nullopt;
}

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(MultiArray hIn, MultiArray cIn, MultiArray targets,
                                                             MultiArray targetLength)
    : featureNames_{"targets", "target_length", "h_in", "c_in"},
      hIn_(std::move(hIn)),
      cIn_(std::move(cIn)),
      targets_(std::move(targets)),
      targetLength_(std::move(targetLength)) {}

std::optional<FeatureValue> UnifiedDecoderFeatureProvider::featureValue(std::string_view name) const {
  if (name == "h_in") return hIn_;
  if (name == "c_in") return cIn_;
  if (name == "targets") return targets_;
  if (name == "target_length") return targetLength_;
  return std::nullopt;
}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(MultiArray encoderStep,
                                                                         MultiArray decoderStep)
    : featureNames_{"encoder_step", "decoder_step"},
      encoderStep_(std::move(encoderStep)),
      decoderStep_(std::move(decoderStep)) {}

std::optional<FeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(std::string_view name) const {
  if (name == "encoder_step") return encoderStep_;
  if (name == "decoder_step") return decoderStep_;
  return std::nullopt;
}

}  // namespace dezerezizi
