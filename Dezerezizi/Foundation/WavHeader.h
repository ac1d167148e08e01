// Where the samples of a 16-bit PCM mono WAV file start, if the file is one
// at the wanted rate: the sample sources then read it in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dezerezizi {

struct WavLayout {
  std::int64_t dataOffset = 0;   // byte after the "data" chunk header
  std::int64_t sampleCount = 0;  // whole samples present in the file
  bool operator==(const WavLayout&) const = default;
};

// Walks the RIFF chunks; none unless the last "fmt " chunk before "data"
// says PCM (or extensible with the PCM sub-format), one channel, 16 bits and
// `targetRate`. Never reads past the bytes.
std::optional<WavLayout> inspectWavHeader(std::span<const std::byte> bytes, std::int64_t targetRate);

}  // namespace dezerezizi
