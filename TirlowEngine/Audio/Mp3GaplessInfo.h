// The gapless information an MP3 encoder leaves in its first frame: the
// Xing or Info tag with a LAME (or Lav) encoder tag after it. Opening a
// source trims the encoder delay and padding with it; the export checks the
// length of the MP3 files it wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace tirlow {

struct Mp3GaplessInfo {
  std::int64_t encoderDelay = 0;    // 12 bits
  std::int64_t encoderPadding = 0;  // 12 bits
  std::int64_t totalSamples = 0;    // tag frames times samples per frame
  std::int64_t byteCount = 0;       // 0 when the tag has none
  bool byteCountUnknown = true;

  bool operator==(const Mp3GaplessInfo&) const = default;
};

// Skips an ID3v2 tag and reads the first frame; none on any I/O problem or
// when the frame carries no such tags. Never fails.
std::optional<Mp3GaplessInfo> readMp3GaplessInfo(const std::filesystem::path& url);

// The first Layer III frame header in `bytes` and the tags after it.
std::optional<Mp3GaplessInfo> parseMp3GaplessInfo(std::span<const std::uint8_t> bytes);

}  // namespace tirlow
