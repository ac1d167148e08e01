// Exact one-to-one assignment: the Hungarian method with row and column
// potentials on a square matrix of integer costs, and the maximum-total
// pairing of a rectangular matrix of similarities built on it.
#pragma once

#include <cstdint>
#include <vector>

namespace dezerezizi {

// For each row the column of a pairing of least total cost; costs are n × n,
// row-major. Empty for n = 0. Throws std::invalid_argument when the list is
// not n × n or the costs are too large for the potentials to stay exact.
std::vector<std::int64_t> hungarianAssignment(const std::vector<std::int64_t>& costs, std::int64_t n);

// For each row the column of a pairing of largest total similarity, or −1
// for a row left unpaired (more rows than columns). Non-finite similarities
// count as worse than every finite one. Throws std::invalid_argument for
// rows of unequal length or similarities too far apart to scale exactly.
std::vector<std::int64_t> maximumSimilarityAssignment(const std::vector<std::vector<double>>& similarities);

}  // namespace dezerezizi
