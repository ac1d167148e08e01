#include "Dezerezizi/Foundation/AudioStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace dezerezizi {

namespace {
const char* describe(AudioStreamError::Case which) {
  switch (which) {
    case AudioStreamError::Case::bufferTooSmall: return "The audio stream's buffer is smaller than one chunk.";
    case AudioStreamError::Case::invalidChunkSkip:
      return "The audio stream's step must be at least one sample and at most one chunk.";
    case AudioStreamError::Case::invalidChunkDuration: return "The audio stream's chunk must be at least one sample.";
    case AudioStreamError::Case::invalidSampleRate: return "The audio stream's sample rate must be a positive number.";
    case AudioStreamError::Case::invalidTimestamp: return "The audio block's timestamp is not a usable time.";
  }
  return "The audio stream cannot be used.";
}

// Whole samples in `seconds` at `rate`, halves away from zero; none when the
// product is not a number that a sample count can hold. Counts stay well
// inside 64 bits so that sums of them cannot overflow.
constexpr double largestCount = 9007199254740992.0;  // 2^53

std::optional<std::int64_t> samplesIn(double seconds, double rate) {
  const double product = seconds * rate;
  if (!std::isfinite(product) || std::abs(product) > largestCount) return std::nullopt;
  return static_cast<std::int64_t>(std::round(product));
}

double checkedRate(double rate) {
  if (!(rate > 0) || !std::isfinite(rate)) throw AudioStreamError(AudioStreamError::Case::invalidSampleRate);
  return rate;
}

std::int64_t chunkSamples(double duration, double rate) {
  const auto size = samplesIn(duration, rate);
  if (!size || *size < 1) throw AudioStreamError(AudioStreamError::Case::invalidChunkDuration);
  return *size;
}

std::int64_t skipSamples(double skip, double rate, std::int64_t chunkSize) {
  const auto size = samplesIn(skip, rate);
  if (!size || *size < 1 || *size > chunkSize) throw AudioStreamError(AudioStreamError::Case::invalidChunkSkip);
  return *size;
}
}  // namespace

AudioStreamError::AudioStreamError(Case which) : std::runtime_error(describe(which)), case_(which) {}

AudioStream::AudioStream(double sampleRate, double chunkDuration, std::optional<double> chunkSkip,
                         std::optional<double> bufferCapacity, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy)
    : sampleRate_(checkedRate(sampleRate)),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(chunkSamples(chunkDuration_, sampleRate_)),
      skipSize_(skipSamples(chunkSkip_, sampleRate_, chunkSize_)),
      chunkingStrategy_(chunkingStrategy),
      converter_(sampleRate_, AudioConverter::ResamplerQuality::balanced),
      live_(sampleRate_, AudioConverter::ResamplerQuality::balanced) {
  const auto capacity = samplesIn(bufferCapacity.value_or(chunkDuration_ + chunkSkip_), sampleRate_);
  if (!capacity || *capacity < chunkSize_) throw AudioStreamError(AudioStreamError::Case::bufferTooSmall);
  if (!std::isfinite(streamStartTime)) throw AudioStreamError(AudioStreamError::Case::invalidTimestamp);
  buffer_.assign(static_cast<std::size_t>(*capacity), 0.0f);

  switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
      writeIndex_ = chunkSize_ - skipSize_;
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
      break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
      writeIndex_ = 0;
      temporaryChunkSize_ = skipSize_;
      bufferStartTime_ = streamStartTime;
      break;
    case AudioStreamStartupStrategy::waitForFullChunk:
      writeIndex_ = 0;
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime;
      break;
  }
}

void AudioStream::bind(Callback callback) {
  auto shared = std::make_shared<const Callback>(std::move(callback));
  std::unique_lock lock(mutex_);
  callback_ = std::move(shared);
}

