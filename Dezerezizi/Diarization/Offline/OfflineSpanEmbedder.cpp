/*
 * Embeds chosen time spans through one extractor built on demand behind a mutex, and wraps a
 * shared extractor as a callback for single spans.
 */
#include "Dezerezizi/Diarization/Offline/OfflineSpanEmbedder.h"

#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

std::vector<std::vector<float>> OfflineSpanEmbedder::embed(const AudioSampleSource& audioSource,
                                                           const std::vector<TimeSpan>& spans) {
  std::lock_guard lock(mutex_);
  // Built under the lock, so concurrent first calls cannot create two. If construction throws, the
  // optional stays empty and the next call tries again.
  if (!extractor_) extractor_.emplace(models.fbankModel, models.embeddingModel, std::nullopt, config);
  return extractor_->embedSpans(audioSource, spans);
}

bool OfflineSpanEmbedder::hasExtractor() const {
  std::lock_guard lock(mutex_);
  return extractor_.has_value();
}

std::function<std::optional<std::vector<float>>(double, double)> makeZeroVoteEmbedder(
    std::shared_ptr<const OfflineEmbeddingExtractor> extractor, std::shared_ptr<const AudioSampleSource> audio,
    std::stop_token stop) {
  // Holding both shared pointers by value keeps extractor and audio alive as long as the callback.
  return [extractor, audio, stop](double start, double end) -> std::optional<std::vector<float>> {
    platform::throwIfCancelled(stop);
    try {
      return extractor->embedSpan(*audio, start, end, stop);
    } catch (const platform::Cancelled&) {
      throw;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
}

}  // namespace dezerezizi
