/*
 * Finds the likeliest state for each character and cuts the text after every state that closes a
 * word. Decoding goes forward through the characters, keeping the best score per state and the
 * state it came from, then backward along those links. Scores are logarithms, so they are added.
 * Cutting relies on the decoded path ending in end or single, which leaves no open word at the end
 * of the text.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinSegHmm.h"

#include <limits>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

namespace dezerezizi {

namespace {

// Rows are indexed by the state's number and must follow the enum's order. Within a row the first
// entry wins a tie, so swapping the two can change the segmentation.
constexpr std::array<std::array<SegHmmState, 2>, 4> predecessorTable{{
    {SegHmmState::end, SegHmmState::single},    // begin
    {SegHmmState::middle, SegHmmState::begin},  // middle
    {SegHmmState::begin, SegHmmState::middle},  // end
    {SegHmmState::single, SegHmmState::end},    // single
}};

constexpr std::size_t index(SegHmmState state) noexcept { return static_cast<std::size_t>(state); }

}  // namespace

std::optional<SegHmmState> segHmmStateFromRaw(int raw) noexcept {
  // The check comes before the cast because other code uses a state directly as an array index.
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<SegHmmState>(raw);
}

const std::array<SegHmmState, 2>& MandarinSegHmm::predecessors(SegHmmState state) noexcept {
  return predecessorTable[index(state)];
}

std::vector<SegHmmState> MandarinSegHmm::states(const std::vector<std::string_view>& characters) const {
  const std::size_t n = characters.size();
  if (n == 0) return {};
  constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();
  constexpr MandarinSegHmmTables::Emissions unknown{minimumLogProbability, minimumLogProbability, minimumLogProbability,
                                                    minimumLogProbability};
  const auto emissionsOf = [&](std::string_view character) -> const MandarinSegHmmTables::Emissions& {
    const auto* found = mandarin::findCanonical(tables.emit, character);
    return found ? *found : unknown;
  };

  std::vector<std::array<SegHmmState, 4>> back(n);
  std::array<double, 4> scores;
  // Middle and end stay at minus infinity for the first character, since text cannot start inside
  // a word.
  scores.fill(negativeInfinity);
  {
    const auto& e = emissionsOf(characters[0]);
    for (const SegHmmState s : {SegHmmState::begin, SegHmmState::single})
      scores[index(s)] = tables.start[index(s)] + e[index(s)];
  }
  for (std::size_t t = 1; t < n; ++t) {
    const auto& e = emissionsOf(characters[t]);
    // A separate array, because all four states must still read the scores of the previous
    // character.
    std::array<double, 4> next;
    for (const SegHmmState s : allSegHmmStates) {
      const auto& from = predecessorTable[index(s)];
      double best = negativeInfinity;
      SegHmmState bestFrom = from[0];
      for (const SegHmmState p : from) {
        const double candidate = e[index(s)] + (scores[index(p)] + tables.trans[index(p)][index(s)]);
        // Strictly greater, so a tie keeps the first predecessor. At the second character, begin
        // takes single, because end still scores minus infinity.
        if (candidate > best) {
          best = candidate;
          bestFrom = p;
        }
      }
      next[index(s)] = best;
      back[t][index(s)] = bestFrom;
    }
    scores = next;
  }

  std::vector<SegHmmState> path(n);
  // Only a state that closes a word may come last; a tie goes to end.
  path[n - 1] =
      scores[index(SegHmmState::end)] >= scores[index(SegHmmState::single)] ? SegHmmState::end : SegHmmState::single;
  // Stops before back[0], which is never filled because the first character has no predecessor.
  for (std::size_t t = n - 1; t > 0; --t) path[t - 1] = back[t][index(path[t])];
  return path;
}

std::vector<std::string> MandarinSegHmm::cut(std::string_view text) const {
  const auto characters = mandarin::characters(text);
  if (characters.empty()) return {};
  if (characters.size() == 1) return {std::string(text)};
  const auto path = states(characters);
  std::vector<std::string> words;
  std::size_t wordStart = 0;  // byte offset into text
  for (std::size_t t = 0; t < characters.size(); ++t) {
    if (path[t] != SegHmmState::end && path[t] != SegHmmState::single) continue;
    // The characters are views into text, so pointer differences are byte offsets. With begin,
    // end, single over three 3-byte characters, the words are bytes 0 to 6 and 6 to 9.
    const std::size_t wordEnd = static_cast<std::size_t>(characters[t].data() - text.data()) + characters[t].size();
    if (path[t] == SegHmmState::single) {
      // A single after begin or middle cannot be decoded; it stands alone.
      const auto charStart = static_cast<std::size_t>(characters[t].data() - text.data());
      if (charStart > wordStart) words.emplace_back(text.substr(wordStart, charStart - wordStart));
      words.emplace_back(characters[t]);
    } else {
      words.emplace_back(text.substr(wordStart, wordEnd - wordStart));
    }
    wordStart = wordEnd;
  }
  return words;
}

}  // namespace dezerezizi
