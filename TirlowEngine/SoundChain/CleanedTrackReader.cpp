#include "TirlowEngine/SoundChain/CleanedTrackReader.h"

#include <algorithm>
#include <cmath>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/SoundChain/Precondition.h"

namespace tirlow {

CleanedTrackReader::CleanedTrackReader(std::shared_ptr<const AudioSource> track, double rate,
                                       std::unique_ptr<NoiseReducer> reducer, std::int64_t chunkFrames,
                                       std::optional<LevelChoice> level, bool fromTheStart)
    : channelCount_(track->info().channels),
      track_(std::move(track)),
      rate_(rate),
      chunkFrames_(chunkFrames),
      reducer_(std::move(reducer)),
      level_(std::move(level)),
      fromTheStart_(fromTheStart),
      buffer_(std::size_t(channelCount_)) {}

void CleanedTrackReader::dropBefore(std::int64_t frame) {
  const std::int64_t held = bufferedFrames();
  const std::int64_t drop = std::clamp<std::int64_t>(frame - (produced_ - held), 0, held);
  if (drop == 0) return;
  for (auto& channel : buffer_) channel.erase(channel.begin(), channel.begin() + drop);
}

void CleanedTrackReader::append(AudioBlock block) {
  const std::int64_t frames = block.frames();
  if (frames == 0) return;
  precondition(block.start == produced_, "CleanedTrackReader", "cleaned frames that continue the buffer");
  if (level_ && level_->plan) level_->plan->apply(block, level_->track, rate_);
  for (std::size_t c = 0; c < buffer_.size(); ++c) {
    buffer_[c].insert(buffer_[c].end(), block.channels[c].begin(), block.channels[c].end());
  }
  produced_ += frames;
  peakHeldFrames_ = std::max(peakHeldFrames_, bufferedFrames());
  dropBefore(keepFrom_);
}

std::vector<std::vector<float>> CleanedTrackReader::read(std::int64_t frame, std::int64_t count,
                                                         const std::stop_token& token) {
  precondition(count >= 0, "CleanedTrackReader::read", "a count of at least 0");
  const std::int64_t a = frame;
  const std::int64_t e = a + count;
  if (!started_) {
    started_ = true;
    const std::int64_t start =
        fromTheStart_ ? 0 : std::max<std::int64_t>(0, earliest(a) - std::llround(preRollSeconds * rate_));
    inputStart_ = start;
    produced_ = start;
    pipeline_ = std::make_unique<BlockPipeline>(track_, chunkFrames_, start, rate_);
  }

  keepFrom_ = earliest(a);
  dropBefore(keepFrom_);

  while (!inputDone_ && produced_ < e) {
    if (token.stop_requested()) throw AudioError::cancelled();
    auto block = pipeline_->next();
    if (!block) {
      inputDone_ = true;
      pipeline_.reset();
      append(reducer_->finish());
      break;
    }
    append(reducer_->process(block->start, block->channels));
  }

  std::vector<std::vector<float>> result(std::size_t(channelCount_), std::vector<float>(std::size_t(count), 0.0f));
  const std::int64_t held = bufferedFrames();
  const std::int64_t heldFrom = produced_ - held;
  const std::int64_t from = std::max(a, heldFrom);
  const std::int64_t to = std::min(e, produced_);
  if (to > from) {
    for (std::size_t c = 0; c < buffer_.size(); ++c) {
      std::copy(buffer_[c].begin() + (from - heldFrom), buffer_[c].begin() + (to - heldFrom),
                result[c].begin() + (from - a));
    }
  }

  keepFrom_ = earliest(e);
  dropBefore(keepFrom_);
  return result;
}

}  // namespace tirlow
