/*
 * Maps each variant to its fixed window figures and model repository. The window and the shift
 * together set the overlap of consecutive windows: 2560 − 1280 = 1280 samples for ms160, 10080 −
 * 5120 = 4960 for ms320 and none for ms1280. A value outside the three cases gets the ms160
 * figures.
 */
#include "Dezerezizi/Streaming/StreamingChunkSize.h"

#include <cmath>

namespace dezerezizi {

std::int64_t StreamingChunkSize::windowMs() const noexcept {
  switch (value_) {
    case ms160: return 160;
    case ms320: return 630;
    case ms1280: return 1280;
  }
  return 160;
}

// The audio consumed per step, which also advances the stream clock: 1280 samples are 80 ms, 5120
// are 320 ms.
std::int64_t StreamingChunkSize::shiftSamples() const noexcept {
  switch (value_) {
    case ms160: return 1280;
    case ms320: return 5120;
    case ms1280: return 20480;
  }
  return 1280;
}

std::int64_t StreamingChunkSize::encoderFramesPerChunk() const noexcept {
  switch (value_) {
    case ms160: return 2;
    case ms320: return 4;
    case ms1280: return 16;
  }
  return 2;
}

std::int64_t StreamingChunkSize::preEncodeCacheFrames() const noexcept {
  switch (value_) {
    case ms160: return 16;
    case ms320: return 9;
    case ms1280: return 16;
  }
  return 16;
}

std::string_view StreamingChunkSize::subfolderName() const noexcept {
  switch (value_) {
    case ms160: return "160ms";
    case ms320: return "320ms";
    case ms1280: return "1280ms";
  }
  return "160ms";
}

std::int64_t StreamingChunkSize::msPerEncoderFrame() const noexcept {
  // Rounded in single precision.
  const float ms = static_cast<float>(shiftSamples()) * 1000.0f /
                   (static_cast<float>(encoderFramesPerChunk()) * 16000.0f);
  return static_cast<std::int64_t>(std::lround(ms));
}

Repo StreamingChunkSize::repo() const noexcept {
  switch (value_) {
    case ms160: return Repo::parakeetEou160;
    case ms320: return Repo::parakeetEou320;
    case ms1280: return Repo::parakeetEou1280;
  }
  return Repo::parakeetEou160;
}

}  // namespace dezerezizi
