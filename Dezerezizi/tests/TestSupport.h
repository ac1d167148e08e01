// Helpers shared by the package's tests: capturing what goes to a file
// descriptor, and a fixture that captures the unified log and restores the
// package logger's configuration.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"

namespace dezerezizi::testing {

// Sends a file descriptor into a private temporary file until `finish`.
class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd), folder_(platform::PrivateTempFolder::create("dezerezizi-capture-")) {
    if (fd == STDOUT_FILENO) std::fflush(stdout);
    file_ = folder_.createFile("out-");
    saved_ = ::dup(fd);
    ::dup2(file_.fd(), fd);
  }
  ~FdCapture() { restore(); }

  std::string finish() {
    restore();
    std::ifstream in(file_.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    if (fd_ == STDOUT_FILENO) std::fflush(stdout);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

  int fd_;
  int saved_ = -1;
  platform::PrivateTempFolder folder_;
  platform::TemporaryFile file_;
};

// Every test starts with the package logger's initial configuration, a
// unified log that shows debug entries and private text, and a memory sink.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSinks_ = platform::log::sinks();
    savedSettings_ = platform::log::settings();
    sink_ = std::make_shared<platform::log::MemorySink>();
    platform::log::setSinks({sink_});
    platform::log::setSettings({platform::log::LogType::debug, true});
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    AppLogger::setMirrorsToConsole(true);
  }
  void TearDown() override {
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    AppLogger::setMirrorsToConsole(true);
    platform::log::setSinks(savedSinks_);
    platform::log::setSettings(savedSettings_);
  }

  std::vector<std::string> loggedMessages() const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) out.push_back(entry.message);
    return out;
  }

  std::shared_ptr<platform::log::MemorySink> sink_;

 private:
  std::vector<std::shared_ptr<platform::log::Sink>> savedSinks_;
  platform::log::Settings savedSettings_;
};

// Writes a WAV file of `frames` frames whose channel c holds value(c, i):
// PCM of 16 or 24 bits, or 32-bit float (format tag 3). Extra chunks before
// "data" are written as given (identifier and body).
struct WavFile {
  int sampleRate = 16000;
  int channels = 1;
  int bits = 16;
  bool isFloat = false;
  std::vector<std::pair<std::string, std::string>> extraChunks;
};

inline void writeWav(const std::filesystem::path& path, const WavFile& file, std::int64_t frames,
                     const std::function<float(int channel, std::int64_t frame)>& value) {
  std::string bytes;
  const auto u16 = [&](unsigned v) { bytes += char(v & 0xFF), bytes += char((v >> 8) & 0xFF); };
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += char((v >> (8 * i)) & 0xFF);
  };
  const int width = file.bits / 8;
  const auto dataSize = static_cast<std::uint32_t>(frames * file.channels * width);
  bytes += "RIFF";
  u32(0);
  bytes += "WAVEfmt ";
  u32(16), u16(file.isFloat ? 3 : 1), u16(file.channels), u32(file.sampleRate),
      u32(file.sampleRate * file.channels * width), u16(file.channels * width), u16(file.bits);
  for (const auto& [id, body] : file.extraChunks) {
    bytes += id;
    u32(static_cast<std::uint32_t>(body.size()));
    bytes += body;
    if (body.size() % 2) bytes += '\0';
  }
  bytes += "data";
  u32(dataSize);
  for (std::int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < file.channels; ++c) {
      const float v = value(c, i);
      if (file.isFloat) {
        std::uint32_t raw;
        std::memcpy(&raw, &v, 4);
        u32(raw);
      } else {
        const double scale = file.bits == 16 ? 32767.0 : 8388607.0;
        const auto q = static_cast<std::int32_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * scale));
        for (int b = 0; b < width; ++b) bytes += char((static_cast<std::uint32_t>(q) >> (8 * b)) & 0xFF);
      }
    }
  }
  const auto riffSize = static_cast<std::uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = char((riffSize >> (8 * i)) & 0xFF);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline float sine(double frequency, double rate, std::int64_t frame, float amplitude = 0.5f) {
  return amplitude * static_cast<float>(std::sin(2 * 3.14159265358979323846 * frequency * static_cast<double>(frame) / rate));
}

}  // namespace dezerezizi::testing
