// The shared output stage of the streaming diarizers: chunks of per-frame
// speaker predictions (a finalized part and a tentative look-ahead that
// the next chunk replaces) become speaker segments through a hysteresis
// detector with pads and minimum on and off durations. The timeline keeps
// the predictions (the finalized ones up to a retention limit), reports
// which segments became final and which are tentative, and records them in
// one DiarizerSpeaker per slot.
//
// Locks: the timeline's mutex guards everything it holds; under it the
// timeline takes one speaker's lock at a time, never the reverse. The
// mutex is not recursive: the …Locked bodies run under a hold the caller
// already has, and reset predicates must not call back into the timeline.
//
// Programming errors (fewer than 1 speaker, a negative retention limit,
// frame arithmetic beyond 64 bits, a snapshot of another speaker count, a
// chunk whose frame counts disagree with its arrays) throw
// std::invalid_argument before anything changes.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/Timeline/DiarizerSpeaker.h"
#include "Dezerezizi/Diarization/Timeline/DiarizerTimelineRecords.h"

namespace dezerezizi {

class DiarizerTimeline {
 public:
  // One slot's segment-building state, carried from one finalized block
  // to the next. While speaking, nothing is pending.
  struct SegmentScratch {
    bool speaking = false;
    bool hasSegment = false;  // a closed segment waits: a later region may still be bridged onto it
    std::int64_t startFrame = std::numeric_limits<std::int64_t>::min();
    std::int64_t endFrame = std::numeric_limits<std::int64_t>::min();
    float activitySum = 0;
    std::int64_t activeFrameCount = 0;
    std::int64_t unmergedStartFrame = std::numeric_limits<std::int64_t>::min();
    float unmergedActivitySum = 0;
    std::int64_t unmergedActiveFrameCount = 0;

    friend bool operator==(const SegmentScratch&, const SegmentScratch&) = default;
  };

  struct Snapshot {
    std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
    std::vector<float> finalizedPredictions;
    std::vector<float> tentativePredictions;
    std::int64_t numFinalizedFrames = 0;
    std::vector<SegmentScratch> scratches;
  };

  struct ConfiguredSnapshot {
    DiarizerTimelineConfig config;
    Snapshot snapshot;
  };

  // Which speakers a caller's reset keeps; the timeline does not read it.
  enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

  using SpeakerMap = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

  explicit DiarizerTimeline(DiarizerTimelineConfig config);
  // Whole arrays: a finalized pass over the first, a tentative pass over
  // the second, then finalized when asked. Throws DiarizerTimelineError
  // for misaligned arrays.
  DiarizerTimeline(DiarizerTimelineConfig config, std::vector<float> finalizedPredictions,
                   std::vector<float> tentativePredictions, bool finalize);
  DiarizerTimeline(DiarizerTimelineConfig config, std::vector<float> predictions, bool finalize);
  // Speakers are made afresh from the snapshot only when segments are stored.
  DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
  explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
  DiarizerTimeline(const DiarizerTimeline&) = delete;
  DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

  // For callers that combine the timeline with their own state changes and
  // then call the …Locked bodies.
  std::mutex& mutex() const { return lock_; }

  const DiarizerTimelineConfig& config() const { return config_; }
  std::int64_t numSpeakers() const { return config_.numSpeakers; }

  std::vector<float> finalizedPredictions() const;
  std::vector<float> tentativePredictions() const;
  std::int64_t numFinalizedFrames() const;
  std::int64_t numTentativeFrames() const;
  std::int64_t numFrames() const;
  SpeakerMap speakers() const;
  bool hasSegments() const;
  float finalizedDuration() const;
  float tentativeDuration() const;
  float duration() const;

  // Frames are numbered from the cursor. Throws DiarizerTimelineError for
  // misaligned arrays, with nothing changed.
  DiarizerTimelineUpdate addChunk(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions);
  DiarizerTimelineUpdate addChunk(DiarizerChunkResult chunk);
  DiarizerTimelineUpdate applyChunkLocked(DiarizerChunkResult chunk);

  // Folds the tentative part into the finalized data; the tentative
  // segments keep their flag.
  void finalize();
  void finalizeLocked();

  template <class Predicate>
  void reset(Predicate&& keeps);
  void reset(bool keepingSpeakers);
  void resetLocked(bool keepingSpeakers);

  DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                 bool keepingSpeakers, bool finalize);
  DiarizerTimelineUpdate rebuildLocked(std::vector<float> finalizedPredictions,
                                       std::vector<float> tentativePredictions, bool keepingSpeakers, bool finalize);

  Snapshot snapshot() const;
  // Speaker objects keep their ids; entries without an object are ignored;
  // unless preserving, names are restored and speakers absent from the
  // snapshot are removed.
  void restore(const Snapshot& snapshot, bool preservingSpeakers);

  // No index: the first free slot. Absent for a slot outside the speaker
  // count or when every slot is taken.
  std::shared_ptr<DiarizerSpeaker> nameSpeaker(std::optional<std::string> name, std::optional<std::int64_t> index);
  std::shared_ptr<DiarizerSpeaker> setSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                              std::optional<std::int64_t> index, bool inheritOpenSegment);
  std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t index, bool resetScratch);

  // NaN when the frame is not retained (or not tentative) or the speaker
  // is outside the count.
  float finalizedPrediction(std::int64_t speaker, std::int64_t frame) const;
  float tentativePrediction(std::int64_t speaker, std::int64_t frame) const;

  void trimFinalizedPredictions();
  // Throws DiarizerTimelineError; the finalized array is tested first.
  void validate(std::span<const float> finalizedPredictions, std::span<const float> tentativePredictions) const;

 private:
  void buildSegments(std::span<const float> predictions, bool isFinalized, bool closeOpenSegments,
                     std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut);
  void emit(const SegmentScratch& w, std::int64_t speaker, bool finalized, std::vector<DiarizerSegment>& finalizedOut,
            std::vector<DiarizerSegment>& tentativeOut);
  void restoreLocked(const Snapshot& snapshot, bool preservingSpeakers);
  void checkFrameRange(std::int64_t from, std::int64_t frames) const;
  void clearPredictionsAndScratches();
  std::shared_ptr<DiarizerSpeaker> findSpeakerLocked(std::int64_t index) const;
  std::optional<std::int64_t> slotFor(std::optional<std::int64_t> index) const;

  mutable std::mutex lock_;
  const DiarizerTimelineConfig config_;
  SpeakerMap speakers_;
  std::vector<float> finalizedPredictions_;
  std::vector<float> tentativePredictions_;
  std::int64_t finalizedCursorFrame_ = 0;
  std::vector<SegmentScratch> scratches_;
};

template <class Predicate>
void DiarizerTimeline::reset(Predicate&& keeps) {
  std::lock_guard hold(lock_);
  // Every verdict first, so a predicate that throws leaves all as it was.
  std::vector<char> kept;
  kept.reserve(speakers_.size());
  for (const auto& [index, speaker] : speakers_) kept.push_back(keeps(static_cast<const DiarizerSpeaker&>(*speaker)) ? 1 : 0);
  clearPredictionsAndScratches();
  auto verdict = kept.begin();
  for (auto it = speakers_.begin(); it != speakers_.end(); ++verdict) {
    if (*verdict) {
      it->second->clearSegments();
      ++it;
    } else {
      it = speakers_.erase(it);
    }
  }
}

}  // namespace dezerezizi