void AudioStream::bind(Callback callback, std::shared_ptr<platform::Executor> executor) {
  bind(Callback([callback = std::make_shared<Callback>(std::move(callback)), executor = std::move(executor)](
                    std::vector<float> chunk, double start) {
    executor->post([callback, chunk = std::move(chunk), start]() mutable {
      try {
        (*callback)(std::move(chunk), start);
      } catch (...) {
        // Failures of asynchronous receivers do not reach the writer.
      }
    });
  }));
}

void AudioStream::unbind() {
  std::unique_lock lock(mutex_);
  callback_.reset();
}

std::shared_ptr<const AudioStream::Callback> AudioStream::currentCallback() const {
  std::shared_lock lock(mutex_);
  return callback_;
}

bool AudioStream::hasNewChunk() const {
  std::shared_lock lock(mutex_);
  return !ready_.empty() || writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> timestamp) {
  writeSamples(samples, timestamp, false);
}

void AudioStream::writeSamples(std::span<const float> samples, std::optional<double> timestamp, bool keepEvery) {
  if (samples.empty()) return;
  const auto n = static_cast<std::int64_t>(samples.size());
  std::optional<std::int64_t> target;
  if (timestamp) {
    target = samplesIn(*timestamp, sampleRate_);
    if (!target) throw AudioStreamError(AudioStreamError::Case::invalidTimestamp);
  }
  {
    std::unique_lock lock(mutex_);
    // A converted burst may be larger than the buffer's free room; with a
    // receiver bound, full chunks leave as it arrives.
    const bool drain = keepEvery && callback_ && chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip;
    if (target) {
      const auto start = samplesIn(bufferStartTime_, sampleRate_).value_or(0);
      const std::int64_t expected = start + writeIndex_ + n;
      const std::int64_t gap = *target - expected;
      if (gap > 0 && drain) {
        // A buffer of silence carries every held sample out; a longer gap
        // only moves time on.
        const std::int64_t carried = std::min(gap, capacity());
        appendKeepingEvery(nullptr, carried);
        if (gap > carried) insertSilence(gap - carried, 0);
      } else if (gap > 0) {
        insertSilence(gap, n);
      } else if (gap < 0) {
        writeIndex_ += gap;
        if (writeIndex_ < 0) {
          bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
          writeIndex_ = 0;
        }
      }
    }
    if (drain) {
      appendKeepingEvery(samples.data(), n);
    } else {
      append(samples);
    }
  }
  deliver();
}

std::pair<std::vector<float>, std::optional<double>> AudioStream::convertLive(const AudioPCMBuffer& buffer,
                                                                              std::optional<double> timestamp) {
  std::lock_guard lock(liveMutex_);
  std::vector<float> samples;
  const double rate = buffer.format().sampleRate;
  if (buffer.frameLength() > 0 && live_.isRunning() && rate != liveSourceRate_) {
    // Another rate: the old run ends here and a new one begins.
    samples = live_.finish();
    liveIn_ = 0;
    liveOut_ = 0;
  }
  std::vector<float> converted;
  try {
    converted = live_.convert(buffer);
  } catch (...) {
    liveIn_ = 0;
    liveOut_ = 0;
    throw;
  }
  if (buffer.frameLength() <= 0) return {std::move(samples), std::nullopt};
  liveSourceRate_ = rate;
  liveIn_ += buffer.frameLength();
  liveOut_ += static_cast<std::int64_t>(converted.size());
  samples.insert(samples.end(), converted.begin(), converted.end());
  if (timestamp && live_.isRunning()) {
    const double held = static_cast<double>(liveIn_) * sampleRate_ / rate - static_cast<double>(liveOut_);
    *timestamp -= std::max(0.0, held) / sampleRate_;
  }
  return {std::move(samples), timestamp};
}

void AudioStream::write(const AudioPCMBuffer& buffer, std::optional<double> timestamp) {
  auto [samples, at] = convertLive(buffer, timestamp);
  writeSamples(samples, at, true);
}

void AudioStream::write(const AudioSampleBuffer& sampleBuffer, std::optional<double> timestamp) {
  const auto pcm = converter_.makePCMBuffer(sampleBuffer);
  write(pcm, timestamp);
}

