#include "TirlowEngine/Audio/WaveformPeaks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/ChunkReader.h"
#include "TirlowEngine/Audio/InputFingerprint.h"

namespace tirlow {

namespace {

constexpr std::uint64_t kMaximumFrames = std::uint64_t{1} << 40;
constexpr std::uint64_t kMaximumPairs = std::uint64_t{1} << 33;
constexpr double kLevelSlack = 1.000000001;

// One bucket being filled: how many frames it has and its extremes so far.
struct Bucket {
  std::int64_t filled = 0;
  float minimum = std::numeric_limits<float>::infinity();
  float maximum = -std::numeric_limits<float>::infinity();

  void close(std::vector<std::int16_t>& pairs) {
    pairs.push_back(WaveformPeaks::quantize(minimum));
    pairs.push_back(WaveformPeaks::quantize(maximum));
    *this = Bucket{};
  }
};

// Folds `frames` frames from `offset` of every channel into the buckets.
void fold(const std::vector<const float*>& channels, const std::vector<std::int64_t>& lengths, std::int64_t offset,
          std::int64_t frames, Bucket& bucket, std::vector<std::int16_t>& pairs) {
  std::int64_t at = 0;
  while (at < frames) {
    const std::int64_t step = std::min(WaveformPeaks::framesPerBucket - bucket.filled, frames - at);
    float low = bucket.minimum;
    float high = bucket.maximum;
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const std::int64_t begin = offset + at;
      const std::int64_t end = std::min(begin + step, lengths[c]);
      const float* samples = channels[c];
      for (std::int64_t i = begin; i < end; ++i) {
        low = samples[i] < low ? samples[i] : low;
        high = samples[i] > high ? samples[i] : high;
      }
    }
    bucket.minimum = low;
    bucket.maximum = high;
    bucket.filled += step;
    at += step;
    if (bucket.filled == WaveformPeaks::framesPerBucket) bucket.close(pairs);
  }
}

std::uint32_t readLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint64_t readLe64(const std::uint8_t* p) { return std::uint64_t{readLe32(p)} | std::uint64_t{readLe32(p + 4)} << 32; }

void writeLe(std::uint8_t* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i, value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::int16_t WaveformPeaks::quantize(float value) {
  if (!std::isfinite(value)) return 0;
  if (value <= -1.0f) return -32767;
  return static_cast<std::int16_t>(std::round(static_cast<double>(std::min(value, 1.0f)) * 32767.0));
}

WaveformPeaks WaveformPeaks::build(const AudioSource& source, std::int64_t chunkFrames, std::stop_token token) {
  const AudioInfo& info = source.info();
  std::vector<std::int16_t> pairs;
  pairs.reserve(static_cast<std::size_t>((info.frames + framesPerBucket - 1) / framesPerBucket) * 2);
  Bucket bucket;
  ChunkReader reader(source.shared_from_this(), 0, chunkFrames);
  std::vector<const float*> channels;
  std::vector<std::int64_t> lengths;
  for (;;) {
    if (token.stop_requested()) throw AudioError::cancelled();
    const PcmBuffer* chunk = reader.next();
    if (chunk == nullptr) break;
    channels.assign(chunk->channels().begin(), chunk->channels().end());
    lengths.assign(channels.size(), chunk->frameLength());
    fold(channels, lengths, 0, chunk->frameLength(), bucket, pairs);
  }
  if (bucket.filled > 0) bucket.close(pairs);
  return fromLevelZero(std::move(pairs), info.frames, info.sampleRate);
}

WaveformPeaks WaveformPeaks::fromChannels(const std::vector<std::vector<float>>& channels, double sampleRate) {
  const std::int64_t frames = channels.empty() ? 0 : static_cast<std::int64_t>(channels.front().size());
  std::vector<const float*> pointers;
  std::vector<std::int64_t> lengths;
  for (const auto& channel : channels) {
    pointers.push_back(channel.data());
    // A shorter later channel adds only the samples it has.
    lengths.push_back(static_cast<std::int64_t>(channel.size()));
  }
  std::vector<std::int16_t> pairs;
  pairs.reserve(static_cast<std::size_t>((frames + framesPerBucket - 1) / framesPerBucket) * 2);
  Bucket bucket;
  fold(pointers, lengths, 0, frames, bucket, pairs);
  if (bucket.filled > 0) bucket.close(pairs);
  return fromLevelZero(std::move(pairs), frames, sampleRate);
}

WaveformPeaks WaveformPeaks::fromLevelZero(std::vector<std::int16_t> levelZero, std::int64_t frames, double sampleRate) {
  WaveformPeaks peaks;
  peaks.sampleRate = sampleRate;
  peaks.frames = frames;
  peaks.levels.push_back(std::move(levelZero));
  while (peaks.levels.back().size() / 2 > 1) {
    const auto& below = peaks.levels.back();
    const std::size_t count = below.size() / 2;
    std::vector<std::int16_t> level;
    level.reserve((count + 1) / 2 * 2);
    for (std::size_t i = 0; i + 1 < count; i += 2) {
      level.push_back(std::min(below[2 * i], below[2 * i + 2]));
      level.push_back(std::max(below[2 * i + 1], below[2 * i + 3]));
    }
    if (count % 2 == 1) {
      level.push_back(below[2 * count - 2]);
      level.push_back(below[2 * count - 1]);
    }
    peaks.levels.push_back(std::move(level));
  }
  return peaks;
}

std::vector<std::uint8_t> WaveformPeaks::encoded() const {
  const std::vector<std::int16_t> none;
  const auto& zero = levels.empty() ? none : levels.front();
  std::vector<std::uint8_t> out(headerBytes + zero.size() * 2);
  std::memcpy(out.data(), "TRWP", 4);
  writeLe(&out[4], 1, 4);
  writeLe(&out[8], static_cast<std::uint64_t>(framesPerBucket), 4);
  writeLe(&out[12], std::bit_cast<std::uint64_t>(sampleRate), 8);
  writeLe(&out[20], static_cast<std::uint64_t>(frames), 8);
  writeLe(&out[28], zero.size() / 2, 8);
  for (std::size_t i = 0; i < zero.size(); ++i) writeLe(&out[headerBytes + 2 * i], static_cast<std::uint16_t>(zero[i]), 2);
  return out;
}

WaveformPeaks WaveformPeaks::decode(std::span<const std::uint8_t> blob) {
  if (blob.size() < headerBytes || std::memcmp(blob.data(), "TRWP", 4) != 0) throw DecodingError();
  if (readLe32(&blob[4]) != 1 || readLe32(&blob[8]) != framesPerBucket) throw DecodingError();
  const double rate = std::bit_cast<double>(readLe64(&blob[12]));
  if (!std::isfinite(rate) || !(rate > 0)) throw DecodingError();
  const std::uint64_t frames = readLe64(&blob[20]);
  const std::uint64_t pairs = readLe64(&blob[28]);
  if (frames > kMaximumFrames || pairs > kMaximumPairs) throw DecodingError();
  const std::uint64_t expectedPairs = (frames + framesPerBucket - 1) / framesPerBucket;
  if (pairs != expectedPairs) throw DecodingError();
  if (blob.size() != headerBytes + 4 * pairs) throw DecodingError();

  std::vector<std::int16_t> zero(static_cast<std::size_t>(pairs * 2));
  for (std::size_t i = 0; i < zero.size(); ++i) {
    const std::uint8_t* p = &blob[headerBytes + 2 * i];
    zero[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
  }
  return fromLevelZero(std::move(zero), static_cast<std::int64_t>(frames), rate);
}

std::string WaveformPeaks::cacheKey(const std::filesystem::path& url) { return inputFingerprint({url}); }

double WaveformPeaks::duration() const { return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0; }

double WaveformPeaks::bucketDuration(int level) const {
  if (!(sampleRate > 0)) return 0;
  return static_cast<double>(framesPerBucket) * std::ldexp(1.0, level) / sampleRate;
}

std::pair<float, float> WaveformPeaks::pair(int level, std::int64_t index) const {
  const auto& values = levels[static_cast<std::size_t>(level)];
  return {static_cast<float>(values[static_cast<std::size_t>(2 * index)]) / 32767.0f,
          static_cast<float>(values[static_cast<std::size_t>(2 * index + 1)]) / 32767.0f};
}

int WaveformPeaks::levelFor(double secondsPerPoint) const {
  if (levelCount() < 2) return 0;
  const double span = secondsPerPoint * kLevelSlack;
  for (int k = 1; k < levelCount(); ++k) {
    const bool fits = sampleRate > 0 ? bucketDuration(k) <= span : span >= 0;
    if (!fits) return k - 1;
  }
  return levelCount() - 1;
}

std::pair<float, float> WaveformPeaks::minMax(int level, double from, double to) const {
  const double bucket = bucketDuration(level);
  const std::int64_t count = pairCount(level);
  if (!(bucket > 0) || !std::isfinite(from) || !std::isfinite(to) || count < 1) return {0.0f, 0.0f};
  // Bucket indexes in floating point first, so that spans far outside the
  // recording clamp instead of overflowing.
  const double first = std::floor(from / bucket + 1e-9);
  const double last = std::ceil(to / bucket - 1e-9);
  const auto start = static_cast<std::int64_t>(std::clamp(first, 0.0, static_cast<double>(count)));
  auto end = static_cast<std::int64_t>(std::clamp(last, 0.0, static_cast<double>(count)));
  if (start < count && end <= start) end = start + 1;
  if (end <= start) return {0.0f, 0.0f};
  const auto& values = levels[static_cast<std::size_t>(level)];
  std::int16_t low = values[static_cast<std::size_t>(2 * start)];
  std::int16_t high = values[static_cast<std::size_t>(2 * start + 1)];
  for (std::int64_t i = start + 1; i < end; ++i) {
    low = std::min(low, values[static_cast<std::size_t>(2 * i)]);
    high = std::max(high, values[static_cast<std::size_t>(2 * i + 1)]);
  }
  return {static_cast<float>(low) / 32767.0f, static_cast<float>(high) / 32767.0f};
}

}  // namespace tirlow
