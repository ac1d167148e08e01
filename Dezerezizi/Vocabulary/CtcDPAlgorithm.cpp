#include "Dezerezizi/Vocabulary/CtcDPAlgorithm.h"

#include <algorithm>
#include <limits>

#include "Dezerezizi/Vocabulary/CtcDPLanes.h"
#include "platform/dsp/Simd/CpuFeatures.h"

namespace dezerezizi {

namespace {

using DpKind = CtcDPAlgorithm::ExpandedSymbol::Kind;

}  // namespace

std::vector<CtcDPAlgorithm::ExpandedSymbol> CtcDPAlgorithm::expandedSymbols(std::span<const std::int64_t> tokens) {
  std::vector<ExpandedSymbol> symbols;
  symbols.reserve(2 * tokens.size() + 1);
  symbols.push_back({DpKind::blank, 0});
  for (const std::int64_t token : tokens) {
    symbols.push_back(token == wildcard ? ExpandedSymbol{DpKind::wildcard, 0} : ExpandedSymbol{DpKind::token, token});
    symbols.push_back({DpKind::blank, 0});
  }
  return symbols;
}

std::size_t CtcDPAlgorithm::nonWildcardCount(std::span<const std::int64_t> tokens) noexcept {
  return static_cast<std::size_t>(std::count_if(tokens.begin(), tokens.end(), [](std::int64_t t) { return t != wildcard; }));
}

namespace {

// The alignment of one token list, advanced one frame at a time, so that
// many lists can share each pass over the frames. States alternate between
// a keyword symbol (odd) and a blank (even); the choice between the ways
// into a state is made without branches, as which way wins is as good as
// random from frame to frame.
class DpProgression {
 public:
  DpProgression(std::span<const std::int64_t> tokens, std::int64_t blankId, std::size_t frames)
      : blankId_(blankId), symbols_(tokens.size()) {
    if (tokens.empty()) {
      out_.scores.assign(frames + 1, 0.0f);
      out_.startFrames.assign(frames + 1, 0);
      out_.endFrames.assign(frames + 1, 0);
      return;
    }
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      const bool wildcard = tokens[k] == CtcDPAlgorithm::wildcard;
      wildcards_.push_back(wildcard);
      columns_.push_back(tokens[k]);
      // From the keyword symbol before, past the blank between: a token
      // unless it repeats the one before, a wildcard unless one comes before.
      bool skip = false;
      if (k > 0) {
        const bool before = tokens[k - 1] == CtcDPAlgorithm::wildcard;
        skip = wildcard ? !before : (before || tokens[k - 1] != tokens[k]);
      }
      skips_.push_back(skip);
    }
    // Two spare states in front read as impossible, so that every state has
    // an s - 1 and an s - 2; state s sits at s + 2.
    const std::size_t padded = 2 * symbols_ + 3;
    for (auto& v : score_) v.assign(padded, CtcDPAlgorithm::impossible);
    for (auto& v : start_) v.assign(padded, 0);
    for (auto& v : end_) v.assign(padded, 0);
    score_[0][2] = 0.0f;
    // Entry 0; each frame appends its own (no pass to clear them first).
    out_.scores.reserve(frames + 1);
    out_.startFrames.reserve(frames + 1);
    out_.endFrames.reserve(frames + 1);
    out_.scores.push_back(CtcDPAlgorithm::impossible);
    out_.startFrames.push_back(0);
    out_.endFrames.push_back(0);
  }

  bool empty() const noexcept { return symbols_ == 0; }

  // Frames [from, to): their emissions are gathered first, apart from the
  // recursion, so that the reads of the rows overlap instead of waiting one
  // by one inside it.
  void advance(CtcDPAlgorithm::Frames frames, std::size_t from, std::size_t to) {
    if (empty() || from >= to) return;
    const std::size_t stride = symbols_ + 1;  // the blank, then each keyword symbol
    emissions_.resize((to - from) * stride);
    float* e = emissions_.data();
    for (std::size_t t = from; t < to; ++t, e += stride) {
      const std::vector<float>& row = frames[t];
      const auto width = static_cast<std::uint64_t>(row.size());
      const float* values = row.data();
      e[0] = static_cast<std::uint64_t>(blankId_) < width ? values[static_cast<std::size_t>(blankId_)] : 0.0f;
      for (std::size_t k = 0; k < symbols_; ++k) {
        const auto column = static_cast<std::uint64_t>(columns_[k]);
        e[k + 1] = wildcards_[k] ? 0.0f : column < width ? values[column] : CtcDPAlgorithm::impossible;
      }
    }
    e = emissions_.data();
    for (std::size_t t = from; t < to; ++t, e += stride) step(e, t);
  }

