// A one-hour interview of two speakers (10,000 words) as a project, and a
// recording to go with it, the same on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Tirlow/tests/support/HourAnalysis.h"
#include "TirlowCore/Project/ProjectFile.h"

namespace tirlow::testing {

// The hour as a project of Ana and Ben with one recording.
inline ProjectFile hourProject() {
  ProjectFile project;
  project.speakers = {SpeakerInfo{"Ana"}, SpeakerInfo{"Ben"}};
  project.analysis = hourAnalysis(10000);
  project.sensitivity = 0.5;
  return project;
}

// A mono 16-bit WAV recording of the analysis at `rate`: a voiced tone
// under each word, near silence between them, written in one pass.
inline void writeRecording(const std::filesystem::path& file, const Analysis& analysis, int rate = 8000) {
  const auto count = std::size_t(analysis.duration * rate);
  const auto& words = analysis.transcript.words;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = std::uint32_t(count * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(std::uint32_t(rate));
  u32(std::uint32_t(rate * 2));
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  std::vector<std::int16_t> block;
  block.reserve(65536);
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = double(i) / rate;
    while (next < words.size() && words[next].end <= t) ++next;
    double amplitude = 0.01;
    if (next < words.size() && t >= words[next].start) {
      const auto& word = words[next];
      const double shape = std::sin(M_PI * (t - word.start) / std::max(0.01, word.end - word.start));
      amplitude = 0.15 + 0.6 * std::abs(shape * std::sin(t * 23.0 + double(next)));
    }
    block.push_back(std::int16_t(32767 * amplitude * std::sin(t * 2 * M_PI * 180)));
    if (block.size() == block.capacity()) {
      out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 2));
      block.clear();
    }
  }
  out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 2));
}

}  // namespace tirlow::testing
