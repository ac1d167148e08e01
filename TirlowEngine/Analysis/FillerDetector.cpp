#include "TirlowEngine/Analysis/FillerDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#include "TirlowEngine/Analysis/AnalysisError.h"
#include "TirlowEngine/Analysis/RegionFinder.h"
#include "TirlowEngine/Model/IntervalIndex.h"
#include "TirlowEngine/Model/OverlapSet.h"
#include "platform/onnxrt/Exec/Parallel.h"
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

constexpr std::int64_t rowsPerItem = 128;
constexpr std::int64_t networkWidth = FrameFeatures::featureCount + 4;

}  // namespace

const std::set<std::string, std::less<>>& FillerDetector::networkLanguages() {
  static const std::set<std::string, std::less<>> languages{"ru", "uk"};
  return languages;
}

TreeEnsemble FillerDetector::checkedTrees(TreeEnsemble trees) {
  if (trees.featureCount() != FrameFeatures::featureCount) {
    throw AnalysisError(AnalysisError::Kind::fileReadCorruptFile,
                        "filler model: the detector reads 61 features, the model " +
                            std::to_string(trees.featureCount()) + ".");
  }
  return trees;
}

FillerDetector::Scorer FillerDetector::scorerFor(std::string_view language) {
  if (networkLanguages().contains(language)) return FrameNetwork::loadBundled();
  return checkedTrees(TreeEnsemble::loadBundled());
}

FillerDetector::FillerDetector(std::string_view language) : scorer_(scorerFor(language)) {}
FillerDetector::FillerDetector() : scorer_(checkedTrees(TreeEnsemble::loadBundled())) {}
FillerDetector::FillerDetector(TreeEnsemble trees) : scorer_(checkedTrees(std::move(trees))) {}
FillerDetector::FillerDetector(std::shared_ptr<FrameNetwork> network) : scorer_(std::move(network)) {
  if (!std::get<std::shared_ptr<FrameNetwork>>(scorer_)) {
    throw AnalysisError(AnalysisError::Kind::fileNoSuchFile, "filler network: none given");
  }
}

std::optional<std::string> FillerDetector::networkIdentifier() const {
  if (const auto* network = std::get_if<std::shared_ptr<FrameNetwork>>(&scorer_)) return (*network)->identifier();
  return std::nullopt;
}

FillerDetector::Scores FillerDetector::frameProbabilities(FrameFeatures::Extractor& extractor,
                                                          std::span<const Word> words,
                                                          const BlockObserver& observer) const {
  const std::int64_t n = extractor.frameCount();
  Scores scores;
  scores.probabilities.assign(static_cast<std::size_t>(n), 0.0f);
  std::span<float> out(scores.probabilities);

  if (const auto* trees = std::get_if<TreeEnsemble>(&scorer_)) {
    extractor.finish(blockFrames, [&](std::int64_t first, const float* rows, std::size_t count) {
      observer(first, rows, count);
      const auto frames = static_cast<std::int64_t>(count / FrameFeatures::featureCount);
      if (frames == 0 || rows == nullptr) return;
      const std::int64_t items = (frames + rowsPerItem - 1) / rowsPerItem;
      // The shared pool, whose hand-over to its threads the thread sanitizer
      // is told about.
      static const platform::onnxrt::Parallel parallel(platform::onnxrt::processCores());
      parallel.forRange(items, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end; ++item) {
          const std::int64_t from = item * rowsPerItem;
          const std::int64_t to = std::min(frames, from + rowsPerItem);
          trees->probabilitiesOfRows(rows + from * FrameFeatures::featureCount, static_cast<std::size_t>(to - from),
                                     out.data() + first + from);
        }
      });
    });
    return scores;
  }

  const auto& network = std::get<std::shared_ptr<FrameNetwork>>(scorer_);
  const std::vector<float> context = FrameNetwork::wordFeatures(n, words);
  WindowedScoring windowed{HaloScoring(
      FrameFeatures::featureCount, network->radius(), n,
      [&](const float* rows, std::int64_t first, std::int64_t count) {
        return network->predict(count, [&](float* storage, std::int64_t, std::int64_t valueStride,
                                           std::int64_t frameStride) {
          for (std::int64_t i = 0; i < count; ++i) {
            float* frame = storage + frameStride * i;
            const float* row = rows + i * FrameFeatures::featureCount;
            for (std::int64_t j = 0; j < FrameFeatures::featureCount; ++j) frame[valueStride * j] = row[j];
            const float* word = context.data() + 4 * (first + i);
            for (std::int64_t j = 0; j < 4; ++j) frame[valueStride * (FrameFeatures::featureCount + j)] = word[j];
          }
        });
      })};
  static_assert(networkWidth == 65);
  extractor.finish(blockFrames, [&](std::int64_t first, const float* rows, std::size_t count) {
    observer(first, rows, count);
    if (scores.networkFailure) return;
    try {
      windowed.halo.feed(rows, count, out);
    } catch (...) {
      scores.networkFailure = std::current_exception();
    }
  });
  if (scores.networkFailure) std::fill(scores.probabilities.begin(), scores.probabilities.end(), 0.0f);
  return scores;
}

FillerDetector::Scores FillerDetector::frameProbabilities(FrameFeatures::Extractor& extractor,
                                                          std::span<const Word> words) const {
  return frameProbabilities(extractor, words, [](std::int64_t, const float*, std::size_t) {});
}

FillerDetector::Scores FillerDetector::frameProbabilities(std::span<const float> mix, std::span<const Word> words) const {
  FrameFeatures::Extractor extractor(65536);
  extractor.append(mix);
  return frameProbabilities(extractor, words);
}

std::vector<TimeRange> FillerDetector::ranges(std::span<const float> probabilities, std::span<const Word> words,
                                              bool wordCheck, float threshold) {
  std::vector<TimeRange> result;
  for (const auto& region : regions(probabilities, words, wordCheck, threshold)) result.push_back(region.range);
  return result;
}

std::vector<FillerDetector::Region> FillerDetector::regions(std::span<const float> probabilities,
                                                            std::span<const Word> words, bool wordCheck,
                                                            float threshold) {
  const double limit = threshold;
  std::vector<Region> detected;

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
    double firstStart = std::numeric_limits<double>::infinity();
    double lastEnd = -std::numeric_limits<double>::infinity();
    for (const auto& word : words) {
      if (!(std::isfinite(word.start) && std::isfinite(word.end))) continue;
      firstStart = std::min(firstStart, word.start);
      lastEnd = std::max(lastEnd, word.end);
    }
    std::vector<std::size_t> aloneWords;
    for (std::size_t k = 0; k < words.size(); ++k)
      if (alone[k] && !words[k].isFillerWord && words[k].start > firstStart && words[k].end < lastEnd)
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
  std::vector<Region> added;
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
    auto it = std::partition_point(detected.begin(), detected.end(), [&](const Region& region) {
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

  std::vector<Region> result = std::move(detected);
  result.insert(result.end(), added.begin(), added.end());
  std::stable_sort(result.begin(), result.end(), [](const Region& a, const Region& b) {
    return platform::compareNanLastSeq(a.range.start, b.range.start, a.range.end, b.range.end, a.anchor, b.anchor) < 0;
  });
  return result;
}

}  // namespace tirlow