  CtcDPAlgorithm::Alignment take() { return std::move(out_); }

 private:
  // Frame t with its emissions (blank first): fills entry t + 1. Raw
  // pointers: the checked element access of the library's assertions would
  // dominate this loop.
  void step(const float* emissions, std::size_t t) {
    constexpr float impossible = CtcDPAlgorithm::impossible;
    constexpr float dead = CtcDPAlgorithm::dead;
    const auto i = static_cast<std::int64_t>(t) + 1;
    const float blank = emissions[0];
    const float* ps = score_[flip_].data();
    const std::int64_t* pb = start_[flip_].data();
    const std::int64_t* pe = end_[flip_].data();
    float* cs = score_[flip_ ^ 1].data();
    std::int64_t* cb = start_[flip_ ^ 1].data();
    std::int64_t* ce = end_[flip_ ^ 1].data();
    const char* skips = skips_.data();
    // The keyword may begin at any frame without paying for those before;
    // entering the first symbol from here starts the path at this frame.
    cs[2] = 0.0f;
    cb[2] = i;
    ce[2] = 0;
    for (std::size_t k = 0; k < symbols_; ++k) {
      {  // keyword symbol k: state 2k + 1
        const std::size_t at = 2 * k + 3;
        const float stay = ps[at];
        const float advance = ps[at - 1];
        const float skip = skips[k] ? ps[at - 2] : impossible;
        // Ties prefer stay over advance over skip.
        const bool byAdvance = stay < advance;
        const float first = byAdvance ? advance : stay;
        const std::int64_t firstStart = byAdvance ? pb[at - 1] : pb[at];
        const bool bySkip = first < skip;
        const float chosen = bySkip ? skip : first;
        const std::int64_t start = bySkip ? pb[at - 2] : firstStart;
        const bool alive = !(chosen <= dead);
        cs[at] = alive ? chosen + emissions[k + 1] : impossible;
        cb[at] = alive ? start : 0;
        ce[at] = alive ? i : 0;
      }
      {  // the blank after it: state 2k + 2, never entered by a skip
        const std::size_t at = 2 * k + 4;
        const float stay = ps[at];
        const float advance = ps[at - 1];
        const bool byAdvance = stay < advance;
        const float chosen = byAdvance ? advance : stay;
        const std::int64_t start = byAdvance ? pb[at - 1] : pb[at];
        const std::int64_t end = byAdvance ? pe[at - 1] : pe[at];
        const bool alive = !(chosen <= dead);
        cs[at] = alive ? chosen + blank : impossible;
        cb[at] = alive ? start : 0;
        ce[at] = alive ? end : 0;
      }
    }
    const std::size_t last = 2 * symbols_ + 1;  // the last keyword symbol, padded
    const std::size_t final = last + 1;          // the final blank
    const std::size_t winner = cs[final] > cs[last] ? final : last;
    out_.scores.push_back(cs[winner]);
    out_.startFrames.push_back(cb[winner]);
    out_.endFrames.push_back(ce[winner]);
    flip_ ^= 1;
  }


  std::int64_t blankId_;
  std::size_t symbols_;  // keyword symbols
  std::vector<char> wildcards_;
  std::vector<std::int64_t> columns_;
  std::vector<char> skips_;
  std::vector<float> score_[2];
  std::vector<std::int64_t> start_[2];
  std::vector<std::int64_t> end_[2];
  std::vector<float> emissions_;
  int flip_ = 0;
  CtcDPAlgorithm::Alignment out_;
};

// Frames a block of the batched pass holds: their rows stay in the second
// level cache while every list reads them.
constexpr std::size_t dpBlockFrames = 32;

// Reads one value of every cache line of the block's rows, all at once, so
// that the lists which follow find them in cache instead of waiting on each.
float dpPrefetchRows(CtcDPAlgorithm::Frames frames, std::size_t from, std::size_t to) {
  float sum = 0;
  for (std::size_t t = from; t < to; ++t) {
    const float* v = frames[t].data();
    const std::size_t size = frames[t].size();
    for (std::size_t k = 0; k < size; k += 16) sum += v[k];
  }
  return sum;
}

std::vector<CtcDPAlgorithm::Match> dpMatchesOf(const CtcDPAlgorithm::Alignment& alignment,
                                               std::span<const std::int64_t> keywordTokens, std::size_t frames,
                                               bool mergeOverlapping, float threshold) {
  using Match = CtcDPAlgorithm::Match;
  constexpr float impossible = CtcDPAlgorithm::impossible;
  std::vector<Match> matches;
  const std::size_t tokens = keywordTokens.size();
  const std::size_t counted = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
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
  if (mergeOverlapping) matches = CtcDPAlgorithm::mergeOverlappingMatches(std::move(matches));
  return matches;
}

}  // namespace

