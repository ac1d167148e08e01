// What playback needs of a render graph and of the builder that makes the
// original and cleaned graphs of one edit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "TirlowEngine/Audio/AudioBlock.h"
#include "TirlowEngine/Model/EditPlan.h"
#include "TirlowEngine/SoundChain/LevelPlan.h"
#include "TirlowEngine/SoundChain/RenderSettings.h"

namespace tirlow {

// Blocks of one graph from a start frame on; may throw (AudioError and the
// sound chain's errors). A stopped token ends the stream without an error.
class PlaybackBlockStream {
 public:
  virtual ~PlaybackBlockStream() = default;
  virtual std::optional<AudioBlock> next(std::stop_token token) = 0;
};

class PlaybackGraph {
 public:
  virtual ~PlaybackGraph() = default;
  virtual double sampleRate() const = 0;
  virtual std::int64_t totalFrames() const = 0;
  virtual int mixdownChannelCount() const = 0;
  // The start frame is round(startSeconds × sampleRate) clamped to the edit.
  virtual std::unique_ptr<PlaybackBlockStream> blocks(bool mixdown, std::int64_t framesPerBlock,
                                                      double startSeconds) const = 0;
};

struct PlaybackGraphPair {
  std::shared_ptr<const PlaybackGraph> original;
  std::shared_ptr<const PlaybackGraph> cleaned;
  bool noiseReductionUnavailable = false;
  std::optional<LevelPlan> levels;
};

class PlaybackGraphBuilding {
 public:
  virtual ~PlaybackGraphBuilding() = default;
  // Fixed for the builder's life.
  virtual double sampleRate() const = 0;
  virtual int channelCount() const = 0;
  // Synchronous and slow: never called on the main thread.
  virtual PlaybackGraphPair buildPair(const EditPlan& plan, const RenderSettings& settings) = 0;
  virtual std::optional<LevelPlan> levels() = 0;
};

}  // namespace tirlow
