// Filler regions: stretches where the smoothed filler probability of the
// 10 ms frames stays above a threshold, plus the words marked as fillers.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "TirlowEngine/Analysis/FrameFeatures.h"
#include "TirlowEngine/Analysis/FrameNetwork.h"
#include "TirlowEngine/Analysis/TreeEnsemble.h"
#include "TirlowEngine/Model/FillerRegions.h"
#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Word.h"

namespace tirlow {

// Gives every 10 ms frame of the mix a filler probability, with the tree
// ensemble or (for "ru" and "uk") the frame network, and turns stored
// probabilities and the words into filler regions.
class FillerDetector {
 public:
  using Scorer = std::variant<TreeEnsemble, std::shared_ptr<FrameNetwork>>;
  // Called per block of rows before it is scored; may throw to stop.
  using BlockObserver = FrameFeatures::BlockHandler;

  static constexpr const char* treesIdentifier = "trees";
  static constexpr std::int64_t blockFrames = 4096;
  static const std::set<std::string, std::less<>>& networkLanguages();

  // The probabilities, and the frame network's failure when it failed (the
  // probabilities are then all zero).
  struct Scores {
    std::vector<float> probabilities;
    std::exception_ptr networkFailure;
  };

  // The frame network for the network languages, else the engine's trees;
  // load errors pass unchanged.
  explicit FillerDetector(std::string_view language);
  // The engine's trees.
  FillerDetector();
  // An ensemble of any other width than 61 is an AnalysisError.
  explicit FillerDetector(TreeEnsemble trees);
  explicit FillerDetector(std::shared_ptr<FrameNetwork> network);

  const Scorer& scorer() const noexcept { return scorer_; }
  const TreeEnsemble* trees() const noexcept { return std::get_if<TreeEnsemble>(&scorer_); }
  std::optional<std::string> networkIdentifier() const;

  // Finishes the extractor (fed with the whole recording) in blocks of 4096
  // frames, calling the observer with each block first. The words serve the
  // network only. An observer's exception ends the call.
  Scores frameProbabilities(FrameFeatures::Extractor& extractor, std::span<const Word> words,
                            const BlockObserver& observer) const;
  Scores frameProbabilities(FrameFeatures::Extractor& extractor, std::span<const Word> words) const;
  Scores frameProbabilities(std::span<const float> mix, std::span<const Word> words) const;

  // fillerRegions, which the suggestion builder calls without a detector.
  using Region = FillerRegion;
  static std::vector<Region> regions(std::span<const float> probabilities, std::span<const Word> words,
                                     bool wordCheck, float threshold) {
    return fillerRegions(probabilities, words, wordCheck, threshold);
  }
  // The regions' ranges, in the same order.
  static std::vector<TimeRange> ranges(std::span<const float> probabilities, std::span<const Word> words,
                                       bool wordCheck, float threshold);

 private:
  static TreeEnsemble checkedTrees(TreeEnsemble trees);
  static Scorer scorerFor(std::string_view language);

  Scorer scorer_;
};

}  // namespace tirlow
