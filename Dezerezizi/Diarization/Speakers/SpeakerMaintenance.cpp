// The registry operations that manage it as a whole, and segment
// reassignment and statistics.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Diarization/Offline/OfflineReconstruction.h"
#include "Dezerezizi/Diarization/Speakers/SpeakerManager.h"
#include "Dezerezizi/Diarization/Speakers/SpeakerUtilities.h"
#include "Dezerezizi/Foundation/StringUtils.h"

namespace dezerezizi {

namespace {
constexpr std::int64_t kLastSpeakerNumber = std::numeric_limits<std::int64_t>::max();

// The counters never wrap: at the largest id there is no next one.
std::int64_t numberAfter(std::int64_t n) { return n == kLastSpeakerNumber ? kLastSpeakerNumber : n + 1; }
}  // namespace

// Keeps automatic numbering ahead of ids supplied from outside. With highest 3 and next 4, id "7"
// gives 7 and 8, while "2" changes nothing. An id that isn't a number can't collide with a
// generated one and is ignored.
void SpeakerManager::raiseCountersFor(const std::string& id) {
  const auto n = StringUtils::parseSignedDecimal(id);
  if (!n) return;
  highestSpeakerId_ = std::max(highestSpeakerId_, *n);
  nextSpeakerId_ = std::max(nextSpeakerId_, numberAfter(*n));
}

// Loads a batch of speakers. An id not yet present is inserted whatever the mode; the mode matters
// only for an id already in the database, which includes one repeated within the batch.
void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
  // Must come before the loop and before the counter is read, so that both see the emptied
  // database. Afterwards a clash can only be with a kept permanent speaker or an earlier element
  // of the batch.
  if (mode == SpeakerInitializationMode::reset) resetDatabase(preserveIfPermanent);
  std::int64_t h = highestSpeakerId_;
  for (const Speaker& loaded : speakers) {
    // Embeddings of another length are turned away here, one speaker at a time; the rest of the
    // batch still loads.
    if (loaded.currentEmbedding.size() != kEmbeddingLength) {
      logger_.warning("Skipping speaker " + loaded.id +
                      " - invalid embedding size: " + std::to_string(loaded.currentEmbedding.size()));
      continue;
    }
    const auto present = speakerDatabase_.find(loaded.id);
    if (present == speakerDatabase_.end()) {
      speakerDatabase_.insert_or_assign(loaded.id, loaded);
    } else {
      // Permanence protects a record only when the caller asks for it; with preserveIfPermanent
      // false, permanent speakers are merged into or overwritten like others.
      const bool isProtected = present->second.isPermanent && preserveIfPermanent;
      switch (mode) {
        case SpeakerInitializationMode::skip:
          logger_.warning("Speaker " + loaded.id + " is already initialized. Skipping new speaker.");
          // Continues the outer loop, not just the switch, so a skipped speaker neither raises the
          // counter nor is logged as initialised.
          continue;
        case SpeakerInitializationMode::merge:
          if (isProtected) {
            logger_.warning("Failed to merge Speaker " + loaded.id + " into Speaker " + present->second.id +
                            " because the existing speaker is permanent. Skipping");
            continue;
          }
          logger_.warning("Speaker " + loaded.id + " is already initialized. Merging with old speaker.");
          // The loaded name is always passed, so it replaces the present one; the existing record
          // keeps its id, creation date and permanent flag.
          present->second.merge(loaded, loaded.name, clock_);
          break;
        case SpeakerInitializationMode::reset:
        case SpeakerInitializationMode::overwrite:
          if (isProtected) {
            logger_.warning("Failed to overwrite Speaker " + loaded.id + " because it is permanent. Skipping");
            continue;
          }
          logger_.warning("Speaker " + loaded.id + " is already initialized. Overwriting old speaker.");
          // Replaces the whole record, including the permanent flag, which may therefore be
          // cleared.
          present->second = loaded;
          break;
      }
    }
    // Only speakers actually taken in count. With a starting value of 2, ids "5", "anna" and "3"
    // leave 5, and the next generated id is 6.
    if (const auto n = StringUtils::parseSignedDecimal(loaded.id)) h = std::max(h, *n);
    logger_.info("Initialized known speaker: " + loaded.id + " with " + std::to_string(loaded.rawEmbeddings.size()) +
                 " raw embeddings");
  }
  highestSpeakerId_ = h;
  nextSpeakerId_ = numberAfter(h);
  logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
               " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

// Empties the registry, or keeps just the permanent speakers, and restarts numbering to suit what
// remains.
void SpeakerManager::resetDatabase(bool keepIfPermanent) {
  if (!keepIfPermanent) {
    speakerDatabase_.clear();
    nextSpeakerId_ = 1;
    highestSpeakerId_ = 0;
  } else {
    std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
    // Recomputed from the survivors, so numbers of removed speakers can be issued again: if "3"
    // and "anna" remain after "9" is dropped, the next id is 4. Starting from 0 keeps negative ids
    // from pulling the counter below 1.
    std::int64_t highest = 0;
    for (const auto& entry : speakerDatabase_) {
      if (const auto n = StringUtils::parseSignedDecimal(entry.first)) highest = std::max(highest, *n);
    }
    highestSpeakerId_ = highest;
    nextSpeakerId_ = numberAfter(highest);
  }
  logger_.info("Speaker database reset");
}

// Inserts a new record or updates the present one in place. The given creation date is used only
// on insertion; an update leaves createdAt as it was.
void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<platform::Date> createdAt, std::optional<platform::Date> updatedAt,
                                   bool isPermanent) {
  // Read once so that a new speaker without dates gets the same creation and update time.
  const platform::Date time = now();
  const auto present = speakerDatabase_.find(id);
  if (present == speakerDatabase_.end()) {
    Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(time),
                    updatedAt.value_or(time), isPermanent);
    speaker.updateCount = updateCount;
    speaker.rawEmbeddings = rawEmbeddings;
    speakerDatabase_.insert_or_assign(id, std::move(speaker));
    // Without this, assignSpeaker could later generate the same id and replace this speaker.
    raiseCountersFor(id);
    logger_.info("Inserted new speaker: " + id);
    return;
  }
  Speaker& speaker = present->second;
  speaker.currentEmbedding = currentEmbedding;
  speaker.duration = duration;
  speaker.rawEmbeddings = rawEmbeddings;
  speaker.updateCount = updateCount;
  speaker.updatedAt = updatedAt.value_or(time);
  // An absent name means "keep the present one"; on insertion it means "use the id".
  if (name) speaker.name = *name;
  // An update can raise the flag but not lower it; passing false leaves a permanent speaker
  // permanent. Lowering it takes revokePermanence or revokeAllPermanence.
  if (isPermanent) speaker.isPermanent = true;
  logger_.info("Updated existing speaker: " + id);
}

