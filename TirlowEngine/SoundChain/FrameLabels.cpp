// Which turn the speech of each 10 ms frame of a lane belongs to, with each
// change of turn moved to the quietest frame nearby.
#include <algorithm>
#include <cmath>

#include "TirlowEngine/SoundChain/Leveller.h"

namespace tirlow {

namespace {

constexpr std::int64_t noSpeech = -2;
constexpr std::int64_t noTurn = -1;
constexpr std::size_t examinedTurns = 8;
constexpr std::int64_t changeReach = 14;  // frames on either side of a change
constexpr float wordFloorBelowSpeakerDB = 20;

// The lane's turns in start order, searched by time.
class LaneTurns {
 public:
  LaneTurns(const LaneContext& context) : context_(context) {
    for (std::size_t i = 0; i < context.measured.size(); ++i) {
      if (context.measured[i] && context.measured[i]->lane == context.lane) order_.push_back(i);
    }
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      return context.turns[a].range.start < context.turns[b].range.start;
    });
    for (std::size_t i : order_) starts_.push_back(context.turns[i].range.start);
  }

  bool empty() const { return order_.empty(); }

  // Among the last eight turns that start at or before x, the earliest
  // that has not ended before x.
  std::optional<std::int64_t> containing(double x) const {
    const std::size_t upto = std::size_t(std::upper_bound(starts_.begin(), starts_.end(), x) - starts_.begin());
    const std::size_t from = upto > examinedTurns ? upto - examinedTurns : 0;
    for (std::size_t k = from; k < upto; ++k) {
      if (context_.turns[order_[k]].range.end >= x) return std::int64_t(order_[k]);
    }
    return std::nullopt;
  }

  // The turn a word at middle x belongs to: the containing turn, else the
  // nearest one, the earlier on a tie.
  std::optional<std::int64_t> ofWord(double x) const {
    if (order_.empty()) return std::nullopt;
    if (const auto turn = containing(x)) return turn;
    const std::size_t upto = std::size_t(std::upper_bound(starts_.begin(), starts_.end(), x) - starts_.begin());
    if (upto == 0) return std::int64_t(order_.front());
    if (upto == order_.size()) return std::int64_t(order_.back());
    const std::size_t before = order_[upto - 1];
    const std::size_t after = order_[upto];
    const double toBefore = x - context_.turns[before].range.end;
    const double toAfter = context_.turns[after].range.start - x;
    return std::int64_t(toBefore <= toAfter ? before : after);
  }

 private:
  const LaneContext& context_;
  std::vector<std::size_t> order_;
  std::vector<double> starts_;
};

}  // namespace

std::vector<std::int64_t> Leveller::labels(const LaneContext& context, const std::vector<Word>& words,
                                           std::int64_t trackCount) {
  const std::int64_t frames = context.frameCount();
  const LaneTurns turns(context);

  std::vector<const Word*> laneWords;
  for (const Word& w : words) {
    if (trackCount > 1 && w.speaker != context.lane) continue;
    if (!std::isfinite(w.start) || !std::isfinite(w.end) || w.start > w.end) continue;
    laneWords.push_back(&w);
  }
  std::stable_sort(laneWords.begin(), laneWords.end(), [](const Word* a, const Word* b) {
    return a->start < b->start || (a->start == b->start && a->end < b->end);
  });

  const auto speakerFloor = [&](std::optional<std::int64_t> turn) {
    if (!turn) return speechFloorLUFS;
    const auto found = context.speakerLoudness.find(context.turns[std::size_t(*turn)].speaker);
    if (found == context.speakerLoudness.end()) return speechFloorLUFS;
    return std::max(found->second - wordFloorBelowSpeakerDB, speechFloorLUFS);
  };

  // Word frames: each loud enough counted frame holds the last word over it.
  std::vector<std::int64_t> holder(std::size_t(frames), -1);
  for (std::size_t w = 0; w < laneWords.size(); ++w) {
    const Word& word = *laneWords[w];
    if (!(word.start < word.end)) continue;
    const std::int64_t from = std::clamp<std::int64_t>(std::int64_t(std::floor(word.start / frameSeconds)), 0, frames);
    const std::int64_t to = std::clamp<std::int64_t>(std::int64_t(std::ceil(word.end / frameSeconds)), 0, frames);
    std::optional<std::int64_t> wordTurn;
    bool wordTurnKnown = false;
    for (std::int64_t f = from; f < to; ++f) {
      if (!context.counts(context.lane, f)) continue;
      auto turn = turns.containing((double(f) + 0.5) * frameSeconds);
      if (!turn) {
        if (!wordTurnKnown) {
          wordTurn = turns.ofWord((word.start + word.end) / 2);
          wordTurnKnown = true;
        }
        turn = wordTurn;
      }
      if (frameLoudness(context.voiceEnergy[std::size_t(f)]) >= speakerFloor(turn)) holder[std::size_t(f)] = std::int64_t(w);
    }
  }

  // Runs of one word take the turn around their middle, else the word's.
  std::vector<std::int64_t> labels(std::size_t(frames), noSpeech);
  for (std::int64_t f = 0; f < frames;) {
    const std::int64_t w = holder[std::size_t(f)];
    std::int64_t after = f + 1;
    while (after < frames && holder[std::size_t(after)] == w) ++after;
    if (w >= 0) {
      std::int64_t label = noTurn;
      if (const auto turn = turns.containing(double(f + after) / 2 * frameSeconds)) {
        label = *turn;
      } else if (const auto own = turns.ofWord((laneWords[std::size_t(w)]->start + laneWords[std::size_t(w)]->end) / 2)) {
        label = *own;
      }
      std::fill(labels.begin() + f, labels.begin() + after, label);
    }
    f = after;
  }

  // Each change between two labelled frames moves to the quietest frame.
  for (std::int64_t f = 1; f < frames;) {
    const std::int64_t before = labels[std::size_t(f - 1)];
    const std::int64_t current = labels[std::size_t(f)];
    if (before == current || before == noSpeech || current == noSpeech) {
      ++f;
      continue;
    }
    std::int64_t left = f - 1;
    for (std::int64_t step = 0; step < changeReach && left > 0 && labels[std::size_t(left - 1)] != noSpeech; ++step) --left;
    std::int64_t right = f;
    while (right + 1 < frames && right + 1 <= f + changeReach && labels[std::size_t(right + 1)] != noSpeech) ++right;
    std::int64_t quietest = left;
    for (std::int64_t t = left + 1; t <= right; ++t) {
      if (context.energy[std::size_t(t)] < context.energy[std::size_t(quietest)]) quietest = t;
    }
    for (std::int64_t t = left; t <= right; ++t) labels[std::size_t(t)] = t < quietest ? before : t == quietest ? noSpeech : current;
    f = right + 1;
  }
  return labels;
}

}  // namespace tirlow
