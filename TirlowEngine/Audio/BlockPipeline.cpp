#include "TirlowEngine/Audio/BlockPipeline.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "TirlowEngine/Audio/AudioError.h"

namespace tirlow {

namespace {
bool isWholeHertz(double rate) { return std::isfinite(rate) && rate == std::floor(rate) && rate < 9.0e15; }
}  // namespace

BlockPipeline::BlockPipeline(std::shared_ptr<const AudioSource> source, std::int64_t frames, std::int64_t from,
                             double rate)
    : source_(std::move(source)),
      frames_(frames),
      channelCount_(static_cast<int>(source_->info().channels)),
      position_(from),
      pending_(static_cast<std::size_t>(channelCount_)) {
  const double inputRate = source_->info().sampleRate;
  const std::int64_t sourceFrames = source_->info().frames;
  const auto total = static_cast<std::int64_t>(std::round(rate * static_cast<double>(sourceFrames) / inputRate));

  if (from >= total) {
    drained_ = true;
    toSkip_ = 0;
    sourceStart_ = 0;
  } else if (rate == inputRate) {
    sourceStart_ = from;
  } else if (!isWholeHertz(rate) || !isWholeHertz(inputRate)) {
    sourceStart_ = 0;
    toSkip_ = from;
  } else {
    const auto in = static_cast<std::int64_t>(inputRate);
    const auto out = static_cast<std::int64_t>(rate);
    const std::int64_t g = std::gcd(in, out);
    const std::int64_t stepIn = in / g;
    const std::int64_t stepOut = out / g;
    const std::int64_t periods = (warmUpFrames + stepIn - 1) / stepIn;
    const std::int64_t k = std::max<std::int64_t>(from / stepOut - periods, 0);
    sourceStart_ = k * stepIn;
    toSkip_ = from - k * stepOut;
  }

  reader_ = std::make_unique<ChunkReader>(source_, std::min(sourceFrames, sourceStart_), chunkFrames);
  resampler_ = std::make_unique<Resampler>(inputRate, channelCount_, source_->fileName(), rate);
  consumer_ = [this](const PcmBuffer& output) { accept(output); };
}

void BlockPipeline::accept(const PcmBuffer& output) {
  const std::int64_t length = output.frameLength();
  const std::int64_t dropped = std::min(toSkip_, length);
  toSkip_ -= dropped;
  if (length <= dropped) return;
  for (int c = 0; c < channelCount_; ++c) {
    const float* samples = output.channel(c);
    pending_[static_cast<std::size_t>(c)].insert(pending_[static_cast<std::size_t>(c)].end(), samples + dropped,
                                                  samples + length);
  }
}

std::optional<AudioBlock> BlockPipeline::next() {
  if (!fileExists(source_->url())) throw AudioError::missing(source_->fileName());
  while (pendingFrames() < frames_ && !drained_) {
    if (const PcmBuffer* chunk = reader_->next()) {
      resampler_->feed(*chunk, consumer_);
    } else {
      drained_ = true;
      resampler_->finish(consumer_);
    }
  }
  const std::int64_t n = std::min(pendingFrames(), frames_);
  if (n == 0) return std::nullopt;

  AudioBlock block;
  block.start = position_;
  block.channels.resize(static_cast<std::size_t>(channelCount_));
  for (int c = 0; c < channelCount_; ++c) {
    auto& channel = pending_[static_cast<std::size_t>(c)];
    block.channels[static_cast<std::size_t>(c)].assign(channel.begin() + pendingUsed_, channel.begin() + pendingUsed_ + n);
  }
  pendingUsed_ += n;
  // Drop what was handed out once it outweighs what is left.
  if (pendingUsed_ >= pendingFrames()) {
    for (auto& channel : pending_) channel.erase(channel.begin(), channel.begin() + pendingUsed_);
    pendingUsed_ = 0;
  }
  position_ += n;
  return block;
}

}  // namespace tirlow
