#include "TirlowEngine/Model/FillerRegions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "TirlowEngine/Model/IntervalIndex.h"
#include "TirlowEngine/Model/OverlapSet.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow {

namespace {

constexpr std::size_t halfWindow = 4;
constexpr double windowFrames = 9;
constexpr std::size_t shortestRun = 15;
constexpr double hop = 160;
constexpr double sampleRate = 16000;
constexpr double shortRegion = 0.35;
constexpr double mostlyInsideWord = 0.8;
constexpr double shortestWordRegion = 0.01;
constexpr double aloneReach = 0.05;  // a run this far outside a word standing alone is still its

double frameTime(std::size_t frame) { return hop * static_cast<double>(frame) / sampleRate; }

// Largest overlap of [start, end] with any one indexed word.
double largestWordOverlap(const IntervalIndex& words, double start, double end) {
  const auto& sorted = words.sorted();
  const auto& running = words.runningEnd();
  double overlap = 0;
  for (std::size_t k = words.countStartingBefore(end); k-- > 0;) {
    if (!(start < running[k])) break;
    overlap = std::max(overlap, std::min(end, sorted[k].end) - std::max(start, sorted[k].start));
  }
  return overlap;
}

// Scores frames in blocks of a fixed length, each frame's window summed in
// order in double precision; the loop over frames is the inner one, so it
// vectorises without changing any sum.
class SmoothedScores {
 public:
  static constexpr std::size_t blockLength = 1024;

  explicit SmoothedScores(std::span<const float> probabilities) : count_(probabilities.size()) {
    // Zeros beyond both ends leave every truncated sum unchanged; the tail
    // pads the last block to full length.
    const std::size_t blocks = (count_ + blockLength - 1) / blockLength;
    padded_.assign(blocks * blockLength + 2 * halfWindow, 0.0f);
    std::copy(probabilities.begin(), probabilities.end(), padded_.begin() + halfWindow);
  }

  std::size_t count() const { return count_; }

  // Fills scores with frames first ... first + blockLength - 1.
  void block(std::size_t first, double (&scores)[blockLength]) const {
    const float* p = padded_.data() + first;  // p[i + d] is frame first + i - 4 + d
    for (std::size_t i = 0; i < blockLength; ++i) scores[i] = 0.0;
    for (std::size_t d = 0; d <= 2 * halfWindow; ++d) {
      for (std::size_t i = 0; i < blockLength; ++i) scores[i] += static_cast<double>(p[i + d]);
    }
    for (std::size_t i = 0; i < blockLength; ++i) scores[i] /= windowFrames;
  }

 private:
  std::size_t count_;
  std::vector<float> padded_;
};

}  // namespace

std::vector<bool> HeldSounds::standingAlone(std::span<const Word> words) {
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < words.size(); ++k)
    if (std::isfinite(words[k].start) && std::isfinite(words[k].end) && words[k].start < words[k].end) order.push_back(k);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return words[a].start < words[b].start; });
  std::vector<bool> alone(words.size(), false);
  double reach = -std::numeric_limits<double>::infinity();  // latest end of the words before
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Word& w = words[order[i]];
    const double length = w.end - w.start;
    const bool clearBefore = w.start - reach >= aloneGap;
    const bool clearAfter = i + 1 == order.size() || words[order[i + 1]].start - w.end >= aloneGap;
    alone[order[i]] = clearBefore && clearAfter && length >= 0.249999999 && length <= 1.500000001;
    reach = std::max(reach, w.end);
  }
  return alone;
}

namespace {

bool closesSentence(const std::string& text) {
  const auto last = text.find_last_not_of(" \"')");
  if (last == std::string::npos) return false;
  const char c = text[last];
  return c == '.' || c == '?' || c == '!';
}

}  // namespace

std::vector<bool> HeldSounds::endingSentences(std::span<const Word> words) {
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < words.size(); ++k)
    if (std::isfinite(words[k].start) && std::isfinite(words[k].end)) order.push_back(k);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return words[a].start < words[b].start; });
  std::vector<bool> ending(words.size(), false);
  for (std::size_t i = 1; i < order.size(); ++i) {
    ending[order[i]] = closesSentence(words[order[i]].text) && !closesSentence(words[order[i - 1]].text);
  }
  return ending;
}

