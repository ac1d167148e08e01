// The Nemotron 3 diarizer: 16 kHz mono audio to eight speaker
// probabilities per 10 ms, over a whole recording in one call (with the
// time of each stage) or streamed piece by piece, chunk results coming out
// as soon as each chunk's look-ahead has arrived. A speaker is a column of
// the model's output; no timeline is fed. One caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Config.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Models.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3StateUpdater.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3StreamingFrontend.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3StreamingState.h"
#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

struct Nemotron3ChunkResult {
  std::vector<float> probabilities;  // numSpeakers per 10 ms frame
  std::int64_t frameCount = 0;
  std::int64_t numSpeakers = 0;
  friend bool operator==(const Nemotron3ChunkResult&, const Nemotron3ChunkResult&) = default;
};

struct Nemotron3Segment {
  std::int64_t speakerIndex = 0;
  float startSeconds = 0;
  float endSeconds = 0;
  friend bool operator==(const Nemotron3Segment&, const Nemotron3Segment&) = default;
};

class Nemotron3Diarizer {
 public:
  struct PipelineProfile {
    double melSeconds = 0;
    double chunkSliceSeconds = 0;
    double inferenceSeconds = 0;
    double inputPrepSeconds = 0;
    double predictSeconds = 0;
    double readbackSeconds = 0;
    double stateUpdateSeconds = 0;
    double outputAppendSeconds = 0;
    double totalSeconds = 0;
    std::int64_t chunkCount = 0;
    std::int64_t skippedChunks = 0;
    friend bool operator==(const PipelineProfile&, const PipelineProfile&) = default;
  };
  struct Diarization {
    std::vector<float> probabilities;  // numSpeakers per 10 ms frame
    std::int64_t frameCount = 0;
  };

  Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

  // A whole recording; `frameMask` holds one flag per 10 ms frame, and a
  // chunk whose core has no flag set (or lies past the mask's end) is not
  // run: its frames are zero. Throws Nemotron3Error and the model's errors;
  // `lastProfile` then keeps its earlier value.
  Diarization diarize(std::span<const float> samples, const std::optional<std::vector<bool>>& frameMask = std::nullopt);
  Diarization diarizeOffline(std::span<const float> samples,
                             const std::optional<std::vector<bool>>& frameMask = std::nullopt) {
    return diarize(samples, frameMask);
  }

  // Audio after finish() and before reset() is ignored (one warning).
  void addAudio(std::span<const float> samples);
  std::vector<Nemotron3ChunkResult> process();
  // The rest of the stream; a second call returns nothing.
  std::vector<Nemotron3ChunkResult> finish();
  // One caller-made chunk (contexts in mel frames); the front end is not
  // touched.
  Nemotron3ChunkResult processChunk(std::span<const float> features, std::int64_t length, std::int64_t leftContext,
                                    std::int64_t rightContext);
  void reset();

  // Per speaker, runs of frames above `threshold` lasting at least
  // `minDuration`, by start time (lower speaker first on equal starts).
  static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                std::int64_t numSpeakers, float threshold, float frameDuration,
                                                float minDuration);

  const Nemotron3Config& config() const noexcept { return config_; }
  std::int64_t streamedFrameCount() const noexcept { return streamedFrameCount_; }
  const PipelineProfile& lastProfile() const noexcept { return lastProfile_; }
  const Nemotron3StreamingState& state() const noexcept { return state_; }
  const Nemotron3Models& models() const noexcept { return models_; }

 private:
  struct ChunkRun {
    Nemotron3StateUpdater::Result result;
    Nemotron3Models::Output output;
    double runSeconds = 0;
    double updateSeconds = 0;
  };
  ChunkRun runChunk(std::span<const float> features, std::int64_t length, std::int64_t leftMel, std::int64_t rightMel);
  std::vector<Nemotron3ChunkResult> drainReadyChunks(bool isFinal);
  std::int64_t leftFrames(std::int64_t mel) const;
  std::int64_t rightFrames(std::int64_t length, std::int64_t leftMel, std::int64_t rightMel) const;

  Nemotron3Config config_;
  Nemotron3Models models_;
  Nemotron3StateUpdater updater_;
  Nemotron3StreamingState state_;
  AppLogger logger_;
  Nemotron3StreamingFrontend frontend_;
  bool streamFinished_ = false;
  bool warnedAfterFinish_ = false;
  std::int64_t streamedFrameCount_ = 0;
  PipelineProfile lastProfile_;
};

}  // namespace dezerezizi