void AudioStream::flush() {
  std::vector<float> tail;
  {
    std::lock_guard lock(liveMutex_);
    tail = live_.finish();
    liveIn_ = 0;
    liveOut_ = 0;
  }
  writeSamples(tail, std::nullopt, true);
}

void AudioStream::deliver() {
  auto callback = currentCallback();
  while (callback) {
    auto chunk = nextChunk();
    if (!chunk) return;
    (*callback)(std::move(chunk->samples), chunk->startTime);
    callback = currentCallback();
  }
}

std::optional<AudioStream::Chunk> AudioStream::nextChunk() {
  {
    std::shared_lock lock(mutex_);
    if (ready_.empty() && writeIndex_ < temporaryChunkSize_) return std::nullopt;
  }
  std::unique_lock lock(mutex_);
  if (!ready_.empty()) {
    Chunk chunk = std::move(ready_.front());
    ready_.pop_front();
    return chunk;
  }
  return takeLocked();
}

std::int64_t AudioStream::limit() const noexcept {
  return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
}

std::int64_t AudioStream::makeRoom(std::int64_t count, std::int64_t capacity, std::int64_t limit) {
  std::int64_t end = writeIndex_ + count;
  if (end > capacity) {
    drop(end - limit);
    end = limit;
  }
  if (end <= 0) {
    writeIndex_ = end;
    return 0;
  }
  if (writeIndex_ >= 0) return count;
  // More was dropped than the buffer held: keep the newest incoming part.
  const std::int64_t keep = count + writeIndex_;
  writeIndex_ = 0;
  return keep;
}

void AudioStream::drop(std::int64_t count) {
  if (count < writeIndex_) {
    std::memmove(buffer_.data(), buffer_.data() + count, static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
  }
  writeIndex_ -= count;
  bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

void AudioStream::insertSilence(std::int64_t gap, std::int64_t blockSize) {
  const std::int64_t keep = makeRoom(gap, capacity() - blockSize, limit() - blockSize);
  if (keep > 0) {
    std::fill_n(buffer_.begin() + writeIndex_, keep, 0.0f);
    writeIndex_ += keep;
  }
}

void AudioStream::append(std::span<const float> samples) {
  const auto n = static_cast<std::int64_t>(samples.size());
  const std::int64_t keep = makeRoom(n, capacity(), limit());
  if (keep > 0) {
    std::memcpy(buffer_.data() + writeIndex_, samples.data() + (n - keep), static_cast<std::size_t>(keep) * sizeof(float));
    writeIndex_ += keep;
  }
}

void AudioStream::appendKeepingEvery(const float* samples, std::int64_t count) {
  while (count > 0) {
    const std::int64_t room = capacity() - writeIndex_;
    if (room <= 0) {
      // A full buffer always holds a chunk (it is at least one chunk long),
      // and taking chunks frees a step at the latest once ramp-up is over.
      ready_.push_back(*takeLocked());
      continue;
    }
    const std::int64_t k = std::min(room, count);
    if (samples) {
      std::memcpy(buffer_.data() + writeIndex_, samples, static_cast<std::size_t>(k) * sizeof(float));
      samples += k;
    } else {
      std::fill_n(buffer_.begin() + writeIndex_, k, 0.0f);
    }
    writeIndex_ += k;
    count -= k;
  }
}

std::optional<AudioStream::Chunk> AudioStream::takeLocked() {
  if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
  const bool full = temporaryChunkSize_ == chunkSize_;
  Chunk chunk;
  if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
    chunk.samples.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
    chunk.startTime = bufferStartTime_;
    if (full) drop(skipSize_);
  } else {
    const std::int64_t first = writeIndex_ - temporaryChunkSize_;
    chunk.samples.assign(buffer_.begin() + first, buffer_.begin() + writeIndex_);
    chunk.startTime = bufferStartTime_ + static_cast<double>(first) / sampleRate_;
    if (full) drop(writeIndex_ - overlapSize());
  }
  if (!full) temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
  return chunk;
}

}  // namespace dezerezizi
