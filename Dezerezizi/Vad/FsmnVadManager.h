// The FSMN voice-activity detector: speech segments in milliseconds of
// 16 kHz mono audio. The preprocessor turns each pass of at most 488,320
// samples into 400-value feature frames (one per 160 samples), the scorer
// scores each frame, and a state machine over the marked frames (a score
// of at most 0.2) with a 20-frame window, a 35-frame look-back, an 80-frame
// silence run and a 60 s maximum makes the segments.
//
//   FsmnVadManager vad(FsmnVadModels::downloadAndLoad());
//   for (auto [start, end] : vad.segmentSamples(samples)) ...
//
// One call runs at a time (a mutex); a call from inside another, as a
// subclass may make, goes on at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Vad/FsmnVadModels.h"

namespace dezerezizi {

struct FsmnVadSegment {
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  bool operator==(const FsmnVadSegment&) const = default;
};

class FsmnVadManager {
 public:
  static constexpr std::int64_t frameSamples = 160;
  static constexpr std::int64_t featureWidth = 400;
  static constexpr std::int64_t samplesPerPass = 488'320;
  static constexpr std::int64_t overlapFrames = 2;
  static constexpr std::int64_t largestBucket = 3072;
  static constexpr float markLimit = 0.2f;
  static constexpr int window = 20;
  static constexpr int startCount = 15;
  static constexpr int keepCount = 16;
  static constexpr std::int64_t lookBack = 35;
  static constexpr std::int64_t silenceRun = 80;
  static constexpr std::int64_t endOffset = 70;
  static constexpr std::int64_t maximumFrames = 6000;

  explicit FsmnVadManager(FsmnVadModels models);
  virtual ~FsmnVadManager() = default;
  FsmnVadManager(const FsmnVadManager&) = delete;
  FsmnVadManager& operator=(const FsmnVadManager&) = delete;

  // The file converted whole to 16 kHz mono; conversion errors pass through.
  virtual std::vector<FsmnVadSegment> segmentFile(const std::filesystem::path& file, std::stop_token stop = {});
  virtual std::vector<FsmnVadSegment> segmentSamples(std::span<const float> samples, std::stop_token stop = {});
  // One score per 160 samples from sample 0, the passes overlapping by two
  // frames. A pass that gives no new score ends the scoring.
  virtual std::vector<float> computeScores(std::span<const float> samples, std::stop_token stop = {});
  // One pass. Throws ASRError processingFailed for a missing output,
  // features of another width or more frames than the largest scorer
  // input holds, and scores with fewer rows than frames or no column.
  virtual std::vector<float> scoreChunk(std::span<const float> samples);

  // Loads through the model folder, downloading when needed.
  static FsmnVadManager load(ProgressHandler progress = {}, std::stop_token stop = {});
  static std::vector<FsmnVadSegment> buildSegments(std::span<const float> scores);

  const FsmnVadModels& models() const noexcept { return models_; }

 private:
  FsmnVadModels models_;
  std::recursive_mutex mutex_;
};

}  // namespace dezerezizi
