// Renders the edited programme of one track block by block from the
// splicer's pieces: track pieces are read from a track reader, room-tone
// pieces play the track's loop, and the pieces are crossfaded where they
// meet. A renderer starts at any programme frame (that is how playback
// seeks), moves forward only and hands out each frame once, as soon as no
// later piece can add to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "TirlowEngine/Audio/AudioBlock.h"
#include "TirlowEngine/SoundChain/RoomTone.h"
#include "TirlowEngine/SoundChain/Splicer.h"

namespace tirlow {

// The level choice of a track reader: the level plan and the track whose
// gain curve the reader applies.
struct LevelChoice {
  std::shared_ptr<const LevelPlan> plan;
  std::int64_t track = 0;
};

// What a renderer needs of a source of track audio at the graph's rate.
class SpliceTrackReader {
 public:
  virtual ~SpliceTrackReader() = default;

  // The number of channels every read returns.
  virtual std::int64_t channelCount() const = 0;

  // channelCount() lists of exactly `count` samples from `frame` on, zeros
  // where the track has no frames. `token` is the consuming task's.
  virtual std::vector<std::vector<float>> read(std::int64_t frame, std::int64_t count,
                                               const std::stop_token& token) = 0;

  // Told when a piece starts: the earliest source frame any later track
  // piece will read, none when no track piece follows.
  virtual void beginPiece(std::optional<std::int64_t> laterReads) = 0;
};

class SpliceRenderer {
 public:
  // The start frame is clamped to the programme. Pieces and room tone are
  // shared with the graph that made them.
  SpliceRenderer(std::unique_ptr<SpliceTrackReader> reader, std::shared_ptr<const std::vector<SplicePiece>> pieces,
                 std::shared_ptr<const RoomTone> roomTone, std::int64_t blockFrames, std::int64_t startFrame,
                 std::map<std::size_t, RoomToneGain> roomToneGainsDB);

  // The next block (start frame and channelCount() channels), or nothing at
  // the end. Throws what the reader throws; the renderer is not used again
  // after that.
  std::optional<AudioBlock> next(const std::stop_token& token = {});

  std::int64_t channelCount() const noexcept { return channelCount_; }
  std::int64_t totalFrames() const noexcept { return totalFrames_; }
  std::int64_t startFrame() const noexcept { return startFrame_; }
  std::int64_t blockFrames() const noexcept { return blockFrames_; }
  const std::vector<std::optional<std::int64_t>>& laterReads() const noexcept { return laterReads_; }
  // High-water mark of the samples held before they are handed out.
  std::int64_t peakHeldFrames() const noexcept { return peakHeldFrames_; }

  static std::int64_t totalFramesOf(const std::vector<SplicePiece>& pieces) {
    return pieces.empty() ? 0 : pieces.back().end();
  }

 private:
  void step(const std::stop_token& token);
  std::int64_t pendingFrames() const noexcept {
    return pending_.empty() ? 0 : std::int64_t(pending_.front().size()) - pendingUsed_;
  }
  void beginCurrentPiece();

  std::unique_ptr<SpliceTrackReader> reader_;
  std::shared_ptr<const std::vector<SplicePiece>> pieces_;
  std::shared_ptr<const RoomTone> roomTone_;
  std::map<std::size_t, RoomToneGain> roomToneGainsDB_;
  std::int64_t blockFrames_;
  std::int64_t channelCount_;
  std::int64_t totalFrames_;
  std::int64_t startFrame_;
  std::vector<std::optional<std::int64_t>> laterReads_;
  // Mixed samples not yet handed out: pending_[c][pendingUsed_ ...] starts
  // at programme frame pendingStart_.
  std::vector<std::vector<float>> pending_;
  std::int64_t pendingUsed_ = 0;
  std::int64_t pendingStart_;
  std::vector<std::int64_t> loopOffsets_;  // per room-tone piece, where it starts in the loop
  std::size_t pieceIndex_ = 0;
  std::int64_t cursor_ = 0;
  std::int64_t peakHeldFrames_ = 0;
  std::vector<float> gains_;  // per-frame fade gains of one step, reused
};

}  // namespace tirlow
