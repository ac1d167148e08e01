// Embeddings of arbitrary time spans outside a diarization run. Requests
// run one at a time; the extractor is built on the first and kept.
#pragma once

#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "Dezerezizi/Diarization/Offline/OfflineDiarizerModels.h"
#include "Dezerezizi/Diarization/Offline/OfflineEmbeddingExtractor.h"

namespace dezerezizi {

class OfflineSpanEmbedder {
 public:
  OfflineSpanEmbedder(OfflineDiarizerModels models, OfflineDiarizerConfig config)
      : models(std::move(models)), config(std::move(config)) {}

  // One embedding per span, in order; the first failing span ends the call.
  std::vector<std::vector<float>> embed(const AudioSampleSource& audioSource, const std::vector<TimeSpan>& spans);
  bool hasExtractor() const;

  const OfflineDiarizerModels models;
  const OfflineDiarizerConfig config;

 private:
  mutable std::mutex mutex_;
  std::optional<OfflineEmbeddingExtractor> extractor_;
};

// The re-embedding function of the reconstruction: the first window of a
// span, or nothing when embedding it fails; platform::Cancelled once `stop`
// is requested.
std::function<std::optional<std::vector<float>>(double, double)> makeZeroVoteEmbedder(
    std::shared_ptr<const OfflineEmbeddingExtractor> extractor, std::shared_ptr<const AudioSampleSource> audio,
    std::stop_token stop = {});

}  // namespace dezerezizi
