/*
 * Solves one-to-one assignment in exact 64-bit integers. The score version pads its rectangle to a
 * square, turns each score into a scaled distance below the best one, and passes the matrix to the
 * cost version. That one inserts rows one at a time, each along a cheapest augmenting path, while
 * row and column potentials keep the earlier pairs optimal.
 */
#include "Dezerezizi/Diarization/Assignment/Assignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace dezerezizi {

namespace {

constexpr std::int64_t kInfinity = (std::int64_t{1} << 61) - 1;

// Potentials and path lengths are sums of at most 2n + 2 costs; keeping every
// cost within this bound keeps them below the infinity marker.
std::int64_t costLimit(std::int64_t n) { return kInfinity / (4 * (n + 1)); }

}  // namespace

std::vector<std::int64_t> minimumCostAssignment(const std::vector<std::int64_t>& costs, std::int64_t n) {
  if (n <= 0) {
    if (n < 0) throw std::invalid_argument("assignment size is negative");
    return {};
  }
  // The bound on n is tested first, so n * n is at most 2^62 and cannot wrap around to match a
  // wrong size.
  if (n > (std::int64_t{1} << 31) || static_cast<std::uint64_t>(costs.size()) != static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n))
    throw std::invalid_argument("cost matrix is not square");
  const std::int64_t limit = costLimit(n);
  for (std::int64_t c : costs) {
    if (c > limit || c < -limit) throw std::invalid_argument("assignment cost too large");
  }
  const auto N = static_cast<std::size_t>(n);
  // Rows and columns count from 1 here. p[j] is the row held by column j, with 0 for a free
  // column, and way[j] is the column before j on the path.
  std::vector<std::int64_t> u(N + 1, 0), v(N + 1, 0), minv(N + 1, 0);
  std::vector<std::size_t> p(N + 1, 0), way(N + 1, 0);
  std::vector<char> used(N + 1, 0);
  for (std::size_t i = 1; i <= N; ++i) {
    // Column 0 is virtual: it holds the new row, so the search starts from it like from any
    // matched column.
    p[0] = i;
    std::size_t j0 = 0;
    std::fill(minv.begin(), minv.end(), kInfinity);
    std::fill(used.begin(), used.end(), 0);
    do {
      used[j0] = 1;
      const std::size_t i0 = p[j0];
      std::int64_t delta = kInfinity;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= N; ++j) {
        if (used[j]) continue;
        const std::int64_t cur = costs[(i0 - 1) * N + (j - 1)] - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      // Shifting by delta keeps pairs already made at reduced cost zero and brings the edge to j1
      // down to zero.
      for (std::size_t j = 0; j <= N; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // Each column on the path takes its predecessor's row. With costs {1, 2; 1, 3}, row 2 takes
    // column 1 and pushes row 1 to column 2, for a total of 3 instead of 4.
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<std::int64_t> result(N, -1);
  for (std::size_t j = 1; j <= N; ++j) {
    if (p[j] != 0) result[p[j] - 1] = static_cast<std::int64_t>(j - 1);
  }
  return result;
}

std::vector<std::int64_t> maximumScoreAssignment(const std::vector<std::vector<double>>& scores) {
  if (scores.empty()) return {};
  const std::size_t rows = scores.size();
  const std::size_t columns = scores.front().size();
  for (const auto& row : scores) {
    if (row.size() != columns) throw std::invalid_argument("score rows differ in length");
  }
  if (columns == 0) return std::vector<std::int64_t>(rows, -1);
  bool anyFinite = false;
  double largest = 0, smallest = 0;
  for (const auto& row : scores) {
    for (double x : row) {
      if (!std::isfinite(x)) continue;
      if (!anyFinite) largest = smallest = x, anyFinite = true;
      largest = std::max(largest, x);
      smallest = std::min(smallest, x);
    }
  }
  const double M = anyFinite ? largest : 0.0;
  const double substitute = anyFinite ? smallest - 1.0 : -1.0;
  const std::size_t n = std::max(rows, columns);
  const double limit = static_cast<double>(costLimit(static_cast<std::int64_t>(n)));
  std::vector<std::int64_t> costs(n * n, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t k = 0; k < columns; ++k) {
      const double x = std::isfinite(scores[r][k]) ? scores[r][k] : substitute;
      // Scores 0.9, 0.4 and NaN give M = 0.9 and substitute = -0.6, hence costs 0, 500000 and
      // 1500000.
      const double scaled = std::round((M - x) * 1'000'000.0);
      if (!(scaled <= limit)) throw std::invalid_argument("scores too far apart to assign");
      costs[r * n + k] = static_cast<std::int64_t>(scaled);
    }
  }
  const auto assigned = minimumCostAssignment(costs, static_cast<std::int64_t>(n));
  std::vector<std::int64_t> result(rows, -1);
  for (std::size_t r = 0; r < rows; ++r) {
    // Padded columns have indexes from columns upward, so a row given one stays at -1.
    if (assigned[r] < static_cast<std::int64_t>(columns)) result[r] = assigned[r];
  }
  return result;
}

}  // namespace dezerezizi
