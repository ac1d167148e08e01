#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "Dezerezizi/Diarization/Offline/AHCClustering.h"
#include "Dezerezizi/Diarization/Offline/KMeansClustering.h"
#include "Dezerezizi/Diarization/Offline/VBxClustering.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using Vectors = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

class AHC : public testing::LogCapture {};

TEST_F(AHC, ThresholdCutsAndSanitising) {
  const AHCClustering ahc;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Vectors embeddings;
    double threshold;
    Labels expected;
  };
  const std::vector<Case> cases = {
      {{}, 0.5, {}},
      {{{}, {}}, 0.5, {0, 0}},
      {{{3, 4}}, 0.5, {0}},
      {{{1, 0}, {2, 0}}, 0.0, {0, 0}},    // identical once normalised
      {{{1, 0}, {2, 0}}, nan, {0, 0}},
      {{{0, 1}, {1, 0}, {0, -1}}, 2.0, {0, 0, 0}},
      {{{0, 1}, {1, 0}, {0, -1}}, 5.0, {0, 0, 0}},
      // The zero vector sits at distance 1 from a unit vector.
      {{{0, 0}, {1, 0}}, 0.99, {0, 1}},
      {{{0, 0}, {1, 0}}, 1.0, {0, 0}},
      // Labels start at 0 with the first embedding.
      {{{0, 1}, {1, 0}, {0, 1.1}, {1, 0.05}, {-1, 0}}, 0.3, {0, 1, 0, 1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(ahc.cluster(c.embeddings, c.threshold), c.expected) << c.threshold;
  const auto messages = loggedMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Clustering threshold is NaN; disabling AHC merging"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Clustering threshold 5.0 outside [0, 2]; clamping"),
            messages.end());
}

TEST_F(AHC, CoreFailureMakesEachVectorItsOwnCluster) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(AHCClustering().cluster({{1, 0}, {nan, 1}, {1, 0}}, 1.0), (Labels{0, 1, 2}));
  const auto messages = loggedMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "clustering core failed with status 5"), messages.end());
}

TEST(AHCCut, SubtreeBelowThresholdStaysOneClusterEvenWithAnInnerMergeAbove) {
  // Leaves 0..2: row 0 merges 0 and 1 at 2.0, row 1 merges 2 with node 3 at 1.8.
  const std::vector<double> tree{0, 1, 2.0, 2, 2, 3, 1.8, 3};
  EXPECT_EQ(AHCClustering::cutTree(tree, 3, 1.9), (Labels{0, 0, 0}));
  EXPECT_EQ(AHCClustering::cutTree(tree, 3, 1.7), (Labels{0, 1, 2}));
}

TEST(KMeansRandom, MmixStepsAndPermutingShuffle) {
  KMeansRandom random(0);
  EXPECT_EQ(random.next(), 1442695040888963407ull);
  EXPECT_EQ(random.next(), 1442695040888963407ull * 6364136223846793005ull + 1442695040888963407ull);
  KMeansRandom a(5), b(5);
  for (int i = 0; i < 100; ++i) {
    const auto x = a.below(7);
    EXPECT_LT(x, 7u);
    EXPECT_EQ(x, b.below(7));
  }
  std::vector<std::size_t> order(10);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  random.shuffle(order);
  auto sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
}

Vectors blobs(std::uint64_t seed, std::size_t perBlob, std::size_t blobCount, std::size_t dimension, double spread) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0, spread);
  Vectors out;
  for (std::size_t i = 0; i < perBlob * blobCount; ++i) {
    std::vector<double> v(dimension, 0.0);
    v[i % blobCount] = 1.0;
    for (auto& x : v) x += noise(random);
    out.push_back(v);
  }
  return out;
}

double inertia(const Vectors& vectors, const KMeansResult& run) {
  double total = 0;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    double s = 0;
    for (double x : vectors[i]) s += x * x;
    const double norm = std::sqrt(s);
    const auto& c = run.centroids[static_cast<std::size_t>(run.labels[i])];
    for (std::size_t j = 0; j < c.size(); ++j) total += std::pow(vectors[i][j] / norm - c[j], 2);
  }
  return total;
}

