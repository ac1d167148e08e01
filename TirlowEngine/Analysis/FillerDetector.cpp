/*
 * Scores the frames of a recording for fillers, block by block, while the feature extractor is
 * being finished. The scorer is fixed at construction: a tree ensemble that rates rows
 * independently on several threads, or a frame network that also needs neighbouring frames and
 * four values per frame drawn from the words. Both paths show a block to the observer before
 * scoring it and write into one array indexed by frame. A failure while the network scores is
 * returned with zeroed probabilities, whereas tree and observer errors reach the caller.
 */
#include "TirlowEngine/Analysis/FillerDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#include "TirlowEngine/Analysis/AnalysisError.h"
#include "platform/onnxrt/Exec/Parallel.h"

namespace tirlow {

namespace {

// The unit of work handed to a thread: a full block of 4096 frames makes 32 items.
constexpr std::int64_t rowsPerItem = 128;
constexpr std::int64_t networkWidth = FrameFeatures::featureCount + 4;

}  // namespace

const std::set<std::string, std::less<>>& FillerDetector::networkLanguages() {
  static const std::set<std::string, std::less<>> languages{"ru", "uk"};
  return languages;
}

// Rows are handed over as bare pointers with a fixed stride, so an ensemble of another width has
// to be refused before any scoring.
TreeEnsemble FillerDetector::checkedTrees(TreeEnsemble trees) {
  if (trees.featureCount() != FrameFeatures::featureCount) {
    throw AnalysisError(AnalysisError::Kind::fileReadCorruptFile,
                        "filler model: the detector reads 61 features, the model " +
                            std::to_string(trees.featureCount()) + ".");
  }
  return trees;
}

FillerDetector::Scorer FillerDetector::scorerFor(std::string_view language) {
  // The match is exact: "ru" selects the network, while "ru-RU" falls through to the trees.
  if (networkLanguages().contains(language)) return FrameNetwork::loadBundled();
  return checkedTrees(TreeEnsemble::loadBundled());
}

FillerDetector::FillerDetector(std::string_view language) : scorer_(scorerFor(language)) {}
FillerDetector::FillerDetector() : scorer_(checkedTrees(TreeEnsemble::loadBundled())) {}
FillerDetector::FillerDetector(TreeEnsemble trees) : scorer_(checkedTrees(std::move(trees))) {}
FillerDetector::FillerDetector(std::shared_ptr<FrameNetwork> network) : scorer_(std::move(network)) {
  // The variant would accept a null pointer, and both networkIdentifier and the scoring
  // dereference it unchecked.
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
      // The count is in floats, not rows: 62464 values are 1024 frames of 61.
      const auto frames = static_cast<std::int64_t>(count / FrameFeatures::featureCount);
      if (frames == 0 || rows == nullptr) return;
      // Rounded up so that a partial item is kept: 300 frames give 3 items, the last with 44 rows.
      const std::int64_t items = (frames + rowsPerItem - 1) / rowsPerItem;
      // The shared pool, whose hand-over to its threads the thread sanitizer
      // is told about.
      static const platform::onnxrt::Parallel parallel(platform::onnxrt::processCores());
      // Each item writes only the output of its own frames, so the threads need no lock.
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
  // Worked out once for the whole recording and then indexed by absolute frame, four values each,
  // which is why the callback below adds first to i.
  const std::vector<float> context = FrameNetwork::wordFeatures(n, words);
  WindowedScoring windowed{HaloScoring(
      FrameFeatures::featureCount, network->radius(), n,
      [&](const float* rows, std::int64_t first, std::int64_t count) {
        return network->predict(count, [&](float* storage, std::int64_t, std::int64_t valueStride,
                                           std::int64_t frameStride) {
          for (std::int64_t i = 0; i < count; ++i) {
            // The network supplies the strides, so the same loop fills whichever memory layout it
            // asks for. Values 0 to 60 are the features and 61 to 64 come from the words.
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
    // After a failure the remaining blocks still go to the observer, but are no longer scored.
    if (scores.networkFailure) return;
    // The observer is called outside this try, so its exception ends the call and is not mistaken
    // for a network failure.
    try {
      windowed.halo.feed(rows, count, out);
    } catch (...) {
      scores.networkFailure = std::current_exception();
    }
  });
  // Blocks scored before the failure are wiped as well, so a caller never gets a half-scored
  // recording.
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

}  // namespace tirlow
