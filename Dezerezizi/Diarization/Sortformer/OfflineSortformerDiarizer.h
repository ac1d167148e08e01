// The whole-recording speaker diarizer on the offline Sortformer model,
// which has no speaker cache: the log-mel features of the whole signal go
// through the model in fixed windows that share a number of output frames;
// each window's speaker columns are lined up with what the earlier windows
// produced, the shared frames are averaged, and the merged probabilities
// become one finalized timeline. Every call computes afresh; only the
// installed model persists.
//
// The diarizer's lock is held for a whole diarization and for each
// installation (loading runs outside it); the timeline's lock is taken
// only while it is held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Dezerezizi/Diarization/Sortformer/OfflineSortformerConfig.h"
#include "Dezerezizi/Diarization/Sortformer/OfflineSortformerModels.h"
#include "Dezerezizi/Diarization/Timeline/DiarizerTimeline.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"

namespace dezerezizi {

class OfflineSortformerDiarizer {
 public:
  // Without a timeline configuration: the model's speaker count and frame
  // duration with the standard thresholds. A given one is used unchanged.
  explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::defaults(),
                                     std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  OfflineSortformerDiarizer(const OfflineSortformerDiarizer&) = delete;
  OfflineSortformerDiarizer& operator=(const OfflineSortformerDiarizer&) = delete;

  bool isAvailable() const;
  const OfflineSortformerConfig& config() const noexcept { return config_; }
  const DiarizerTimelineConfig& timelineConfig() const noexcept { return timelineConfig_; }

  // Loads a model folder (or a package, compiled first) and installs it; a
  // load error leaves the diarizer as it was.
  void initialize(const std::filesystem::path& modelPath,
                  platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all);
  // The configuration's model from the hub into the package's models folder.
  void initializeFromHub(platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all,
                         ProgressHandler progressHandler = {}, std::stop_token stop = {});
  void initializeWithModels(OfflineSortformerModels models);

  // Samples are mono; converted (balanced quality) when the source rate is
  // given and differs from the model's. Throws SortformerError
  // (notInitialized, inferenceFailed), DiarizerTimelineError for a timeline
  // configuration of another speaker count, the converter's and the
  // model's errors, and platform::Cancelled between windows.
  std::shared_ptr<DiarizerTimeline> diarize(std::span<const float> samples,
                                            std::optional<double> sourceSampleRate = std::nullopt,
                                            std::stop_token stop = {});
  // Every sample of the file at the model's rate, mono; file errors pass
  // through.
  std::shared_ptr<DiarizerTimeline> diarizeFile(const std::filesystem::path& audioFile, std::stop_token stop = {});

  // The model speaker written to each merged column, as a map from the
  // current block's speakers to columns: the permutation that maximises
  // the summed products of the first c frames of both blocks (K values a
  // frame), ties to the earlier one in the search order. The identity for
  // c <= 0, K = 0 or blocks shorter than c frames.
  static std::vector<std::int64_t> bestSpeakerPermutation(std::span<const float> previous,
                                                          std::span<const float> current, std::int64_t c,
                                                          std::int64_t K);

 private:
  std::shared_ptr<DiarizerTimeline> diarizeLocked(std::span<const float> samples, const std::stop_token& stop);
  std::shared_ptr<DiarizerTimeline> finishedTimeline(std::vector<float> merged) const;

  AppLogger logger_;
  const OfflineSortformerConfig config_;
  const DiarizerTimelineConfig timelineConfig_;
  AudioMelSpectrogram melSpectrogram_;
  mutable std::mutex lock_;
  std::optional<OfflineSortformerModels> models_;
};

}  // namespace dezerezizi
