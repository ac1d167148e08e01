#include "Dezerezizi/Diarization/Speakers/SpeakerUtilities.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Diarization/Offline/OfflineReconstruction.h"

namespace dezerezizi {


const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::standard{0.65f, 0.45f, 4.0f, 1.0f};
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::strict{0.55f, 0.45f, 4.0f, 1.0f};

SpeakerUtilities::SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name,
                                                               float duration, std::vector<float> embedding,
                                                               platform::Date createdAt, platform::Date updatedAt)
    : id(std::move(id)), duration(duration), embedding(std::move(embedding)), createdAt(createdAt), updatedAt(updatedAt) {
  this->name = name ? std::move(*name) : "Speaker " + this->id;
}

const AppLogger& SpeakerUtilities::logger() {
  static const AppLogger instance("SpeakerUtilities");
  return instance;
}

float SpeakerUtilities::cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
  constexpr float infinity = std::numeric_limits<float>::infinity();
  if (a.empty() || a.size() != b.size()) {
    logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) + ", b.count=" + std::to_string(b.size()));
    return infinity;
  }
  // Eight independent sums per quantity over raw pointers: the loop is not
  // bound by the latency of one running sum, and the compiler vectorises it.
  constexpr std::size_t lanes = 8;
  float dots[lanes] = {}, squaresA[lanes] = {}, squaresB[lanes] = {};
  const float* pa = a.data();
  const float* pb = b.data();
  const std::size_t count = a.size();
  const std::size_t whole = count - count % lanes;
  for (std::size_t i = 0; i < whole; i += lanes) {
    for (std::size_t k = 0; k < lanes; ++k) {
      dots[k] += pa[i + k] * pb[i + k];
      squaresA[k] += pa[i + k] * pa[i + k];
      squaresB[k] += pb[i + k] * pb[i + k];
    }
  }
  for (std::size_t i = whole; i < count; ++i) {
    dots[0] += pa[i] * pb[i];
    squaresA[0] += pa[i] * pa[i];
    squaresB[0] += pb[i] * pb[i];
  }
  float dot = 0, sa = 0, sb = 0;
  for (std::size_t k = 0; k < lanes; ++k) {
    dot += dots[k];
    sa += squaresA[k];
    sb += squaresB[k];
  }
  if (!(sa > 0) || !(sb > 0)) {
    logger().warning("Zero magnitude embedding detected");
    return infinity;
  }
  const float similarity =
      (std::fabs(sa - 1) <= 0.001f && std::fabs(sb - 1) <= 0.001f) ? dot : dot / (std::sqrt(sa) * std::sqrt(sb));
  if (similarity <= -1) return 2;
  return 1 - std::min(similarity, 1.0f);
}

bool SpeakerUtilities::validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
  if (embedding.empty()) {
    logger().error("Empty embedding");
    return false;
  }
  const float magnitude = std::sqrt(sumOfSquares(embedding));
  if (!(magnitude > minMagnitude)) {
    logger().warning("Low magnitude embedding: " + diarization::decimalText(magnitude));
    return false;
  }
  for (float v : embedding) {
    if (!std::isfinite(v)) {
      logger().error("Embedding contains NaN or Inf");
      return false;
    }
  }
  return true;
}

SpeakerUtilities::AssignmentDecision SpeakerUtilities::decideAssignment(float distance, float duration,
                                                                        const AssignmentConfig& config) {
  const float confidence = 1 - distance;
  if (distance < 0.2f) return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
  if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
    return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
            "Sufficient confidence and duration"};
  }
  return {false, false, confidence,
          distance < config.maxDistanceForAssignment ? "Duration too short" : "Distance too far"};
}

std::pair<std::optional<Speaker>, float> SpeakerUtilities::findClosestSpeaker(const std::vector<float>& embedding,
                                                                              const std::vector<Speaker>& speakers) {
  const Speaker* best = nullptr;
  float bestDistance = std::numeric_limits<float>::infinity();
  for (const auto& speaker : speakers) {
    const float distance = cosineDistance(embedding, speaker.currentEmbedding);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = &speaker;
    }
  }
  if (!best) return {std::nullopt, std::numeric_limits<float>::infinity()};
  return {*best, bestDistance};
}

SpeakerUtilities::SpeakerCreationResult SpeakerUtilities::prepareSpeakerCreation(
    const std::string& id, const std::optional<std::string>& name, const std::vector<float>& embedding, float duration,
    const AssignmentConfig& config, const SpeakerClock& clock) {
  if (duration < config.minSpeakerDuration) {
    return SpeakerCreationFailure{"Duration " + diarization::decimalText(duration) + " < minimum " +
                                  diarization::decimalText(config.minSpeakerDuration)};
  }
  if (!validateEmbedding(embedding, 0.1f)) return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
  const platform::Date now = speakerNow(clock);
  return SpeakerCreationParams(id, name, duration, l2Normalized(embedding), now, now);
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                       const std::vector<float>& embedding, float duration,
                                                       const AssignmentConfig& config, const SpeakerClock& clock) {
  const auto result = prepareSpeakerCreation(id, name, embedding, duration, config, clock);
  if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
    logger().error("Failed to create speaker: " + failure->reason);
    return std::nullopt;
  }
  const auto& params = std::get<SpeakerCreationParams>(result);
  return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt, false);
}

