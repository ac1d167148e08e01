// The window arithmetic of the three end-of-utterance model variants. All
// sample counts are at 16 kHz and mel frames use a hop of 160 samples.
//
//   case      window   samples  mel  shift  encoder frames  pre-encode cache
//   ms160     160 ms    2560    17   1280        2                16
//   ms320     630 ms   10080    64   5120        4                 9
//   ms1280   1280 ms   20480   129  20480       16                16
#pragma once

#include <cstdint>
#include <string_view>

#include "Dezerezizi/ModelRegistry/Repo.h"

namespace dezerezizi {

class StreamingChunkSize {
 public:
  enum Case : std::uint8_t { ms160, ms320, ms1280 };

  constexpr StreamingChunkSize(Case value) noexcept : value_(value) {}  // NOLINT: cases convert like enum values
  constexpr Case value() const noexcept { return value_; }

  // 160, 630 (not 320) or 1280.
  std::int64_t windowMs() const noexcept;
  std::int64_t windowSamples() const noexcept { return windowMs() * 16; }
  // (windowSamples + 512 - 400) / 160 + 1.
  std::int64_t melFrames() const noexcept { return (windowSamples() + 512 - 400) / 160 + 1; }
  std::int64_t shiftSamples() const noexcept;
  std::int64_t encoderFramesPerChunk() const noexcept;
  std::int64_t preEncodeCacheFrames() const noexcept;
  // "160ms", "320ms", "1280ms".
  std::string_view subfolderName() const noexcept;
  // Milliseconds per encoder frame: 40, 80, 80.
  std::int64_t msPerEncoderFrame() const noexcept;
  // parakeetEou160, parakeetEou320, parakeetEou1280.
  Repo repo() const noexcept;

  friend constexpr bool operator==(StreamingChunkSize a, StreamingChunkSize b) noexcept { return a.value_ == b.value_; }

 private:
  Case value_;
};

}  // namespace dezerezizi