CtcDPAlgorithm::Alignment CtcDPAlgorithm::align(Frames logProbs, std::span<const std::int64_t> keywordTokens,
                                                std::int64_t blankId) {
  DpProgression progression(keywordTokens, blankId, logProbs.size());
  for (std::size_t from = 0; from < logProbs.size(); from += dpBlockFrames) {
    progression.advance(logProbs, from, std::min(logProbs.size(), from + dpBlockFrames));
  }
  return progression.take();
}

namespace {

// Up to eight lists of one length, aligned in the lanes of one group.
struct DpLanes {
  std::vector<std::size_t> lists;  // indices into the caller's lists
  std::vector<std::int32_t> columns, valid, wildcards, skips;
  std::vector<float> scores[2];
  std::vector<std::int32_t> starts[2], ends[2];
  ctcdp::LaneGroup group;

  DpLanes(std::span<const std::vector<std::int64_t>> tokenLists, std::vector<std::size_t> members)
      : lists(std::move(members)) {
    const std::size_t symbols = tokenLists[lists.front()].size();
    columns.assign(symbols * ctcdp::lanes, 0);
    valid.assign(symbols * ctcdp::lanes, 0);
    wildcards.assign(symbols * ctcdp::lanes, 0);
    skips.assign(symbols * ctcdp::lanes, 0);
    for (int lane = 0; lane < ctcdp::lanes; ++lane) {
      // Lanes past the group's lists repeat its first; their results are
      // dropped.
      const auto& tokens = tokenLists[lists[static_cast<std::size_t>(lane) < lists.size() ? lane : 0]];
      for (std::size_t k = 0; k < symbols; ++k) {
        const std::size_t at = k * ctcdp::lanes + static_cast<std::size_t>(lane);
        const std::int64_t token = tokens[k];
        const bool wildcard = token == CtcDPAlgorithm::wildcard;
        const bool named = !wildcard && token >= 0 && token <= std::numeric_limits<std::int32_t>::max();
        columns[at] = named ? static_cast<std::int32_t>(token) : 0;
        valid[at] = named ? -1 : 0;
        wildcards[at] = wildcard ? -1 : 0;
        bool skip = false;
        if (k > 0) {
          const bool before = tokens[k - 1] == CtcDPAlgorithm::wildcard;
          skip = wildcard ? !before : (before || tokens[k - 1] != token);
        }
        skips[at] = skip ? -1 : 0;
      }
    }
    const std::size_t padded = (2 * symbols + 3) * ctcdp::lanes;
    for (int v = 0; v < 2; ++v) {
      scores[v].assign(padded, CtcDPAlgorithm::impossible);
      starts[v].assign(padded, 0);
      ends[v].assign(padded, 0);
    }
    for (int lane = 0; lane < ctcdp::lanes; ++lane) scores[0][2 * ctcdp::lanes + static_cast<std::size_t>(lane)] = 0.0f;
    group.symbols = symbols;
    group.columns = columns.data();
    group.valid = valid.data();
    group.wildcards = wildcards.data();
    group.skips = skips.data();
    for (int v = 0; v < 2; ++v) {
      group.scores[v] = scores[v].data();
      group.starts[v] = starts[v].data();
      group.ends[v] = ends[v].data();
    }
  }
};

// Runs every non-empty list through the lanes, block by block; `emit(list,
// i, score, start, end)` receives each list's entries 1 ... T in order.
template <class Emit>
void dpRunInLanes(CtcDPAlgorithm::Frames logProbs, std::span<const std::vector<std::int64_t>> tokenLists,
                std::int64_t blankId, Emit&& emit) {
  const std::size_t frames = logProbs.size();
  // Lists of one length share groups of eight.
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < tokenLists.size(); ++k) {
    if (!tokenLists[k].empty()) order.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return tokenLists[a].size() < tokenLists[b].size(); });
  std::vector<DpLanes> groups;
  for (std::size_t at = 0; at < order.size();) {
    std::vector<std::size_t> members;
    const std::size_t length = tokenLists[order[at]].size();
    while (at < order.size() && members.size() < ctcdp::lanes && tokenLists[order[at]].size() == length) {
      members.push_back(order[at++]);
    }
    groups.emplace_back(tokenLists, std::move(members));
  }
  std::vector<const float*> rows(dpBlockFrames);
  std::vector<std::size_t> widths(dpBlockFrames);
  std::vector<float> scores(dpBlockFrames * ctcdp::lanes);
  std::vector<std::int32_t> starts(dpBlockFrames * ctcdp::lanes), ends(dpBlockFrames * ctcdp::lanes);
  for (std::size_t from = 0; from < frames; from += dpBlockFrames) {
    const std::size_t to = std::min(frames, from + dpBlockFrames);
    volatile float sink = dpPrefetchRows(logProbs, from, to);
    (void)sink;
    for (std::size_t t = from; t < to; ++t) {
      rows[t - from] = logProbs[t].data();
      widths[t - from] = logProbs[t].size();
    }
    for (DpLanes& lanes : groups) {
      ctcdp::laneAdvance(lanes.group, rows.data(), widths.data(), to - from, static_cast<std::int64_t>(from), blankId,
                         scores.data(), starts.data(), ends.data());
      for (std::size_t lane = 0; lane < lanes.lists.size(); ++lane) {
        for (std::size_t j = 0; j < to - from; ++j) {
          const std::size_t at = j * ctcdp::lanes + lane;
          emit(lanes.lists[lane], from + j + 1, scores[at], starts[at], ends[at]);
        }
      }
    }
  }
}

