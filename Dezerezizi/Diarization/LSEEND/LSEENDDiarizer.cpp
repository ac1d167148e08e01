/*
 * Drives audio through the feature stream, the model and the timeline: samples land in session_,
 * runReadyChunks turns complete chunks into probability rows, and a single addChunk call hands
 * those rows to timeline_. Whole recordings, finalizing and enrollment share that loop and differ
 * in how they reset or flush the stream around it. framesFedToModel_ and leadingRows_ together
 * decide how many leading rows are marked as warm-up, so a path that restarts the stream must set
 * both. Until a model is installed, work that needs the stream throws notInitialized.
 */
#include "Dezerezizi/Diarization/LSEEND/LSEENDDiarizer.h"

#include <algorithm>
#include <map>
#include <set>

#include "Dezerezizi/Diarization/LSEEND/LSEENDError.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

DiarizerTimelineConfig LSEENDDiarizer::defaultTimelineConfig() {
  DiarizerTimelineConfig config;
  config.numSpeakers = 1;
  config.frameDurationSeconds = 0.1f;
  return config;
}

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : defaultTimelineConfig()) {
  timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : defaultTimelineConfig()) {
  if (!model) throw LSEENDError::notInitialized();
  auto session = std::make_shared<LSEENDFeatureProvider>(model->metadata());
  install(std::move(model), std::move(session));
}

LSEENDDiarizer::LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(LSEENDModel::load(variant, stepSize, std::nullopt, platform::ml::ComputeUnits::cpuOnly),
                     std::move(timelineConfig)) {}

// Leaves framesFedToModel_ and finalized_ alone, so a caller that replaces a running session
// clears them itself, as initialize does.
void LSEENDDiarizer::install(std::shared_ptr<LSEENDModel> model, std::shared_ptr<LSEENDFeatureProvider> session) {
  const LSEENDMetadata& m = model->metadata();
  DiarizerTimelineConfig config = timelineConfig_;
  config.frameDurationSeconds = m.frameDurationSeconds;
  config.numSpeakers = m.maxSpeakers;
  // Built before the first member is assigned, so an exception here leaves the old model, stream
  // and timeline in place. The reference m survives the move below, since only the pointer moves.
  auto timeline = std::make_shared<DiarizerTimeline>(config);
  session_ = std::move(session);
  model_ = std::move(model);
  timelineConfig_ = config;
  timeline_ = std::move(timeline);
  targetSampleRate_ = m.sampleRate;
  leadingRows_ = m.convDelay;
  modelFrameHz_ = 1.0 / static_cast<double>(m.frameDurationSeconds);
  numSpeakers_ = m.maxSpeakers;
  isAvailable_ = true;
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
  if (!model) throw LSEENDError::notInitialized();
  auto session = std::make_shared<LSEENDFeatureProvider>(model->metadata());
  install(std::move(model), session);
  session->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                std::optional<std::filesystem::path> cacheDirectory,
                                platform::ml::ComputeUnits computeUnits) {
  initialize(LSEENDModel::load(variant, stepSize, std::move(cacheDirectory), computeUnits));
}

std::int64_t LSEENDDiarizer::numFramesProcessed() const { return timeline_->numFinalizedFrames(); }

