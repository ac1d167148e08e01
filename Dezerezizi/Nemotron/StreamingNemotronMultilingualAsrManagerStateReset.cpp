// The model state of one stream put back to its start.
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Dezerezizi/Streaming/EncoderCacheManager.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {

// Forgets the last delivered partial text as well as the model state and the blank rescue state,
// so nothing of the previous stream is compared with the new one.
void StreamingNemotronMultilingualAsrManager::resetStates() {
  lastDeliveredPartialText_.reset();
  rebuildModelState();
  resetBlankRescueState();
}

void StreamingNemotronMultilingualAsrManager::rebuildModelState() {
  auto caches = EncoderCacheManager::createInitialCache({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
  cacheChannel_ = caches.cacheLastChannel;
  cacheTime_ = caches.cacheLastTime;
  cacheLen_ = caches.cacheLastChannelLen;
  encoderState_.reset();
  // The encoder gets a state object only on system version 15 or later, and only if it is a single
  // model that declares states. Otherwise encoderState_ stays empty.
  if (encoder_ && platform::operatingSystemAtLeast(15)) {
    if (const auto* model = encoder_->singleModel();
        model && !model->modelDescription().stateDescriptionsByName.empty())
      encoderState_ = model->makeState();
  }
  // A fresh stream starts with cache length 1.
  cacheLen_->data<std::int32_t>()[0] = 1;
  // Without a mel cache, assembleMelInput leaves the context columns of the first chunk at zero.
  melCache_.reset();
  prefetchedEncoded_.reset();
  prefetchedEncoderProj_.reset();
  const platform::ml::Shape stateShape{config_.decoderLayers, 1, config_.decoderHidden};
  hState_ = EncoderCacheManager::createZeroArray(stateShape, platform::ml::MultiArrayDataType::float32);
  cState_ = EncoderCacheManager::createZeroArray(stateShape, platform::ml::MultiArrayDataType::float32);
  // Decoding starts as if the previous token were blank.
  lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

void StreamingNemotronMultilingualAsrManager::resetBlankRescueState() noexcept { rescue_ = RescueState{}; }

}  // namespace dezerezizi
