/*
 * Checks the two assignment functions, one that minimises the sum of integer costs over a square
 * matrix and one that maximises the sum of real scores over a rectangle. Both return one column
 * per row, with -1 for a row that gets none. Worked examples pin ties and nonfinite scores; seeded
 * random matrices are compared with an exhaustive search. That comparison uses totals and not
 * columns, because several assignments can be equally good.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

#include "Dezerezizi/Diarization/Assignment/Assignment.h"

namespace dezerezizi {
namespace {

TEST(MaximumScoreAssignment, WorkedExamples) {
  struct Case {
    std::vector<std::vector<double>> scores;
    std::vector<std::int64_t> expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the first case the diagonal gives 0.9 + 0.7 = 1.6 against 0.1 + 0.8 = 0.9. With more rows
  // than columns, the rows left over get -1.
  const std::vector<Case> cases = {
      {{{0.9, 0.1}, {0.8, 0.7}}, {0, 1}},
      {{{1, 0}, {0, 1}, {0.5, 0.5}}, {0, 1, -1}},
      {{{0.2, 0.9, 0.4}}, {1}},
      // +inf counts below every finite score, so row 0 takes column 1.
      {{{inf, 0.5}, {0.4, 0.3}}, {1, 0}},
      // Equal costs everywhere: the first row settles on the free padding column.
      {{{nan, inf}, {-inf, nan}, {nan, nan}}, {-1, 0, 1}},
      {{{nan, inf, nan}, {nan, nan, nan}}, {0, 1}},
      {{}, {}},
      {{{}, {}}, {-1, -1}},
  };
  for (const auto& c : cases) EXPECT_EQ(maximumScoreAssignment(c.scores), c.expected);
}

TEST(MinimumCostAssignment, SmallAndUniformMatrices) {
  EXPECT_TRUE(minimumCostAssignment({}, 0).empty());
  EXPECT_EQ(minimumCostAssignment({7}, 1), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(minimumCostAssignment(std::vector<std::int64_t>(16, 5), 4), (std::vector<std::int64_t>{0, 1, 2, 3}));
  // Costs are stored row by row. The diagonal costs 0 + 200000, the other pairing 800000 + 100000.
  EXPECT_EQ(minimumCostAssignment({0, 800000, 100000, 200000}, 2), (std::vector<std::int64_t>{0, 1}));
}

std::int64_t bruteForceMinimum(const std::vector<std::int64_t>& costs, std::size_t n) {
  std::vector<std::size_t> perm(n);
  // next_permutation visits every order only when it starts from the sorted one. At n = 8 that is
  // 40320 orders.
  std::iota(perm.begin(), perm.end(), 0);
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  do {
    std::int64_t total = 0;
    for (std::size_t r = 0; r < n; ++r) total += costs[r * n + perm[r]];
    best = std::min(best, total);
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

TEST(MinimumCostAssignment, EqualsBruteForceUpToEight) {
  std::mt19937_64 random(21);
  for (std::size_t n = 1; n <= 8; ++n) {
    for (int trial = 0; trial < 25; ++trial) {
      // Odd trials allow costs down to -50, and every third trial has an upper bound of 5. Trial 0
      // thus draws from 0 to 5, which produces many ties.
      std::uniform_int_distribution<std::int64_t> cost(trial % 2 ? -50 : 0, trial % 3 ? 1000 : 5);
      std::vector<std::int64_t> costs(n * n);
      for (auto& c : costs) c = cost(random);
      const auto assigned = minimumCostAssignment(costs, static_cast<std::int64_t>(n));
      ASSERT_EQ(assigned.size(), n);
      std::vector<std::int64_t> sorted = assigned;
      std::sort(sorted.begin(), sorted.end());
      // This must hold before the total is added up, since the assigned columns index into costs
      // there.
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], static_cast<std::int64_t>(i)) << "not a permutation";
      std::int64_t total = 0;
      for (std::size_t r = 0; r < n; ++r) total += costs[r * n + static_cast<std::size_t>(assigned[r])];
      EXPECT_EQ(total, bruteForceMinimum(costs, n)) << "n=" << n << " trial=" << trial;
    }
  }
}

TEST(MaximumScoreAssignment, EqualsBruteForceOnRectangles) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> score(-1.0, 1.0);
  for (std::size_t rows = 1; rows <= 6; ++rows) {
    for (std::size_t columns = 1; columns <= 6; ++columns) {
      std::vector<std::vector<double>> scores(rows, std::vector<double>(columns));
      for (auto& row : scores)
        for (auto& x : row) x = std::round(score(random) * 1000) / 1000;
      const auto assigned = maximumScoreAssignment(scores);
      double total = 0;
      std::size_t used = 0;
      for (std::size_t r = 0; r < rows; ++r) {
        if (assigned[r] >= 0) total += scores[r][static_cast<std::size_t>(assigned[r])], ++used;
      }
      // Negative scores are matched too: no row stays free while a column is left.
      EXPECT_EQ(used, std::min(rows, columns));
      // Best over every injective pairing of min(rows, columns) rows.
      std::vector<std::size_t> perm(std::max(rows, columns));
      // The permutation spans the longer side, and entries past the last column mean no match. For
      // 3 rows and 2 columns, {2, 0, 1} leaves row 0 out and gives rows 1 and 2 the columns 0 and
      // 1.
      std::iota(perm.begin(), perm.end(), 0);
      double best = -1e300;
      do {
        double t = 0;
        for (std::size_t r = 0; r < rows; ++r)
          if (perm[r] < columns) t += scores[r][perm[r]];
        best = std::max(best, t);
      } while (std::next_permutation(perm.begin(), perm.end()));
      // Scores have three decimals, so different totals lie about 0.001 apart and the tolerance
      // cannot hide a worse assignment.
      EXPECT_NEAR(total, best, 1e-9) << rows << "x" << columns;
    }
  }
}

TEST(Assignment, RejectsInputItCannotSolveExactly) {
  EXPECT_THROW(minimumCostAssignment({1, 2, 3}, 2), std::invalid_argument);
  EXPECT_THROW(minimumCostAssignment({std::numeric_limits<std::int64_t>::max(), 0, 0, 0}, 2), std::invalid_argument);
  EXPECT_THROW(maximumScoreAssignment({{1.0, 2.0}, {1.0}}), std::invalid_argument);
  // Both scores are finite, so it is their huge range that is refused; infinities are accepted in
  // the worked examples.
  EXPECT_THROW(maximumScoreAssignment({{1e300, -1e300}}), std::invalid_argument);
}

}  // namespace
}  // namespace dezerezizi