std::optional<SpeakerUtilities::AppendResult> SpeakerUtilities::appendRawEmbedding(std::vector<RawEmbedding> list,
                                                                                    const std::string& segmentId,
                                                                                    const std::vector<float>& embedding,
                                                                                    platform::Date timestamp,
                                                                                    std::size_t maxCount) {
  if (!validateEmbedding(embedding, 0.1f)) {
    logger().warning("Invalid embedding for segment " + segmentId);
    return std::nullopt;
  }
  const bool shouldRecalculate = list.size() > 1;
  // The oldest entry goes: a merged history is newest first.
  if (!list.empty() && list.size() >= maxCount) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(oldestEntryIndex(list)));
  }
  list.emplace_back(segmentId, l2Normalized(embedding), timestamp);
  return AppendResult{std::move(list), shouldRecalculate};
}

SpeakerUtilities::RemoveResult SpeakerUtilities::removeRawEmbedding(std::vector<RawEmbedding> list,
                                                                    const std::string& segmentId) {
  const auto found =
      std::find_if(list.begin(), list.end(), [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
  if (found == list.end()) return {std::move(list), std::nullopt, false};
  RawEmbedding removed = *found;
  list.erase(found);
  const bool notEmpty = !list.empty();
  return {std::move(list), std::move(removed), notEmpty};
}

std::optional<SpeakerUtilities::SpeakerUpdateResult> SpeakerUtilities::processEmbeddingUpdate(
    const std::vector<float>& currentEmbedding, const std::vector<RawEmbedding>& rawEmbeddings,
    const std::vector<float>& newEmbedding, const std::string& segmentId, float currentDuration,
    float segmentDuration, float alpha, float minSegmentDuration, const SpeakerClock& clock) {
  if (segmentDuration < minSegmentDuration) return std::nullopt;
  if (!validateEmbedding(newEmbedding, 0.1f)) return std::nullopt;
  const std::vector<float> n = l2Normalized(newEmbedding);
  auto appended = appendRawEmbedding(rawEmbeddings, segmentId, n, speakerNow(clock), kSpeakerHistoryLimit);
  if (!appended) return std::nullopt;
  SpeakerUpdateResult result;
  result.updatedMainEmbedding = updateEmbedding(currentEmbedding, n, alpha);
  result.updatedDuration = currentDuration + segmentDuration;
  result.shouldRecalculate = appended->shouldRecalculate;
  result.updatedRawEmbeddings = std::move(appended->list);
  return result;
}

SpeakerUtilities::MergeResult SpeakerUtilities::mergeSpeakerData(const std::vector<RawEmbedding>& rawA,
                                                                  const std::vector<RawEmbedding>& rawB,
                                                                  std::size_t maxCount, float durationA,
                                                                  float durationB) {
  std::vector<RawEmbedding> list = rawA;
  list.insert(list.end(), rawB.begin(), rawB.end());
  cutToNewest(list, maxCount);
  std::vector<std::vector<float>> embeddings;
  embeddings.reserve(list.size());
  for (const auto& e : list) embeddings.push_back(e.embedding);
  return {std::move(list), averageEmbeddings(embeddings), durationA + durationB};
}

std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(const std::vector<float>& current,
                                                                    const std::vector<float>& newEmbedding,
                                                                    float alpha) {
  if (current.empty() || current.size() != newEmbedding.size() || !validateEmbedding(newEmbedding, 0.1f)) {
    logger().error("Invalid embeddings for update");
    return std::nullopt;
  }
  const std::vector<float> c = l2Normalized(current);
  const std::vector<float> n = l2Normalized(newEmbedding);
  std::vector<float> r(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) r[i] = alpha * c[i] + (1 - alpha) * n[i];
  return l2Normalized(r);
}

std::optional<std::vector<float>> SpeakerUtilities::averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
  if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
  const std::size_t dimension = embeddings.front().size();
  std::vector<float> sum(dimension, 0.0f);
  std::size_t count = 0;
  for (const auto& e : embeddings) {
    if (e.size() != dimension) continue;
    for (std::size_t i = 0; i < dimension; ++i) sum[i] += e[i];
    ++count;
  }
  for (float& v : sum) v /= static_cast<float>(count);
  return l2Normalized(sum);
}

}  // namespace dezerezizi