std::vector<FillerRegion> fillerRegions(std::span<const float> probabilities, std::span<const Word> words,
                                        bool wordCheck, float threshold, const std::vector<bool>& notHeld) {
  const double limit = threshold;
  std::vector<FillerRegion> detected;

  if (!probabilities.empty()) {
    IntervalIndex wordIndex;
    if (wordCheck) {
      std::vector<TimeRange> spoken;
      spoken.reserve(words.size());
      for (const auto& word : words) {
        if (!word.isFillerWord && !std::isnan(word.start) && !std::isnan(word.end)) {
          spoken.emplace_back(word.start, word.end);
        }
      }
      wordIndex = IntervalIndex(std::move(spoken));
    }

    // A word standing alone that the scores call a filler is a filler the
    // recogniser wrote as a word (a held "ummm" between pauses): the whole
    // word is the region, however short the run above the threshold.
    // Only between other words: a recording's first or last word is not
    // "between pauses".
    const auto alone = HeldSounds::standingAlone(words);
    const auto ending = HeldSounds::endingSentences(words);
    double firstStart = std::numeric_limits<double>::infinity();
    double lastEnd = -std::numeric_limits<double>::infinity();
    for (const auto& word : words) {
      if (!(std::isfinite(word.start) && std::isfinite(word.end))) continue;
      firstStart = std::min(firstStart, word.start);
      lastEnd = std::max(lastEnd, word.end);
    }
    std::vector<std::size_t> aloneWords;
    for (std::size_t k = 0; k < words.size(); ++k)
      if (alone[k] && !ending[k] && !words[k].isFillerWord && words[k].start > firstStart && words[k].end < lastEnd &&
          !(k < notHeld.size() && notHeld[k]))
        aloneWords.push_back(k);
    std::vector<bool> aloneUsed(words.size(), false);
    const auto aloneWordAround = [&](double start, double end) -> std::optional<std::size_t> {
      for (const auto k : aloneWords)
        if (words[k].start - aloneReach <= start && end <= words[k].end + aloneReach) return k;
      return std::nullopt;
    };

    const auto finishRun = [&](std::size_t first, std::size_t after, std::size_t peak) {
      if (const auto k = aloneWordAround(frameTime(first), frameTime(after))) {
        if (!aloneUsed[*k]) detected.push_back({TimeRange(words[*k].start, words[*k].end), frameTime(peak)});
        aloneUsed[*k] = true;
        return;
      }
      if (after - first < shortestRun) return;
      const double start = frameTime(first);
      const double end = frameTime(after);
      const double length = end - start;
      if (wordCheck && length < shortRegion && mostlyInsideWord * length < largestWordOverlap(wordIndex, start, end)) {
        return;
      }
      detected.push_back({TimeRange(start, end), frameTime(peak)});
    };

    const SmoothedScores scores(probabilities);
    constexpr std::size_t blockLength = SmoothedScores::blockLength;
    double block[blockLength];
    bool inRun = false;
    std::size_t runStart = 0;
    std::size_t peak = 0;
    double peakScore = 0;
    for (std::size_t first = 0; first < scores.count(); first += blockLength) {
      const std::size_t length = std::min(blockLength, scores.count() - first);
      scores.block(first, block);
      for (std::size_t i = 0; i < length; ++i) {
        const double score = block[i];
        const std::size_t frame = first + i;
        if (score > limit) {
          if (!inRun) {
            inRun = true;
            runStart = frame;
            peak = frame;
            peakScore = score;
          } else if (score > peakScore) {
            peak = frame;
            peakScore = score;
          }
        } else if (inRun) {
          inRun = false;
          finishRun(runStart, frame, peak);
        }
      }
    }
    if (inRun) finishRun(runStart, scores.count(), peak);
  }

  // Filler words. Detected runs are disjoint and in order, so their ends
  // increase as well.
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> candidateAnchor(detected.size(), none);
  std::vector<FillerRegion> added;
  OverlapSet addedIndex;
  for (const auto& word : words) {
    if (!word.isFillerWord) continue;
    const double s = word.start;
    const double e = word.end;
    // A word without a time has no place to mark.
    if (std::isnan(s) || std::isnan(e)) continue;
    const bool hasLength = e > s;
    const auto overlapsWord = [&](const TimeRange& range) {
      return hasLength ? (range.end > s && range.start < e) : (range.end >= s && range.start <= s);
    };
    auto it = std::partition_point(detected.begin(), detected.end(), [&](const FillerRegion& region) {
      return hasLength ? !(region.range.end > s) : !(region.range.end >= s);
    });
    bool found = false;
    for (; it != detected.end() && (hasLength ? it->range.start < e : it->range.start <= s); ++it) {
      found = true;
      double& anchor = candidateAnchor[static_cast<std::size_t>(it - detected.begin())];
      if (std::isnan(anchor) || s < anchor) anchor = s;
    }
    if (found) continue;
    bool overlapsAdded = false;
    addedIndex.forEachNear(s, hasLength ? e : s, [&](const OverlapSet::Entry& entry) {
      if (overlapsWord(entry.range)) overlapsAdded = true;
    });
    if (overlapsAdded) continue;
    TimeRange range(s, e);
    if (!(e - s >= shortestWordRegion)) {
      const double m = std::max(0.0, (s + e) / 2 - shortestWordRegion / 2);
      range = TimeRange(m, m + shortestWordRegion);
    }
    addedIndex.insert(range, added.size());
    added.push_back({range, s});
  }
  for (std::size_t i = 0; i < detected.size(); ++i) {
    if (!std::isnan(candidateAnchor[i])) detected[i].anchor = candidateAnchor[i];
  }

  std::vector<FillerRegion> result = std::move(detected);
  result.insert(result.end(), added.begin(), added.end());
  std::stable_sort(result.begin(), result.end(), [](const FillerRegion& a, const FillerRegion& b) {
    return platform::compareNanLastSeq(a.range.start, b.range.start, a.range.end, b.range.end, a.anchor, b.anchor) < 0;
  });
  return result;
}

}  // namespace tirlow