bool dpLanesAvailable(std::size_t frames) {
  // Frame numbers travel as 32-bit lanes.
  return platform::dsp::hasAvx2Fma() && frames < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

// The peaks of one alignment, entry by entry as they come (the peak rule
// of findMatches, without keeping the alignment).
class DpPeakFinder {
 public:
  DpPeakFinder(std::span<const std::int64_t> tokens, std::size_t frames, float threshold)
      : tokens_(tokens.size()), frames_(frames), threshold_(threshold) {
    const std::size_t counted = CtcDPAlgorithm::nonWildcardCount(tokens);
    divisor_ = counted == 0 ? 1.0f : static_cast<float>(counted);
  }

  void entry(std::size_t i, float score, std::int64_t start, std::int64_t end) {
    const float v = score / divisor_;
    if (i > tokens_) judge(v);  // the pending entry i - 1, with its right
    if (i >= tokens_) {
      left_ = i > tokens_ ? pending_.score : CtcDPAlgorithm::impossible;
      pending_ = {v, start, end};
      if (v > best_.score) best_ = pending_;
    }
    if (i == frames_) judge(CtcDPAlgorithm::impossible);
  }

  std::vector<CtcDPAlgorithm::Match> take(bool mergeOverlapping) {
    if (matches_.empty() && threshold_ <= best_.score) matches_.push_back(best_);
    return mergeOverlapping ? CtcDPAlgorithm::mergeOverlappingMatches(std::move(matches_)) : std::move(matches_);
  }

 private:
  void judge(float right) {
    const CtcDPAlgorithm::Match& v = pending_;
    if (left_ <= v.score && right < v.score && threshold_ <= v.score) matches_.push_back(v);
  }

  std::size_t tokens_, frames_;
  float threshold_;
  float divisor_ = 1.0f;
  float left_ = CtcDPAlgorithm::impossible;
  CtcDPAlgorithm::Match pending_;
  // Entry 0 until a later one is greater.
  CtcDPAlgorithm::Match best_{CtcDPAlgorithm::impossible, 0, 0};
  std::vector<CtcDPAlgorithm::Match> matches_;
};

}  // namespace

