/*
 * Turns a whole recording into a speaker timeline by running the model over overlapping windows of
 * mel frames and joining their outputs. Models must be put in place by one of the initialize calls
 * first; one lock guards them and is held for a whole diarization. Audio is resampled if needed,
 * turned into mel features and predicted window by window. Since each window may number its
 * speakers differently, its columns are reordered to agree with the overlap already merged, and
 * shared frames are averaged. The merged matrix then becomes a finished timeline.
 */
#include "Dezerezizi/Diarization/Sortformer/OfflineSortformerDiarizer.h"

#include <algorithm>
#include <limits>
#include <string>

#include "Dezerezizi/Diarization/Sortformer/SortformerError.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerFeatureLoader.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

namespace {

constexpr std::size_t kOfflineResamplePiece = 1048576;

// A caller's configuration wins unchanged, even if its speaker count differs from the model's;
// finishedTimeline is what rejects that mismatch.
DiarizerTimelineConfig ownTimelineConfig(const std::optional<DiarizerTimelineConfig>& given,
                                         const OfflineSortformerConfig& config) {
  if (given) return *given;
  return DiarizerTimelineConfig(config.numSpeakers, config.frameDurationSeconds());
}

// Every permutation of p[d…] in the search order: unchanged first, then
// each later position swapped into d.
template <class Visit>
void permutations(std::vector<std::int64_t>& p, std::size_t d, const Visit& visit) {
  // Also true for an empty vector, which is visited once.
  if (d + 1 >= p.size()) {
    visit(p);
    return;
  }
  permutations(p, d + 1, visit);
  for (std::size_t i = d + 1; i < p.size(); ++i) {
    std::swap(p[d], p[i]);
    permutations(p, d + 1, visit);
    // Undoing the swap restores the order that the next i starts from; without it some orders
    // would repeat and others be missed.
    std::swap(p[d], p[i]);
  }
}

}  // namespace

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : logger_("OfflineSortformerDiarizer"),
      config_(config),
      timelineConfig_(ownTimelineConfig(timelineConfig, config)),
      melSpectrogram_(SortformerFeatureLoader::melConfiguration()) {}

bool OfflineSortformerDiarizer::isAvailable() const {
  std::lock_guard hold(lock_);
  return models_.has_value();
}

