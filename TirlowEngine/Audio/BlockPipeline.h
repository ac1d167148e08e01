// Turns one source into AudioBlock values at any output rate, from any
// output frame. A start in the middle decodes from a source frame that lines
// up exactly with an output frame, at least 4096 source frames early, and
// drops the converter's output before the requested frame, so that output
// frame numbers stay exact. Used by one task at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "TirlowEngine/Audio/AudioBlock.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/ChunkReader.h"
#include "TirlowEngine/Audio/Resampler.h"

namespace tirlow {

class BlockPipeline {
 public:
  static constexpr std::int64_t chunkFrames = 32768;
  static constexpr std::int64_t warmUpFrames = 4096;

  // Throws AudioError (opening the file, making the resampler).
  BlockPipeline(std::shared_ptr<const AudioSource> source, std::int64_t frames, std::int64_t from, double rate);

  // The next block: `frames` frames, the last one 1 to `frames`; nullopt
  // when everything has been handed out. Throws AudioError.
  std::optional<AudioBlock> next();

  // Where decoding starts and how much output it drops first (for tests
  // and for callers that account for the warm-up).
  std::int64_t sourceStart() const noexcept { return sourceStart_; }
  std::int64_t framesToSkip() const noexcept { return toSkip_; }

 private:
  void accept(const PcmBuffer& output);
  std::int64_t pendingFrames() const noexcept {
    return pending_.empty() ? 0 : static_cast<std::int64_t>(pending_[0].size()) - pendingUsed_;
  }

  std::shared_ptr<const AudioSource> source_;
  std::int64_t frames_;
  int channelCount_;
  std::int64_t position_;
  std::int64_t toSkip_ = 0;
  std::int64_t sourceStart_ = 0;
  bool drained_ = false;
  // Resampled output not yet handed out: pending_[c][pendingUsed_ ...].
  std::vector<std::vector<float>> pending_;
  std::int64_t pendingUsed_ = 0;
  std::unique_ptr<ChunkReader> reader_;
  std::unique_ptr<Resampler> resampler_;
  Resampler::Consumer consumer_;
};

}  // namespace tirlow
