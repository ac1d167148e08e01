// Reads one track through its own noise reducer for the splice renderer.
// It never seeks: from its input start on, every source frame passes
// through the reducer in order, removed material included, and the reader
// keeps what a later piece will still read (from the earliest frame the
// renderer announces), so a piece may start a little before the previous
// one ended without reopening anything. A stream that does not start at
// the programme's beginning starts its input 2 s before the first frame it
// needs, so the reducer has settled when that frame comes out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/BlockPipeline.h"
#include "TirlowEngine/SoundChain/NoiseReducer.h"
#include "TirlowEngine/SoundChain/SpliceRenderer.h"

namespace tirlow {

class CleanedTrackReader final : public SpliceTrackReader {
 public:
  static constexpr double preRollSeconds = 2;

  CleanedTrackReader(std::shared_ptr<const AudioSource> track, double rate, std::unique_ptr<NoiseReducer> reducer,
                     std::int64_t chunkFrames, std::optional<LevelChoice> level, bool fromTheStart);

  std::int64_t channelCount() const override { return channelCount_; }

  // Frames the reader no longer holds are zeros. Throws AudioError
  // (cancelled when `token` is stopped between two input blocks) and the
  // noise reducer's errors.
  std::vector<std::vector<float>> read(std::int64_t frame, std::int64_t count, const std::stop_token& token) override;

  void beginPiece(std::optional<std::int64_t> laterReads) override { laterReads_ = laterReads; }

  // For the tests: where the input started, what is held, the statistic.
  std::optional<std::int64_t> inputStart() const noexcept { return inputStart_; }
  std::int64_t produced() const noexcept { return produced_; }
  std::int64_t heldFrom() const noexcept { return produced_ - bufferedFrames(); }
  bool inputDone() const noexcept { return inputDone_; }
  std::int64_t peakHeldFrames() const noexcept { return peakHeldFrames_; }

 private:
  std::int64_t bufferedFrames() const noexcept {
    return buffer_.empty() ? 0 : std::int64_t(buffer_.front().size());
  }
  std::int64_t earliest(std::int64_t frame) const noexcept {
    return laterReads_ && *laterReads_ < frame ? *laterReads_ : frame;
  }
  void append(AudioBlock block);
  void dropBefore(std::int64_t frame);

  std::int64_t channelCount_;
  std::shared_ptr<const AudioSource> track_;
  double rate_;
  std::int64_t chunkFrames_;
  std::unique_ptr<NoiseReducer> reducer_;
  std::optional<LevelChoice> level_;
  bool fromTheStart_;
  std::unique_ptr<BlockPipeline> pipeline_;
  bool started_ = false;
  bool inputDone_ = false;
  std::optional<std::int64_t> inputStart_;
  std::vector<std::vector<float>> buffer_;
  std::int64_t produced_ = 0;
  std::optional<std::int64_t> laterReads_;
  std::int64_t keepFrom_ = 0;
  std::int64_t peakHeldFrames_ = 0;
};

}  // namespace tirlow
