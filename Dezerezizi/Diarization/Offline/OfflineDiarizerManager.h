// The entry of the offline speaker diarizer: validates its configuration,
// makes its models present, runs preparation (segmentation and embedding
// on two threads joined by a channel of chunks) and the clustering stage,
// and returns timed speaker segments with a speaker database and timings.
// Loading or replacing the models must not overlap other calls on it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationTypes.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerConfig.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerModels.h"
#include "Dezerezizi/Diarization/Offline/OfflineSpanEmbedder.h"
#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

class OfflineDiarizerManager {
 public:
  // (finished chunks, expected chunks); called from the segmentation thread.
  using Progress = std::function<void(std::int64_t, std::int64_t)>;

  explicit OfflineDiarizerManager(OfflineDiarizerConfig config = {});

  void initialize(OfflineDiarizerModels models);
  // Throws the error of the last failed load.
  void prepareModels(std::optional<std::filesystem::path> directory = std::nullopt,
                     std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                     bool forceReload = false);

  // The caller's `stop` is polled per segmentation and embedding chunk and
  // per clustering pass: each throws platform::Cancelled within one of them.
  DiarizationResult process(std::vector<float> audio, Progress progress = {}, std::stop_token stop = {});
  DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                            Progress progress = {}, std::stop_token stop = {});
  // Converts the file to a temporary 16 kHz file, removed again either way.
  DiarizationResult process(const std::filesystem::path& audioFile, Progress progress = {}, std::stop_token stop = {});
  PreparedDiarization prepare(std::vector<float> audio, Progress progress = {}, std::stop_token stop = {});
  PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              Progress progress = {}, std::stop_token stop = {});
  DiarizationResult cluster(const PreparedDiarization& prepared, std::stop_token stop = {}) const;
  std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource, const std::vector<TimeSpan>& spans);

  static void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                               const std::string& path);
  static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                                const std::vector<std::int64_t>& assignments);
  static void prewarmSegmentation(const platform::ml::Model& model, const OfflineDiarizerConfig& config);
  void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;

  // A piece keeps the cluster of its whole local speaker unless it lies at
  // least `margin` (cosine) nearer another: a piece holds little speech, and
  // its own nearest cluster is trusted only where the voice has plainly
  // changed.
  static void keepWholeUnlessClearlyAnother(const std::vector<TimedEmbedding>& timed,
                                            const std::vector<std::vector<double>>& embeddings,
                                            const std::vector<std::vector<double>>& centroids, double margin,
                                            std::vector<std::int64_t>& assignments);

  // The cluster (if any) at least three quarters of whose clustered local
  // speakers have a piece given another cluster; of several, the one with
  // the largest such share, then the one with fewer local speakers.
  static std::optional<std::size_t> joinedCluster(const std::vector<TimedEmbedding>& timed,
                                                  const std::vector<std::int64_t>& assignments, std::int64_t clusterCount);

  // Of the pairs of clusters whose mean projections (over their whole,
  // clustered local speakers) differ by d with d · metric · d below limit
  // (metric row-major n × n over the first n values), the nearest, as
  // {kept, joined}: the one with more local speakers is kept.
  static std::optional<std::pair<std::size_t, std::size_t>> pitchMovedPair(
      const std::vector<TimedEmbedding>& timed, const std::vector<std::vector<double>>& projections,
      const std::vector<std::int64_t>& assignments, std::int64_t clusterCount, const std::vector<double>& metric,
      double limit);

  // Of the pairs of parts (the clusters as they stood before such joins,
  // part p now in cluster clusterOf[p]) lying in different clusters whose
  // measured move shifts[p][q] (cents, p < q) is under limitCents either
  // way, the nearest for which `matches` holds, as {p, q}; an unmeasured
  // pair is passed over.
  static std::optional<std::pair<std::size_t, std::size_t>> shiftedPair(
      const std::vector<std::vector<std::optional<double>>>& shifts, const std::vector<std::size_t>& clusterOf,
      double limitCents, const std::function<bool(std::size_t, std::size_t)>& matches);

  // The local speakers' clusters per window ([chunk][slot]) and, when some
  // were embedded in pieces, the segmentation with each piece's frames in a
  // slot of its own (local speaker s's piece k in slot s × most pieces + k).
  static std::optional<SegmentationOutput> splitByPieces(const SegmentationOutput& segmentation,
                                                         const std::vector<TimedEmbedding>& embeddings,
                                                         const std::vector<std::int64_t>& assignments,
                                                         std::int64_t clusterCount,
                                                         std::vector<std::vector<std::int64_t>>& chunkSpeakers);

  // The assignment of every embedding to a centroid (−2: none), one
  // local speaker of a chunk per centroid when constrained.
  static std::vector<std::int64_t> assignEmbeddings(const std::vector<std::vector<double>>& embeddings,
                                                    const std::vector<std::int64_t>& chunkIndices,
                                                    const std::vector<std::vector<double>>& centroids, bool constrained);

  const AppLogger logger{"OfflineDiarizer"};
  const OfflineDiarizerConfig config;
  std::optional<OfflineDiarizerModels> models;
  std::shared_ptr<OfflineSpanEmbedder> spanEmbedder;

 private:
  void prewarm() const;
};

}  // namespace dezerezizi
