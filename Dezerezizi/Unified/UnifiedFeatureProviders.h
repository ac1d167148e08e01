// The named inputs of the unified encoder, decoder and single-step joint
// network, over the caller's arrays (nothing is copied).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/ml/Features/FeatureProvider.h"

namespace dezerezizi {

// "mel", "mel_length", and "prompt_id" when a prompt array is given.
class UnifiedEncoderFeatureProvider final : public platform::ml::FeatureProvider {
 public:
  UnifiedEncoderFeatureProvider(platform::ml::MultiArray mel, platform::ml::MultiArray melLength,
                                std::optional<platform::ml::MultiArray> promptId);
  std::set<std::string> featureNames() const override { return featureNames_; }
  std::optional<platform::ml::FeatureValue> featureValue(std::string_view name) const override;

 private:
  std::set<std::string> featureNames_;
  platform::ml::FeatureValue mel_;
  platform::ml::FeatureValue melLength_;
  std::optional<platform::ml::FeatureValue> promptId_;
};

// "targets", "target_length", "h_in", "c_in".
class UnifiedDecoderFeatureProvider final : public platform::ml::FeatureProvider {
 public:
  UnifiedDecoderFeatureProvider(platform::ml::MultiArray hIn, platform::ml::MultiArray cIn,
                                platform::ml::MultiArray targets, platform::ml::MultiArray targetLength);
  std::set<std::string> featureNames() const override { return featureNames_; }
  std::optional<platform::ml::FeatureValue> featureValue(std::string_view name) const override;

 private:
  std::set<std::string> featureNames_;
  platform::ml::FeatureValue hIn_;
  platform::ml::FeatureValue cIn_;
  platform::ml::FeatureValue targets_;
  platform::ml::FeatureValue targetLength_;
};

// "encoder_step", "decoder_step".
class UnifiedJointDecisionFeatureProvider final : public platform::ml::FeatureProvider {
 public:
  UnifiedJointDecisionFeatureProvider(platform::ml::MultiArray encoderStep, platform::ml::MultiArray decoderStep);
  std::set<std::string> featureNames() const override { return featureNames_; }
  std::optional<platform::ml::FeatureValue> featureValue(std::string_view name) const override;

 private:
  std::set<std::string> featureNames_;
  platform::ml::FeatureValue encoderStep_;
  platform::ml::FeatureValue decoderStep_;
};

}  // namespace dezerezizi
