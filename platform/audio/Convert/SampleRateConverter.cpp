#include "platform/audio/Convert/SampleRateConverter.h"

#include <soxr.h>

#include <cmath>
#include <string>

namespace platform::audio {

struct SampleRateConverter::State {
  soxr_t soxr = nullptr;
  ~State() { soxr_delete(soxr); }
};

SampleRateConverter::SampleRateConverter(double inputRate, double outputRate, int channels, Quality quality)
    : state_(std::make_unique<State>()), channels_(channels), inputRate_(inputRate), outputRate_(outputRate) {
  if (!(inputRate > 0) || !(outputRate > 0) || !std::isfinite(inputRate) || !std::isfinite(outputRate) ||
      channels < 1) {
    throw SampleRateConverterError("sample rates must be above 0 and channels at least 1");
  }
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t recipe =
      soxr_quality_spec(quality == Quality::veryHigh ? SOXR_VHQ : SOXR_HQ, SOXR_LINEAR_PHASE);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  state_->soxr = soxr_create(inputRate, outputRate, static_cast<unsigned>(channels), &error, &io, &recipe, &runtime);
  if (state_->soxr == nullptr || error != nullptr) {
    throw SampleRateConverterError(std::string("resampler not made: ") + soxr_strerror(error));
  }
}

SampleRateConverter::~SampleRateConverter() = default;
SampleRateConverter::SampleRateConverter(SampleRateConverter&&) noexcept = default;
SampleRateConverter& SampleRateConverter::operator=(SampleRateConverter&&) noexcept = default;

SampleRateConverter::Step SampleRateConverter::process(std::span<const float* const> input, std::size_t inputFrames,
                                                       std::span<float* const> output, std::size_t capacity) {
  if (input.size() < static_cast<std::size_t>(channels_) || output.size() < static_cast<std::size_t>(channels_)) {
    throw SampleRateConverterError("too few channel buffers");
  }
  Step step;
  const soxr_error_t error =
      soxr_process(state_->soxr, static_cast<soxr_in_t>(input.data()), inputFrames, &step.consumed,
                   static_cast<soxr_out_t>(const_cast<float**>(output.data())), capacity, &step.produced);
  if (error != nullptr) throw SampleRateConverterError(std::string("conversion failed: ") + error);
  return step;
}

std::size_t SampleRateConverter::drain(std::span<float* const> output, std::size_t capacity) {
  if (output.size() < static_cast<std::size_t>(channels_)) throw SampleRateConverterError("too few channel buffers");
  std::size_t produced = 0;
  const soxr_error_t error =
      soxr_process(state_->soxr, nullptr, 0, nullptr, static_cast<soxr_out_t>(const_cast<float**>(output.data())), capacity, &produced);
  if (error != nullptr) throw SampleRateConverterError(std::string("conversion failed: ") + error);
  return produced;
}

void SampleRateConverter::reset() { soxr_clear(state_->soxr); }

}  // namespace platform::audio
