// Scores how well a keyword's token sequence fits CTC log-probability
// frames, for every end frame at once: the best path only (a Viterbi
// maximum), free to start at any frame, tracking where the best path began
// and where its last token ended; and the keyword occurrences that follow.
// Pure functions: no state, no logging, no errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dezerezizi {

struct CtcDPAlgorithm {
  CtcDPAlgorithm() = delete;

  // Frame t is row t, one log-probability per class; rows may differ in
  // length and every lookup checks its own row.
  using Frames = std::span<const std::vector<float>>;

  // The token id that matches any run of one or more frames at no cost.
  static constexpr std::int64_t wildcard = -1;
  // The lowest finite float: an impossible state.
  static constexpr float impossible = -3.4028235e38f;
  // Candidates at or below this count as impossible.
  static constexpr float dead = impossible / 2;

  struct ExpandedSymbol {
    enum class Kind { token, blank, wildcard };
    Kind kind = Kind::blank;
    std::int64_t id = 0;  // tokens only
    bool operator==(const ExpandedSymbol&) const = default;
  };

  // Entry i (0 ... T) describes the best path that has consumed frames
  // 0 ... i-1 and stands in the last keyword symbol or the final blank:
  // its summed log-probability, the frame it entered the first keyword
  // symbol, and one past the last frame it spent in a keyword symbol.
  struct Alignment {
    std::vector<float> scores;
    std::vector<std::int64_t> startFrames;
    std::vector<std::int64_t> endFrames;
  };

  struct Match {
    float score = 0;  // per token, wildcards not counted
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    bool operator==(const Match&) const = default;
  };

  // Blank, then each keyword symbol followed by a blank: 2K + 1 symbols.
  static std::vector<ExpandedSymbol> expandedSymbols(std::span<const std::int64_t> tokens);
  static std::size_t nonWildcardCount(std::span<const std::int64_t> tokens) noexcept;

  static Alignment align(Frames logProbs, std::span<const std::int64_t> keywordTokens, std::int64_t blankId);
  // `align` of every list in one pass over the frames, block by block, so
  // that each row is read from memory once for all of them.
  static std::vector<Alignment> alignMany(Frames logProbs, std::span<const std::vector<std::int64_t>> tokenLists,
                                          std::int64_t blankId);

  // Peaks of the per-token score at or above the threshold (a plateau
  // gives its last entry); when none, the best entry if it reaches the
  // threshold. Merged, overlapping or touching matches become one.
  static std::vector<Match> findMatches(Frames logProbs, std::span<const std::int64_t> keywordTokens,
                                        bool mergeOverlapping, std::int64_t blankId, float threshold);
  // `findMatches` of every list (with its own threshold) in one pass.
  static std::vector<std::vector<Match>> findMatchesMany(Frames logProbs,
                                                         std::span<const std::vector<std::int64_t>> tokenLists,
                                                         bool mergeOverlapping, std::int64_t blankId,
                                                         std::span<const float> thresholds);
  // Sorted by start frame (stable); a match that starts at or before the
  // end of the one before joins it: the greater score and its start (the
  // earlier one's on a tie), the later end.
  static std::vector<Match> mergeOverlappingMatches(std::vector<Match> matches);
};

}  // namespace dezerezizi