// ---- chunks -----------------------------------------------------------------------

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::runReadyChunks(bool updatingWarmup,
                                                                     const DiarizerProgressCallback& progress,
                                                                     const std::stop_token& stop) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  const LSEENDMetadata& m = model_->metadata();
  // Model-rate samples covered by one chunk: hop 80, subsampling 10 and chunkSize 5 give 4,000.
  // Progress is reported in these units.
  const std::int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
  // A lower bound only: nextInput drains waiting audio itself, so more chunks may turn up than are
  // counted here. The progress total is raised along with i for that reason.
  const std::int64_t ready = session_->readyChunkCount();
  const std::int64_t total = ready * samplesPerChunk;
  std::vector<float> predictions;
  predictions.reserve(static_cast<std::size_t>(ready * m.maxSpeakers * m.chunkSize));
  std::int64_t i = 0;
  while (true) {
    platform::throwIfCancelled(stop);
    const auto input = session_->nextInput();
    if (!input) break;
    // Replaces the warm-up count nextInput took from its mask, which knows only a fresh stream's
    // delay, with one that follows leadingRows_. With leadingRows_ 9 and chunkSize 5 the chunks
    // get 5, 4, then 0. Enrollment passes false, so its chunks keep the stream's own count and
    // don't advance framesFedToModel_.
    if (updatingWarmup) {
      input->setWarmupFrames(std::max<std::int64_t>(0, std::min(m.chunkSize, leadingRows_ - framesFedToModel_)));
      framesFedToModel_ += m.chunkSize;
    }
    // The input carries the recurrent state from chunk to chunk, so chunks must run in the order
    // they were cut.
    const std::vector<float> rows = model_->predict(*input);
    predictions.insert(predictions.end(), rows.begin(), rows.end());
    ++i;
    if (progress) progress(i * samplesPerChunk, std::max(total, i * samplesPerChunk), i);
  }
  if (predictions.empty()) return std::nullopt;
  return timeline_->addChunk(std::move(predictions), {});
}

void LSEENDDiarizer::processRemaining(bool updatingWarmup, bool finalize, const DiarizerProgressCallback& progress,
                                      const std::stop_token& stop) {
  if (!session_) throw LSEENDError::notInitialized();
  // Flushing has to come first: the silence it adds completes the chunks that hold the last audio.
  if (finalize) session_->flush(true);
  (void)runReadyChunks(updatingWarmup, progress, stop);
  if (finalize) {
    {
      std::lock_guard hold(timeline_->mutex());
      timeline_->finalizeLocked();
    }
    // Set last, so a throw or cancellation above leaves finalizeSession able to run.
    finalized_ = true;
  }
}

