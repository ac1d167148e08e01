// Finding tokens that two overlapping windows both decoded: an exact
// suffix-prefix overlap, or the longest run of equal tokens near the seam.
// Tokens match by id; their frames are compared only when both are known
// (at least 0), and then must be within the tolerance.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace dezerezizi {

struct TimedToken {
  std::int64_t tokenId = 0;
  std::int64_t frame = -1;  // -1: unknown
  bool operator==(const TimedToken&) const = default;
};

struct SequenceMatch {
  struct Match {
    std::size_t previousStart = 0;
    std::size_t newStart = 0;
    std::size_t length = 0;
    bool operator==(const Match&) const = default;
  };

  static bool tokensMatch(const TimedToken& a, const TimedToken& b, std::int64_t tolerance);

  // The longest n from min(longest, both lengths) down to 2 whose last n
  // previous tokens equal the first n new ones.
  static std::optional<Match> findSuffixPrefixOverlap(const std::vector<TimedToken>& previous,
                                                      const std::vector<TimedToken>& next,
                                                      std::size_t longestOverlap, std::int64_t tolerance);
  // The longest n (min(new length, depth) down to 2), then the earliest
  // previous start within the last `searchDepth` previous tokens, then the
  // earliest new start below `boundaryLimit`.
  static std::optional<Match> findLongestContiguousMatch(const std::vector<TimedToken>& previous,
                                                         const std::vector<TimedToken>& next,
                                                         std::size_t searchDepth, std::size_t boundaryLimit,
                                                         std::int64_t tolerance);
};

}  // namespace dezerezizi
