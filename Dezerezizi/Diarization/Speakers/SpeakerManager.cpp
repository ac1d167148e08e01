/*
 * Matches voice embeddings against the known speakers by cosine distance and enrols a new speaker
 * when none is near enough. assignSpeaker is the path that changes state: it checks the input,
 * asks findClosestSpeaker, then either passes the match to updateExistingSpeaker or creates a
 * record under the next free number. The other lookups are const and hand out ids or copies. The
 * speaker map and the two id counters are the shared state, and the counters must stay ahead of
 * the numeric ids in the map.
 */
#include "Dezerezizi/Diarization/Speakers/SpeakerManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Diarization/Offline/OfflineReconstruction.h"
#include "Dezerezizi/Diarization/Speakers/SpeakerUtilities.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace dezerezizi {


namespace {
constexpr std::int64_t kLastManagerNumber = std::numeric_limits<std::int64_t>::max();

bool allValuesFinite(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}
}  // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration, SpeakerClock clock)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration),
      logger_("SpeakerManager"),
      clock_(std::move(clock)) {}

// With no speakers the result has no id and an infinite distance. The strict comparison means that
// NaN never wins and that a tie goes to the speaker earlier in the map.
SpeakerMatch SpeakerManager::findClosestSpeaker(const std::vector<float>& embedding) const {
  SpeakerMatch best{std::nullopt, std::numeric_limits<float>::infinity()};
  for (const auto& [id, speaker] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    if (distance < best.distance) best = {id, distance};
  }
  return best;
}

// Returns a copy of the matched or new speaker, or nothing when the input is unusable, too short
// to enrol or no id is left.
std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     std::optional<float> threshold) {
  if (embedding.size() != kEmbeddingLength) {
    logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
    return std::nullopt;
  }
  // A speaker enrolled from NaN or infinity would match nothing and could
  // not be written out.
  if (!allValuesFinite(embedding)) {
    logger_.error("Embedding contains NaN or Inf");
    return std::nullopt;
  }
  const std::vector<float> normalized = l2Normalized(embedding);
  const float bound = threshold.value_or(speakerThreshold);
  const SpeakerMatch closest = findClosestSpeaker(normalized);
  // A distance equal to the bound is not a match here and leads on to enrolment, whereas
  // findSpeaker accepts it.
  if (closest.speakerId && closest.distance < bound) {
    updateExistingSpeaker(*closest.speakerId, normalized, speechDuration, closest.distance);
    return speakerDatabase_.at(*closest.speakerId);
  }
  // The minimum applies only to enrolment; a short segment can still match a known speaker above.
  // The negated form also refuses a NaN duration.
  if (!(speechDuration >= minSpeechDuration)) {
    logger_.debug("Audio segment too short (" + diarization::decimalText(speechDuration) + "s) to create new speaker");
    return std::nullopt;
  }
  // The largest number serves as the mark for "used up" and is never issued, which also keeps n +
  // 1 below from overflowing.
  if (nextSpeakerId_ == kLastManagerNumber) {
    logger_.error("No speaker id left for a new speaker");
    return std::nullopt;
  }
  const std::int64_t n = nextSpeakerId_;
  const std::string id = std::to_string(n);
  // Both counters move together: with next 4, the speaker gets id "4", next becomes 5 and highest
  // becomes at least 4.
  nextSpeakerId_ = n + 1;
  highestSpeakerId_ = std::max(highestSpeakerId_, n);
  const platform::Date time = now();
  Speaker speaker(id, "Speaker " + id, {}, speechDuration, time, time, false);
  // Set directly because addRawEmbedding refuses a near-zero vector, and then no rebuild would
  // fill the main embedding.
  speaker.currentEmbedding = normalized;
  speaker.addRawEmbedding(RawEmbedding(platform::randomUuidText(), normalized, time), clock_);
  auto [stored, inserted] = speakerDatabase_.insert_or_assign(id, std::move(speaker));
  logger_.info("Created new speaker " + id + " (distance to closest: " + diarization::decimalText(closest.distance) + ")");
  return stored->second;
}

// Lets only close matches shape the voice. With a match bound of 0.65 and embeddingThreshold 0.45,
// a distance of 0.3 updates embedding and history, while 0.5 adds just the duration.
void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance) {
  const auto found = speakerDatabase_.find(speakerId);
  if (found == speakerDatabase_.end()) {
    logger_.error("Speaker " + speakerId + " not found in database");
    return;
  }
  Speaker& speaker = found->second;
  if (distance < embeddingThreshold) {
    if (!(sumOfSquares(embedding) > kMinimumSquaredMagnitude)) return;
    speaker.updateMainEmbedding(embedding, platform::randomUuidText(), duration, kUpdateWeight, clock_);
  } else {
    speaker.duration += duration;
    // Refreshed although the embedding stays, so that a speaker still being heard isn't removed as
    // inactive.
    speaker.updatedAt = now();
  }
}

std::optional<std::string> SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                       std::optional<float> threshold) const {
  const SpeakerMatch closest = findClosestSpeaker(embedding);
  if (closest.speakerId && closest.distance <= threshold.value_or(speakerThreshold)) return closest.speakerId;
  return std::nullopt;
}

std::vector<SpeakerMatch> SpeakerManager::findMatchingSpeakers(const std::vector<float>& embedding,
                                                               std::optional<float> threshold) const {
  const float bound = threshold.value_or(speakerThreshold);
  std::vector<SpeakerMatch> matches;
  for (const auto& [id, speaker] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    // The finite check matters when the caller passes an infinite threshold, which would otherwise
    // admit infinite distances.
    if (std::isfinite(distance) && distance <= bound) matches.push_back({id, distance});
  }
  // Nearest first; the stable sort keeps equal distances in map order, so results are repeatable.
  std::stable_sort(matches.begin(), matches.end(), [](const SpeakerMatch& a, const SpeakerMatch& b) {
    return platform::lessNanLast(a.distance, b.distance);
  });
  return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
  std::vector<std::string> ids;
  for (const auto& [id, speaker] : speakerDatabase_) {
    if (predicate(speaker)) ids.push_back(id);
  }
  return ids;
}

bool SpeakerManager::hasSpeaker(const std::string& speakerId) const { return speakerDatabase_.contains(speakerId); }

std::vector<std::string> SpeakerManager::speakerIds() const {
  std::vector<std::string> ids;
  // Byte order is not numeric order: "10" comes before "2".
  for (const auto& entry : speakerDatabase_) ids.push_back(entry.first);
  return ids;  // the map keeps byte order
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
  return findSpeakers([](const Speaker& s) { return s.isPermanent; });
}

// The speakers are copies, so changing them has no effect on the registry until they are passed
// back, for instance through upsertSpeakerRecord.
std::vector<Speaker> SpeakerManager::allSpeakers() const {
  std::vector<Speaker> speakers;
  for (const auto& entry : speakerDatabase_) speakers.push_back(entry.second);
  return speakers;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& speakerId) const {
  const auto found = speakerDatabase_.find(speakerId);
  if (found == speakerDatabase_.end()) return std::nullopt;
  return found->second;
}

}  // namespace dezerezizi
