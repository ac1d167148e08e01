#include "platform/audio/Encoding/WavFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace platform::audio {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

constexpr std::uint64_t plainLimit = 0xFFFFFFFFull;

}  // namespace

WavFileWriter::WavFileWriter(ByteSink& sink, int channels, double sampleRate, bool rf64)
    : sink_(sink),
      channels_(std::max(channels, 1)),
      sampleRate_(std::uint32_t(std::clamp(std::llround(sampleRate), 1LL, 0xFFFFFFFFLL))),
      rf64_(rf64) {}

std::vector<std::uint8_t> WavFileWriter::header(std::uint64_t dataBytes) const {
  const std::uint64_t padded = dataBytes + (dataBytes & 1);
  const std::uint16_t blockAlign = std::uint16_t(3 * channels_);
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t(rf64HeaderBytes));
  if (rf64_) {
    const std::uint64_t riffBytes = std::uint64_t(rf64HeaderBytes) - 8 + padded;
    putTag(out, "RF64");
    put32(out, 0xFFFFFFFFu);
    putTag(out, "WAVE");
    putTag(out, "ds64");
    put32(out, 28);
    put64(out, riffBytes);
    put64(out, dataBytes);
    put64(out, dataBytes / blockAlign);
    put32(out, 0);
  } else {
    putTag(out, "RIFF");
    put32(out, std::uint32_t(std::min<std::uint64_t>(std::uint64_t(headerBytes) - 8 + padded, plainLimit)));
    putTag(out, "WAVE");
  }
  putTag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, std::uint16_t(channels_));
  put32(out, sampleRate_);
  put32(out, sampleRate_ * blockAlign);
  put16(out, blockAlign);
  put16(out, 24);
  putTag(out, "data");
  put32(out, rf64_ ? 0xFFFFFFFFu : std::uint32_t(std::min(dataBytes, plainLimit)));
  return out;
}

int WavFileWriter::start() {
  const auto bytes = header(0);
  return -sink_.write(bytes.data(), bytes.size());
}

void WavFileWriter::pack24(const float* const* channels, int channelCount, std::size_t count, std::uint8_t* out) {
  const std::size_t stride = std::size_t(3 * channelCount);
  const __m128 scale = _mm_set1_ps(8388608.0f);
  const __m128 lowest = _mm_set1_ps(-8388608.0f);
  const __m128 highest = _mm_set1_ps(8388607.0f);
  alignas(16) std::int32_t steps[4];
  for (int c = 0; c < channelCount; ++c) {
    const float* in = channels[c];
    std::uint8_t* o = out + 3 * c;
    std::size_t i = 0;
    // Four at a time: NaN becomes 0, then clip, then round to nearest even.
    for (; i + 4 <= count; i += 4) {
      __m128 v = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
      v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
      v = _mm_min_ps(_mm_max_ps(v, lowest), highest);
      _mm_store_si128(reinterpret_cast<__m128i*>(steps), _mm_cvtps_epi32(v));
      for (int k = 0; k < 4; ++k, o += stride) {
        o[0] = std::uint8_t(steps[k]);
        o[1] = std::uint8_t(steps[k] >> 8);
        o[2] = std::uint8_t(steps[k] >> 16);
      }
    }
    for (; i < count; ++i, o += stride) {
      float v = in[i] * 8388608.0f;
      v = v == v ? std::clamp(v, -8388608.0f, 8388607.0f) : 0.0f;
      const std::int32_t s = std::int32_t(std::nearbyint(v));
      o[0] = std::uint8_t(s);
      o[1] = std::uint8_t(s >> 8);
      o[2] = std::uint8_t(s >> 16);
    }
  }
}

int WavFileWriter::write(const float* const* channels, std::size_t frames) {
  if (frames == 0) return 0;
  const std::size_t bytes = frames * 3 * std::size_t(channels_);
  if (scratch_.size() < bytes) scratch_.resize(bytes);
  pack24(channels, channels_, frames, scratch_.data());
  if (const int error = sink_.write(scratch_.data(), bytes)) return -error;
  frames_ += std::int64_t(frames);
  return 0;
}

int WavFileWriter::finish() {
  const std::uint64_t dataBytes = std::uint64_t(frames_) * 3 * std::uint64_t(channels_);
  if (!rf64_ && std::uint64_t(headerBytes) - 8 + dataBytes + (dataBytes & 1) > plainLimit) return -EFBIG;
  if (dataBytes & 1) {
    const std::uint8_t pad = 0;
    if (const int error = sink_.write(&pad, 1)) return -error;
  }
  const auto bytes = header(dataBytes);
  if (const int error = sink_.seek(0)) return -error;
  if (const int error = sink_.write(bytes.data(), bytes.size())) return -error;
  return 0;
}

}  // namespace platform::audio