void SpeakerManager::upsertSpeakerRecord(const Speaker& speaker) {
  upsertSpeaker(speaker.id, speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

// Changes only the flag. An unknown id is logged and otherwise ignored, so a caller gets no signal
// of it.
void SpeakerManager::markAsPermanent(const std::string& speakerId) {
  const auto found = speakerDatabase_.find(speakerId);
  if (found == speakerDatabase_.end()) {
    logger_.warning("Failed to mark speaker " + speakerId + " as permanent (speaker not found).");
    return;
  }
  logger_.info("Marking speaker " + speakerId + " as permanent.");
  found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& speakerId) {
  const auto found = speakerDatabase_.find(speakerId);
  if (found == speakerDatabase_.end()) {
    logger_.warning("Failed to revoke permanence from speaker " + speakerId + " (speaker not found).");
    return;
  }
  logger_.info("Revoking permanence from speaker " + speakerId + ".");
  found->second.isPermanent = false;
}

// The update dates stay untouched, so a speaker idle for long becomes removable by the next
// inactivity pass.
void SpeakerManager::revokeAllPermanence() {
  for (auto& entry : speakerDatabase_) entry.second.isPermanent = false;
}

// Folds the source into the destination and deletes the source. An unknown id ends the call
// silently.
void SpeakerManager::mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
  // A speaker merged with itself would double its duration and then be erased.
  if (sourceId == destinationId) return;
  const auto source = speakerDatabase_.find(sourceId);
  const auto destination = speakerDatabase_.find(destinationId);
  if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) return;
  // Only the source's flag matters, since the source is the record that disappears; a permanent
  // destination may still absorb others.
  if (stopIfPermanent && source->second.isPermanent) return;
  // Must run before the erase, which destroys the source it reads from.
  destination->second.merge(source->second, mergedName, clock_);
  speakerDatabase_.erase(source);
}

