// The segmentation-plus-embedding diarizer: cuts 16 kHz audio into chunks
// (10 s by default), finds up to three local speakers per chunk, embeds
// each one's clean speech and labels it through the speaker registry, so a
// voice keeps its id from chunk to chunk and from call to call. Takes no
// lock: one call at a time per diarizer.
//
//   DiarizerManager diarizer;
//   diarizer.initialize(DiarizerModels::download());
//   auto first = diarizer.performCompleteDiarization(piece, 16000, 0.0);
//   auto next = diarizer.performCompleteDiarization(nextPiece, 16000, 30.0);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationTypes.h"
#include "Dezerezizi/Diarization/DiarizerManager/AudioValidation.h"
#include "Dezerezizi/Diarization/DiarizerManager/DiarizerModels.h"
#include "Dezerezizi/Diarization/DiarizerManager/EmbeddingExtractor.h"
#include "Dezerezizi/Diarization/SpeakerValues.h"
#include "Dezerezizi/Diarization/Speakers/SpeakerManager.h"

namespace dezerezizi {

class DiarizerManager {
 public:
  using Segmentation = SegmentationProcessor::Segmentation;
  using ProgressCallback = std::function<void(double)>;

  // Seconds per segmentation frame (270 samples at 16 kHz).
  static constexpr double frameStep = 0.016875;
  static constexpr std::int64_t modelChunkSize = 160000;

  struct ChunkResult {
    std::vector<TimedSpeakerSegment> segments;
    std::vector<ChunkEmbedding> chunkEmbeddings;
    double segmentationSeconds = 0;
    double embeddingSeconds = 0;
    double clusteringSeconds = 0;
  };

  explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());

  bool isAvailable() const noexcept { return models.has_value(); }
  void initialize(DiarizerModels models);
  // Drops the models; the extractor stays.
  void cleanup();

  AudioValidationResult validateAudio(std::span<const float> samples) const;
  bool validateEmbedding(const std::vector<float>& embedding) const;
  // Into the registry: ids already present keep their speaker, permanent
  // ones are preserved.
  void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

  // One embedding (not normalised) of a whole clip. Throws notInitialized,
  // processingFailed when the segmentation model declares no frame count,
  // embeddingExtractionFailed.
  std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

  // Segments with the registry's ids, times moved by timeOffset. Throws
  // notInitialized, processingFailed for a chunk configuration that cannot
  // step through the audio, and any chunk's error.
  DiarizationResult performCompleteDiarization(std::span<const float> samples, int sampleRate = 16000,
                                               double timeOffset = 0, const ProgressCallback& progress = {});

  // One chunk: segmentation, clean-speech embeddings, labels, segments.
  ChunkResult processChunk(std::span<const float> chunk, std::int64_t chunkIndex,
                           const platform::ml::Model& segmentationModel, std::int64_t chunkSize,
                           std::vector<float>& buffer, double chunkOffset);
  std::vector<TimedSpeakerSegment> createTimedSegments(const Segmentation& segmentation,
                                                       const std::vector<std::vector<float>>& embeddings,
                                                       const std::vector<std::string>& labels,
                                                       const std::vector<float>& activities, double chunkOffset,
                                                       double frameStep) const;
  std::vector<ChunkEmbedding> makeChunkEmbeddings(std::int64_t chunkIndex, const std::vector<std::string>& labels,
                                                  const std::vector<std::vector<float>>& embeddings,
                                                  const Segmentation& segmentation, double chunkOffset,
                                                  double frameStep) const;
  std::vector<float> speakerActivities(const Segmentation& segmentation) const;

  AppLogger logger{"Diarizer"};
  const DiarizerConfig config;
  std::optional<DiarizerModels> models;
  SegmentationProcessor segmentationProcessor;
  std::shared_ptr<EmbeddingExtractor> embeddingExtractor;
  AudioValidation audioValidation;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
  SpeakerManager speakerManager;
};

}  // namespace dezerezizi
