// Streaming sample-rate conversion of deinterleaved 32-bit float over
// libsoxr (linear phase). The converter's delay is compensated: output frame
// j stands for the instant j / outputRate, so an impulse comes out where it
// went in, and input plus drain yield round(inputFrames * ratio) frames.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>

namespace platform::audio {

class SampleRateConverterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SampleRateConverter {
 public:
  enum class Quality { high, veryHigh };

  // Rates above 0, at least one channel. Throws SampleRateConverterError.
  SampleRateConverter(double inputRate, double outputRate, int channels, Quality quality = Quality::high);
  ~SampleRateConverter();
  SampleRateConverter(SampleRateConverter&&) noexcept;
  SampleRateConverter& operator=(SampleRateConverter&&) noexcept;

  struct Step {
    std::size_t consumed = 0;  // input frames taken
    std::size_t produced = 0;  // output frames written
  };

  // Converts from `inputFrames` frames of `input` (one pointer per channel)
  // into room for `capacity` frames of `output`. Takes less input when the
  // output fills up: call again with the rest. Throws
  // SampleRateConverterError.
  Step process(std::span<const float* const> input, std::size_t inputFrames, std::span<float* const> output,
               std::size_t capacity);

  // After the last input: writes the remaining tail, up to `capacity`
  // frames; 0 once everything is out.
  std::size_t drain(std::span<float* const> output, std::size_t capacity);

  // Forgets all input; the next frame starts a new signal.
  void reset();

  int channels() const noexcept { return channels_; }
  double inputRate() const noexcept { return inputRate_; }
  double outputRate() const noexcept { return outputRate_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  int channels_ = 0;
  double inputRate_ = 0;
  double outputRate_ = 0;
};

}  // namespace platform::audio
