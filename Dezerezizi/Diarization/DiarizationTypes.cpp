/*
 * Implements the behaviour behind the diarization value types: segment identity, stage timing
 * summaries, JSON round trips and cluster counts. The timing summaries share one ordered list of
 * stages, so their labels and order agree. Each toJson has a fromJson that reads the same keys, so
 * a key must be changed in both. The cluster counts fall back step by step, from gamma to pi to
 * numClusters, when the richer data is absent.
 */
#include "Dezerezizi/Diarization/DiarizationTypes.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "platform/foundation/Crypto/Uuid.h"

namespace dezerezizi {

// The id is drawn here and cannot be passed in. A copy of a segment keeps the id of its source, so
// it can still be recognised as the same one.
TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id_(platform::randomUuidText()),
      speakerId_(std::move(speakerId)),
      embedding_(std::move(embedding)),
      startTimeSeconds_(startTimeSeconds),
      endTimeSeconds_(endTimeSeconds),
      qualityScore_(qualityScore) {}

namespace {

// These labels are the keys of stagePercentages and the answers of bottleneckStage, and the order
// settles ties in the latter.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& t) {
  return {{{"Model Compilation", t.modelCompilationSeconds},
           {"Audio Loading", t.audioLoadingSeconds},
           {"Segmentation", t.segmentationSeconds},
           {"Embedding Extraction", t.embeddingExtractionSeconds},
           {"Speaker Clustering", t.speakerClusteringSeconds},
           {"Post Processing", t.postProcessingSeconds}}};
}

}  // namespace

std::map<std::string, double> PipelineTimings::stagePercentages() const {
  std::map<std::string, double> out;
  // The test avoids a division by zero, and its negated form also covers a NaN total. A stage of 2
  // s in a total of 8 s yields 25.0.
  if (!(totalProcessingSeconds > 0)) return out;
  for (const auto& [label, seconds] : stages(*this)) out[label] = seconds / totalProcessingSeconds * 100.0;
  return out;
}

std::string PipelineTimings::bottleneckStage() const {
  const auto all = stages(*this);
  auto best = all[0];
  for (std::size_t i = 1; i < all.size(); ++i) {
    // The strict comparison keeps the earlier stage on a tie, so when all times are zero the
    // answer is "Model Compilation".
    if (all[i].second > best.second) best = all[i];
  }
  return best.first;
}

// Stage times 1, 2, 3, 4, 5, 6 give an inference total of 3 + 4 + 5 = 12 and a processing total of
// 21. Both are computed once here; assigning to a stage field later leaves them as they were.
PipelineTimings::PipelineTimings(double modelCompilation, double audioLoading, double segmentation,
                                 double embeddingExtraction, double speakerClustering, double postProcessing)
    : modelCompilationSeconds(modelCompilation),
      audioLoadingSeconds(audioLoading),
      segmentationSeconds(segmentation),
      embeddingExtractionSeconds(embeddingExtraction),
      speakerClusteringSeconds(speakerClustering),
      postProcessingSeconds(postProcessing),
      totalInferenceSeconds(segmentation + embeddingExtraction + speakerClustering),
      totalProcessingSeconds(modelCompilation + audioLoading + segmentation + embeddingExtraction + speakerClustering +
                             postProcessing) {}

// Both totals are written beside the stages, because fromJson reads them instead of adding them
// up.
platform::json::Value PipelineTimings::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("modelCompilationSeconds", modelCompilationSeconds)
      .field("audioLoadingSeconds", audioLoadingSeconds)
      .field("segmentationSeconds", segmentationSeconds)
      .field("embeddingExtractionSeconds", embeddingExtractionSeconds)
      .field("speakerClusteringSeconds", speakerClusteringSeconds)
      .field("postProcessingSeconds", postProcessingSeconds)
      .field("totalInferenceSeconds", totalInferenceSeconds)
      .field("totalProcessingSeconds", totalProcessingSeconds)
      .done();
}

PipelineTimings PipelineTimings::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  // Starting from the default constructor and assigning fields keeps the stored totals as read,
  // even where they differ from the sum of the stages.
  PipelineTimings t;
  t.modelCompilationSeconds = decoder.required<double>("modelCompilationSeconds");
  t.audioLoadingSeconds = decoder.required<double>("audioLoadingSeconds");
  t.segmentationSeconds = decoder.required<double>("segmentationSeconds");
  t.embeddingExtractionSeconds = decoder.required<double>("embeddingExtractionSeconds");
  t.speakerClusteringSeconds = decoder.required<double>("speakerClusteringSeconds");
  t.postProcessingSeconds = decoder.required<double>("postProcessingSeconds");
  t.totalInferenceSeconds = decoder.required<double>("totalInferenceSeconds");
  t.totalProcessingSeconds = decoder.required<double>("totalProcessingSeconds");
  return t;
}

platform::json::Value ChunkEmbedding::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("speakerId", speakerId)
      .field("chunkIndex", chunkIndex)
      .field("speakerIndex", speakerIndex)
      .field("startTimeSeconds", startTimeSeconds)
      .field("endTimeSeconds", endTimeSeconds)
      .field("embedding256", embedding256)
      .field("rho128", rho128)
      .done();
}

ChunkEmbedding ChunkEmbedding::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  // The integer and vector types are spelled out to match the members, so embedding256 is read as
  // float and rho128 as double.
  ChunkEmbedding c;
  c.speakerId = decoder.required<std::string>("speakerId");
  c.chunkIndex = decoder.required<std::int64_t>("chunkIndex");
  c.speakerIndex = decoder.required<std::int64_t>("speakerIndex");
  c.startTimeSeconds = decoder.required<double>("startTimeSeconds");
  c.endTimeSeconds = decoder.required<double>("endTimeSeconds");
  c.embedding256 = decoder.required<std::vector<float>>("embedding256");
  c.rho128 = decoder.required<std::vector<double>>("rho128");
  return c;
}

std::int64_t VBxOutput::activePriorCount() const {
  // Without priors the stored cluster count stands in. Otherwise a pi of {0.6, 0.4, 1e-9} counts
  // as 2.
  if (pi.empty()) return numClusters;
  return static_cast<std::int64_t>(std::count_if(pi.begin(), pi.end(), [](double p) { return p > 1e-7; }));
}

std::int64_t VBxOutput::dominantClusterCount() const {
  if (gamma.empty()) return activePriorCount();
  // The set counts each winning column once. Rows {0.6, 0.4, 0}, {0.5, 0.5, 0} and {0, 0.1, 0.9}
  // win in columns 0, 0 and 2, which makes 2; a tie goes to the lower column.
  std::set<std::size_t> columns;
  for (const auto& row : gamma) {
    // Without this skip an empty row would count as a vote for column 0.
    if (row.empty()) continue;
    std::size_t best = 0;
    for (std::size_t k = 1; k < row.size(); ++k) {
      if (row[k] > row[best]) best = k;
    }
    columns.insert(best);
  }
  // Reached when gamma has rows but all of them are empty.
  if (columns.empty()) return activePriorCount();
  return static_cast<std::int64_t>(columns.size());
}

}  // namespace dezerezizi
