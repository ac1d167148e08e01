// Stateless rules about speakers and their embeddings: the one cosine
// distance of the speaker registry, the quality check, assignment
// decisions, speaker creation, history list operations, and clean
// per-speaker embeddings from a finished diarization.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationTypes.h"
#include "Dezerezizi/Diarization/Speakers/Speaker.h"
#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

struct SpeakerUtilities {
  struct AssignmentConfig {
    float maxDistanceForAssignment = 0;
    float maxDistanceForUpdate = 0;
    float minSpeakerDuration = 0;
    float minSegmentDuration = 0;
    static const AssignmentConfig standard;
    static const AssignmentConfig strict;
    bool operator==(const AssignmentConfig&) const = default;
  };

  struct AssignmentDecision {
    bool shouldAssign = false;
    bool shouldUpdate = false;
    float confidence = 0;
    std::string reason;
    bool operator==(const AssignmentDecision&) const = default;
  };

  struct SpeakerCreationParams {
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                          platform::Date createdAt, platform::Date updatedAt);
    std::string id;
    std::string name;
    float duration = 0;
    std::vector<float> embedding;
    platform::Date createdAt;
    platform::Date updatedAt;
  };

  struct SpeakerCreationFailure {
    std::string reason;
  };
  using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

  struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration = 0;
    bool shouldRecalculate = false;
  };

  struct AppendResult {
    std::vector<RawEmbedding> list;
    bool shouldRecalculate = false;
  };
  struct RemoveResult {
    std::vector<RawEmbedding> list;
    std::optional<RawEmbedding> removed;
    bool shouldRecalculate = false;
  };
  struct MergeResult {
    std::vector<RawEmbedding> rawEmbeddings;
    std::optional<std::vector<float>> mainEmbedding;
    float duration = 0;
  };

  // The namespace's logger, category "SpeakerUtilities", made on first use.
  static const AppLogger& logger();

  // In [0, 2], or +infinity for empty, unequal-length or zero-magnitude input.
  static float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
  static bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude);
  static AssignmentDecision decideAssignment(float distance, float duration, const AssignmentConfig& config);
  static std::pair<std::optional<Speaker>, float> findClosestSpeaker(const std::vector<float>& embedding,
                                                                     const std::vector<Speaker>& speakers);
  static SpeakerCreationResult prepareSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                                      const std::vector<float>& embedding, float duration,
                                                      const AssignmentConfig& config, const SpeakerClock& clock = {});
  static std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                              const std::vector<float>& embedding, float duration,
                                              const AssignmentConfig& config, const SpeakerClock& clock = {});
  static std::optional<AppendResult> appendRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId,
                                                        const std::vector<float>& embedding, platform::Date timestamp,
                                                        std::size_t maxCount);
  static RemoveResult removeRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId);
  static std::optional<SpeakerUpdateResult> processEmbeddingUpdate(
      const std::vector<float>& currentEmbedding, const std::vector<RawEmbedding>& rawEmbeddings,
      const std::vector<float>& newEmbedding, const std::string& segmentId, float currentDuration,
      float segmentDuration, float alpha, float minSegmentDuration, const SpeakerClock& clock = {});
  static MergeResult mergeSpeakerData(const std::vector<RawEmbedding>& rawA, const std::vector<RawEmbedding>& rawB,
                                      std::size_t maxCount, float durationA, float durationB);
  static std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                           const std::vector<float>& newEmbedding, float alpha);
  static std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

  // One unit-length embedding per speaker from the chunk embeddings that
  // cover time in which only that speaker talks, outliers dropped.
  static std::map<std::string, std::vector<float>> cleanEmbeddingsBySpeaker(
      const DiarizationResult& result, std::int64_t minEmbeddings, double minExclusiveSeconds, double minTotalSeconds,
      float maxDistanceToMedoid, double minKeptFraction);

  using Interval = std::pair<double, double>;
  static std::vector<Interval> mergeIntervals(std::vector<Interval> list);
  static std::vector<Interval> subtractIntervals(const std::vector<Interval>& list, const std::vector<Interval>& cover);
  static std::vector<float> sharedTimeWeights(const std::vector<std::vector<Interval>>& lists);
};

}  // namespace dezerezizi
