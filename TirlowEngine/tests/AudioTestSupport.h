// Fixture files and small helpers shared by the audio input tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TirlowEngine/Audio/AudioError.h"

namespace tirlow::testing {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(TIRLOW_SOURCE_DIR) / "platform/audio/tests/fixtures" / name;
}

// In one read: a character at a time is slow in the tests' build.
inline std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The samples of a 16-bit PCM WAV fixture, per channel, from its data chunk.
inline std::vector<std::vector<float>> wavSamples(const std::filesystem::path& path) {
  const auto bytes = bytesOf(path);
  const auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes[at + static_cast<std::size_t>(i)];
    return v;
  };
  std::size_t at = 12;
  std::size_t channels = 1;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = le(at + 4, 4);
    if (std::string(&bytes[at], &bytes[at] + 4) == "fmt ") channels = le(at + 10, 2);
    if (std::string(&bytes[at], &bytes[at] + 4) == "data") break;
    at += 8 + size + (size & 1);
  }
  const std::size_t frames = le(at + 4, 4) / (2 * channels);
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      out[c][i] = static_cast<float>(static_cast<std::int16_t>(le(at + 8 + (i * channels + c) * 2, 2))) / 32768.0f;
    }
  }
  return out;
}

// Runs `body` and returns the AudioError it throws (a failure if none).
template <class F>
AudioError audioErrorOf(F&& body) {
  try {
    body();
  } catch (const AudioError& error) {
    return error;
  }
  ADD_FAILURE() << "no AudioError";
  return AudioError::diskFull();
}

// The lag (around `around`, within `range`) at which `decoded` best matches
// `source`.
inline int bestLag(const std::vector<float>& source, const std::vector<float>& decoded, int around, int range) {
  int best = around;
  double bestScore = -1e300;
  for (int lag = around - range; lag <= around + range; ++lag) {
    double score = 0;
    for (std::size_t i = 2000; i + 2000 < source.size(); ++i) {
      const auto j = static_cast<std::ptrdiff_t>(i) + lag;
      if (j >= 0 && j < static_cast<std::ptrdiff_t>(decoded.size())) score += source[i] * decoded[static_cast<std::size_t>(j)];
    }
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

}  // namespace tirlow::testing