TEST(KMeans, DeterministicSmallCasesAndSeparatedBlobs) {
  const Vectors three{{1, 0}, {0, 1}, {-1, 0}};
  EXPECT_EQ(KMeansClustering::cluster({}, 2, 10, 0), KMeansResult{});
  EXPECT_EQ(KMeansClustering::cluster({{}, {}}, 2, 10, 0).labels, (Labels{0, 0}));
  EXPECT_EQ(KMeansClustering::cluster(three, 0, 10, 0).labels, (Labels{0, 0, 0}));
  const auto all = KMeansClustering::cluster({{3, 4}, {0, 2}}, 5, 10, std::nullopt);
  EXPECT_EQ(all.labels, (Labels{0, 1}));
  EXPECT_EQ(all.centroids, (Vectors{{3, 4}, {0, 2}}));  // not normalised
  // Zero iterations: the start labels and the drawn (normalised) centroids.
  const auto start = KMeansClustering::cluster({{2, 0}, {0, 3}, {0, 4}}, 2, 0, 1);
  EXPECT_EQ(start.labels, (Labels{0, 0, 0}));
  for (const auto& c : start.centroids) EXPECT_NEAR(std::hypot(c[0], c[1]), 1.0, 1e-12);
  // With k = 1 the first assignment equals the all-zero start and the run
  // stops at once with the drawn centroid.
  const auto one = KMeansClustering::cluster(three, 1, 50, 3);
  EXPECT_EQ(one.labels, (Labels{0, 0, 0}));
  ASSERT_EQ(one.centroids.size(), 1u);
  EXPECT_TRUE(one.centroids[0] == three[0] || one.centroids[0] == three[1] || one.centroids[0] == three[2]);

  const auto points = blobs(1, 20, 3, 8, 0.05);
  const auto run = KMeansClustering::cluster(points, 3, 100, 42);
  EXPECT_EQ(run, KMeansClustering::cluster(points, 3, 100, 42));
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(run.labels[i], run.labels[i % 3]);
}

TEST(KMeans, BestOfKeepsTheEarliestRunOfLeastInertia) {
  const auto points = blobs(9, 15, 4, 6, 0.4);
  double best = std::numeric_limits<double>::infinity();
  KMeansResult expected;
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    const auto run = KMeansClustering::cluster(points, 4, 100, seed);
    const double value = inertia(points, run);
    if (value < best) best = value, expected = run;
  }
  EXPECT_EQ(KMeansClustering::bestOf(points, 4, 100, 10, 0), expected);
  EXPECT_EQ(KMeansClustering::bestOf(points, 4, 100, 1, 6), KMeansClustering::cluster(points, 4, 100, 6));
}

// Each clustering pass polls the stop it is given.
TEST(ClusteringPasses, AStoppedTokenEndsEachPass) {
  std::mt19937_64 random(3);
  std::normal_distribution<double> g(0, 1);
  std::vector<std::vector<double>> vectors(200, std::vector<double>(16));
  for (auto& v : vectors)
    for (auto& x : v) x = g(random);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(AHCClustering().cluster(vectors, 0.6, stop.get_token()), platform::Cancelled);
  EXPECT_THROW(KMeansClustering::cluster(vectors, 3, 100, 0, stop.get_token()), platform::Cancelled);
  EXPECT_THROW(KMeansClustering::bestOf(vectors, 3, 100, 10, 0, stop.get_token()), platform::Cancelled);
  std::vector<double> flat;
  for (const auto& v : vectors) flat.insert(flat.end(), v.begin(), v.end());
  EXPECT_THROW(VBxClustering::iterate(flat, std::vector<double>(16, 1.0), std::vector<double>(200 * 2, 0.5), 200, 2, 16,
                                      VBxClustering::Parameters{}, stop.get_token()),
               platform::Cancelled);
  VBxClustering vbx;
  vbx.pldaTransform.psi.assign(16, 1.0);
  EXPECT_THROW(vbx.cluster(vectors, std::vector<std::int64_t>(200, 0), stop.get_token()), platform::Cancelled);
  // Unstopped, the same calls run.
  EXPECT_EQ(AHCClustering().cluster(vectors, 0.6, std::stop_token{}).size(), 200u);
  EXPECT_EQ(KMeansClustering::bestOf(vectors, 3, 100, 10, 0, std::stop_token{}).labels.size(), 200u);
}

TEST(SpeakerCountConstraints, ResolveTable) {
  struct Case {
    std::int64_t count;
    std::optional<std::int64_t> num, min, max;
    SpeakerCountConstraints expected;
  };
  const std::vector<Case> cases = {
      {2, 3, std::nullopt, std::nullopt, {2, 2, 2}},
      {10, std::nullopt, 5, 2, {2, 2, 2}},
      {10, std::nullopt, std::nullopt, 4, {std::nullopt, 1, 4}},
      {10, std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 1, 10}},
      {0, std::nullopt, std::nullopt, std::nullopt, {1, 1, 1}},
      {10, 4, 1, 9, {4, 4, 4}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SpeakerCountConstraints::resolve(c.count, c.num, c.min, c.max), c.expected) << c.count;
}

}  // namespace
}  // namespace dezerezizi
