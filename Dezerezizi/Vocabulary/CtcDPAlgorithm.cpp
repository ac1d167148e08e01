#include "Dezerezizi/Vocabulary/CtcDPAlgorithm.h"

#include <algorithm>

namespace dezerezizi {

namespace {

using Kind = CtcDPAlgorithm::ExpandedSymbol::Kind;

float emission(const CtcDPAlgorithm::ExpandedSymbol& symbol, const std::vector<float>& row, float blank) {
  switch (symbol.kind) {
    case Kind::blank: return blank;
    case Kind::wildcard: return 0.0f;
    case Kind::token:
      return symbol.id >= 0 && symbol.id < static_cast<std::int64_t>(row.size()) ? row[static_cast<std::size_t>(symbol.id)]
                                                                                  : CtcDPAlgorithm::impossible;
  }
  return CtcDPAlgorithm::impossible;
}

}  // namespace

std::vector<CtcDPAlgorithm::ExpandedSymbol> CtcDPAlgorithm::expandedSymbols(std::span<const std::int64_t> tokens) {
  std::vector<ExpandedSymbol> symbols;
  symbols.reserve(2 * tokens.size() + 1);
  symbols.push_back({Kind::blank, 0});
  for (const std::int64_t token : tokens) {
    symbols.push_back(token == wildcard ? ExpandedSymbol{Kind::wildcard, 0} : ExpandedSymbol{Kind::token, token});
    symbols.push_back({Kind::blank, 0});
  }
  return symbols;
}

std::size_t CtcDPAlgorithm::nonWildcardCount(std::span<const std::int64_t> tokens) noexcept {
  return static_cast<std::size_t>(std::count_if(tokens.begin(), tokens.end(), [](std::int64_t t) { return t != wildcard; }));
}

CtcDPAlgorithm::Alignment CtcDPAlgorithm::align(Frames logProbs, std::span<const std::int64_t> keywordTokens,
                                                std::int64_t blankId) {
  const std::size_t frames = logProbs.size();
  Alignment out;
  if (keywordTokens.empty()) {
    out.scores.assign(frames + 1, 0.0f);
    out.startFrames.assign(frames + 1, 0);
    out.endFrames.assign(frames + 1, 0);
    return out;
  }
  out.scores.assign(frames + 1, impossible);
  out.startFrames.assign(frames + 1, 0);
  out.endFrames.assign(frames + 1, 0);
  if (frames == 0) return out;

  const std::vector<ExpandedSymbol> symbols = expandedSymbols(keywordTokens);
  const std::size_t states = symbols.size();
  // Whether state s may be entered from s - 2.
  std::vector<char> skips(states, 0);
  for (std::size_t s = 2; s < states; ++s) {
    const auto& here = symbols[s];
    const auto& before = symbols[s - 2];
    skips[s] = (here.kind == Kind::token && !(before.kind == Kind::token && before.id == here.id)) ||
               (here.kind == Kind::wildcard && before.kind != Kind::wildcard);
  }
  std::vector<float> previousScore(states, impossible), score(states, impossible);
  std::vector<std::int64_t> previousStart(states, 0), start(states, 0);
  std::vector<std::int64_t> previousEnd(states, 0), end(states, 0);
  previousScore[0] = 0.0f;

  for (std::size_t t = 0; t < frames; ++t) {
    const std::vector<float>& row = logProbs[t];
    const std::int64_t i = static_cast<std::int64_t>(t) + 1;
    const float blank =
        blankId >= 0 && blankId < static_cast<std::int64_t>(row.size()) ? row[static_cast<std::size_t>(blankId)] : 0.0f;
    // The keyword may begin at any frame without paying for those before.
    score[0] = 0.0f;
    start[0] = 0;
    end[0] = 0;
    for (std::size_t s = 1; s < states; ++s) {
      const float stay = previousScore[s];
      const float advance = previousScore[s - 1];
      const float skip = skips[s] ? previousScore[s - 2] : impossible;
      // Ties prefer stay over advance over skip.
      float chosen;
      std::size_t from;
      if (stay < advance) {
        chosen = advance;
        from = s - 1;
        if (advance < skip) chosen = skip, from = s - 2;
      } else {
        chosen = stay;
        from = s;
        if (stay < skip) chosen = skip, from = s - 2;
      }
      if (chosen <= dead) {
        score[s] = impossible;
        start[s] = 0;
        end[s] = 0;
        continue;
      }
      const ExpandedSymbol& symbol = symbols[s];
      score[s] = chosen + emission(symbol, row, blank);
      start[s] = (from == 0 && s == 1) ? static_cast<std::int64_t>(t) : previousStart[from];
      end[s] = symbol.kind == Kind::blank ? previousEnd[from] : i;
    }
    const std::size_t last = states - 2;  // the last keyword symbol
    const std::size_t final = states - 1;  // the final blank
    const std::size_t winner = score[final] > score[last] ? final : last;
    out.scores[static_cast<std::size_t>(i)] = score[winner];
    out.startFrames[static_cast<std::size_t>(i)] = start[winner];
    out.endFrames[static_cast<std::size_t>(i)] = end[winner];
    previousScore.swap(score);
    previousStart.swap(start);
    previousEnd.swap(end);
  }
  return out;
}

std::vector<CtcDPAlgorithm::Match> CtcDPAlgorithm::findMatches(Frames logProbs,
                                                               std::span<const std::int64_t> keywordTokens,
                                                               bool mergeOverlapping, std::int64_t blankId,
                                                               float threshold) {
  std::vector<Match> matches;
  const std::size_t frames = logProbs.size();
  const std::size_t tokens = keywordTokens.size();
  if (frames == 0 || tokens == 0 || frames < tokens) return matches;
  const Alignment alignment = align(logProbs, keywordTokens, blankId);
  const std::size_t counted = nonWildcardCount(keywordTokens);
  const float divisor = counted == 0 ? 1.0f : static_cast<float>(counted);
  const auto value = [&](std::size_t i) { return alignment.scores[i] / divisor; };

  for (std::size_t i = tokens; i <= frames; ++i) {
    const float v = value(i);
    const float left = i > tokens ? value(i - 1) : impossible;
    const float right = i < frames ? value(i + 1) : impossible;
    if (left <= v && right < v && threshold <= v) {
      matches.push_back({v, alignment.startFrames[i], alignment.endFrames[i]});
    }
  }
  if (matches.empty()) {
    float best = impossible;
    std::size_t bestIndex = 0;
    for (std::size_t i = tokens; i <= frames; ++i) {
      if (value(i) > best) best = value(i), bestIndex = i;
    }
    if (threshold <= best) matches.push_back({best, alignment.startFrames[bestIndex], alignment.endFrames[bestIndex]});
  }
  if (mergeOverlapping) matches = mergeOverlappingMatches(std::move(matches));
  return matches;
}

std::vector<CtcDPAlgorithm::Match> CtcDPAlgorithm::mergeOverlappingMatches(std::vector<Match> matches) {
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return a.startFrame < b.startFrame; });
  std::vector<Match> merged;
  for (const Match& match : matches) {
    if (!merged.empty() && merged.back().endFrame >= match.startFrame) {
      Match& last = merged.back();
      const bool later = match.score > last.score;
      last = {std::max(last.score, match.score), later ? match.startFrame : last.startFrame,
              std::max(last.endFrame, match.endFrame)};
    } else {
      merged.push_back(match);
    }
  }
  return merged;
}

}  // namespace dezerezizi
