// Agglomerative (centroid-linkage) clustering of L2-normalised embeddings,
// cut at a distance threshold; its labels warm-start VBx.
#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

#include "Dezerezizi/Diarization/Offline/Signposter.h"
#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

struct AHCClustering {
  AppLogger logger{"OfflineAHC"};
  Signposter signposter;

  // One label per vector (all of one length), 0, 1, 2 … by first appearance.
  // Throws platform::Cancelled within a few merges of `stop`.
  std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddings, double threshold,
                                    std::stop_token stop = {}) const;

  // Leaf labels of a centroid-linkage tree of n leaves (n − 1 rows of
  // [a, b, height, size]) cut at the threshold, relabelled by first appearance.
  static std::vector<std::int64_t> cutTree(const std::vector<double>& tree, std::size_t n, double threshold);

  // The cut at which vectors merge as they would at `threshold` were they
  // `stretch` times as far apart in the space whose Gaussian kernel their
  // cosine similarity is (1 − t²/2 between unit vectors t apart): the
  // similarity at the cut raised to the power 1/stretch².
  static double stretchedThreshold(double threshold, double stretch);
};

// Replaces each label by the rank of its first appearance.
std::vector<std::int64_t> relabelByFirstAppearance(const std::vector<std::int64_t>& labels);

}  // namespace dezerezizi
