// Exact one-to-one assignment: the Hungarian method with row and column
// potentials on a square matrix of integer costs, and the maximum-total
// pairing of a rectangular matrix of scores (higher is better) built on it.
#pragma once

#include <cstdint>
#include <vector>

namespace dezerezizi {

// For each row the column of a pairing of least total cost; costs are n × n,
// row-major. Empty for n = 0. Throws std::invalid_argument when the list is
// not n × n or the costs are too large for the potentials to stay exact.
std::vector<std::int64_t> minimumCostAssignment(const std::vector<std::int64_t>& costs, std::int64_t n);

// For each row the column of a pairing of largest total score, or −1 for a
// row left unpaired (more rows than columns). Non-finite scores count as
// worse than every finite one. Throws std::invalid_argument for rows of
// unequal length or scores too far apart to scale exactly.
std::vector<std::int64_t> maximumScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace dezerezizi
