/*
 * Passes decoding and token-helper calls straight through to one shared AsrManager, adding no
 * locking, checks or error handling, so whatever the manager throws reaches the caller unchanged.
 * The manager pointer is dereferenced without a test and must not be null. Only the decoder layer
 * count is worked out here, from the model version.
 */
#include "Dezerezizi/Streaming/SlidingWindowRecognizer.h"

namespace dezerezizi {

// The version comes through the virtual modelVersion(), so a subclass that overrides only that one
// still gets a matching count. With no version known the count falls back to 2.
std::int64_t SlidingWindowRecognizer::decoderLayerCount() const {
  const auto version = modelVersion();
  return version ? decoderLayers(*version) : 2;
}

AsrManager::StreamingWindowResult AsrManagerRecognizer::decodeStreamingWindow(
    const std::vector<float>& samples, TdtDecoderState& state, const std::vector<std::int64_t>& previousIds,
    const std::vector<std::int64_t>& previousFrames, std::int64_t frameOffset, bool isLastChunk,
    std::optional<Language> language, std::size_t stableCount, std::size_t lastWindowTokenStart,
    std::stop_token stop) {
  // The state goes on by reference, so the manager's changes land in the caller's own object.
  return manager_->decodeStreamingWindow(samples, state, previousIds, previousFrames, frameOffset, isLastChunk, language,
                                         stableCount, lastWindowTokenStart, std::move(stop));
}

std::string AsrManagerRecognizer::convertTokenIdsToText(const std::vector<std::int64_t>& ids) const {
  return manager_->convertTokenIdsToText(ids);
}

AsrManager::TokenLists AsrManagerRecognizer::removeUnknownTokens(AsrManager::TokenLists lists) const {
  return manager_->removeUnknownTokens(std::move(lists));
}

std::vector<TokenTiming> AsrManagerRecognizer::createTokenTimings(const AsrManager::TokenLists& lists) const {
  return manager_->createTokenTimings(lists);
}

float AsrManagerRecognizer::calculateConfidence(std::size_t tokenCount, bool textIsEmpty,
                                                const std::vector<float>& confidences) const {
  return manager_->calculateConfidence(tokenCount, textIsEmpty, confidences);
}

std::size_t AsrManagerRecognizer::lastWordBoundaryIndex(const std::vector<std::int64_t>& ids,
                                                        const std::vector<std::int64_t>& frames) const {
  return manager_->lastWordBoundaryIndex(ids, frames);
}

std::shared_ptr<const Vocabulary> AsrManagerRecognizer::vocabulary() const { return manager_->vocabulary(); }

std::optional<AsrModelVersion> AsrManagerRecognizer::modelVersion() const { return manager_->modelVersion(); }

// The manager pointer itself is kept, and other holders of the same manager see the cleanup too.
void AsrManagerRecognizer::cleanup() { manager_->cleanup(); }

}  // namespace dezerezizi
