/*
 * Groups vectors by seeded k-means on their L2-normalised copies and turns optional speaker-count
 * settings into usable bounds. cluster() makes one run: it draws starting centroids with
 * KMeansRandom, then alternates assignment and averaging until the labels repeat or the iteration
 * limit is reached. bestOf() repeats cluster() under consecutive seeds and keeps the run with the
 * smallest summed squared distance. A run draws from a single generator, so the order of draws is
 * part of the result: adding, dropping or moving one changes the labels a seed gives.
 */
#include "platform/foundation/Concurrency/Cancellation.h"
#include "Dezerezizi/Diarization/Offline/KMeansClustering.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "Dezerezizi/Diarization/Offline/Signposter.h"
#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

namespace {

// below() needs both halves of a 64 × 64 bit product; __extension__ keeps pedantic builds from
// warning about the non-standard type.
__extension__ using Wide = unsigned __int128;

// Built on first use, so it does not depend on the initialisation order of other globals.
const AppLogger& kmeansLogger() {
  static const AppLogger logger("KMeansClustering");
  return logger;
}

const AppLogger& constraintsLogger() {
  static const AppLogger logger("SpeakerCountConstraints");
  return logger;
}

const Signposter& kmeansSignposter() {
  static const Signposter signposter;
  return signposter;
}

// Scales to unit length, so {3, 4} with norm 5 becomes {0.6, 0.8}. A vector of norm 1e-10 or less,
// or of NaN norm, comes back unchanged; the negated test is what catches NaN.
std::vector<double> normalised(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  const double norm = std::sqrt(sum);
  if (!(norm > 1e-10)) return v;
  std::vector<double> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / norm;
  return out;
}

// Vectors of unequal length count as the largest finite distance apart, which is still below the
// infinity assign() starts from.
double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::max();
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = a[i] - b[i];
    s += d * d;
  }
  return s;
}

// Labels each point with its nearest centroid. The strict comparison gives ties to the lowest
// index, and a point whose distances are all NaN keeps label 0.
std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& points,
                                 const std::vector<std::vector<double>>& centroids) {
  std::vector<std::int64_t> labels(points.size(), 0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < centroids.size(); ++c) {
      const double d = squaredDistance(points[i], centroids[c]);
      if (d < best) {
        best = d;
        labels[i] = static_cast<std::int64_t>(c);
      }
    }
  }
  return labels;
}

}  // namespace

std::uint64_t KMeansRandom::next() {
  // Unsigned overflow supplies the reduction modulo 2^64.
  state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
  return state_;
}