// Loading happens before the lock is taken, so a slow load does not hold up a running diarization,
// and a load that throws leaves the earlier models in place.
void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                           platform::ml::ComputeUnits computeUnits) {
  auto models = OfflineSortformerModels::load(config_, modelPath, computeUnits);
  std::lock_guard hold(lock_);
  models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::initializeFromHub(platform::ml::ComputeUnits computeUnits,
                                                  ProgressHandler progressHandler, std::stop_token stop) {
  auto models = OfflineSortformerModels::loadFromHub(config_, std::nullopt, computeUnits, std::move(progressHandler),
                                                     std::move(stop));
  std::lock_guard hold(lock_);
  models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::initializeWithModels(OfflineSortformerModels models) {
  std::lock_guard hold(lock_);
  models_.emplace(std::move(models));
}

// Holds the lock to the end, so runs on one object follow one another and the models cannot be
// replaced midway. Missing models are reported even for empty audio. Without a source rate, the
// samples are taken to be at the configured rate already.
std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::diarize(std::span<const float> samples,
                                                                     std::optional<double> sourceSampleRate,
                                                                     std::stop_token stop) {
  std::lock_guard hold(lock_);
  if (!models_) throw SortformerError::notInitialized();
  const auto target = static_cast<double>(config_.sampleRate);
  if (!sourceSampleRate || *sourceSampleRate == target || samples.empty()) return diarizeLocked(samples, stop);
  const AudioConverter converter(target, AudioConverter::ResamplerQuality::balanced, false);
  const std::vector<float> converted = converter.resample(
      samples, *sourceSampleRate, static_cast<std::int64_t>(std::min(samples.size(), kOfflineResamplePiece)));
  return diarizeLocked(converted, stop);
}

// Decodes before taking the lock, which diarize takes itself; missing models therefore surface
// only after the file has been read.
std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::diarizeFile(const std::filesystem::path& audioFile,
                                                                         std::stop_token stop) {
  const AudioConverter converter(static_cast<double>(config_.sampleRate), AudioConverter::ResamplerQuality::balanced,
                                 false);
  const std::vector<float> samples = converter.resampleAudioFile(audioFile);
  return diarize(samples, std::nullopt, std::move(stop));
}

// The caller must hold lock_ and have checked models_, which is dereferenced here unchecked.
std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::diarizeLocked(std::span<const float> samples,
                                                                           const std::stop_token& stop) {
  if (samples.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);
  const auto mel = melSpectrogram_.computeFlat(samples, AudioMelSpectrogram::PaddingMode::center, std::nullopt, 0.0f);
  const std::int64_t m = mel.frameCount;
  if (m <= 0) return std::make_shared<DiarizerTimeline>(timelineConfig_);

  const std::int64_t T = config_.windowOutputFrames;
  const std::int64_t S = config_.subsamplingFactor;
  const std::int64_t K = config_.numSpeakers;
  const std::int64_t F = config_.melFeatures;
  const std::int64_t W = config_.windowMelFrames();
  // At most T - 1, so that hop is at least 1 and the window loop advances: an overlap of 500
  // becomes 383, a negative one 0.
  const std::int64_t overlap = std::max<std::int64_t>(0, std::min(T - 1, config_.overlapOutputFrames));
  const std::int64_t hop = T - overlap;
  // Rounded up, so a partial last group of mel frames still gets an output frame: 5001 mel frames
  // give 626.
  const std::int64_t total = (m + S - 1) / S;
  std::vector<float> merged(static_cast<std::size_t>(total * K), 0.0f);
  std::vector<bool> written(static_cast<std::size_t>(total), false);
  const std::span<const float> features(mel.features);

  std::int64_t windows = 0;
  // E moves in multiples of S, so E / S below is exact. With the defaults, 5000 mel frames take
  // two windows: E = 0 fills output frames 0 to 383, then E = 2272 has 2728 mel frames left and
  // fills 284 to 624.
  for (std::int64_t E = 0; E < m; E += S * hop) {
    platform::throwIfCancelled(stop);
    const std::int64_t H = std::min(m - E, W);
    const auto predictions = models_->predict(features.subspan(static_cast<std::size_t>(E * F)), H);
    const std::int64_t valid = std::min((H + S - 1) / S, T);
    if (static_cast<std::int64_t>(predictions.size()) < valid * K)
      throw SortformerError::inferenceFailed("speaker_preds too short: " + std::to_string(predictions.size()) +
                                             " values for " + std::to_string(valid) + " frames of " +
                                             std::to_string(K) + " speakers");
    const std::int64_t L = E / S;
    std::vector<std::int64_t> perm(static_cast<std::size_t>(K));
    for (std::int64_t s = 0; s < K; ++s) perm[static_cast<std::size_t>(s)] = s;
    if (windows > 0 && overlap > 0) {
      // Compares only frames that both sides have: a short last window may hold fewer than the
      // overlap.
      const std::int64_t c = std::min({total - L, valid, overlap});
      if (c > 0)
        perm = bestSpeakerPermutation(std::span<const float>(merged).subspan(static_cast<std::size_t>(L * K)),
                                      predictions, c, K);
    }
    for (std::int64_t i = 0; i < valid; ++i) {
      const std::int64_t U = L + i;
      if (U >= total) break;
      const bool seen = written[static_cast<std::size_t>(U)];
      for (std::int64_t s = 0; s < K; ++s) {
        float& target = merged[static_cast<std::size_t>(U * K + perm[static_cast<std::size_t>(s)])];
        const float value = predictions[static_cast<std::size_t>(i * K + s)];
        // Each further window halves the weight of what came before: 0.2, then 0.6, then 1.0 gives
        // 0.4, then 0.7. At the default overlap no frame is covered more than twice.
        target = seen ? (target + value) * 0.5f : value;
      }
      written[static_cast<std::size_t>(U)] = true;
    }
    ++windows;
    // A short window has already reached the end of the recording; another would only predict
    // covered frames again.
    if (m - E < W) break;
  }
  logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(total) + " frames");
  return finishedTimeline(std::move(merged));
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::finishedTimeline(std::vector<float> merged) const {
  auto timeline = std::make_shared<DiarizerTimeline>(timelineConfig_);
  std::lock_guard hold(timeline->mutex());
  // Columns of another speaker count would be read as the wrong speakers
  // even where the length happens to divide.
  if (timeline->numSpeakers() != config_.numSpeakers)
    throw DiarizerTimelineError(DiarizerTimelineError::Kind::misalignedFinalizedPredictions,
                                static_cast<std::int64_t>(merged.size()), timeline->numSpeakers());
  // Must come before the next call, which moves merged away.
  timeline->validate(merged, {});
  (void)timeline->rebuildLocked(std::move(merged), {}, false, true);
  return timeline;
}

// Answers, for each column of current, the column of previous it belongs to. Both hold rows of K
// values, and the first c rows are compared. With no rows, or too little data on either side, the
// identity is returned.
std::vector<std::int64_t> OfflineSortformerDiarizer::bestSpeakerPermutation(std::span<const float> previous,
                                                                            std::span<const float> current,
                                                                            std::int64_t c, std::int64_t K) {
  std::vector<std::int64_t> p(static_cast<std::size_t>(std::max<std::int64_t>(K, 0)));
  for (std::size_t j = 0; j < p.size(); ++j) p[j] = static_cast<std::int64_t>(j);
  if (c <= 0 || K <= 0) return p;
  const auto needed = static_cast<std::size_t>(c) * static_cast<std::size_t>(K);
  if (previous.size() < needed || current.size() < needed) return p;

  const auto k = static_cast<std::size_t>(K);
  std::vector<float> score(k * k, 0.0f);
  for (std::size_t i = 0; i < static_cast<std::size_t>(c); ++i)
    for (std::size_t j = 0; j < k; ++j) {
      const float before = previous[i * k + j];
      if (before == 0.0f) continue;
      // score[j * k + s] sums the products of earlier speaker j and current speaker s, so it grows
      // when both are active in the same frames.
      for (std::size_t s = 0; s < k; ++s) score[j * k + s] += before * current[i * k + s];
    }

  std::vector<std::int64_t> best = p;
  float bestTotal = std::numeric_limits<float>::lowest();
  // Tries all K! assignments: 24 for four speakers, but already 40320 for eight.
  permutations(p, 0, [&](const std::vector<std::int64_t>& candidate) {
    float sum = 0;
    for (std::size_t j = 0; j < k; ++j) sum += score[j * k + static_cast<std::size_t>(candidate[j])];
    // Strictly greater, so ties keep the earliest candidate; a silent overlap scores 0 everywhere
    // and leaves the order unchanged.
    if (sum > bestTotal) {
      bestTotal = sum;
      best = candidate;
    }
  });
  std::vector<std::int64_t> q(k);
  // best maps earlier to current columns, while the merge needs the reverse: best = [1, 2, 0, 3]
  // gives q = [2, 0, 1, 3].
  for (std::size_t j = 0; j < k; ++j) q[static_cast<std::size_t>(best[j])] = static_cast<std::int64_t>(j);
  return q;
}

}  // namespace dezerezizi