// ---- the interface ----------------------------------------------------------------

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  if (samples.empty()) return;
  if (!session_) throw LSEENDError::notInitialized();
  session_->addAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::stop_token stop) {
  return runReadyChunks(true, {}, stop);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::processSamples(std::span<const float> samples,
                                                                     std::optional<double> sourceSampleRate,
                                                                     std::stop_token stop) {
  addAudio(samples, sourceSampleRate);
  return runReadyChunks(true, {}, stop);
}

void LSEENDDiarizer::resetForWholeRecording(std::optional<bool> keepingEnrolledSpeakers) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  // Without a choice from the caller, speakers are kept only while the timeline has no segments,
  // as after an enrollment; once a recording has produced segments they go with it.
  const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : !timeline_->hasSegments();
  session_->reset();
  framesFedToModel_ = 0;
  // An enrollment may have left another value here; the stream starts afresh and owes the model's
  // full delay again.
  leadingRows_ = model_->metadata().convDelay;
  finalized_ = false;
  std::lock_guard hold(timeline_->mutex());
  timeline_->resetLocked(keep);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(
    std::span<const float> samples, std::optional<double> sourceSampleRate, std::optional<bool> keepingEnrolledSpeakers,
    bool finalizeOnCompletion, const DiarizerProgressCallback& progress, std::stop_token stop) {
  resetForWholeRecording(keepingEnrolledSpeakers);
  addAudio(samples, sourceSampleRate);
  processRemaining(true, finalizeOnCompletion, progress, stop);
  return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processCompleteFile(const std::filesystem::path& audioFile,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const DiarizerProgressCallback& progress,
                                                                      std::stop_token stop) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  const std::vector<float> samples = session_->readAudioFile(audioFile);
  resetForWholeRecording(keepingEnrolledSpeakers);
  session_->addConvertedAudio(samples);
  processRemaining(true, finalizeOnCompletion, progress, stop);
  return timeline_;
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession(std::stop_token stop) {
  // A second call adds no more silence and returns nothing; resetting the diarizer makes
  // finalizing possible again.
  if (finalized_) return std::nullopt;
  if (!session_) throw LSEENDError::notInitialized();
  session_->flush(true);
  auto update = runReadyChunks(true, {}, stop);
  {
    std::lock_guard hold(timeline_->mutex());
    timeline_->finalizeLocked();
  }
  finalized_ = true;
  return update;
}

void LSEENDDiarizer::reset() {
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  leadingRows_ = model_ ? model_->metadata().convDelay : 0;
  finalized_ = false;
  std::lock_guard hold(timeline_->mutex());
  timeline_->resetLocked(false);
}

void LSEENDDiarizer::cleanup() {
  // session() shares this stream with callers, so it is emptied before the pointer is dropped.
  // timeline_ stays, and its results remain readable.
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  model_.reset();
  session_.reset();
  modelFrameHz_.reset();
  numSpeakers_.reset();
  targetSampleRate_.reset();
  isAvailable_ = false;
}

// ---- enrollment ---------------------------------------------------------------------

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName,
                                                               std::stop_token stop) {
  if (!session_) throw LSEENDError::notInitialized();
  // The live run's resampler ends here, so the snapshot holds all its audio.
  session_->finishConversion();
  // Taken before the flush below, because the flush and the enrollment audio both change the
  // queues, running mean and recurrent state that a rollback must bring back.
  const LSEENDSessionSnapshot streamBefore = session_->snapshot();
  const DiarizerTimeline::Snapshot timelineBefore = timeline_->snapshot();
  const std::int64_t framesBefore = framesFedToModel_;
  const std::int64_t leadingBefore = leadingRows_;
  if (timeline_->hasSegments())
    logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

  // Pushes the live audio's last rows into the timeline first, so that the enrollment's update is
  // not mixed with the session's own speech.
  session_->flush(true);
  (void)runReadyChunks(true, {}, stop);

  // Slots the enrollment should not take: with a name given, those already named; without one,
  // every existing speaker.
  std::set<std::int64_t> avoided;
  {
    const auto speakers = timeline_->speakers();
    for (const auto& [index, speaker] : speakers)
      if (!name || speaker->name()) avoided.insert(index);
  }

  session_->addAudio(samples, sourceSampleRate, false);
  session_->flush(true);
  const auto update = runReadyChunks(false, {}, stop);

  const auto rollBack = [&]() -> std::shared_ptr<DiarizerSpeaker> {
    session_->restore(streamBefore, false);
    timeline_->restore(timelineBefore, false);
    framesFedToModel_ = framesBefore;
    leadingRows_ = leadingBefore;
    return nullptr;
  };
  // Past this line scores has at least one entry, so begin() and std::next below are valid.
  if (!update || update->finalizedSegments.empty()) return rollBack();

  std::map<std::int64_t, float> scores;
  const auto score = [&](const DiarizerSegment& s) {
    // Activity times length: 0.8 over 50 frames adds 40, so a long steady voice outweighs a short
    // burst.
    scores[s.speakerIndex] += s.activity * static_cast<float>(s.endFrame - s.startFrame);
  };
  for (const auto& s : update->finalizedSegments) score(s);
  for (const auto& s : update->tentativeSegments) score(s);

  auto best = scores.begin();
  for (auto it = std::next(scores.begin()); it != scores.end(); ++it) {
    const bool bestAvoided = avoided.contains(best->first);
    const bool itAvoided = avoided.contains(it->first);
    // A free slot beats an avoided one at any score; between equals the higher score wins, and a
    // tie keeps the lower index. With slot 0 avoided, scores of 45, 12 and 20 choose slot 2.
    if ((bestAvoided && !itAvoided) || (bestAvoided == itAvoided && it->second > best->second)) best = it;
  }
  const std::int64_t chosen = best->first;
  // Fails only when a name was given, the best slot already has one and overwriting is off. An
  // avoided best slot means that no free slot scored at all.
  if (overwritingAssignedSpeakerName || !name || !avoided.contains(chosen)) {
    auto speaker = timeline_->nameSpeaker(name, chosen);
    if (speaker) {
      {
        std::lock_guard hold(timeline_->mutex());
        timeline_->resetLocked(true);
      }
      // The timeline restarts at the session's next sample: the rows the
      // enrollment's trailing silence still owes are not the session's.
      framesFedToModel_ = 0;
      leadingRows_ = session_->rowsBeforeNextAudio();
      return speaker;
    }
  }
  return rollBack();
}

}  // namespace dezerezizi
