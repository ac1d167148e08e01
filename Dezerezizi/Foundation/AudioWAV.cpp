#include "Dezerezizi/Foundation/AudioWAV.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dezerezizi {

namespace {
void putText(std::vector<std::byte>& out, const char (&text)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(text[i]));
}
void put16(std::vector<std::byte>& out, std::uint16_t value) {
  out.push_back(static_cast<std::byte>(value & 0xFF));
  out.push_back(static_cast<std::byte>(value >> 8));
}
void put32(std::vector<std::byte>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

std::int16_t pcmOf(float sample) {
  if (!(sample < 1.0f)) return 32767;  // 1 and above, and NaN
  return static_cast<std::int16_t>(std::trunc(std::max(sample, -1.0f) * 32767.0f));
}
// Rates outside 32 bits are the caller's error; they must not be undefined
// behaviour, so they saturate.
std::uint32_t truncatedU32(double value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}
}  // namespace

std::vector<std::byte> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
  float scale = 1.0f;
  if (normalize) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    if (peak > 0) scale = peak;
  }
  const auto dataSize = static_cast<std::uint32_t>(2 * samples.size());
  const auto rate = truncatedU32(sampleRate);
  const auto byteRate = truncatedU32(2 * sampleRate);

  std::vector<std::byte> out;
  out.reserve(44 + dataSize);
  putText(out, "RIFF");
  put32(out, 36 + dataSize);
  putText(out, "WAVE");
  putText(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, rate);
  put32(out, byteRate);
  put16(out, 2);
  put16(out, 16);
  putText(out, "data");
  put32(out, dataSize);
  for (float s : samples) put16(out, static_cast<std::uint16_t>(pcmOf(s / scale)));
  return out;
}

}  // namespace dezerezizi
