// The values in which speaker diarization hands its results out of the
// package, and the intermediate values the offline pipeline passes from one
// stage to the next. All plain values; only a segment has an identity.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AudioSampleSource.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

// One stretch of audio attributed to one speaker. Every construction makes
// a new random id, so two segments built from equal values still differ.
class TimedSpeakerSegment {
 public:
  TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                      float endTimeSeconds, float qualityScore);

  const std::string& id() const noexcept { return id_; }
  const std::string& speakerId() const noexcept { return speakerId_; }
  const std::vector<float>& embedding() const noexcept { return embedding_; }
  float startTimeSeconds() const noexcept { return startTimeSeconds_; }
  float endTimeSeconds() const noexcept { return endTimeSeconds_; }
  float qualityScore() const noexcept { return qualityScore_; }
  // Not clamped: negative when the end lies before the start.
  float durationSeconds() const noexcept { return endTimeSeconds_ - startTimeSeconds_; }

 private:
  std::string id_;
  std::string speakerId_;
  std::vector<float> embedding_;
  float startTimeSeconds_;
  float endTimeSeconds_;
  float qualityScore_;
};

struct PipelineTimings {
  PipelineTimings() = default;
  // The six stage times; totalInferenceSeconds is segmentation + embedding
  // extraction + clustering and totalProcessingSeconds the sum of the six.
  PipelineTimings(double modelCompilation, double audioLoading, double segmentation, double embeddingExtraction,
                  double speakerClustering, double postProcessing);

  double modelCompilationSeconds = 0;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double speakerClusteringSeconds = 0;
  double postProcessingSeconds = 0;
  double totalInferenceSeconds = 0;
  double totalProcessingSeconds = 0;

  // Stage label to percent of the total; empty unless the total is > 0.
  std::map<std::string, double> stagePercentages() const;
  // The label of the slowest stage, the earliest among equals.
  std::string bottleneckStage() const;

  bool operator==(const PipelineTimings&) const = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static PipelineTimings fromJson(const platform::json::Decoder& decoder);
};

struct ChunkEmbedding {
  std::string speakerId;
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  double startTimeSeconds = 0;
  double endTimeSeconds = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;

  bool operator==(const ChunkEmbedding&) const = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static ChunkEmbedding fromJson(const platform::json::Decoder& decoder);
};

struct DiarizationResult {
  std::vector<TimedSpeakerSegment> segments;
  std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  std::optional<PipelineTimings> timings;
};

struct ModelPaths {
  std::string segmentationPath;
  std::string embeddingPath;
  bool operator==(const ModelPaths&) const = default;
};

struct AudioValidationResult {
  bool isValid = false;
  float durationSeconds = 0;
  std::vector<std::string> issues;
  bool operator==(const AudioValidationResult&) const = default;
};

// Settings of the streaming segmentation-and-embedding diarizer.
struct DiarizerConfig {
  float clusteringThreshold = 0.7f;
  float minSpeechDuration = 1.0f;
  float minEmbeddingUpdateDuration = 2.0f;
  float minSilenceGap = 0.5f;
  std::int64_t numClusters = -1;
  float minActiveFramesCount = 10.0f;
  bool debugMode = false;
  float chunkDuration = 10.0f;
  float chunkOverlap = 0.0f;
  bool exposeChunkEmbeddings = false;

  static DiarizerConfig defaultConfig() { return {}; }
  bool operator==(const DiarizerConfig&) const = default;
};

struct SegmentationOutput {
  std::vector<std::vector<std::vector<float>>> logProbs;
  std::vector<std::vector<std::vector<float>>> speakerWeights;
  std::int64_t numChunks = 0;
  std::int64_t numFrames = 0;
  std::int64_t numSpeakers = 0;
  std::vector<double> chunkOffsets;
  double frameDuration = 0;
  bool operator==(const SegmentationOutput&) const = default;
};

struct SegmentationChunk {
  std::int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;
  double frameDuration = 0;
  std::vector<std::vector<float>> logProbs;
  std::vector<std::vector<float>> speakerWeights;
  bool operator==(const SegmentationChunk&) const = default;
};

struct TimedEmbedding {
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;
  std::vector<float> frameWeights;
  double startTime = 0;
  double endTime = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;
  // False for a local speaker too short to shape the clusters: it is only
  // given the nearest one.
  bool clustered = true;
  // A piece of its local speaker's speech (frameWeights holds the piece):
  // it decides the speaker of its own frames.
  bool piece = false;
  bool operator==(const TimedEmbedding&) const = default;
};

struct VBxOutput {
  std::vector<std::vector<double>> gamma;
  std::vector<double> pi;
  std::vector<std::vector<std::int64_t>> hardClusters;
  std::vector<std::vector<double>> centroids;
  std::int64_t numClusters = 0;
  std::vector<double> elbos;
  bool wasAdjusted = false;
  std::optional<std::int64_t> originalClusterCount;

  // Entries of pi above 1e-7 (numClusters when pi is empty).
  std::int64_t activePriorCount() const;
  // Distinct row-argmax columns of gamma (activePriorCount when none).
  std::int64_t dominantClusterCount() const;
  bool operator==(const VBxOutput&) const = default;
};

struct PreparedDiarization {
  std::shared_ptr<const AudioSampleSource> audioSource;
  SegmentationOutput segmentation;
  std::vector<TimedEmbedding> timedEmbeddings;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double prepareWallSeconds = 0;

  std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
};

}  // namespace dezerezizi
