// Reads one track straight from its file, resampled to the graph's rate,
// for the splice renderer: original sound, and cleaned sound without noise
// reduction. It reopens the file at every piece, so a piece can start
// anywhere in the source, and moves only forward within a piece.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/BlockPipeline.h"
#include "TirlowEngine/SoundChain/SpliceRenderer.h"

namespace tirlow {

class FileTrackReader final : public SpliceTrackReader {
 public:
  FileTrackReader(std::shared_ptr<const AudioSource> track, double rate, std::int64_t blockFrames,
                  std::optional<LevelChoice> level);

  std::int64_t channelCount() const override { return channelCount_; }

  // Frames the reader no longer holds (before an earlier read's end within
  // a piece) are zeros. Does not poll the token; throws AudioError.
  std::vector<std::vector<float>> read(std::int64_t frame, std::int64_t count, const std::stop_token& token) override;

  // Drops the open pipeline, so that the next read reopens the track at its
  // own start frame.
  void beginPiece(std::optional<std::int64_t> laterReads) override;

 private:
  std::int64_t bufferedFrames() const noexcept {
    return buffer_.empty() ? 0 : std::int64_t(buffer_.front().size());
  }

  std::shared_ptr<const AudioSource> track_;
  double rate_;
  std::int64_t blockFrames_;
  std::optional<LevelChoice> level_;
  std::int64_t channelCount_;
  std::unique_ptr<BlockPipeline> reader_;
  std::vector<std::vector<float>> buffer_;
  std::int64_t readStart_ = 0;
  bool readerDone_ = false;
};

}  // namespace tirlow
