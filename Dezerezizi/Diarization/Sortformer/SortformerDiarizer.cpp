#include "Dezerezizi/Diarization/Sortformer/SortformerDiarizer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "Dezerezizi/Diarization/Sortformer/SortformerError.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerFeatureLoader.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerText.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

namespace {

DiarizerTimelineConfig withSpeakers(DiarizerTimelineConfig timelineConfig, const SortformerConfig& config) {
  timelineConfig.numSpeakers = config.numSpeakers;
  return timelineConfig;
}

std::string namePart(const std::optional<std::string>& name) {
  return name ? "named '" + *name + "'" : std::string("(no name)");
}

// Runs `cleanUp` however the scope is left.
template <class F>
struct ScopeExit {
  F cleanUp;
  ~ScopeExit() { cleanUp(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(withSpeakers(std::move(timelineConfig), config))),
      state_(config),
      config_(std::move(config)),
      logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config_),
      frontEnd_(config_, logger_) {}

// ---- installation -----------------------------------------------------------

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::ml::ComputeUnits> computeUnits) {
  logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
  SortformerModels models = SortformerModels::load(config_, mainModelPath, computeUnits);
  checkModelConfig(models);
  const double duration = models.compilationDuration;
  {
    std::lock_guard hold(lock_);
    install(std::move(models));
  }
  logger_.info("Sortformer initialized in " + sortformer::fixed(duration, 2) + "s");
}

void SortformerDiarizer::initializeWithModels(SortformerModels models) {
  checkModelConfig(models);
  std::lock_guard hold(lock_);
  install(std::move(models));
  logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::install(SortformerModels models) {
  models_.emplace(std::move(models));
  state_ = SortformerStreamingState(config_);
  resetSession(false);
}

void SortformerDiarizer::checkModelConfig(const SortformerModels& models) const {
  const auto embedded = models.embeddedConfig();
  if (!embedded) return;
  if (embedded->chunkLen == config_.chunkLen && embedded->chunkLeftContext == config_.chunkLeftContext &&
      embedded->chunkRightContext == config_.chunkRightContext && embedded->fifoLen == config_.fifoLen &&
      embedded->spkcacheLen == config_.spkcacheLen)
    return;
  const auto sizes = [](auto chunkLen, auto left, auto right, auto fifo, auto cache) {
    return "(chunkLen=" + std::to_string(chunkLen) + ", leftCtx=" + std::to_string(left) +
           ", rightCtx=" + std::to_string(right) + ", fifoLen=" + std::to_string(fifo) +
           ", spkcacheLen=" + std::to_string(cache) + ")";
  };
  logger_.error(
      "Sortformer config mismatch — diarizer config does not match the loaded model. This produces incorrect and "
      "much slower diarization. diarizer" +
      sizes(config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext, config_.fifoLen,
            config_.spkcacheLen) +
      " vs model" +
      sizes(embedded->chunkLen, embedded->chunkLeftContext, embedded->chunkRightContext, embedded->fifoLen,
            embedded->spkcacheLen) +
      ". Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

// ---- properties ---------------------------------------------------------------

SortformerStreamingState SortformerDiarizer::state() const {
  std::lock_guard hold(lock_);
  return state_;
}

std::int64_t SortformerDiarizer::samplesReceived() const {
  std::lock_guard hold(lock_);
  return frontEnd_.realSamplesReceived();
}

std::int64_t SortformerDiarizer::melFramesEmitted() const {
  std::lock_guard hold(lock_);
  return frontEnd_.melFramesEmitted();
}

bool SortformerDiarizer::isAvailable() const {
  std::lock_guard hold(lock_);
  return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
  std::lock_guard hold(lock_);
  return numFramesProcessed_;
}

std::optional<std::int64_t> SortformerDiarizer::targetSampleRate() const { return config_.sampleRate; }

std::optional<double> SortformerDiarizer::modelFrameHz() const {
  return static_cast<double>(1.0f / config_.frameDurationSeconds());
}

std::optional<std::int64_t> SortformerDiarizer::numSpeakers() const { return config_.numSpeakers; }

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
  std::lock_guard hold(lock_);
  return timeline_;
}

// ---- chunks -----------------------------------------------------------------------

StreamingUpdateResult SortformerDiarizer::runChunk(std::span<const float> features, std::int64_t length,
                                                   std::int64_t left, std::int64_t right) {
  const auto output =
      models_->runMainModel(features, length, state_.spkcache, state_.spkcacheLength, state_.fifo, state_.fifoLength);
  const std::int64_t D = config_.preEncoderDims;
  const auto kept = static_cast<std::size_t>(
      std::clamp<std::int64_t>(output.chunkLength * D, 0, static_cast<std::int64_t>(output.chunkEmbeddings.size())));
  const std::int64_t sub = config_.subsamplingFactor;
  const std::int64_t lc = (left + sub / 2) / sub;
  const std::int64_t rc = (right + sub - 1) / sub;
  return stateUpdater_.streamingUpdate(state_, std::span<const float>(output.chunkEmbeddings).first(kept),
                                       output.predictions, lc, rc);
}

std::optional<DiarizerChunkResult> SortformerDiarizer::runReadyChunks(bool isFinal, const std::stop_token& stop) {
  if (!models_) throw SortformerError::notInitialized();
  std::vector<float> confirmed;
  std::vector<float> tentative;
  std::int64_t confirmedFrames = 0;
  while (auto chunk = frontEnd_.nextChunk(isFinal)) {
    platform::throwIfCancelled(stop);
    StreamingUpdateResult result = runChunk(chunk->features, chunk->length, chunk->left, chunk->right);
    confirmed.insert(confirmed.end(), result.confirmed.begin(), result.confirmed.end());
    confirmedFrames += result.confirmedFrameCount();
    tentative = std::move(result.tentative);
    ++diarizerChunkIndex_;
  }
  if (confirmed.empty()) return std::nullopt;
  const std::int64_t tentativeFrames = static_cast<std::int64_t>(tentative.size()) / config_.numSpeakers;
  return DiarizerChunkResult(numFramesProcessed_, std::move(confirmed), confirmedFrames, std::move(tentative),
                             tentativeFrames);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processBuffered(const std::stop_token& stop) {
  auto result = runReadyChunks(false, stop);
  if (!result) return std::nullopt;
  numFramesProcessed_ += result->finalizedFrameCount;
  std::lock_guard timelineHold(timeline_->mutex());
  return timeline_->applyChunkLocked(std::move(*result));
}

void SortformerDiarizer::resetSession(bool keepingSpeakers) {
  frontEnd_.resetStreamingBuffers();
  diarizerChunkIndex_ = 0;
  numFramesProcessed_ = 0;
  finalized_ = false;
  timeline_->reset(keepingSpeakers);
  frontEnd_.reserveFeatures(static_cast<std::size_t>(
      (2 * static_cast<std::int64_t>(config_.chunkLen) + config_.chunkLeftContext + config_.chunkRightContext) *
      config_.subsamplingFactor * config_.melFeatures));
}

// ---- the interface ----------------------------------------------------------------

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  std::lock_guard hold(lock_);
  (void)frontEnd_.bufferAudio(samples, sourceSampleRate);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::stop_token stop) {
  std::lock_guard hold(lock_);
  return processBuffered(stop);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processSamples(std::span<const float> samples,
                                                                         std::optional<double> sourceSampleRate,
                                                                         std::stop_token stop) {
  std::lock_guard hold(lock_);
  if (!frontEnd_.bufferAudio(samples, sourceSampleRate)) return std::nullopt;
  return processBuffered(stop);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession(std::stop_token stop) {
  std::lock_guard hold(lock_);
  if (!models_) throw SortformerError::notInitialized();
  if (finalized_) return std::nullopt;
  frontEnd_.flushMelInput();
  std::vector<float> allFrames;
  std::vector<float> tentative;
  bool first = true;
  while (auto result = runReadyChunks(true, stop)) {
    allFrames.insert(allFrames.end(), result->finalizedPredictions.begin(), result->finalizedPredictions.end());
    numFramesProcessed_ += result->finalizedFrameCount;
    tentative = std::move(result->tentativePredictions);
    first = false;
  }
  if (first) tentative = timeline_->tentativePredictions();
  allFrames.insert(allFrames.end(), tentative.begin(), tentative.end());
  numFramesProcessed_ += static_cast<std::int64_t>(tentative.size()) / config_.numSpeakers;
  std::optional<DiarizerTimelineUpdate> update;
  if (!allFrames.empty()) update = timeline_->addChunk(std::move(allFrames), {});
  {
    std::lock_guard timelineHold(timeline_->mutex());
    timeline_->finalizeLocked();
  }
  finalized_ = true;
  return update;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(
    std::span<const float> samples, std::optional<double> sourceSampleRate, std::optional<bool> keepingEnrolledSpeakers,
    bool finalizeOnCompletion, const DiarizerProgressCallback& progress, std::stop_token stop) {
  const std::vector<float> converted = frontEnd_.resampleIfNeeded(samples, sourceSampleRate);
  std::lock_guard hold(lock_);
  return processConverted(converted, keepingEnrolledSpeakers, finalizeOnCompletion, progress, stop);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteFile(const std::filesystem::path& audioFile,
                                                                          std::optional<bool> keepingEnrolledSpeakers,
                                                                          bool finalizeOnCompletion,
                                                                          const DiarizerProgressCallback& progress,
                                                                          std::stop_token stop) {
  const AudioConverter converter(static_cast<double>(config_.sampleRate), AudioConverter::ResamplerQuality::balanced,
                                 false);
  const std::vector<float> samples = converter.resampleAudioFile(audioFile);
  std::lock_guard hold(lock_);
  return processConverted(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progress, stop);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processConverted(std::span<const float> samples,
                                                                       std::optional<bool> keepingEnrolledSpeakers,
                                                                       bool finalizeOnCompletion,
                                                                       const DiarizerProgressCallback& progress,
                                                                       const std::stop_token& stop) {
  if (!models_) throw SortformerError::notInitialized();
  // Nothing streamed since the last reset or enrollment: keep what
  // enrollment put into the cache.
  const bool keep = keepingEnrolledSpeakers.value_or(frontEnd_.realSamplesReceived() == 0 && diarizerChunkIndex_ == 0);
  if (!keep) state_ = SortformerStreamingState(config_);
  resetSession(keep);

  SortformerFeatureLoader loader(config_, samples, frontEnd_.melSpectrogram());
  const auto total = static_cast<std::int64_t>(samples.size());
  const std::int64_t core = static_cast<std::int64_t>(config_.subsamplingFactor) * config_.chunkLen;
  std::vector<float> allFrames;
  std::vector<float> tentative;
  std::int64_t chunks = 0;
  while (auto chunk = loader.next()) {
    platform::throwIfCancelled(stop);
    StreamingUpdateResult result = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset);
    allFrames.insert(allFrames.end(), result.confirmed.begin(), result.confirmed.end());
    tentative = std::move(result.tentative);
    ++diarizerChunkIndex_;
    ++chunks;
    if (progress) progress(std::min(total, diarizerChunkIndex_ * core * config_.melStride), total, chunks);
  }
  const auto probabilities = static_cast<std::int64_t>(allFrames.size() + tentative.size());
  numFramesProcessed_ = probabilities / config_.numSpeakers;
  if (config_.debugMode) {
    std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%lld, totalFrames=%lld\n",
                static_cast<long long>(diarizerChunkIndex_), static_cast<long long>(probabilities),
                static_cast<long long>(numFramesProcessed_));
    std::fflush(stdout);
  }
  std::lock_guard timelineHold(timeline_->mutex());
  timeline_->validate(allFrames, tentative);
  (void)timeline_->rebuildLocked(std::move(allFrames), std::move(tentative), keep, finalizeOnCompletion);
  return timeline_;
}

void SortformerDiarizer::reset() {
  std::lock_guard hold(lock_);
  state_ = SortformerStreamingState(config_);
  resetSession(false);
  logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
  std::lock_guard hold(lock_);
  models_.reset();
  state_.clear();
  resetSession(false);
  logger_.info("Sortformer resources cleaned up");
}

// ---- enrollment ---------------------------------------------------------------------

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName,
                                                                   std::stop_token stop) {
  if (samples.empty()) {
    logger_.warning("Failed to enroll speaker " + namePart(name) + " because no speech detected");
    return nullptr;
  }
  const std::vector<float> converted = frontEnd_.resampleIfNeeded(samples, sourceSampleRate);
  std::lock_guard hold(lock_);
  return enrollLocked(converted, name, overwritingAssignedSpeakerName, stop);
}

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollLocked(const std::vector<float>& samples,
                                                                  const std::optional<std::string>& name,
                                                                  bool overwritingAssignedSpeakerName,
                                                                  const std::stop_token& stop) {
  if (!models_) throw SortformerError::notInitialized();
  if (timeline_->hasSegments())
    logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
  timeline_->reset(true);
  std::set<std::int64_t> existing;
  for (const auto& [index, speaker] : timeline_->speakers()) existing.insert(index);
  const auto keepExisting = [&] {
    timeline_->reset([&](const DiarizerSpeaker& speaker) { return existing.contains(speaker.index()); });
  };

  frontEnd_.resetStreamingBuffers();
  diarizerChunkIndex_ = 0;
  (void)frontEnd_.bufferAudio(samples, std::nullopt);
  // The streaming state keeps the enrolled voice; every other trace goes.
  ScopeExit cleanUp{[this] {
    frontEnd_.resetStreamingBuffers();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
  }};
  frontEnd_.flushMelInput();

  auto result = runReadyChunks(false, stop);
  if (!result) {
    const float seconds = static_cast<float>(config_.subsamplingFactor) * static_cast<float>(config_.melStride) /
                          static_cast<float>(config_.sampleRate) *
                          static_cast<float>(config_.chunkLen + config_.chunkRightContext);
    logger_.warning("Failed to enroll speaker " + namePart(name) + ": not enough audio was provided. " +
                    "Please provide at least " + sortformer::fixed(seconds, 2) + " seconds of speech.");
    return nullptr;
  }
  std::map<std::int64_t, std::int64_t> activity;
  std::optional<DiarizerTimelineUpdate> last;
  while (result) {
    numFramesProcessed_ += result->finalizedFrameCount;
    {
      std::lock_guard timelineHold(timeline_->mutex());
      last = timeline_->applyChunkLocked(std::move(*result));
    }
    for (const auto& segment : last->finalizedSegments)
      activity[segment.speakerIndex] += segment.endFrame - segment.startFrame;
    result = runReadyChunks(false, stop);
  }
  if (last)
    for (const auto& segment : last->tentativeSegments)
      activity[segment.speakerIndex] += segment.endFrame - segment.startFrame;

  // Equal activity goes to the lowest index.
  std::optional<std::int64_t> best;
  for (const auto& [index, frames] : activity)
    if (!best || frames > activity[*best]) best = index;
  if (!best || activity[*best] < 1) {
    logger_.warning("Failed to enroll speaker " + namePart(name) + " because no speech detected");
    return nullptr;
  }

  const auto speakers = timeline_->speakers();
  if (const auto found = speakers.find(*best); found != speakers.end()) {
    if (const auto oldName = found->second->name()) {
      if (!overwritingAssignedSpeakerName) {
        logger_.warning("Failed to enroll speaker " + namePart(name) + ": diarizer matched existing speaker '" +
                        *oldName + "' " + "at index " + std::to_string(*best) +
                        " and overwritingAssignedSpeakerName=false");
        keepExisting();
        return nullptr;
      }
      logger_.warning("Newly-enrolled speaker " + namePart(name) + " will overwrite the old one named " + *oldName +
                      " at index " + std::to_string(*best));
    }
  }
  auto speaker = timeline_->nameSpeaker(name, *best);
  if (speaker) existing.insert(*best);
  keepExisting();
  const float seconds = static_cast<float>(samples.size()) / static_cast<float>(config_.sampleRate);
  logger_.info("Enrolled speaker " + namePart(name) + " with " + std::to_string(samples.size()) + " samples " + "(" +
               sortformer::fixed(seconds, 1) + "s), " + "spkcache=" + std::to_string(state_.spkcacheLength) +
               ", fifo=" + std::to_string(state_.fifoLength));
  return speaker;
}

}  // namespace dezerezizi