// Returns pairs as source then destination, in the argument order of mergeSpeaker. One speaker can
// appear in several pairs, so after some merges a later pair may name an id that is gone;
// mergeSpeaker ignores it.
std::vector<std::pair<std::string, std::string>> SpeakerManager::findMergeablePairs(
    std::optional<float> threshold, bool excludeIfBothPermanent) const {
  const float bound = threshold.value_or(speakerThreshold);
  std::vector<const Speaker*> speakers;
  // Pointers avoid copying the embeddings and stay valid because nothing changes the map during
  // this call.
  for (const auto& entry : speakerDatabase_) speakers.push_back(&entry.second);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    // Starting at i + 1 compares each pair once: four speakers give six comparisons.
    for (std::size_t j = i + 1; j < speakers.size(); ++j) {
      const Speaker& a = *speakers[i];
      const Speaker& b = *speakers[j];
      if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
        logger_.info("findMergeablePairs: Skipping " + a.id + " and " + b.id + " as both are permanent");
        continue;
      }
      const float distance = SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding);
      // A permanent speaker is placed second, so that it survives the merge. If only `a` is
      // permanent, or neither is, the result is {b, a} and the one earlier in the map is kept. The
      // strict comparison leaves out a distance equal to the bound, and NaN.
      if (distance < bound) pairs.push_back(b.isPermanent ? std::pair{a.id, b.id} : std::pair{b.id, a.id});
    }
  }
  return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& speakerId, bool keepIfPermanent) {
  const auto found = speakerDatabase_.find(speakerId);
  // The end check has to precede the flag, since an unknown id has no record to read.
  if (keepIfPermanent && found != speakerDatabase_.end() && found->second.isPermanent) {
    logger_.warning("Failed to remove speaker: " + speakerId + " (Speaker is permanent)");
    return;
  }
  if (found == speakerDatabase_.end()) {
    logger_.warning("Failed to remove speaker: " + speakerId + " (Speaker not found)");
    return;
  }
  speakerDatabase_.erase(found);
  logger_.info("Removing speaker: " + speakerId);
}

void SpeakerManager::removeSpeakersInactiveSince(platform::Date cutoff, bool keepIfPermanent) {
  // Iterating over a copy lets the loop erase from the real map without invalidating its own
  // iterator.
  const auto snapshot = speakerDatabase_;
  for (const auto& [id, speaker] : snapshot) {
    // A speaker updated exactly at the cutoff stays; only strictly older ones go.
    if (!(speaker.updatedAt < cutoff) || (keepIfPermanent && speaker.isPermanent)) continue;
    speakerDatabase_.erase(id);
    logger_.info("Removing speaker " + id + " due to inactivity");
  }
}

void SpeakerManager::removeInactiveSpeakers(double inactivitySeconds, bool keepIfPermanent) {
  // With the clock at 1000 and 300 seconds allowed, the cutoff is 700: a speaker last updated at
  // 699 is removed, one at 700 is not.
  removeSpeakersInactiveSince(platform::Date{now().secondsSinceReference - inactivitySeconds}, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent) {
  // The predicate sees the state from before the first removal, so its answers don't depend on the
  // order of erasing. It is also called for permanent speakers that are then kept.
  const auto snapshot = speakerDatabase_;
  for (const auto& [id, speaker] : snapshot) {
    if (!predicate(speaker) || (keepIfPermanent && speaker.isPermanent)) continue;
    speakerDatabase_.erase(id);
    logger_.info("Removing speaker " + id + " based on predicate");
  }
}

// Moves one history entry between speakers. Neither speaker's main embedding, duration or update
// date changes here. The result is false when a speaker or the segment isn't found, also when both
// ids are the same.
bool SpeakerManager::reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to) {
  const auto source = speakerDatabase_.find(from);
  const auto destination = speakerDatabase_.find(to);
  if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) {
    logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
    return false;
  }
  auto& history = source->second.rawEmbeddings;
  const auto found =
      std::find_if(history.begin(), history.end(), [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
  if (found == history.end()) {
    logger_.warning("Segment " + segmentId + " not found in speaker " + from);
    return false;
  }
  // Moving within one speaker would only duplicate the entry.
  if (from == to) return true;
  // Taken out before the erase, which invalidates the iterator.
  RawEmbedding moved = *found;
  history.erase(found);
  destination->second.rawEmbeddings.push_back(std::move(moved));
  logger_.info("Reassigned segment " + segmentId + " from " + from + " to " + to);
  return true;
}

SpeakerManager::GlobalStats SpeakerManager::globalStats() const {
  // Returns the default values and avoids dividing by a speaker count of zero below.
  if (speakerDatabase_.empty()) return {};
  GlobalStats stats;
  std::int64_t totalUpdates = 0;
  for (const auto& [id, speaker] : speakerDatabase_) {
    stats.speakerCount += 1;
    stats.totalDuration += speaker.duration;
    totalUpdates += speaker.updateCount;
    if (!speaker.rawEmbeddings.empty()) stats.speakersWithHistory += 1;
  }
  // Ten updates per speaker count as full confidence: 3 speakers with 12 updates in total average
  // 4, which gives 0.4.
  const float average = static_cast<float>(totalUpdates) / static_cast<float>(stats.speakerCount) / 10.0f;
  logger_.info("Global stats - Speakers: " + std::to_string(stats.speakerCount) +
               ", Duration: " + diarization::fixedText(stats.totalDuration, 1) +
               "s, Avg confidence: " + diarization::fixedText(average, 2) +
               ", With history: " + std::to_string(stats.speakersWithHistory));
  // The log shows the uncapped figure; the caller gets at most 1. An average of 15 updates is
  // logged as 1.50 and returned as 1.
  stats.averageConfidence = std::min(average, 1.0f);
  return stats;
}

}  // namespace dezerezizi
