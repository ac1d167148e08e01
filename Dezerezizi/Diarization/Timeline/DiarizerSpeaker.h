// One speaker slot of a diarizer timeline: its display name and the
// segments found for it, finalized ones and those of the current
// look-ahead. Shared between the timeline and its callers, so every
// operation holds the speaker's own lock for its whole length; a speaker
// never calls out while holding it (except the predicate of popLastWhere)
// and never takes the timeline's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Diarization/Timeline/DiarizerTimelineRecords.h"

namespace dezerezizi {

class DiarizerSpeaker {
 public:
  // Everything but the id.
  struct Snapshot {
    std::optional<std::string> name;
    std::int64_t index = 0;
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
  };

  DiarizerSpeaker(std::string id, std::int64_t index, std::optional<std::string> name);
  // A fresh id; the rest from the snapshot.
  explicit DiarizerSpeaker(const Snapshot& snapshot);
  DiarizerSpeaker(const DiarizerSpeaker&) = delete;
  DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

  const std::string& id() const { return id_; }

  std::optional<std::string> name() const;
  std::int64_t index() const;
  std::vector<DiarizerSegment> finalizedSegments() const;
  void setFinalizedSegments(std::vector<DiarizerSegment> segments);
  std::vector<DiarizerSegment> tentativeSegments() const;
  void setTentativeSegments(std::vector<DiarizerSegment> segments);

  // The name, or "Speaker " and the index.
  std::string displayName() const;
  bool hasSegments() const;
  std::int64_t segmentCount() const;
  std::int64_t finalizedSegmentCount() const;
  std::int64_t tentativeSegmentCount() const;
  // The last tentative segment, else the last finalized one.
  std::optional<DiarizerSegment> lastSegment() const;
  float speechDuration() const;
  float finalizedSpeechDuration() const;
  float tentativeSpeechDuration() const;
  std::int64_t frameCount() const;
  std::int64_t finalizedFrameCount() const;
  std::int64_t tentativeFrameCount() const;

  void rename(std::optional<std::string> name);
  void setIndex(std::int64_t index);
  // Tentative segments move, unchanged, behind the finalized ones.
  void finalizeTentativeSegments();
  void clearSegments();
  void restore(const Snapshot& snapshot, bool preservingName);
  Snapshot snapshot() const;
  void clearTentativeSegments(bool keepingCapacity);
  // These two append to their list whatever the segment's flag says.
  void appendTentative(DiarizerSegment segment);
  void appendFinalized(DiarizerSegment segment);
  // To the list the segment's flag names.
  void append(DiarizerSegment segment);
  std::optional<DiarizerSegment> popLastTentative();
  std::optional<DiarizerSegment> popLastFinalized();
  std::optional<DiarizerSegment> popLast(bool finalized);
  // The last tentative segment, else the last finalized one.
  std::optional<DiarizerSegment> popLast();
  // Removes the candidate of popLast() when the predicate accepts it. The
  // predicate runs under the lock and must not call this speaker; what it
  // throws leaves after the lock is released, with nothing removed.
  template <class Predicate>
  std::optional<DiarizerSegment> popLastWhere(Predicate&& accepts);
  // The candidate of popLast() when it starts at or after the frame.
  std::optional<DiarizerSegment> popLastStartingAtOrAfter(std::int64_t frame);

 private:
  std::vector<DiarizerSegment>* candidateList();

  mutable std::mutex lock_;
  const std::string id_;
  std::optional<std::string> name_;
  std::int64_t index_;
  std::vector<DiarizerSegment> finalizedSegments_;
  std::vector<DiarizerSegment> tentativeSegments_;
};

template <class Predicate>
std::optional<DiarizerSegment> DiarizerSpeaker::popLastWhere(Predicate&& accepts) {
  std::lock_guard hold(lock_);
  std::vector<DiarizerSegment>* list = candidateList();
  if (list == nullptr || !accepts(static_cast<const DiarizerSegment&>(list->back()))) return std::nullopt;
  DiarizerSegment segment = std::move(list->back());
  list->pop_back();
  return segment;
}

}  // namespace dezerezizi
