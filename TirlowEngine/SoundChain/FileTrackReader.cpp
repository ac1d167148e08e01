#include "TirlowEngine/SoundChain/FileTrackReader.h"

#include <algorithm>

#include "TirlowEngine/SoundChain/Precondition.h"

namespace tirlow {

FileTrackReader::FileTrackReader(std::shared_ptr<const AudioSource> track, double rate, std::int64_t blockFrames,
                                 std::optional<LevelChoice> level)
    : track_(std::move(track)),
      rate_(rate),
      blockFrames_(blockFrames),
      level_(std::move(level)),
      channelCount_(track_->info().channels) {}

void FileTrackReader::beginPiece(std::optional<std::int64_t>) {
  reader_.reset();
  buffer_.clear();
  readerDone_ = false;
}

std::vector<std::vector<float>> FileTrackReader::read(std::int64_t frame, std::int64_t count, const std::stop_token&) {
  precondition(count >= 0, "FileTrackReader::read", "a count of at least 0");
  const std::int64_t a = frame;
  const std::int64_t e = a + count;
  if (!reader_ && !readerDone_) {
    readStart_ = std::max<std::int64_t>(a, 0);
    reader_ = std::make_unique<BlockPipeline>(track_, blockFrames_, readStart_, rate_);
    buffer_.assign(std::size_t(channelCount_), {});
  }
  while (!readerDone_ && readStart_ + bufferedFrames() < e) {
    auto block = reader_->next();
    if (!block) {
      readerDone_ = true;
      reader_.reset();
      break;
    }
    if (buffer_.empty()) buffer_.assign(std::size_t(channelCount_), {});
    for (std::size_t c = 0; c < buffer_.size(); ++c) {
      const auto& channel = block->channels[c];
      buffer_[c].insert(buffer_[c].end(), channel.begin(), channel.end());
    }
  }

  AudioBlock result(a, std::vector<std::vector<float>>(std::size_t(channelCount_), std::vector<float>(std::size_t(count), 0.0f)));
  const std::int64_t held = bufferedFrames();
  const std::int64_t from = std::max(a, readStart_);
  const std::int64_t to = std::min(e, readStart_ + held);
  if (to > from) {
    for (std::size_t c = 0; c < buffer_.size(); ++c) {
      std::copy(buffer_[c].begin() + (from - readStart_), buffer_[c].begin() + (to - readStart_),
                result.channels[c].begin() + (from - a));
    }
  }
  // Frames before the read's end are never read again from this pipeline.
  const std::int64_t drop = std::clamp<std::int64_t>(e - readStart_, 0, held);
  if (drop > 0) {
    for (auto& channel : buffer_) channel.erase(channel.begin(), channel.begin() + drop);
    readStart_ += drop;
  }

  if (level_ && level_->plan) level_->plan->apply(result, level_->track, rate_);
  return std::move(result.channels);
}

}  // namespace tirlow
