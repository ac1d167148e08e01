// One run of every loaded network on zero inputs, so the first chunk of a
// stream does not pay the one-time preparation. Outputs are dropped; no
// field of the manager changes.
#include <algorithm>

#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// The values are written out explicitly so that the input is known to be zero.
MultiArray warmUpZeros(platform::ml::Shape shape) {
  MultiArray array(std::move(shape), MultiArrayDataType::float32);
  std::fill_n(array.data<float>(), array.count(), 0.0f);
  return array;
}

// Sets only the first element, so it suits shapes that hold a single value, such as {1} and {1,
// 1}.
MultiArray warmUpInt32(platform::ml::Shape shape, std::int64_t value) {
  MultiArray array(std::move(shape), MultiArrayDataType::int32);
  array.data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
  return array;
}

// Swallows whatever the body throws, so one network that fails does not keep the others from being
// prepared and nothing escapes the noexcept warmUp.
template <class Body>
void warmUpDropped(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

void StreamingNemotronMultilingualAsrManager::warmUp() noexcept {
  // The caches and decoder states come from rebuildModelState, so warming up has an effect only
  // after that has run and an encoder is loaded.
  if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) return;
  const NemotronMultilingualEncoder encoder = *encoder_;
  const MultiArray channel = *cacheChannel_;
  const MultiArray time = *cacheTime_;
  const MultiArray length = *cacheLen_;
  const MultiArray h = *hState_;
  const MultiArray c = *cState_;

  // The mel input has the full fixed width of totalMelFrames, the same shape makeEncoderMelInput
  // builds for a real chunk.
  warmUpDropped([&] {
    const DictionaryFeatureProvider input({{"mel", warmUpZeros({1, config_.melFeatures, config_.totalMelFrames})},
                                           {"mel_length", warmUpInt32({1}, config_.totalMelFrames)},
                                           {"cache_channel", channel},
                                           {"cache_time", time},
                                           {"cache_len", length},
                                           {"prompt_id", warmUpInt32({1}, currentPromptId_)}});
    // Run without the encoder's state: a stateful model starts from a
    // fresh zero state and drops it.
    encoder.prediction(input);
  });

  // Declared outside the try block because the runs below share them. If creating one fails, the
  // remaining warm-up is skipped.
  std::optional<MultiArray> token;
  std::optional<MultiArray> tokenLength;
  std::optional<MultiArray> encoderFrame;
  try {
    token = warmUpInt32({1, 1}, config_.blankIdx);
    tokenLength = warmUpInt32({1}, 1);
    encoderFrame = warmUpZeros({1, config_.encoderDim, 1});
  } catch (...) {
    return;
  }

  // One fused network is run at most: the argmax variant if loaded, otherwise decoder_joint. The
  // separate decoder and joint get their turn only when there is neither.
  const auto fused = decoderJointArgmax_ ? decoderJointArgmax_ : decoderJoint_;
  if (fused) {
    warmUpDropped([&] {
      fused->prediction(DictionaryFeatureProvider(
          {{"token", *token}, {"token_length", *tokenLength}, {"h_in", h}, {"c_in", c}, {"encoder", *encoderFrame}}));
    });
  } else if (decoder_ && joint_) {
    warmUpDropped([&] {
      decoder_->prediction(
          DictionaryFeatureProvider({{"token", *token}, {"token_length", *tokenLength}, {"h_in", h}, {"c_in", c}}));
    });
    // The joint gets a zero decoder column rather than the output of the run above, so it is
    // prepared even if that run failed.
    warmUpDropped([&] {
      joint_->prediction(
          DictionaryFeatureProvider({{"encoder", *encoderFrame}, {"decoder", warmUpZeros({1, projectionWidth, 1})}}));
    });
  }

  // Independent of the choice above. The shapes match what speculativeDecode sends: a window of K
  // projection frames and one decoder column.
  if (jointNoEncProjBatched_) {
    warmUpDropped([&] {
      const DictionaryFeatureProvider input(
          {{"encoder_proj", warmUpZeros({1, jointNoEncProjBatchedK_, projectionWidth})},
           {"decoder", warmUpZeros({1, projectionWidth, 1})}});
      // Missing options fall back to default ones.
      jointNoEncProjBatched_->prediction(input,
                                         options_.jointNoEncProjBatched.value_or(platform::ml::PredictionOptions{}));
    });
  }
  // Also reached when a run above threw, since those exceptions are dropped.
  logger_.info("Model warm-up complete");
}

}  // namespace dezerezizi
