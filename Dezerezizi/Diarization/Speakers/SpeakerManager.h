// The registry of known speakers: assigns each voice embedding to the
// nearest known speaker or enrols a new one, and keeps the registry
// (loading, reset, upsert, permanence, merging, removal). A plain value:
// copies are independent and nothing takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Diarization/Speakers/Speaker.h"
#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

struct SpeakerMatch {
  std::optional<std::string> speakerId;
  float distance = 0;
  bool operator==(const SpeakerMatch&) const = default;
};

class SpeakerManager {
 public:
  static constexpr std::size_t kEmbeddingLength = 256;
  static constexpr float kUpdateWeight = 0.9f;

  SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                 float minEmbeddingUpdateDuration, SpeakerClock clock = {});

  float speakerThreshold;
  float embeddingThreshold;
  float minSpeechDuration;
  float minEmbeddingUpdateDuration;

  const AppLogger& logger() const noexcept { return logger_; }
  // Ordered by id in byte order: every walk over the speakers is reproducible.
  const std::map<std::string, Speaker>& speakerDatabase() const noexcept { return speakerDatabase_; }
  std::int64_t nextSpeakerId() const noexcept { return nextSpeakerId_; }
  std::int64_t highestSpeakerId() const noexcept { return highestSpeakerId_; }

  std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                       std::optional<float> threshold = std::nullopt);
  SpeakerMatch findClosestSpeaker(const std::vector<float>& embedding) const;
  void updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding, float duration,
                             float distance);
  std::optional<std::string> findSpeaker(const std::vector<float>& embedding,
                                         std::optional<float> threshold = std::nullopt) const;
  std::vector<SpeakerMatch> findMatchingSpeakers(const std::vector<float>& embedding,
                                                 std::optional<float> threshold = std::nullopt) const;
  std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& predicate) const;
  bool hasSpeaker(const std::string& speakerId) const;
  std::size_t speakerCount() const noexcept { return speakerDatabase_.size(); }
  std::vector<std::string> speakerIds() const;
  std::vector<std::string> permanentSpeakerIds() const;
  std::vector<Speaker> allSpeakers() const;
  std::optional<Speaker> getSpeaker(const std::string& speakerId) const;

  // Maintenance.
  void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                               bool preserveIfPermanent);
  void resetDatabase(bool keepIfPermanent);
  void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                     const std::vector<float>& currentEmbedding, float duration,
                     const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                     std::optional<platform::Date> createdAt, std::optional<platform::Date> updatedAt,
                     bool isPermanent);
  void upsertSpeakerRecord(const Speaker& speaker);
  void markAsPermanent(const std::string& speakerId);
  void revokePermanence(const std::string& speakerId);
  void revokeAllPermanence();
  void mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                    const std::optional<std::string>& mergedName, bool stopIfPermanent);
  std::vector<std::pair<std::string, std::string>> findMergeablePairs(std::optional<float> threshold,
                                                                      bool excludeIfBothPermanent) const;
  void removeSpeaker(const std::string& speakerId, bool keepIfPermanent);
  void removeSpeakersInactiveSince(platform::Date cutoff, bool keepIfPermanent);
  void removeInactiveSpeakers(double inactivitySeconds, bool keepIfPermanent);
  void removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent = true);

  // Moves one stored segment embedding between speakers, as it is.
  bool reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to);

  struct GlobalStats {
    std::int64_t speakerCount = 0;
    float totalDuration = 0;
    float averageConfidence = 0;
    std::int64_t speakersWithHistory = 0;
    bool operator==(const GlobalStats&) const = default;
  };
  GlobalStats globalStats() const;

 private:
  platform::Date now() const { return speakerNow(clock_); }
  void raiseCountersFor(const std::string& id);

  AppLogger logger_;
  std::map<std::string, Speaker> speakerDatabase_;
  std::int64_t nextSpeakerId_ = 1;
  std::int64_t highestSpeakerId_ = 0;
  SpeakerClock clock_;
};

}  // namespace dezerezizi
