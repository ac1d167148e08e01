// Helpers of the export tests: files decoded by the ffmpeg command-line
// tool (an independent reader of what the encoders wrote), measured by
// libebur128 as the reference meter.
#pragma once

#include <ebur128.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SignalFixtures.h"

namespace tirlow::testing {

inline std::string quotedPath(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Standard output of a shell command; throws when it fails.
inline std::string commandOutput(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

struct DecodedFile {
  int sampleRate = 0;
  int channels = 0;
  std::string codec;
  Channels samples;
  std::int64_t frames() const { return samples.empty() ? 0 : std::int64_t(samples[0].size()); }
};

// The samples of a file with `channels` channels, decoded by ffmpeg to
// 32-bit float at the file's own rate.
inline Channels decodeSamplesWithFfmpeg(const std::filesystem::path& file, int channels) {
  const std::string raw = commandOutput("ffmpeg -v error -i " + quotedPath(file) + " -f f32le -c:a pcm_f32le -");
  std::vector<float> interleaved(raw.size() / sizeof(float));
  std::memcpy(interleaved.data(), raw.data(), interleaved.size() * sizeof(float));
  return deinterleave(interleaved, std::size_t(channels));
}

// Decodes with ffmpeg to 32-bit float at the file's own rate.
inline DecodedFile decodeWithFfmpeg(const std::filesystem::path& file) {
  DecodedFile decoded;
  const std::string probe = commandOutput(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of "
      "default=noprint_wrappers=1 " +
      quotedPath(file));
  for (std::size_t at = 0; at < probe.size();) {
    const std::size_t end = probe.find('\n', at);
    const std::string line = probe.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? probe.size() : end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "sample_rate") decoded.sampleRate = std::stoi(value);
    if (key == "channels") decoded.channels = std::stoi(value);
    if (key == "codec_name") decoded.codec = value;
  }
  if (decoded.channels < 1) throw std::runtime_error("ffprobe found no audio in " + file.string());
  decoded.samples = decodeSamplesWithFfmpeg(file, decoded.channels);
  return decoded;
}

struct ReferenceLevels {
  double loudness = 0;
  double truePeak = 0;
};

// Integrated loudness and true peak by libebur128.
inline ReferenceLevels referenceLevels(const Channels& channels, double rate) {
  ebur128_state* state =
      ebur128_init(unsigned(channels.size()), unsigned(std::lround(rate)), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  const auto interleaved = interleave(channels);
  ebur128_add_frames_float(state, interleaved.data(), channels[0].size());
  ReferenceLevels levels;
  ebur128_loudness_global(state, &levels.loudness);
  double peak = 0;
  for (unsigned c = 0; c < channels.size(); ++c) {
    double p = 0;
    ebur128_true_peak(state, c, &p);
    peak = std::max(peak, p);
  }
  levels.truePeak = 20 * std::log10(peak);
  ebur128_destroy(&state);
  return levels;
}

// In one read: a character at a time is slow in the tests' build.
inline std::vector<unsigned char> fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

struct EditList {
  std::int64_t movieTimescale = 0;
  std::int64_t duration = -1;   // of the first segment, in the movie timescale
  std::int64_t mediaTime = -1;  // where it starts in the track
};

// Reads the movie header's timescale and the first edit of an MPEG-4 file.
inline EditList mpeg4EditList(const std::filesystem::path& file) {
  const auto data = fileBytes(file);
  const auto be = [&](std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | data.at(at + std::size_t(i));
    return v;
  };
  EditList list;
  std::vector<std::pair<std::size_t, std::size_t>> spans = {{0, data.size()}};
  while (!spans.empty()) {
    auto [at, end] = spans.back();
    spans.pop_back();
    while (at + 8 <= end) {
      std::uint64_t size = be(at, 4);
      std::size_t header = 8;
      if (size == 1) {
        size = be(at + 8, 8);
        header = 16;
      }
      if (size < header) break;
      const std::string type(data.begin() + long(at) + 4, data.begin() + long(at) + 8);
      if (type == "moov" || type == "trak" || type == "edts") spans.emplace_back(at + header, at + size);
      const bool v1 = data.at(at + 8) == 1;
      if (type == "mvhd") list.movieTimescale = std::int64_t(be(at + (v1 ? 28 : 20), 4));
      if (type == "elst" && be(at + 12, 4) > 0) {
        list.duration = std::int64_t(be(at + 16, v1 ? 8 : 4));
        list.mediaTime = v1 ? std::int64_t(be(at + 24, 8)) : std::int32_t(be(at + 20, 4));
      }
      at += std::size_t(size);
    }
  }
  return list;
}

}  // namespace tirlow::testing
