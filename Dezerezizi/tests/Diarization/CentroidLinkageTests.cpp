#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Dezerezizi/Diarization/Offline/ahc_centroid_linkage.h"

namespace {

using Tree = std::vector<std::vector<double>>;

Tree run(const std::vector<double>& points, std::uint64_t n, std::uint64_t d) {
  std::vector<double> tree(4 * (n > 0 ? n - 1 : 0), -7.0);
  EXPECT_EQ(ahc_centroid_linkage(points.data(), n, d, tree.data(), tree.size()), 0);
  Tree rows;
  for (std::size_t j = 0; j + 1 < n; ++j) rows.push_back({tree[4 * j], tree[4 * j + 1], tree[4 * j + 2], tree[4 * j + 3]});
  return rows;
}

TEST(CentroidLinkage, WorkedTrees) {
  EXPECT_EQ(run({0, 0, 3, 4}, 2, 2), (Tree{{0, 1, 5.0, 2}}));
  EXPECT_EQ(run({0, 1, 3}, 3, 1), (Tree{{0, 1, 1.0, 2}, {2, 3, 2.5, 3}}));
  // Centroid linkage is not monotone: the second merge is closer.
  const Tree bent = run({0, 0, 2, 0, 1, 1.8}, 3, 2);
  ASSERT_EQ(bent.size(), 2u);
  EXPECT_EQ(bent[0], (std::vector<double>{0, 1, 2.0, 2}));
  EXPECT_EQ(bent[1][0], 2);
  EXPECT_EQ(bent[1][1], 3);
  EXPECT_NEAR(bent[1][2], 1.8, 1e-12);
  EXPECT_EQ(bent[1][3], 3);
  // Point 2 is equally far from points 0 and 1 and takes 0 first; 0 and 1
  // are farther apart than either is from 2.
  EXPECT_EQ(run({-1, 1, 0}, 3, 1)[0], (std::vector<double>{0, 2, 1.0, 2}));
}

TEST(CentroidLinkage, StatusesInCheckOrderAndTreeUntouched) {
  const std::vector<double> points{0, 1, 3, std::numeric_limits<double>::quiet_NaN()};
  std::vector<double> tree(12, -7.0);
  struct Case {
    const double* points;
    std::uint64_t n, d;
    double* tree;
    std::uint64_t capacity;
    std::int32_t status;
  };
  const std::uint64_t big = std::uint64_t{1} << 31;
  const std::vector<Case> cases = {
      {nullptr, 3, 1, tree.data(), 12, 1},
      {points.data(), 3, 1, nullptr, 12, 1},
      {points.data(), 0, 0, tree.data(), 0, 0},
      {points.data(), 3, 0, tree.data(), 12, 1},
      {points.data(), big, 1, tree.data(), 12, 2},
      {points.data(), 3, big, tree.data(), 12, 2},
      {points.data(), 3, 1, tree.data(), 4 * 3 - 5, 3},
      {points.data(), 1, 1, tree.data(), 0, 0},
      {points.data(), 4, 1, tree.data(), 12, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ahc_centroid_linkage(c.points, c.n, c.d, c.tree, c.capacity), c.status) << c.n << " " << c.d;
    for (double v : tree) ASSERT_EQ(v, -7.0);
  }
}

// Merges the globally closest pair of active clusters at every step.
Tree naive(const std::vector<double>& points, std::size_t n, std::size_t d) {
  std::vector<std::vector<double>> vectors;
  std::vector<double> sizes;
  std::vector<bool> active;
  for (std::size_t i = 0; i < n; ++i) {
    vectors.emplace_back(points.begin() + static_cast<long>(i * d), points.begin() + static_cast<long>((i + 1) * d));
    sizes.push_back(1);
    active.push_back(true);
  }
  const auto dist = [&](std::size_t a, std::size_t b) {
    double s = 0;
    for (std::size_t c = 0; c < d; ++c) s = std::fma(vectors[a][c] - vectors[b][c], vectors[a][c] - vectors[b][c], s);
    return s;
  };
  Tree rows;
  for (std::size_t step = 0; step + 1 < n; ++step) {
    double best = std::numeric_limits<double>::infinity();
    std::size_t ba = 0, bb = 0;
    for (std::size_t a = 0; a < vectors.size(); ++a)
      for (std::size_t b = a + 1; b < vectors.size(); ++b)
        if (active[a] && active[b] && dist(a, b) < best) best = dist(a, b), ba = a, bb = b;
    std::vector<double> merged(d);
    for (std::size_t c = 0; c < d; ++c)
      merged[c] = std::fma(vectors[bb][c], sizes[bb], vectors[ba][c] * sizes[ba]) / (sizes[ba] + sizes[bb]);
    rows.push_back({double(ba), double(bb), std::sqrt(best), sizes[ba] + sizes[bb]});
    active[ba] = active[bb] = false;
    vectors.push_back(merged);
    sizes.push_back(sizes[ba] + sizes[bb]);
    active.push_back(true);
  }
  return rows;
}

TEST(CentroidLinkage, EqualsNaiveReferenceOnRandomSets) {
  std::mt19937_64 random(2024);
  std::normal_distribution<double> coordinate(0.0, 1.0);
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t n = 2 + static_cast<std::size_t>(trial * 3 % 60);
    // Unit vectors of one dimension are all ±1: not free of ties.
    const std::size_t d = trial % 4 == 0 ? 2 + static_cast<std::size_t>(trial % 5) : 1 + static_cast<std::size_t>(trial % 7);
    std::vector<double> points(n * d);
    for (auto& x : points) x = coordinate(random);
    if (trial % 4 == 0) {
      // Unit vectors, as the diarizer passes them.
      for (std::size_t i = 0; i < n; ++i) {
        double s = 0;
        for (std::size_t c = 0; c < d; ++c) s += points[i * d + c] * points[i * d + c];
        for (std::size_t c = 0; c < d; ++c) points[i * d + c] /= std::sqrt(s);
      }
    }
    const Tree ours = run(points, n, d);
    const Tree reference = naive(points, n, d);
    ASSERT_EQ(ours.size(), reference.size());
    for (std::size_t j = 0; j < ours.size(); ++j) {
      EXPECT_EQ(ours[j][0], reference[j][0]) << "trial " << trial << " row " << j;
      EXPECT_EQ(ours[j][1], reference[j][1]) << "trial " << trial << " row " << j;
      EXPECT_NEAR(ours[j][2], reference[j][2], 1e-12);
      EXPECT_EQ(ours[j][3], reference[j][3]);
    }
  }
}

