// Test signals: sines, noise and impulses made in C++, and signals made by
// sox (and espeak-ng) at test time in a private temporary folder.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Files/PrivateTemp.h"

namespace tirlow::testing {

using Channels = std::vector<std::vector<float>>;

inline std::vector<float> sine(double frequency, double amplitude, double seconds, double rate,
                               double phase = 0) {
  std::vector<float> x(std::size_t(std::llround(seconds * rate)));
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate + phase));
  }
  return x;
}

inline std::vector<float> noise(std::size_t frames, double amplitude, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0, amplitude);
  std::vector<float> x(frames);
  for (float& v : x) v = float(std::clamp(normal(random), -1.0, 1.0));
  return x;
}

// Splits interleaved samples into channels.
inline Channels deinterleave(const std::vector<float>& interleaved, std::size_t channels) {
  Channels out(channels, std::vector<float>(interleaved.size() / channels));
  for (std::size_t i = 0; i < out[0].size(); ++i) {
    for (std::size_t c = 0; c < channels; ++c) out[c][i] = interleaved[i * channels + c];
  }
  return out;
}

inline std::vector<float> interleave(const Channels& channels) {
  std::vector<float> out(channels.size() * channels[0].size());
  for (std::size_t i = 0; i < channels[0].size(); ++i) {
    for (std::size_t c = 0; c < channels.size(); ++c) out[i * channels.size() + c] = channels[c][i];
  }
  return out;
}

// Runs external tools in a folder of its own and reads what they write.
class ToolFolder {
 public:
  ToolFolder() : folder_(platform::PrivateTempFolder::create("tirlow-loudness-")) {}

  std::filesystem::path path(const std::string& name) const { return folder_.path() / name; }

  void run(const std::string& command) const {
    const std::string line = command + " 2>" + quoted(path("stderr.txt"));
    if (std::system(line.c_str()) != 0) throw std::runtime_error("command failed: " + command);
  }

  // sox with a null input and the given effects, written as raw 32-bit
  // float samples at the rate and channel count asked for.
  Channels sox(const std::string& effects, double rate, std::size_t channels) const {
    const auto out = path("sox.f32");
    // -R: repeatable noise, the same signal on every run.
    run("sox -R -n -r " + std::to_string(std::llround(rate)) + " -c " + std::to_string(channels) +
        " -e floating-point -b 32 -t raw " + quoted(out) + " " + effects);
    return deinterleave(readFloats(out), channels);
  }

  // Converts any file sox reads to raw float at a rate and channel count.
  Channels soxConvert(const std::filesystem::path& input, double rate, std::size_t channels) const {
    const auto out = path("convert.f32");
    run("sox -R " + quoted(input) + " -r " + std::to_string(std::llround(rate)) + " -c " +
        std::to_string(channels) + " -e floating-point -b 32 -t raw " + quoted(out));
    return deinterleave(readFloats(out), channels);
  }

  // Speech from espeak-ng, returned at the rate asked for.
  Channels speech(const std::string& text, double rate, std::size_t channels) const {
    const auto wav = path("speech.wav");
    run("espeak-ng -w " + quoted(wav) + " " + quoted(text));
    return soxConvert(wav, rate, channels);
  }

  // In one read: a character at a time is slow in the tests' build.
  static std::vector<float> readFloats(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const auto bytes = static_cast<std::size_t>(in.tellg());
    std::vector<float> samples(bytes / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    samples.resize(static_cast<std::size_t>(in.gcount()) / sizeof(float));
    return samples;
  }

 private:
  static std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

  platform::PrivateTempFolder folder_;
};

}  // namespace tirlow::testing
