// A timed buffer of PCM audio as capture and decoding hand it over: an
// optional format description (the stream description of linear PCM), a
// sample count and the bytes, interleaved or one plane per channel.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Dezerezizi/Foundation/AudioPCMBuffer.h"

namespace dezerezizi {

struct AudioStreamDescription {
  double sampleRate = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;
  bool isFloat = false;
  bool isNonInterleaved = false;
  bool operator==(const AudioStreamDescription&) const = default;
};

struct AudioFormatDescription {
  std::optional<AudioStreamDescription> streamDescription;
  bool operator==(const AudioFormatDescription&) const = default;
};

struct AudioSampleBuffer {
  // Status of a copy whose bytes hold fewer frames than the sample count.
  static constexpr std::int32_t copyStatusDataTooShort = -12731;
  // Status of a copy into a buffer of another format or too few frames.
  static constexpr std::int32_t copyStatusDestinationMismatch = -12737;

  std::optional<AudioFormatDescription> formatDescription;
  std::int64_t sampleCount = 0;  // frames
  std::vector<std::byte> data;

  // The format the description names: float of 32 or 64 bits, or signed
  // integers of 16 or 32 bits; none for anything else.
  static std::optional<AudioFormat> formatOf(const AudioStreamDescription& description);

  // Copies the frames into the destination from its first frame on; 0 on
  // success, else one of the statuses above.
  std::int32_t copyPCMData(AudioPCMBuffer& destination) const;
};

}  // namespace dezerezizi
