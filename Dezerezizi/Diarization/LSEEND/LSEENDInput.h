// One chunk's model inputs under the model's feature names: normalised
// log-mel frames with context, the validity mask and the recurrent state.
// The prediction options name the probability array and the state arrays
// as output backings, so a model call writes its probabilities in place
// and its new state over the state it has just read.
//
// Not locked: the stream that owns an input fills it, and the model holds
// its own lock while a call reads and writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "Dezerezizi/Diarization/LSEEND/LSEENDMetadata.h"
#include "Dezerezizi/Diarization/LSEEND/LSEENDState.h"
#include "platform/ml/Features/FeatureProvider.h"
#include "platform/ml/Model/PredictionOptions.h"

namespace dezerezizi {

class LSEENDInput final : public platform::ml::FeatureProvider {
 public:
  // The given state, or a zero one. Throws allocation errors.
  LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

  const LSEENDState& state() const noexcept { return state_; }
  // Adopts the arrays and binds the output backings to them.
  void setState(LSEENDState state);
  void bindOutputBackings();
  void resetState() { state_.reset(); }

  const platform::ml::MultiArray& melFeatures() const noexcept { return melFeatures_; }
  const platform::ml::MultiArray& decoderMask() const noexcept { return decoderMask_; }
  const platform::ml::MultiArray& outputProbs() const noexcept { return outputProbs_; }
  const platform::ml::PredictionOptions& predictionOptions() const noexcept { return predictionOptions_; }
  // Another array of the same shape for the probabilities, in its own
  // layout; the output backings are bound again.
  void setOutputProbs(platform::ml::MultiArray probs);
  std::int64_t warmupFrames() const noexcept { return warmupFrames_; }
  void setWarmupFrames(std::int64_t frames) noexcept { warmupFrames_ = frames; }

  // The mask, then the features; without a count the warm-up is the
  // number of zeros in the mask. Throws LSEENDError::invalidInputSize: a
  // wrong mask before anything is copied, wrong features after the mask.
  void load(std::span<const float> features, std::span<const float> mask,
            std::optional<std::int64_t> warmupFrames = std::nullopt);

  std::set<std::string> featureNames() const override;
  // The arrays of the eight inputs; nothing for any other name.
  std::optional<platform::ml::FeatureValue> featureValue(std::string_view name) const override;

 private:
  platform::ml::PredictionOptions predictionOptions_;
  std::int64_t warmupFrames_ = 0;
  LSEENDState state_;
  platform::ml::MultiArray melFeatures_;
  platform::ml::MultiArray decoderMask_;
  platform::ml::MultiArray outputProbs_;
};

}  // namespace dezerezizi