// The widths the diarizer uses run the vector kernels and the blocked first
// scan over whole groups and their remainders.
TEST(CentroidLinkage, EqualsNaiveReferenceAtEmbeddingWidths) {
  std::mt19937_64 random(77);
  std::normal_distribution<double> coordinate(0.0, 1.0);
  for (const auto& [n, d] : {std::pair<std::size_t, std::size_t>{97, 256}, {64, 37}, {13, 128}}) {
    std::vector<double> points(n * d);
    for (auto& x : points) x = coordinate(random);
    for (std::size_t i = 0; i < n; ++i) {
      double s = 0;
      for (std::size_t c = 0; c < d; ++c) s += points[i * d + c] * points[i * d + c];
      for (std::size_t c = 0; c < d; ++c) points[i * d + c] /= std::sqrt(s);
    }
    const Tree ours = run(points, n, d);
    const Tree reference = naive(points, n, d);
    ASSERT_EQ(ours.size(), reference.size());
    for (std::size_t j = 0; j < ours.size(); ++j) {
      EXPECT_EQ(ours[j][0], reference[j][0]) << "n " << n << " row " << j;
      EXPECT_EQ(ours[j][1], reference[j][1]) << "n " << n << " row " << j;
      EXPECT_NEAR(ours[j][2], reference[j][2], 1e-12);
      EXPECT_EQ(ours[j][3], reference[j][3]);
    }
  }
}

// Scans look first in single precision: two nodes it cannot tell apart
// are told apart exactly. The centroid of points 3 and 4 (the origin) is
// 1 + 2e-12 from point 0 and 1 + 1e-12 from point 1; the first in order,
// point 0, is not the nearer.
TEST(CentroidLinkage, SinglePrecisionNearTieGoesToTheExactlyNearer) {
  const Tree tree = run({1 + 2e-12, 0, -1 - 1e-12, 0, 100, 100, 0, 1e-3, 0, -1e-3}, 5, 2);
  ASSERT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree[0], (std::vector<double>{3, 4, 2e-3, 2}));
  EXPECT_EQ(tree[1][0], 1);
  EXPECT_EQ(tree[1][1], 5);
  EXPECT_NEAR(tree[1][2], 1 + 1e-12, 1e-15);
  EXPECT_EQ(tree[1][3], 3);
}

}  // namespace

namespace {

// Answers "stop" from its `stopAt`-th question on (0: never), counting them.
struct StopAfter {
  int stopAt = 0;
  int asked = 0;
  static int ask(void* self) {
    auto* s = static_cast<StopAfter*>(self);
    ++s->asked;
    return s->stopAt != 0 && s->asked >= s->stopAt ? 1 : 0;
  }
};

}  // namespace

// The stoppable run asks before every few scanned rows and merges: a stop
// ends it at the next question with the tree untouched; never stopping, it
// builds the same tree as the plain run.
TEST(CentroidLinkage, AStopEndsTheRunAtTheNextQuestion) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> coordinate(0.0, 1.0);
  const std::uint64_t n = 400, d = 16;
  std::vector<double> points(n * d);
  for (auto& x : points) x = coordinate(random);
  std::vector<double> plain(4 * (n - 1), -7.0);
  ASSERT_EQ(ahc_centroid_linkage(points.data(), n, d, plain.data(), plain.size()), AHC_OK);

  StopAfter never;
  std::vector<double> tree(4 * (n - 1), -7.0);
  ASSERT_EQ(ahc_centroid_linkage_stoppable(points.data(), n, d, tree.data(), tree.size(), StopAfter::ask, &never),
            AHC_OK);
  EXPECT_EQ(tree, plain);
  // Asked for the scan in blocks of rows and for the merges in blocks, so
  // many times and far fewer than once per row and merge.
  EXPECT_GT(never.asked, 20);
  EXPECT_LT(never.asked, static_cast<int>(n));
  EXPECT_EQ(ahc_centroid_linkage_stoppable(points.data(), n, d, tree.data(), tree.size(), nullptr, nullptr), AHC_OK);
  EXPECT_EQ(tree, plain);

  // A stop in the first scan, at its start, and among the merges.
  for (const int at : {1, 3, never.asked - 2}) {
    SCOPED_TRACE(at);
    StopAfter stopping{at};
    std::vector<double> untouched(4 * (n - 1), -7.0);
    EXPECT_EQ(ahc_centroid_linkage_stoppable(points.data(), n, d, untouched.data(), untouched.size(), StopAfter::ask,
                                             &stopping),
              AHC_CANCELLED);
    EXPECT_EQ(stopping.asked, at);
    EXPECT_EQ(untouched, std::vector<double>(4 * (n - 1), -7.0));
  }
}