// Scales a 64-bit draw to the range by taking the high half of draw × m, which avoids a division
// in most calls. Low halves under 2^64 mod m are redrawn, as they would favour some results. For m
// = 3 that remainder is 1, so only a low half of 0 is rejected.
std::uint64_t KMeansRandom::below(std::uint64_t m) {
  Wide product = static_cast<Wide>(next()) * m;
  auto low = static_cast<std::uint64_t>(product);
  if (low < m) {
    // In unsigned arithmetic 0 − m is 2^64 − m, so this yields 2^64 mod m without a wider type. It
    // is below m, which is why the outer test can skip it.
    const std::uint64_t t = (0 - m) % m;
    while (low < t) {
      product = static_cast<Wide>(next()) * m;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

// Forward Fisher-Yates: position i swaps with one drawn from i … n − 1, so earlier positions are
// final. It takes n − 1 bounded draws, even where an element stays in place.
void KMeansRandom::shuffle(std::vector<std::size_t>& values) {
  const std::size_t n = values.size();
  if (n < 2) return;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto r = static_cast<std::size_t>(below(n - i));
    if (r != 0) std::swap(values[i], values[i + r]);
  }
}

KMeansResult KMeansClustering::cluster(const std::vector<std::vector<double>>& vectors, std::int64_t k,
                                       std::int64_t maxIterations, std::optional<std::uint64_t> seed,
                                       std::stop_token stop) {
  platform::throwIfCancelled(stop);
  auto interval = kmeansSignposter().beginInterval("KMeans Clustering");
  KMeansResult result;
  const auto n = static_cast<std::int64_t>(vectors.size());
  if (n == 0) return result;
  // Without dimensions or a positive k there is nothing to separate: every vector gets label 0 and
  // the centroid list stays empty, so callers must not index it by label.
  if (vectors.front().empty() || std::min(n, k) <= 0) {
    result.labels.assign(vectors.size(), 0);
    return result;
  }
  // With at least as many clusters as vectors, each vector is its own cluster. The centroids here
  // are the vectors as given, not their normalised copies.
  if (k >= n) {
    result.labels.resize(vectors.size());
    std::iota(result.labels.begin(), result.labels.end(), 0);
    result.centroids = vectors;
    return result;
  }
  KMeansRandom random(seed.value_or(0));
  std::vector<std::vector<double>> points;
  points.reserve(vectors.size());
  for (const auto& v : vectors) points.push_back(normalised(v));
  std::vector<std::size_t> order(vectors.size());
  std::iota(order.begin(), order.end(), 0);
  random.shuffle(order);
  std::vector<std::vector<double>> centroids;
  // The first k entries of the shuffled order are distinct indices, so no vector is picked twice,
  // though equal vectors can still give equal centroids. k < n holds here.
  for (std::int64_t c = 0; c < k; ++c) centroids.push_back(points[order[static_cast<std::size_t>(c)]]);
  std::vector<std::int64_t> labels(vectors.size(), 0);
  if (maxIterations <= 0) return {labels, centroids};

  const std::size_t d = points.front().size();
  for (std::int64_t i = 0;; ++i) {
    platform::throwIfCancelled(stop);
    auto fresh = assign(points, centroids);
    // Unchanged labels would yield the same means again, so the run has settled.
    if (fresh == labels) return {labels, centroids};
    std::vector<std::vector<double>> sums(static_cast<std::size_t>(k), std::vector<double>(d, 0.0));
    std::vector<std::int64_t> counts(static_cast<std::size_t>(k), 0);
    for (std::size_t p = 0; p < points.size(); ++p) {
      auto& sum = sums[static_cast<std::size_t>(fresh[p])];
      for (std::size_t c = 0; c < d && c < points[p].size(); ++c) sum[c] += points[p][c];
      ++counts[static_cast<std::size_t>(fresh[p])];
    }
    for (std::size_t c = 0; c < sums.size(); ++c) {
      if (counts[c] > 0) {
        for (auto& x : sums[c]) x /= static_cast<double>(counts[c]);
      } else {
        // An empty cluster has no mean and would divide by zero; it restarts at a random point,
        // drawn from the run's own generator to stay repeatable.
        sums[c] = points[static_cast<std::size_t>(random.below(static_cast<std::uint64_t>(n)))];
      }
    }
    centroids = std::move(sums);
    if (i >= 81) kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(i + 1));
    // At the limit the labels returned are those the new centroids were averaged from, without
    // another assignment against them.
    if (i + 1 == maxIterations) return {fresh, centroids};
    labels = std::move(fresh);
  }
}

KMeansResult KMeansClustering::bestOf(const std::vector<std::vector<double>>& vectors, std::int64_t k,
                                      std::int64_t maxIterations, std::int64_t restarts, std::uint64_t seed,
                                      std::stop_token stop) {
  const auto n = static_cast<std::int64_t>(vectors.size());
  if (k >= n || restarts < 2) return cluster(vectors, k, maxIterations, seed, stop);
  // Inertia must be measured on the same normalised points cluster() works on, since its centroids
  // lie in that space.
  std::vector<std::vector<double>> points;
  points.reserve(vectors.size());
  for (const auto& v : vectors) points.push_back(normalised(v));
  std::optional<KMeansResult> kept;
  double keptInertia = 0;
  for (std::int64_t r = 0; r < restarts; ++r) {
    auto run = cluster(vectors, k, maxIterations, seed + static_cast<std::uint64_t>(r), stop);
    double inertia = 0;
    for (std::size_t p = 0; p < run.labels.size() && p < points.size(); ++p) {
      const auto label = run.labels[p];
      // A run without centroids, as for k ≤ 0, adds nothing to the inertia here.
      if (label < 0 || label >= static_cast<std::int64_t>(run.centroids.size())) continue;
      const auto& centroid = run.centroids[static_cast<std::size_t>(label)];
      if (centroid.size() != points[p].size()) {
        inertia += std::numeric_limits<double>::max();
      } else {
        inertia += squaredDistance(points[p], centroid);
      }
    }
    if (!kept || inertia < keptInertia) {
      kept = std::move(run);
      keptInertia = inertia;
    }
  }
  return kept ? *kept : cluster(vectors, k, maxIterations, seed, stop);
}

// An exact count overrides both bounds, and each value is clamped to 1 … count, or to 1 when count
// is below 1. With count 5, minimum 8 and maximum 3, the maximum is 3 and the minimum first
// becomes 5, then 3 with a warning; as the bounds now agree, numSpeakers becomes 3.
SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t count, std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
  std::int64_t maximum = numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : count;
  maximum = std::max<std::int64_t>(std::min(maximum, count), 1);
  std::int64_t minimum = numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1;
  minimum = std::max<std::int64_t>(std::min(minimum, count), 1);
  if (maximum < minimum) {
    constraintsLogger().warning("minSpeakers (" + std::to_string(minimum) + ") > maxSpeakers (" +
                                std::to_string(maximum) + "); clamping minSpeakers to " + std::to_string(maximum));
    minimum = maximum;
  }
  SpeakerCountConstraints out;
  out.minSpeakers = minimum;
  out.maxSpeakers = maximum;
  // Bounds that differ imply no exact count was given, so the fallback is then empty.
  out.numSpeakers = minimum == maximum ? std::optional<std::int64_t>(minimum) : numSpeakers;
  constraintsLogger().debug("Resolved constraints: numSpeakers=" +
                            (out.numSpeakers ? std::to_string(*out.numSpeakers) : std::string("nil")) +
                            ", min=" + std::to_string(minimum) + ", max=" + std::to_string(maximum));
  return out;
}

}  // namespace dezerezizi
