// Incremental sample-rate conversion with a guaranteed output length: fed
// buffer by buffer, it hands its output to a consumer in steps of at most
// 16384 frames, and `finish` drains the converter without going past
// round(outputRate * framesIn / inputRate) frames, padding with silence up
// to that count. Equal rates pass buffers through untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TirlowEngine/Audio/PcmBuffer.h"
#include "platform/audio/Convert/SampleRateConverter.h"

namespace tirlow {

class Resampler {
 public:
  // Takes one output buffer (its frame length is what to take) and copies
  // what it needs before returning; the buffer is reused.
  using Consumer = std::function<void(const PcmBuffer&)>;

  static constexpr std::int64_t outputCapacity = 16384;

  // Rates above 0 and at least one channel (the caller's to respect).
  // Throws AudioError::damaged(sourceName) when the converter cannot be made.
  Resampler(double inputRate, int channelCount, std::string sourceName, double outputRate);

  // Throws AudioError::damaged(sourceName) when the conversion fails.
  void feed(const PcmBuffer& input, const Consumer& consumer);
  void finish(const Consumer& consumer);

  std::int64_t framesIn() const noexcept { return framesIn_; }
  std::int64_t framesOut() const noexcept { return framesOut_; }
  double inputRate() const noexcept { return inputRate_; }
  double outputRate() const noexcept { return outputRate_; }

 private:
  void convert(const PcmBuffer* input, std::int64_t cap, bool uncapped, const Consumer& consumer);

  std::optional<platform::audio::SampleRateConverter> converter_;
  std::optional<PcmBuffer> output_;
  double inputRate_;
  double outputRate_;
  std::string sourceName_;
  std::int64_t framesIn_ = 0;
  std::int64_t framesOut_ = 0;
};

}  // namespace tirlow
