/*
 * Connects one chunk's arrays to the model by name in both directions: load fills the mask and
 * features, featureValue hands them out with the state arrays, and bindOutputBackings registers
 * where the results go. The backings hold the arrays present at binding time, so replacing the
 * state or the probability array has to be followed by a new binding. Because the state is
 * rewritten in place, the next chunk needs only another load.
 */
#include "Dezerezizi/Diarization/LSEEND/LSEENDInput.h"

#include <algorithm>
#include <cstring>

#include "Dezerezizi/Diarization/LSEEND/LSEENDError.h"
#include "Dezerezizi/Foundation/ANEMemoryUtils.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

LSEENDInput::LSEENDInput(const LSEENDMetadata& m, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(m)),
      melFeatures_({1, m.inputMelFrames(), m.nMels}, MultiArrayDataType::float32),
      decoderMask_({m.chunkSize}, MultiArrayDataType::float32),
      outputProbs_(
          ANEMemoryUtils::createAlignedArray({1, m.chunkSize, m.maxSpeakers}, MultiArrayDataType::float32, false)) {
  bindOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
  state_ = std::move(state);
  // Without this the model would go on writing its new state into the previous arrays while
  // featureValue already served the adopted ones.
  bindOutputBackings();
}

void LSEENDInput::setOutputProbs(MultiArray probs) {
  outputProbs_ = std::move(probs);
  bindOutputBackings();
}

void LSEENDInput::bindOutputBackings() {
  auto& backings = predictionOptions_.outputBackings;
  backings.clear();
  backings.emplace("probs", outputProbs_);
  const auto arrays = state_.arrays();
  // Pairs by index, so arrays() and featureNames must keep the same order: index 0 binds
  // "enc_kv_new" to the very array that featureValue returns for "enc_kv".
  for (std::size_t i = 0; i < arrays.size(); ++i)
    backings.emplace(std::string(LSEENDState::featureNames[i]) + "_new", arrays[i]);
}

void LSEENDInput::load(std::span<const float> features, std::span<const float> mask,
                       std::optional<std::int64_t> warmupFrames) {
  const auto maskCount = decoderMask_.count();
  if (static_cast<std::int64_t>(mask.size()) != maskCount)
    throw inputSizeMismatch(static_cast<std::int64_t>(mask.size()), maskCount);
  if (!mask.empty()) std::memcpy(decoderMask_.data<float>(), mask.data(), mask.size_bytes());
  const auto featureCount = melFeatures_.count();
  if (static_cast<std::int64_t>(features.size()) != featureCount)
    throw inputSizeMismatch(static_cast<std::int64_t>(features.size()), featureCount);
  if (!features.empty()) std::memcpy(melFeatures_.data<float>(), features.data(), features.size_bytes());
  // A mask of 0, 0, 1, 1 gives 2. LSEENDModel::predict skips that many rows from the front, so the
  // count fits a mask whose zeros come first.
  warmupFrames_ = warmupFrames ? *warmupFrames : static_cast<std::int64_t>(std::count(mask.begin(), mask.end(), 0.0f));
}

std::set<std::string> LSEENDInput::featureNames() const {
  std::set<std::string> names{"features", "valid_mask"};
  for (const char* name : LSEENDState::featureNames) names.insert(name);
  return names;
}

std::optional<platform::ml::FeatureValue> LSEENDInput::featureValue(std::string_view name) const {
  if (name == "features") return melFeatures_;
  if (name == "valid_mask") return decoderMask_;
  const auto arrays = state_.arrays();
  for (std::size_t i = 0; i < arrays.size(); ++i)
    if (name == LSEENDState::featureNames[i]) return arrays[i];
  return std::nullopt;
}

}  // namespace dezerezizi
