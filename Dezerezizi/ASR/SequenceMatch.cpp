/*
 * Looks for a run of tokens shared by two windows by trying lengths from long to short, so the
 * first hit is the longest and ends the search. Both searches compare position by position through
 * tokensMatch and keep no state. A single shared token is never reported, and finding nothing
 * gives an empty optional.
 */
#include "Dezerezizi/ASR/SequenceMatch.h"

#include <algorithm>
#include <cstdlib>

namespace dezerezizi {

// With a tolerance of 2, frames 10 and 12 match but 10 and 13 do not.
bool SequenceMatch::tokensMatch(const TimedToken& a, const TimedToken& b, std::int64_t tolerance) {
  if (a.tokenId != b.tokenId) return false;
  if (a.frame >= 0 && b.frame >= 0) return std::llabs(a.frame - b.frame) <= tolerance;
  return true;
}

std::optional<SequenceMatch::Match> SequenceMatch::findSuffixPrefixOverlap(const std::vector<TimedToken>& previous,
                                                                            const std::vector<TimedToken>& next,
                                                                            std::size_t longestOverlap,
                                                                            std::int64_t tolerance) {
  if (previous.size() < 2 || next.size() < 2) return std::nullopt;
  const std::size_t longest = std::min({longestOverlap, previous.size(), next.size()});
  for (std::size_t n = longest; n >= 2; --n) {
    // With 5 previous tokens and n of 3 the run starts at 2, and a hit returns {2, 0, 3}.
    const std::size_t start = previous.size() - n;
    bool equal = true;
    for (std::size_t i = 0; i < n && equal; ++i) equal = tokensMatch(previous[start + i], next[i], tolerance);
    if (equal) return Match{start, 0, n};
  }
  return std::nullopt;
}

std::optional<SequenceMatch::Match> SequenceMatch::findLongestContiguousMatch(const std::vector<TimedToken>& previous,
                                                                               const std::vector<TimedToken>& next,
                                                                               std::size_t searchDepth,
                                                                               std::size_t boundaryLimit,
                                                                               std::int64_t tolerance) {
  if (previous.size() < 2 || next.size() < 2) return std::nullopt;
  const std::size_t depth = std::max<std::size_t>(searchDepth, 2);
  const std::size_t firstPrevious = previous.size() > depth ? previous.size() - depth : 0;
  for (std::size_t n = std::min(next.size(), depth); n >= 2; --n) {
    for (std::size_t j = firstPrevious; j + n <= previous.size(); ++j) {
      // Keeps k + n within next: 6 new tokens and n of 4 allow k from 0 to 2. boundaryLimit bounds
      // only where a run starts, so the run may extend past it.
      for (std::size_t k = 0; k < boundaryLimit && k < next.size() - n + 1; ++k) {
        bool equal = true;
        for (std::size_t i = 0; i < n && equal; ++i) equal = tokensMatch(previous[j + i], next[k + i], tolerance);
        if (equal) return Match{j, k, n};
      }
    }
  }
  return std::nullopt;
}

}  // namespace dezerezizi
