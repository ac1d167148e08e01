// The four-byte header of an MPEG audio Layer III frame, as far as finding,
// sizing and timing frames needs it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace platform::audio {

struct MpegAudioHeader {
  enum class Version { mpeg1, mpeg2, mpeg25 };

  Version version = Version::mpeg1;
  int sampleRate = 0;
  int bitrateKbps = 0;
  bool padding = false;
  bool mono = false;
  bool crc = false;
  int frameBytes = 0;
  int samplesPerFrame = 0;

  // A Layer III header with a known bitrate (free format is not sized).
  static std::optional<MpegAudioHeader> parse(std::span<const std::uint8_t> bytes);

  // Frames of one stream keep version, rate and channel count.
  bool sameStream(const MpegAudioHeader& other) const {
    return version == other.version && sampleRate == other.sampleRate && mono == other.mono;
  }

  // Bytes of side information after the header (and its CRC).
  int sideInfoBytes() const;
};

}  // namespace platform::audio
