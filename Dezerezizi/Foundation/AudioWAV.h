// 16-bit mono PCM WAV bytes (a 44-byte header and the samples) for the
// synthesis engines.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace dezerezizi {

struct AudioWAV {
  // With `normalize`, samples are first divided by the largest magnitude
  // (when above 0). 1 or more and NaN give 32767, -1 and less -32767.
  // The rate and twice the rate must fit 32 bits.
  static std::vector<std::byte> data(std::span<const float> samples, double sampleRate, bool normalize);
};

}  // namespace dezerezizi