std::vector<CtcDPAlgorithm::Alignment> CtcDPAlgorithm::alignMany(Frames logProbs,
                                                                 std::span<const std::vector<std::int64_t>> tokenLists,
                                                                 std::int64_t blankId) {
  const std::size_t frames = logProbs.size();
  if (dpLanesAvailable(frames)) {
    std::vector<Alignment> alignments(tokenLists.size());
    for (std::size_t k = 0; k < tokenLists.size(); ++k) {
      Alignment& out = alignments[k];
      if (tokenLists[k].empty()) {
        out.scores.assign(frames + 1, 0.0f);
        out.startFrames.assign(frames + 1, 0);
        out.endFrames.assign(frames + 1, 0);
        continue;
      }
      out.scores.reserve(frames + 1);
      out.startFrames.reserve(frames + 1);
      out.endFrames.reserve(frames + 1);
      out.scores.push_back(impossible);
      out.startFrames.push_back(0);
      out.endFrames.push_back(0);
    }
    dpRunInLanes(logProbs, tokenLists, blankId,
               [&](std::size_t list, std::size_t, float score, std::int64_t start, std::int64_t end) {
                 Alignment& out = alignments[list];
                 out.scores.push_back(score);
                 out.startFrames.push_back(start);
                 out.endFrames.push_back(end);
               });
    return alignments;
  }
  std::vector<DpProgression> progressions;
  progressions.reserve(tokenLists.size());
  for (const auto& tokens : tokenLists) progressions.emplace_back(tokens, blankId, frames);
  for (std::size_t from = 0; from < frames; from += dpBlockFrames) {
    const std::size_t to = std::min(frames, from + dpBlockFrames);
    volatile float sink = dpPrefetchRows(logProbs, from, to);
    (void)sink;
    for (DpProgression& progression : progressions) progression.advance(logProbs, from, to);
  }
  std::vector<Alignment> alignments;
  alignments.reserve(progressions.size());
  for (DpProgression& progression : progressions) alignments.push_back(progression.take());
  return alignments;
}

std::vector<CtcDPAlgorithm::Match> CtcDPAlgorithm::findMatches(Frames logProbs,
                                                               std::span<const std::int64_t> keywordTokens,
                                                               bool mergeOverlapping, std::int64_t blankId,
                                                               float threshold) {
  const std::size_t frames = logProbs.size();
  if (frames == 0 || keywordTokens.empty() || frames < keywordTokens.size()) return {};
  return dpMatchesOf(align(logProbs, keywordTokens, blankId), keywordTokens, frames, mergeOverlapping, threshold);
}

std::vector<std::vector<CtcDPAlgorithm::Match>> CtcDPAlgorithm::findMatchesMany(
    Frames logProbs, std::span<const std::vector<std::int64_t>> tokenLists, bool mergeOverlapping,
    std::int64_t blankId, std::span<const float> thresholds) {
  const std::size_t frames = logProbs.size();
  std::vector<std::vector<Match>> matches(tokenLists.size());
  // Only the lists that can fit take part in the pass.
  std::vector<std::size_t> fitting;
  std::vector<std::vector<std::int64_t>> lists;
  for (std::size_t k = 0; k < tokenLists.size(); ++k) {
    if (frames == 0 || tokenLists[k].empty() || frames < tokenLists[k].size()) continue;
    fitting.push_back(k);
    lists.push_back(tokenLists[k]);
  }
  if (dpLanesAvailable(frames)) {
    // The peaks are found as the entries come: no alignment is kept.
    std::vector<DpPeakFinder> finders;
    finders.reserve(fitting.size());
    for (std::size_t j = 0; j < fitting.size(); ++j) finders.emplace_back(lists[j], frames, thresholds[fitting[j]]);
    dpRunInLanes(logProbs, lists, blankId,
               [&](std::size_t list, std::size_t i, float score, std::int64_t start, std::int64_t end) {
                 finders[list].entry(i, score, start, end);
               });
    for (std::size_t j = 0; j < fitting.size(); ++j) matches[fitting[j]] = finders[j].take(mergeOverlapping);
    return matches;
  }
  std::vector<Alignment> alignments = alignMany(logProbs, lists, blankId);
  for (std::size_t j = 0; j < fitting.size(); ++j) {
    const std::size_t k = fitting[j];
    matches[k] = dpMatchesOf(alignments[j], tokenLists[k], frames, mergeOverlapping, thresholds[k]);
    alignments[j] = {};  // let each go as soon as it is read
  }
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
