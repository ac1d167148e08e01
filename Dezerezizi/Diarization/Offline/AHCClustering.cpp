/*
 * Groups embeddings by direction: cluster scales the rows to unit length, has the linkage core
 * build a merge tree, and cuts that tree at a distance threshold. Labels come out numbered from 0
 * in order of first appearance, whatever order the cut visited them in.
 */
#include "Dezerezizi/Diarization/Offline/AHCClustering.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Diarization/Offline/ahc_centroid_linkage.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

// Labels 7, 3, 7, 5 become 0, 1, 0, 2: emplace leaves a known label's rank alone, and a new one
// gets the map's size before insertion.
std::vector<std::int64_t> relabelByFirstAppearance(const std::vector<std::int64_t>& labels) {
  std::map<std::int64_t, std::int64_t> rank;
  std::vector<std::int64_t> out;
  out.reserve(labels.size());
  for (auto label : labels) {
    auto [it, inserted] = rank.emplace(label, static_cast<std::int64_t>(rank.size()));
    out.push_back(it->second);
  }
  return out;
}

// Row r of the tree holds node n + r: two children, then the merge height. The walk goes down from
// the root 2n - 2, and the first node at or below the threshold turns its whole subtree into one
// cluster, even if a merge inside is higher. With n = 3, rows (0, 1, 0.4) and (2, 3, 1.2) and
// threshold 0.6, the root splits and the result is 0, 0, 1.
std::vector<std::int64_t> AHCClustering::cutTree(const std::vector<double>& tree, std::size_t n, double threshold) {
  std::vector<std::int64_t> labels(n, -1);
  if (n == 0) return labels;
  std::int64_t next = 0;
  const auto leafLabelAll = [&](std::size_t root, std::int64_t label) {
    std::vector<std::size_t> stack{root};
    while (!stack.empty()) {
      const std::size_t node = stack.back();
      stack.pop_back();
      if (node < n) {
        labels[node] = label;
      } else {
        const std::size_t r = node - n;
        stack.push_back(static_cast<std::size_t>(tree[4 * r]));
        stack.push_back(static_cast<std::size_t>(tree[4 * r + 1]));
      }
    }
  };
  std::vector<std::size_t> stack{2 * n - 2};
  while (!stack.empty()) {
    const std::size_t node = stack.back();
    stack.pop_back();
    if (node >= n) {
      const std::size_t r = node - n;
      const double height = tree[4 * r + 2];
      if (height <= threshold) {
        leafLabelAll(node, next++);
      } else {
        stack.push_back(static_cast<std::size_t>(tree[4 * r]));
        stack.push_back(static_cast<std::size_t>(tree[4 * r + 1]));
      }
    } else if (labels[node] < 0) {
      labels[node] = next++;
    }
  }
  // Leaves the walk never reached become clusters of their own.
  for (auto& label : labels) {
    if (label < 0) label = next++;
  }
  return relabelByFirstAppearance(labels);
}

// Unit vectors at distance d have cosine 1 - d² / 2; the stretch raises that cosine to 1 /
// stretch². Threshold 1 with stretch 2 gives 0.5^0.25 ≈ 0.841, so about 0.564. From √2 up the
// cosine isn't positive and the threshold returns unchanged.
double AHCClustering::stretchedThreshold(double threshold, double stretch) {
  if (!(stretch > 0) || !std::isfinite(stretch) || stretch == 1 || !(threshold > 0)) return threshold;
  const double similarity = 1 - std::min(threshold, 2.0) * std::min(threshold, 2.0) / 2;
  if (!(similarity > 0)) return threshold;
  return std::sqrt(2 * (1 - std::pow(similarity, 1 / (stretch * stretch))));
}

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddings,
                                                 double threshold, std::stop_token stop) const {
  platform::throwIfCancelled(stop);
  const std::size_t n = embeddings.size();
  if (n == 0) return {};
  const std::size_t d = embeddings.front().size();
  if (d == 0) return std::vector<std::int64_t>(n, 0);
  if (n == 1) return {0};

  auto interval = signposter.beginInterval("Agglomerative Hierarchical Clustering");
  std::vector<double> matrix(n * d, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0;
    for (std::size_t c = 0; c < d; ++c) sum += embeddings[i][c] * embeddings[i][c];
    // An all-zero row stays zero instead of dividing by zero.
    const double scale = sum > 0 ? 1.0 / std::sqrt(sum) : 0.0;
    for (std::size_t c = 0; c < d; ++c) matrix[i * d + c] = embeddings[i][c] * scale;
  }
  std::vector<double> tree(4 * (n - 1), 0.0);
  const auto stopped = [](void* token) { return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0; };
  const std::int32_t status =
      ahc_centroid_linkage_stoppable(matrix.data(), n, d, tree.data(), tree.size(), stopped, &stop);
  if (status == AHC_CANCELLED) {
    interval.end();
    throw platform::Cancelled();
  }
  // Any other failure still yields one label per row, with nothing merged.
  if (status != 0) {
    logger.error("clustering core failed with status " + std::to_string(status));
    interval.end();
    std::vector<std::int64_t> own(n);
    for (std::size_t i = 0; i < n; ++i) own[i] = static_cast<std::int64_t>(i);
    return own;
  }
  double cut = threshold;
  // NaN fails both range comparisons below, so it needs its own test.
  if (std::isnan(threshold)) {
    logger.warning("Clustering threshold is NaN; disabling AHC merging");
    cut = 0;
  } else if (threshold < 0 || threshold > 2) {
    logger.warning("Clustering threshold " + diarization::decimalText(threshold) + " outside [0, 2]; clamping");
    // Unit vectors are at most 2 apart, so 2.5 becomes 2 and -1 becomes 0.
    cut = std::max(std::min(threshold, 2.0), 0.0);
  }
  auto labels = cutTree(tree, n, cut);
  interval.end();
  return labels;
}

}  // namespace dezerezizi
