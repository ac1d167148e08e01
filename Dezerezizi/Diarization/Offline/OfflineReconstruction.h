// Turns the per-window segmentation and the cluster of every local speaker
// into timed speaker segments on one global frame grid: window votes (a
// cluster's activity on a frame is its votes over every window covering the
// frame), speaker counts, per-frame cluster choice that does not depend on
// how the clusters are numbered, optional re-embedding of stretches no
// cluster voted for, segment tracking and clean-up.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationTypes.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerConfig.h"
#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

struct OfflineReconstruction {
  using SpanEmbedder = std::function<std::optional<std::vector<float>>(double start, double end)>;

  struct Accumulator {
    double start = 0;
    double end = 0;
    double scoreSum = 0;
    std::int64_t frameCount = 0;
  };

  OfflineDiarizerConfig config;
  AppLogger logger{"OfflineReconstruction"};

  std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                 const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder = {}) const;

  std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments) const;
  std::vector<TimedSpeakerSegment> filterSegments(std::vector<TimedSpeakerSegment> segments) const;
  std::vector<TimedSpeakerSegment> makeExclusive(const std::vector<TimedSpeakerSegment>& segments) const;

  // Index of the most cosine-similar centroid and every similarity.
  static std::optional<std::pair<std::size_t, std::vector<double>>> bestCentroid(
      const std::vector<double>& embedding, const std::vector<std::vector<double>>& centroids);
};

std::map<std::string, std::vector<float>> buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments);
bool segmentPrecedes(const TimedSpeakerSegment& a, const TimedSpeakerSegment& b);
std::vector<float> l2Normalized(const std::vector<float>& v);

}  // namespace dezerezizi
